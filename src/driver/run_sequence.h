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

// Memory the cells of a run take, estimated from the sizes of their records.
double estimatedCellBytes(long long cells, int nSegments, int nCaDomains);

// The settings check (checkSettings) followed by the check that the cells of
// the run fit in the memory this process can use (driver/memory_ceiling.h),
// which needs the sizes of the model's records.  One
// line per violation; empty when the run can go ahead.
std::vector<std::string> checkRunSettings(bool strandMode);

// The run's preparation only (virelo --check): the settings read exactly as a
// run reads them, every check a run makes before its first step, the warnings,
// errors and parameter report printed; no cell created, nothing written.
// Returns 0 when a run would start, 2 when it would not.
int checkRun(int argc, char** argv);

// `virelo --resume FILE`: continues the run that wrote checkpoint FILE, in its
// folder and with its command line, after checking that nothing it depends on
// changed (one line and status 2 otherwise).  Returns the exit status as
// singlecellsims does.
int resumeFromCheckpoint(const std::string& fileName);
