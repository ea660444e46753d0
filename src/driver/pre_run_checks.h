#pragma once

#include <string>
#include <vector>

// Checks of a run's inputs and outputs that need no simulation, made after the
// settings have been read and checked and before anything is written (a
// check-only mode can call them the same way):
//   - the initial-state file's line of every cycle length (with "Load_X0"): a
//     line the run would refuse (another geometry, truncated, over-long).
// Returns one message line per problem; empty when the run can start.
std::vector<std::string> preRunChecks(const std::string& baseName, bool strandMode);
