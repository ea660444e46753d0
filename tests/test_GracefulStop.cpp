#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "driver/stop_request.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
        out.push_back(text.substr(from, at - from));
    if (from < text.size()) out.push_back(text.substr(from)); // a last line without its line end
    return out;
}

size_t tabs(const std::string& line)
{
    size_t n = 0;
    for (char c : line) n += c == '\t';
    return n;
}

// Starts `virelo settings run <mode>` in dir with standard output into
// dir/stdout.txt; returns the child's process id.
pid_t startVirelo(const testsupport::TempDir& dir, const std::string& settings, const char* mode)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        const int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_RDWR);
        if (out < 0 || null < 0) _exit(127);
        dup2(null, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(VIRELO_EXECUTABLE, VIRELO_EXECUTABLE, settings.c_str(), "run", mode, static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Waits up to `limit` for the child to end; -1 (after killing it) when it did not.
int waitForExit(pid_t pid, std::chrono::milliseconds limit, int& rawStatus)
{
    const Clock::time_point end = Clock::now() + limit;
    while (Clock::now() < end) {
        const pid_t r = waitpid(pid, &rawStatus, WNOHANG);
        if (r == pid) return 0;
        if (r < 0) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &rawStatus, 0);
    return -1;
}

// A long run of small cells (2 segments x 3 domains) that would take minutes:
// rows from t = 0, beats every 100 ms, per-beat rows and the final states.
const char* const kLongRun =
    "N_Segments = 2\nN_CaDomains = 3\nBCL = 100,200\nFT = 1000000\nStartSave = 0\nSKIP = 0.5\n"
    "Output_APD = True\nhideOutput = True\nX0_File = x0.txt\nUpdate_X0 = True\n";

struct StopCase {
    const char* mode;
    const char* extraSettings;
    int sig;
    int status;
    const char* signalName;
    const char* progressFile; // grows while the run goes on
    const char* why;
};

const StopCase kStopCases[] = {
    {"cell", "", SIGTERM, 143, "SIGTERM", "run_100_ms.txt", "batch system at its time limit"},
    {"cell", "", SIGINT, 130, "SIGINT", "run_100_ms.txt", "Ctrl-C"},
    {"strand", "StrandLength = 3\nOutput_Cai = True\n", SIGTERM, 143, "SIGTERM", "run_100_Vm.txt",
     "strand files (Vm, ECG, Cai, APD rows) and one X0 line holding every cell"},
};

TEST(GracefulStop, StopSignalFinishesTheStepClosesTheRunAndExitsWithItsStatus)
{
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.signalName + ": " + c.why);
        testsupport::TempDir dir;
        dir.write("long.txt", std::string(kLongRun) + c.extraSettings);
        const pid_t pid = startVirelo(dir, "long.txt", c.mode);
        ASSERT_GT(pid, 0);

        // Stop part-way through the first cycle length, about 200 ms (two beats) in.
        const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < giveUp && linesOf(dir.read(c.progressFile)).size() < 400)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(kill(pid, c.sig), 0);
        int raw = 0;
        ASSERT_EQ(waitForExit(pid, std::chrono::seconds(10), raw), 0) << "the run did not end after the signal";
        ASSERT_TRUE(WIFEXITED(raw)) << "ended by a signal instead of closing its files";
        EXPECT_EQ(WEXITSTATUS(raw), c.status);

        const std::string out = dir.read("stdout.txt");
        EXPECT_NE(out.find(std::string("Run stopped by ") + c.signalName + " at cycle length 100 ms, t = "),
                  std::string::npos)
            << out;
        EXPECT_FALSE(dir.exists(std::string("run_200_") + (std::string(c.mode) == "cell" ? "ms.txt" : "Vm.txt")))
            << "no later cycle length is started";

        // Every result file: complete rows only, all with the same fields.
        size_t files = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            const std::string name = e.path().filename().string();
            if (name.rfind("run_", 0) != 0 || name.size() < 4 || name.compare(name.size() - 4, 4, ".txt") != 0)
                continue; // result files only, not their column descriptions
            ++files;
            const std::string text = dir.read(name);
            ASSERT_FALSE(text.empty()) << name;
            EXPECT_EQ(text.back(), '\n') << name << ": the last row is not complete";
            const std::vector<std::string> rows = linesOf(text);
            for (const std::string& row : rows) EXPECT_EQ(tabs(row), tabs(rows[0])) << name << ": [" << row << "]";
        }
        EXPECT_GE(files, std::string(c.mode) == "cell" ? 2u : 4u);

        // The final-state file: one complete line for the stopped cycle length.
        const std::vector<std::string> x0 = linesOf(dir.read("x0.txt"));
        ASSERT_EQ(x0.size(), 1u);
        EXPECT_EQ(dir.read("x0.txt").back(), '\n');
        EXPECT_EQ(x0[0].rfind("100\t", 0), 0u);
        const size_t cells = std::string(c.mode) == "cell" ? 1 : 3;
        EXPECT_EQ(tabs(x0[0]), 1 + cells * (1 + 2 * (84 + 23 * 3))) << "cycle length, then every cell's state vector";

        // A following run starts from it.
        dir.write("next.txt", std::string("N_Segments = 2\nN_CaDomains = 3\nBCL = 100\nFT = 20\nStartSave = 0\n") +
                                  c.extraSettings + "X0_File = x0.txt\nLoad_X0 = True\n");
        const testsupport::RunResult next = testsupport::runVirelo(dir, std::string("next.txt again ") + c.mode);
        EXPECT_EQ(next.status, 0) << next.output;
        EXPECT_NE(next.output.find("Start conditions successfully loaded from file"), std::string::npos)
            << next.output;
        EXPECT_EQ(next.output.find("Not enough x0 variables"), std::string::npos) << next.output;
    }
}

TEST(GracefulStop, FirstSignalIsOnlyRecordedASecondOneEndsTheProcess)
{
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        installStopHandlers();
        std::raise(SIGTERM);
        if (stopSignal != SIGTERM) _exit(3); // the first signal must only be recorded
        std::raise(SIGINT);
        _exit(4); // still alive after the second signal
    }
    int raw = 0;
    ASSERT_EQ(waitForExit(pid, std::chrono::seconds(5), raw), 0);
    ASSERT_FALSE(WIFEXITED(raw)) << "exit status " << WEXITSTATUS(raw)
                                 << " (3: first signal not recorded, 4: second signal ignored)";
    ASSERT_TRUE(WIFSIGNALED(raw));
    EXPECT_EQ(WTERMSIG(raw), SIGINT) << "the second signal ends the process with its default action";
}

} // namespace
