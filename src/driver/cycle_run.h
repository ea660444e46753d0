#pragma once

#include <vector>

class Virelo;

// Runs every cycle length of `bcls` on the given cells: initial states, result
// files, time loop and closing of each run, with the final-state file around
// them.  Returns 0 when all runs completed, 1 when a membrane potential left
// its allowed range, 2 when a result file could not be opened.
int runAllCycleLengths(std::vector<Virelo>& cells);
