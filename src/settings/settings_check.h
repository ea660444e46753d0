#pragma once

#include <string>
#include <vector>

// Checks, after the whole settings file (with its includes) has been read, every
// setting the run would use that could make it read values that were never given,
// write outside its arrays, or never end.  Returns one line per violation (all of
// them, with the reader's own errors first), each naming the key and what is
// expected; empty when the run can go ahead.  `strandMode` is the run mode.
std::vector<std::string> checkSettings(bool strandMode);

// Puts every global of the settings subsystem back to its state before any file
// was read: schedules, their texts and indices, the reader's error list and the
// strand-size, random-seed and thread-count records of the keys.  (The run
// variables have resetRunVariables; the `Settings` record belongs to the driver.)
void resetSettingsGlobals();
