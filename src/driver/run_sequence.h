#pragma once

// One complete program run: settings, parameter sets, cells, one pacing
// protocol per cycle length.  Returns the process exit status: 0 after a
// complete run, 1 when a membrane potential left its allowed range, 2 when the
// settings cannot be used or a result file cannot be written.
int singlecellsims(int argc, char** argv);
