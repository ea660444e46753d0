#pragma once

// Helpers shared by the tests that run the `virelo` program end to end.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include "driver/provenance.h"

namespace testsupport {

// A sidecar's text without its provenance lines ("# command line: ...", the
// start time, ...), which differ between runs that are otherwise identical.
inline std::string withoutProvenance(const std::string& text)
{
    std::string out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        bool provenance = false;
        for (const char* key : kProvenanceKeys)
            if (line.rfind(std::string("# ") + key + ": ", 0) == 0) provenance = true;
        if (!provenance) out += line + "\n";
    }
    return out;
}

// A written file as two runs that should agree can be compared: a sidecar
// ("<file>.columns") without its provenance lines, any other file unchanged.
inline std::string comparableContent(const std::string& name, const std::string& bytes)
{
    const bool sidecar = name.size() > 8 && name.compare(name.size() - 8, 8, ".columns") == 0;
    return sidecar ? withoutProvenance(bytes) : bytes;
}

// A fresh directory under the system's temporary folder, removed with its
// contents when the object goes out of scope.
class TempDir {
public:
    TempDir()
    {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("virelo_test_" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

    void write(const std::string& name, const std::string& content) const
    {
        std::ofstream(path_ / name, std::ios::binary) << content;
    }
    std::string read(const std::string& name) const
    {
        std::ifstream in(path_ / name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }

private:
    std::filesystem::path path_;
};

struct RunResult {
    int status = -1;      // exit status of the program
    std::string output;   // its standard output
};

// Runs a shell command line (built by the test itself) and returns its exit
// status and standard output.
inline RunResult runCommand(const std::string& cmd)
{
    RunResult r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int raw = pclose(p);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

// Runs the virelo executable in `dir` with the given argument string (already
// quoted as needed), feeding `input` to its standard input; stderr is discarded
// unless `keepStderr` is set, in which case it is appended to the output.
inline RunResult runVirelo(const TempDir& dir, const std::string& args, const std::string& input = "",
                           bool keepStderr = false)
{
    dir.write(".stdin", input);
    return runCommand("cd '" + dir.path().string() + "' && '" + VIRELO_EXECUTABLE + "' " + args + " < .stdin" +
                      (keepStderr ? " 2>&1" : " 2>/dev/null"));
}

} // namespace testsupport
