#pragma once

#include <string>

// One complete program run: settings, parameter sets, cells, one pacing
// protocol per cycle length.  Returns the process exit status: 0 after a
// complete run, 1 when a membrane potential left its allowed range, 2 when the
// settings cannot be used or a result file cannot be written.
int singlecellsims(int argc, char** argv);

// `virelo --resume FILE`: continues the run that wrote checkpoint FILE, in its
// folder and with its command line, after checking that nothing it depends on
// changed (one line and status 2 otherwise).  Returns the exit status as
// singlecellsims does.
int resumeFromCheckpoint(const std::string& fileName);
