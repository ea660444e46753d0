#pragma once

#include <string>

// Where the results of a run came from, written into every sidecar
// (<result file>.columns) as single "# key: value" lines, with backslashes and
// control characters escaped (\\, \n, \r, \t, \xNN) so that every value stays
// on its line.  These are all the provenance keys, in the order they are
// written; "settings file" repeats, once per file read ("<sha256>  <name>", as
// sha256sum prints it).
// Comparisons of sidecars between runs (repeated runs, restarts from a
// checkpoint) leave out exactly the lines with these keys.
inline constexpr const char* kProvenanceKeys[] = {
    "program", "commit", "maths library", "command line", "working folder", "start time", "settings file", "seed",
};

// Backslashes and control characters escaped as above.
std::string escapeControlCharacters(const std::string& text);

// The command line as one shell line: words with blanks, quotes or other
// characters a shell would act on are single-quoted.
std::string shellCommandLine(int argc, char** argv);

// Records the start of a run: its command line, the working folder, the time
// (ISO 8601, UTC) and the settings files read so far.  Called once the
// settings are read, before the first result file is opened.
void recordRunProvenance(int argc, char** argv);

// The "seed" line's value, e.g. "20240611 (RandomSeed)".
void recordRunSeed(const std::string& seed);

// The provenance lines, each ending in a line end; empty before
// recordRunProvenance (so unit tests of sidecars see none).
std::string provenanceLines();

// Back to "nothing recorded".
void resetRunProvenance();
