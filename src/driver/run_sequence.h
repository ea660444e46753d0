#pragma once

#include <string>
#include <vector>

// One complete program run: settings, parameter sets, cells, one pacing
// protocol per cycle length.  Returns the process exit status: 0 after a
// complete run, 1 when a membrane potential left its allowed range, 2 when the
// settings cannot be used or a result file cannot be written.
int singlecellsims(int argc, char** argv);

// Creates the Settings record with its defaults and the four built-in parameter
// sets, in the order endo, epi, endo AF, epi AF.  They are kept until the
// process ends.
void createRunRecords();

// The settings check (checkSettings) followed by the check that the cells of
// the run fit in memory, which needs the sizes of the model's records.  One
// line per violation; empty when the run can go ahead.
std::vector<std::string> checkRunSettings(bool strandMode);

// `virelo --resume FILE`: continues the run that wrote checkpoint FILE, in its
// folder and with its command line, after checking that nothing it depends on
// changed (one line and status 2 otherwise).  Returns the exit status as
// singlecellsims does.
int resumeFromCheckpoint(const std::string& fileName);
