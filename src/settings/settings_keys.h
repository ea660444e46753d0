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

// How a key reads its value.
enum class ValueKind {
    Real,             // a decimal number
    Integer,          // a number truncated toward zero
    Boolean,          // True (any case) or 1; anything else is false
    RealList,         // numbers separated by commas
    IntegerList,      // whole numbers separated by commas
    GroupedRealList,  // lists separated by ";"
    IndexGroups,      // index lists with ranges, separated by ";"
    Text,             // kept as written
    CellTypeWord,     // Endo, Mid, Epi or a whole number
    ReleaseModelWord, // the words of the release models
    Seed,             // digits only, checked by the settings check
    ThreadCount,      // a whole number, checked by the settings check
};
const char* valueKindName(ValueKind kind);

// Run modes that read a key.
constexpr int kCellOnly = 1, kStrandOnly = 2, kBothModes = 3;

// What the settings reference (docs/settings.md) says about a key.
struct KeyDoc {
    ValueKind kind;
    const char* unit;         // "" when the value has none
    const char* defaultValue; // as a user would write it, with a note where needed
    const char* range;        // accepted values; "" when any value is accepted
    int modes;                // kCellOnly, kStrandOnly or kBothModes
    const char* description;
};

struct KeyInfo {
    std::vector<std::string> texts; // main name first, then the aliases
    KeyDoc doc;
};
std::vector<KeyInfo> settingsKeyInfo();

// The settings reference in Markdown, generated from the key table.
std::string settingsReferenceMarkdown();

// What is doubtful about a value given to a settings key: text after a
// number, no number at all, a fraction for a whole-number key, a list for a
// single-valued key, a word the key does not know.  One text per finding,
// naming the key and what the value is read as; empty when the value is clean
// or the key matches no entry.
std::vector<std::string> settingsValueWarnings(const std::string& key, const std::string& value);

// The key text closest to `key` within an edit distance of 2, ignoring case
// ("" when none is); ties go to the earlier entry of the table.
std::string closestSettingsKey(const std::string& key);

// "Strict = True": every settings warning becomes a settings error.
extern bool strictSettings;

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
// 18446744073709551615 = 2^64 - 1 (empty and valid when the key was not given).  A refused value leaves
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
