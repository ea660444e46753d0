#pragma once

// One complete program run: settings, parameter sets, cells, one pacing
// protocol per cycle length.  Returns the process exit status: 0 after a
// complete run, 1 when a membrane potential left its allowed range, 2 when the
// settings cannot be used or a result file cannot be written.
int singlecellsims(int argc, char** argv);

// The run's preparation only (virelo --check): the settings read exactly as a
// run reads them, every check a run makes before its first step, the warnings,
// errors and parameter report printed; no cell created, nothing written.
// Returns 0 when a run would start, 2 when it would not.
int checkRunSettings(int argc, char** argv);
