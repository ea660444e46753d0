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
// the run mode).  Messages go to standard output.  Returns false when the file
// itself cannot be read ("File <name> could not be opened" is printed: missing,
// unreadable, a directory); the program then stops without simulating.
// Doubtful lines (a key that matches no entry, a value that is no number or has
// text after it, a fraction for a whole-number key, a list for a single-valued
// key) are reported once the whole reading is done, as one warning each on
// standard error naming the file and line; with "Strict = True" anywhere they
// become settingsReaderErrors.
bool parseSettingsFile(int argc, char** argv, const std::string& filename);
bool parseSettingsFile(int argc, char** argv, const std::string& filename, std::istream& answers);

// Problems found while reading that must stop the program before it simulates: an
// argument reference to a missing command-line argument, or a question left
// unanswered, on a line whose key is a settings key (the pair is not applied);
// more than 1000 files read through includes (the further ones are skipped); an
// included file that cannot be read; a line longer than 16 MiB (the rest of its
// file is not read).  One message line each; checkSettings returns them with
// its own findings.
extern std::vector<std::string> settingsReaderErrors;

// When set, every key/value pair the reader applies is also appended here, in
// the order applied (a run shared among MPI ranks sends them to the others).
extern std::vector<std::pair<std::string, std::string>>* appliedSettingsRecord;

// Names (as given) of every settings file read, the top-level file first, in
// the order they were opened.
extern std::vector<std::string> settingsFilesRead;

// The SHA-256 of each entry of settingsFilesRead (same order), taken when the
// file was opened: 64 hexadecimal digits, "unknown ..." when it could not be
// read or is no regular file (a device has no fixed content).
// For the provenance lines of the result files.
extern std::vector<std::string> settingsFileDigests;
// Every answer taken for a "#ASK" question, in order, since the last
// resetSettingsGlobals.  A checkpoint keeps them, so that a resumed run reads
// the same settings again.
extern std::vector<std::string> settingsAnswersRead;
