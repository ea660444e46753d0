#pragma once

#include <string>
#include <vector>

// Applies one key/value pair of a settings file: the key is matched ignoring case
// against every key text (with its aliases) and its value changes a `Settings`
// field, a run variable, a timed-intervention schedule or one field of all four
// parameter sets.  A key that matches nothing changes nothing.  Needs `settings`
// and the four parameter sets to exist.
void parseKeyValuePair(std::string key, std::string value);

// Whether the key matches one of the key texts (ignoring case).
bool isSettingsKey(const std::string& key);

// The key texts, one group of aliases per entry, the first text of a group being
// its main name.
std::vector<std::vector<std::string>> settingsKeyTexts();

// The last strand-size key applied ("StrandLength" or "TissueSize"), its value text,
// and whether that value described a strand of 1 x 1 to kMostStrandCells cells.  An
// invalid value leaves the pacing arrays as they were and is reported by the
// settings check.  The cap keeps a mistyped size from building flag arrays of
// billions of cells here (and cells beyond any memory later).
constexpr int kMostStrandCells = 10000000;
extern std::string strandSizeKey;
extern std::string strandSizeValue;
extern bool strandSizeValid;

// Back to "no strand-size key applied".
void resetStrandSizeRecord();

// The last "RandomSeed" value text and whether it was a whole number from 0 to
// 4294967295 (empty and valid when the key was not given).  A refused value leaves
// the run without a seed and is reported by the settings check.
extern std::string randomSeedValue;
extern bool randomSeedValid;

// Back to "no RandomSeed key applied".
void resetRandomSeedRecord();

// The last "Threads" value text and whether it was a whole number from 1 to 1024
// (empty and valid when the key was not given).  A refused value leaves the run
// with the runtime's default thread count and is reported by the settings check.
extern std::string threadsValue;
extern bool threadsValid;

// Back to "no Threads key applied".
void resetThreadsRecord();

// The last "Checkpoint_Interval" value text (empty when the key was not given),
// for the settings check's message.
extern std::string checkpointIntervalValue;
