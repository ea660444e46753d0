#pragma once

#include <string>
#include <vector>

// Checks, after the whole settings file (with its includes) has been read, every
// setting the run would use that could make it read values that were never given,
// write outside its arrays, or never end.  Returns one line per violation (all of
// them, with the reader's own errors first), each naming the key and what is
// expected; empty when the run can go ahead.  `strandMode` is the run mode.
std::vector<std::string> checkSettings(bool strandMode);

// Memory the cells of a run take, estimated from the sizes of their records.
double estimatedCellBytes(long long cells, int nSegments, int nCaDomains);

// Memory this process can use: the smallest of the physical memory, the
// address-space limit (RLIMIT_AS) and the control group's memory limit.
// `which` (if given) receives a description of the limit that decides.
double memoryCeilingBytes(std::string* which = nullptr);

// Puts every global of the settings subsystem back to its state before any file
// was read: schedules, their texts and indices, the reader's error list and the
// strand-size, random-seed and thread-count records of the keys.  (The run variables and the
// `Settings` record belong to the driver.)
void resetSettingsGlobals();
