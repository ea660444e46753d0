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

// How the child's process starts: its standard output, and signals it
// inherits as ignored (nohup, a background job).
struct ChildSetup {
    int stdoutFd = -1;     // -1: dir/stdout.txt
    int ignoredSignal = 0; // 0: none
};

// Starts `virelo settings run <mode>` in dir with standard output into
// dir/stdout.txt (or the given descriptor); returns the child's process id.
pid_t startVirelo(const testsupport::TempDir& dir, const std::string& settings, const char* mode,
                  ChildSetup setup = {})
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        const int out = setup.stdoutFd >= 0 ? setup.stdoutFd : open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_RDWR);
        if (out < 0 || null < 0) _exit(127);
        dup2(null, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        if (setup.ignoredSignal != 0) signal(setup.ignoredSignal, SIG_IGN);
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

// Every result file of a run stopped part-way through its first cycle length
// (100 ms) holds complete rows only, all with the same fields, and the
// final-state file one complete line for that cycle length.
void expectCompleteFiles(const testsupport::TempDir& dir, const std::string& mode)
{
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
    EXPECT_GE(files, mode == "cell" ? 2u : 4u);

    // The final-state file: one complete line for the stopped cycle length.
    const std::vector<std::string> x0 = linesOf(dir.read("x0.txt"));
    ASSERT_EQ(x0.size(), 1u);
    EXPECT_EQ(dir.read("x0.txt").back(), '\n');
    EXPECT_EQ(x0[0].rfind("100\t", 0), 0u);
    const size_t cells = mode == "cell" ? 1 : 3;
    EXPECT_EQ(tabs(x0[0]), 1 + cells * (1 + 2 * (84 + 23 * 3))) << "cycle length, then every cell's state vector";
}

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

        expectCompleteFiles(dir, c.mode);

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

// Lines of a file that only grows, or 0 while it does not exist.
size_t linesIn(const testsupport::TempDir& dir, const char* name)
{
    return linesOf(dir.read(name)).size();
}

// Waits until `ready` holds (true) or the limit passes (false).
template <class Ready> bool waitFor(Ready&& ready, std::chrono::seconds limit = std::chrono::seconds(20))
{
    const Clock::time_point giveUp = Clock::now() + limit;
    while (Clock::now() < giveUp) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Signals that used to lose data: a closed terminal (SIGHUP) and a closed pipe
// on standard output (SIGPIPE, as in `virelo ... | head`) stop the run like
// SIGTERM; SIGHUP and SIGINT that the parent made the program ignore (nohup,
// background jobs) stay ignored; and a run killed outright (SIGKILL, which no
// program can handle) keeps every beat up to its last one, because the files
// are flushed at every beat.
TEST(GracefulStop, ConsoleSignalsStopLikeSigtermIgnoredOnesStayIgnoredAndAKilledRunKeepsItsBeats)
{
    enum class How { Send, ClosePipe, IgnoredThenSigterm, Kill };
    struct Case {
        How how;
        int sig;
        int status; // exit status; -1: ended by the signal itself
        const char* why;
    };
    const Case cases[] = {
        {How::Send, SIGHUP, 129, "closed terminal"},
        {How::ClosePipe, SIGPIPE, 141, "standard output into a pipe whose reader has gone"},
        {How::IgnoredThenSigterm, SIGHUP, 143, "started under nohup: SIGHUP stays ignored"},
        {How::IgnoredThenSigterm, SIGINT, 143, "started as a background job: SIGINT stays ignored"},
        {How::Kill, SIGKILL, -1, "killed outright"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        testsupport::TempDir dir;
        // Console lines at every beat, so that a closed pipe is noticed.
        dir.write("long.txt", std::string(kLongRun) + "hideOutput = False\n");
        ChildSetup setup;
        int pipeEnds[2] = {-1, -1};
        if (c.how == How::ClosePipe) {
            ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0); // the child keeps only its standard output
            setup.stdoutFd = pipeEnds[1];
        }
        if (c.how == How::IgnoredThenSigterm) setup.ignoredSignal = c.sig;
        const pid_t pid = startVirelo(dir, "long.txt", "cell", setup);
        ASSERT_GT(pid, 0);
        if (pipeEnds[1] >= 0) {
            close(pipeEnds[1]);
            fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
        }
        char sink[4096];
        const auto drain = [&] {
            if (pipeEnds[0] >= 0)
                while (read(pipeEnds[0], sink, sizeof sink) > 0) {
                }
        };

        // One beat in: the per-beat file, flushed at every beat, has its rows.
        const bool started = waitFor([&] {
            drain();
            return linesIn(dir, "run_100_ms_APD.txt") >= 2;
        });
        ASSERT_TRUE(started) << "no per-beat rows on disk after 20 s";
        if (c.how == How::ClosePipe)
            close(pipeEnds[0]);
        else
            ASSERT_EQ(kill(pid, c.sig), 0);
        if (c.how == How::IgnoredThenSigterm) {
            // Still running: two more beats reach the disk, then SIGTERM ends it.
            const size_t before = linesIn(dir, "run_100_ms_APD.txt");
            EXPECT_TRUE(waitFor([&] { return linesIn(dir, "run_100_ms_APD.txt") >= before + 2; }))
                << "the run stopped at the ignored signal";
            ASSERT_EQ(kill(pid, SIGTERM), 0);
        }
        int raw = 0;
        ASSERT_EQ(waitForExit(pid, std::chrono::seconds(20), raw), 0) << "the run did not end";

        if (c.status < 0) {
            ASSERT_TRUE(WIFSIGNALED(raw));
            EXPECT_EQ(WTERMSIG(raw), c.sig);
            // Every beat row is complete; the time courses reach the last beat start.
            const std::string beats = dir.read("run_100_ms_APD.txt");
            ASSERT_FALSE(beats.empty());
            EXPECT_EQ(beats.back(), '\n');
            const std::vector<std::string> beatRows = linesOf(beats);
            const double lastBeat = std::stod(beatRows.back());
            const std::string course = dir.read("run_100_ms.txt");
            const std::vector<std::string> rows = linesOf(course.substr(0, course.rfind('\n') + 1));
            ASSERT_FALSE(rows.empty());
            // (The beat start itself has a row only when SKIP = 0.5 ms have passed since the last one.)
            EXPECT_GE(std::stod(rows.back()), lastBeat - 0.5) << "rows up to the last beat start are on disk";
            continue;
        }
        ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw) << " instead of closing its files";
        EXPECT_EQ(WEXITSTATUS(raw), c.status);
        if (c.how != How::ClosePipe) {
            const char* name = c.how == How::Send ? "SIGHUP" : "SIGTERM";
            EXPECT_NE(dir.read("stdout.txt").find(std::string("Run stopped by ") + name + " at cycle length 100 ms"),
                      std::string::npos);
        }
        expectCompleteFiles(dir, "cell");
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
