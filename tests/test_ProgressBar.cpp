// The progress bar: its text, and whether it appears, under a pseudo-terminal
// and without one.

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "driver/progress_bar.h"
#include "test_support.h"

namespace {

TEST(ProgressBar, TextShowsCycleLengthTimePercentRateAndWallTimes)
{
    const struct {
        double cycleLength, t, tEnd, elapsed;
        const char* expected;
    } rows[] = {
        {1000, 5000, 10000, 10, "CL 1000 ms [##########..........] 5000/10000 ms  50.0% 500 ms/s elapsed 0:10 left 0:10"},
        {400, 0, 3000, 0, "CL 400 ms [....................] 0/3000 ms   0.0% 0 ms/s elapsed 0:00 left --:--"},
        {1000, 750000, 750000, 4000, "CL 1000 ms [####################] 750000/750000 ms 100.0% 188 ms/s elapsed "
                                     "1:06:40 left 0:00"},
    };
    for (const auto& r : rows) EXPECT_EQ(ProgressBar::text(r.cycleLength, r.t, r.tEnd, r.elapsed), r.expected);
}

// Runs the program in `dir` with the arguments given; standard error goes to a
// pseudo-terminal (standard output too when `bothOnTerminal`, otherwise to the
// file "stdout.txt").  Returns what the terminal showed.
std::string runOnTerminal(const testsupport::TempDir& dir, const char* settings, bool bothOnTerminal, int& status)
{
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        if (!bothOnTerminal) {
            const int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(126);
        }
        execl(VIRELO_EXECUTABLE, VIRELO_EXECUTABLE, settings, "out", "cell", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string shown;
    if (pid < 0) return shown;
    char buffer[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 120000) <= 0) break; // generous: a busy machine
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            shown.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break; // EIO once the program has ended
    }
    int raw = 0;
    waitpid(pid, &raw, 0);
    close(master);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return shown;
}

const char* kShortRun = "N_Segments = 2\nN_CaDomains = 2\nBCL = 100\nFT = 300\nStartSave = 0\nOutput_APD = True\n";

TEST(ProgressBar, DrawnOnATerminalAndClearedBeforeEveryLineOfOutput)
{
    testsupport::TempDir dir;
    dir.write("s.txt", kShortRun);
    for (const bool both : {false, true}) {
        int status = -1;
        const std::string shown = runOnTerminal(dir, "s.txt", both, status);
        EXPECT_EQ(status, 0) << shown;
        // Every drawing: "\rCL 100 ms [...] t/300 ms p% r ms/s elapsed e left l\x1b[K", always
        // followed by the next drawing or by its clearing.
        int drawings = 0;
        for (std::size_t at = shown.find("\rCL 100 ms ["); at != std::string::npos;
             at = shown.find("\rCL 100 ms [", at + 1)) {
            ++drawings;
            const std::size_t end = shown.find("\x1b[K", at);
            ASSERT_NE(end, std::string::npos) << shown.substr(at);
            const std::string bar = shown.substr(at + 1, end - at - 1);
            EXPECT_EQ(bar.find('\n'), std::string::npos) << bar;
            for (const char* part : {"] ", "/300 ms ", "% ", " ms/s elapsed ", " left "})
                EXPECT_NE(bar.find(part), std::string::npos) << bar;
            const std::size_t next = end + 3;
            EXPECT_TRUE(next == shown.size() || shown[next] == '\r') << "uncleared bar: " << shown.substr(at, 200);
        }
        EXPECT_GE(drawings, 1) << shown;
        EXPECT_NE(shown.find("\r\x1b[K"), std::string::npos) << "cleared at the end";
        if (both) {
            EXPECT_NE(shown.find("Current cycle length = 100"), std::string::npos);
        } else {
            const std::string out = dir.read("stdout.txt");
            EXPECT_NE(out.find("Current cycle length = 100"), std::string::npos);
            EXPECT_EQ(out.find("\x1b"), std::string::npos) << "nothing of the bar in standard output";
        }
    }
}

TEST(ProgressBar, AbsentWithoutATerminal)
{
    testsupport::TempDir dir;
    dir.write("s.txt", kShortRun);
    const auto r = testsupport::runVirelo(dir, "s.txt out cell", "", true); // standard error into a pipe
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("\x1b"), std::string::npos);
    EXPECT_EQ(r.output.find("CL 100 ms"), std::string::npos);
}

} // namespace
