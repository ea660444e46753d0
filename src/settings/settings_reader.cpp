#include "settings/settings_reader.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "driver/run_variables.h"
#include "settings/GenPurpose.h"
#include "settings/settings_keys.h"

std::vector<std::string> settingsReaderErrors;
std::vector<std::pair<std::string, std::string>>* appliedSettingsRecord = nullptr;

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

struct ReadState {
    std::vector<std::string> openFiles; // canonical names of the file being read and of every file including it
    int filesRead = 0;
};

// An include of a file of `openFiles` would never end.
void readSettingsFile(int argc, char** argv, const std::string& filename, std::istream& answers,
                      ReadState& state)
{
    std::vector<std::string>& openFiles = state.openFiles;
    if (state.filesRead >= kMaxFilesRead) {
        if (state.filesRead == kMaxFilesRead)
            settingsReaderErrors.push_back("Settings error in file " + filename + ": more than " +
                                           std::to_string(kMaxFilesRead) +
                                           " settings files read through \"#include\" lines (includes inside "
                                           "included files multiply); this include and all later ones are skipped");
        state.filesRead = kMaxFilesRead + 1;
        return;
    }
    ++state.filesRead;
    std::ifstream in(filename);
    if (!in.is_open()) {
        std::cout << "File " << filename << " could not be opened\n";
        return;
    }
    const std::string canonical = canonicalName(filename);
    if (std::find(openFiles.begin(), openFiles.end(), canonical) != openFiles.end()) {
        std::cout << "File " << filename
                  << " is already being read (it includes itself, directly or through other files); "
                     "this include is skipped\n";
        return;
    }
    std::cout << "File " << filename << " successfully opened\n";
    openFiles.push_back(canonical);

    int counter = 0;
    std::string line;
    while (std::getline(in, line)) {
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
            readSettingsFile(argc, argv, included, answers, state);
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
            parseKeyValuePair(key, value);
            if (appliedSettingsRecord) appliedSettingsRecord->emplace_back(key, value);
        }
        ++counter;
    }
    if (!hideOutput) std::cout << "Processed " << counter << " commands" << std::endl;
    openFiles.pop_back();
}

} // namespace

void parseSettingsFile(int argc, char** argv, const std::string& filename, std::istream& answers)
{
    ReadState state;
    readSettingsFile(argc, argv, filename, answers, state);
}

void parseSettingsFile(int argc, char** argv, const std::string& filename)
{
    parseSettingsFile(argc, argv, filename, std::cin);
}
