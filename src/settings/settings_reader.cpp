#include "settings/settings_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "digest/sha256.h"
#include "settings/GenPurpose.h"
#include "settings/file_position.h"
#include "settings/line_reader.h"
#include "settings/run_variables.h"
#include "settings/settings_keys.h"

std::vector<std::string> settingsReaderErrors;
std::vector<std::pair<std::string, std::string>>* appliedSettingsRecord = nullptr;
std::vector<std::string> settingsFilesRead;
std::vector<std::string> settingsFileDigests;
std::vector<std::string> settingsAnswersRead;

namespace {

// Removes blanks (code 32, nothing else) from both ends.
std::string trimBlanks(const std::string& s)
{
    const size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    const size_t last = s.find_last_not_of(' ');
    return s.substr(first, last - first + 1);
}

// The name under which a file is recognised in the chain of open files, so that
// "a.txt", "./a.txt" and a link to it count as the same file.
std::string canonicalName(const std::string& name)
{
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::canonical(name, ec);
    if (!ec) return p.string();
    const std::filesystem::path a = std::filesystem::absolute(name, ec);
    if (!ec) return a.lexically_normal().string();
    return name;
}

// Files read by one top-level call, counting the top-level file.  Includes
// nested in included files multiply (ten files that each include the next one
// ten times read the last one 10^9 times), so the count is capped.
constexpr int kMaxFilesRead = 1000;

// Longest settings line read (16 MiB): far beyond any list a run can use.
constexpr std::size_t kLongestSettingsLine = std::size_t(16) << 20;

// A doubtful line, reported once the whole reading is done: as a warning, or
// with "Strict = True" (wherever it stands) as a settings error.
struct LineWarning {
    std::string file;
    long long line;
    std::string what;
};

struct ReadState {
    std::vector<std::string> openFiles; // canonical names of the file being read and of every file including it
    int filesRead = 0;
    std::vector<LineWarning> warnings;
};

// Lines that only note something: a key starting with "#" (a note or a line
// put out of use with "#"), an indented "//", or no key at all.
bool isNoteLine(const std::string& key)
{
    return key.empty() || key[0] == '#' || key.compare(0, 2, "//") == 0;
}

void noteDoubtfulLine(ReadState& state, const std::string& file, long long line, const std::string& key,
                      const std::string& value)
{
    if (isNoteLine(key)) return;
    if (!isSettingsKey(key)) {
        const std::string closest = closestSettingsKey(key);
        state.warnings.push_back({file, line, "unknown key \"" + key + "\" ignored" +
                                                  (closest.empty() ? std::string() : "; did you mean " + closest + "?")});
        return;
    }
    for (const std::string& what : settingsValueWarnings(key, value)) state.warnings.push_back({file, line, what});
}

// Opens a settings file for reading; false, with the reason, when it cannot be
// read (missing, no permission, a directory, which would open and read as empty).
bool openForReading(std::ifstream& in, const std::string& filename, std::string& reason)
{
    std::error_code ec;
    if (std::filesystem::is_directory(filename, ec)) {
        reason = "it is a directory";
        return false;
    }
    errno = 0;
    in.open(filename);
    if (in.is_open()) return true;
    reason = errno != 0 ? std::strerror(errno) : "unknown reason";
    return false;
}

// An include of a file of `openFiles` would never end.  Returns false when the
// file could not be read at all (`reason` says why).
bool readSettingsFile(int argc, char** argv, const std::string& filename, std::istream& answers,
                      ReadState& state, std::string& reason)
{
    std::vector<std::string>& openFiles = state.openFiles;
    if (state.filesRead >= kMaxFilesRead) {
        if (state.filesRead == kMaxFilesRead)
            settingsReaderErrors.push_back("Settings error in file " + filename + ": more than " +
                                           std::to_string(kMaxFilesRead) +
                                           " settings files read through \"#include\" lines (includes inside "
                                           "included files multiply); this include and all later ones are skipped");
        state.filesRead = kMaxFilesRead + 1;
        return true;
    }
    ++state.filesRead;
    std::ifstream in;
    if (!openForReading(in, filename, reason)) {
        std::cout << "File " << filename << " could not be opened\n";
        return false;
    }
    const std::string canonical = canonicalName(filename);
    if (std::find(openFiles.begin(), openFiles.end(), canonical) != openFiles.end()) {
        std::cout << "File " << filename
                  << " is already being read (it includes itself, directly or through other files); "
                     "this include is skipped\n";
        return true;
    }
    std::cout << "File " << filename << " successfully opened\n";
    openFiles.push_back(canonical);
    settingsFilesRead.push_back(filename);
    // Only a regular file has a fixed content to digest (a device such as
    // /dev/zero would never end).
    std::string digest;
    std::error_code ec;
    const bool regular = std::filesystem::is_regular_file(filename, ec);
    settingsFileDigests.push_back(regular && sha256OfFile(filename, digest) ? digest
                                                                              : std::string("unknown (not a regular file)"));

    int counter = 0;
    long long lineNumber = 0;
    std::string line;
    for (;;) {
        const LineRead got = readLineWithin(in, line, kLongestSettingsLine);
        if (got == LineRead::End) break;
        ++lineNumber;
        if (got == LineRead::TooLong) {
            // No settings line is that long; reading on could take the rest of
            // memory (a device or a binary file without line ends).
            settingsReaderErrors.push_back(settingsErrorAt(
                filename, lineNumber,
                "the line is longer than 16 MiB (" + std::to_string(kLongestSettingsLine) +
                    " characters); the rest of this file is not read"));
            break;
        }
        // A line that ended at a line feed loses the carriage return before it, so
        // files written on Windows read as on Linux.
        if (!in.eof() && !line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;

        if (trimBlanks(line.substr(0, 2)) == "//") {
            if (!hideOutput) std::cout << "Ignoring: [" << line << "]" << std::endl;
            continue;
        }

        if (line.size() >= 8 && line.compare(0, 8, "#include") == 0) {
            const std::string included = line.size() > 9 ? line.substr(9) : std::string();
            std::string why;
            if (!readSettingsFile(argc, argv, included, answers, state, why))
                settingsReaderErrors.push_back(settingsErrorAt(
                    filename, lineNumber, "the included file \"" + included + "\" could not be read (" + why + ")"));
            continue;
        }

        std::string key = line;
        std::string value = line;
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            key = line.substr(0, eq);
            value = line.substr(eq + 1);
        }
        key = trimBlanks(key);
        value = trimBlanks(value);

        bool apply = true;
        if (value == "#ASK") {
            std::cout << "User input value for key [" << key << "] = " << std::flush;
            std::string word;
            if (answers >> word) {
                value = word;
                settingsAnswersRead.push_back(word);
            } else if (isSettingsKey(key)) {
                settingsReaderErrors.push_back("Settings error in file " + filename + ": key \"" + key +
                                               "\" asks for its value (#ASK), but no answer could be read "
                                               "from standard input");
                apply = false;
            }
        } else if (!value.empty() && value[0] == '#') {
            const long long n = GenPurpose::truncToInt(GenPurpose::readReal(value.substr(1)));
            const long long index = n + 3;
            if (argv != nullptr && index >= 0 && index < argc) {
                value = argv[index];
            } else if (isSettingsKey(key)) {
                const int given = argc > 4 ? argc - 4 : 0;
                settingsReaderErrors.push_back(
                    "Settings error in file " + filename + ": key \"" + key + "\" takes its value from argument #" +
                    std::to_string(n) + ", which is not on the command line (#1 is the first argument after the run "
                    "mode; " + std::to_string(given) + (given == 1 ? " argument follows it)" : " arguments follow it)"));
                apply = false;
            }
            // A line whose key matches nothing is applied unchanged: it has no effect.
        }

        if (apply) {
            noteDoubtfulLine(state, filename, lineNumber, key, value);
            parseKeyValuePair(key, value);
            if (appliedSettingsRecord) appliedSettingsRecord->emplace_back(key, value);
        }
        ++counter;
    }
    if (!hideOutput) std::cout << "Processed " << counter << " commands" << std::endl;
    openFiles.pop_back();
    return true;
}

} // namespace

bool parseSettingsFile(int argc, char** argv, const std::string& filename, std::istream& answers)
{
    ReadState state;
    std::string reason;
    const bool read = readSettingsFile(argc, argv, filename, answers, state, reason);
    for (const LineWarning& w : state.warnings) {
        if (strictSettings)
            settingsReaderErrors.push_back(settingsErrorAt(w.file, w.line, w.what + " (Strict = True)"));
        else
            std::cerr << warningAt(w.file, w.line, w.what) << std::endl;
    }
    return read;
}

bool parseSettingsFile(int argc, char** argv, const std::string& filename)
{
    return parseSettingsFile(argc, argv, filename, std::cin);
}
