#pragma once

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

// Reads a settings file line by line and applies every key/value line with
// parseKeyValuePair.  Lines: empty (skipped), "//" in the first two columns
// (comment), "#include <file>" (read in place), key = value.  A value "#ASK" is
// answered with one word from `answers` (standard input by default); a value
// "#N" is replaced by command-line argument N + 3 (#1: the first argument after
// the run mode).  Messages go to standard output.
void parseSettingsFile(int argc, char** argv, const std::string& filename);
void parseSettingsFile(int argc, char** argv, const std::string& filename, std::istream& answers);

// Problems found while reading that must stop the program before it simulates: an
// argument reference to a missing command-line argument, or a question left
// unanswered, on a line whose key is a settings key (the pair is not applied);
// more than 1000 files read through includes (the further ones are skipped).
// One message line each; checkSettings returns them with its own findings.
extern std::vector<std::string> settingsReaderErrors;

// When set, every key/value pair the reader applies is also appended here, in
// the order applied (a run shared among MPI ranks sends them to the others).
extern std::vector<std::pair<std::string, std::string>>* appliedSettingsRecord;
