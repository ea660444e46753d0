#pragma once

#include <string>
#include <vector>

// Checks of a run's inputs and outputs that need no simulation, made after the
// settings have been read and checked and before anything is written (a
// check-only mode calls them the same way, with `probeLocks`):
//   - the initial-state file's line of every cycle length (with "Load_X0"): a
//     line the run would refuse (another geometry, truncated, over-long);
//   - names that are the same file: the initial-state file read with
//     "Load_X0", or the settings file or one of its includes, that a result
//     file (time courses, per-beat file, column description, final-state file)
//     would overwrite, and two result files that would be written into one.
//     Two names are the same file when their device and inode agree or, for a
//     file that does not exist yet, their canonical paths;
//   - with `probeLocks`: result files that another run is writing now (the run
//     itself finds them when it opens its files).
// Returns one message line per problem; empty when the run can start.
std::vector<std::string> preRunChecks(const std::string& baseName, bool strandMode, bool probeLocks = false);
