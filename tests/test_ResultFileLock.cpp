#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/result_file_lock.h"
#include "test_support.h"

using testsupport::runVirelo;
using testsupport::TempDir;

namespace {

using Clock = std::chrono::steady_clock;

// A long run of small cells, as two jobs started in one folder would make it.
const std::string kLong = "N_Segments = 2\nN_CaDomains = 3\nBCL = 100,200\nFT = 1000000\nStartSave = 0\n"
                          "Output_APD = True\nhideOutput = True\nX0_File = x0.txt\nUpdate_X0 = True\n";
const std::string kShort = "N_Segments = 1\nN_CaDomains = 1\nBCL = 100,50\nFT = 20\nStartSave = 0\n"
                           "Output_APD = True\nhideOutput = True\nX0_File = x0.txt\nUpdate_X0 = True\n";

pid_t startInBackground(const TempDir& dir, const std::string& settings, const char* mode)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(VIRELO_EXECUTABLE, VIRELO_EXECUTABLE, settings.c_str(), "run", mode, static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

size_t linesIn(const TempDir& dir, const char* name)
{
    const std::string text = dir.read(name);
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

bool waitFor(const std::function<bool()>& ready)
{
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < giveUp) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Exit status of a child, waiting at most 20 s (killed then: -1).
int waitForExit(pid_t pid)
{
    int raw = 0;
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < giveUp) {
        if (waitpid(pid, &raw, WNOHANG) == pid) return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &raw, 0);
    return -1;
}

// A lock held by this test process, as another run would hold it.
struct HeldLock {
    int fd = -1;
    HeldLock(const TempDir& dir, const std::string& name)
    {
        fd = open(dir.file(name).c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd >= 0) flock(fd, LOCK_EX);
    }
    ~HeldLock()
    {
        if (fd >= 0) close(fd);
    }
};

} // namespace

// Two runs writing the same files would interleave their rows.  Each result
// file is locked when it is opened, before it is truncated: a run that finds a
// file locked says so and stops (before anything is written for its first
// cycle length; with the earlier cycle lengths' files complete for a later
// one), and leaves the other run's files untouched.  A killed run leaves no
// lock behind.
TEST(ResultFileLock, FilesBeingWrittenByAnotherRunAreLeftAloneAndTheRunStops)
{
    enum class Other { Run, Lock, KilledRun };
    struct Case {
        const char* why;
        const char* mode;
        Other other;
        const char* locked;      // file held by the test (Other::Lock)
        std::string settings;
        std::vector<std::pair<const char*, const char*>> before; // files there beforehand
        int status;
        const char* message;
        std::vector<const char*> absent;   // not created by the stopped run
        std::vector<const char*> complete; // complete files of an earlier cycle length
    };
    const Case cases[] = {
        {"a second run started in the same folder", "cell", Other::Run, nullptr, kLong, {}, 2,
         "Error: result file run_100_ms.txt is being written by another run\n", {}, {}},
        {"a later cycle length's file", "cell", Other::Lock, "run_50_ms.txt", kShort, {}, 2,
         "Error: result file run_50_ms.txt is being written by another run\n", {"run_50_ms_APD.txt"},
         {"run_100_ms.txt", "run_100_ms_APD.txt", "x0.txt"}},
        {"the final-state file", "cell", Other::Lock, "x0.txt", kShort, {}, 2,
         "Error: final-state file x0.txt is being written by another run\n", {"run_100_ms.txt", "run_100_ms_APD.txt"},
         {}},
        {"a file of an optional strand series: no file of the set is truncated", "strand", Other::Lock, "run_100_Cai.txt",
         kShort + "StrandLength = 2\nOutput_Cai = True\n", {{"run_100_Vm.txt", "rows of another run\n"}}, 2,
         "Error: result file run_100_Cai.txt is being written by another run\n", {"run_100_ECG.txt", "x0.txt"}, {}},
        {"a run killed outright leaves no lock", "cell", Other::KilledRun, nullptr, kShort, {}, 0, "", {},
         {"run_100_ms.txt", "run_50_ms.txt", "x0.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir;
        for (const auto& f : c.before) dir.write(f.first, f.second);
        pid_t other = -1;
        std::uintmax_t otherSize = 0;
        std::unique_ptr<HeldLock> held;
        if (c.other == Other::Lock) held = std::make_unique<HeldLock>(dir, c.locked);
        if (c.other == Other::Run || c.other == Other::KilledRun) {
            dir.write("long.txt", kLong);
            other = startInBackground(dir, "long.txt", c.mode);
            ASSERT_GT(other, 0);
            ASSERT_TRUE(waitFor([&] { return linesIn(dir, "run_100_ms_APD.txt") >= 2; })) << "the first run writes";
            if (c.other == Other::KilledRun) {
                kill(other, SIGKILL);
                waitpid(other, nullptr, 0);
                other = -1;
            }
            otherSize = std::filesystem::file_size(dir.path() / "run_100_ms.txt");
        }

        dir.write("s.txt", c.settings);
        const auto r = runVirelo(dir, std::string("s.txt run ") + c.mode);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;

        if (other > 0) {
            // The first run's files were not truncated, and it goes on to its normal stop.
            EXPECT_GE(std::filesystem::file_size(dir.path() / "run_100_ms.txt"), otherSize);
            kill(other, SIGTERM);
            EXPECT_EQ(waitForExit(other), 143);
            EXPECT_EQ(dir.read("run_100_ms.txt").back(), '\n');
        }
        for (const auto& f : c.before) EXPECT_EQ(dir.read(f.first), f.second) << f.first << " was changed";
        for (const char* name : c.absent) EXPECT_FALSE(dir.exists(name)) << name;
        for (const char* name : c.complete) {
            const std::string text = dir.read(name);
            ASSERT_FALSE(text.empty()) << name;
            EXPECT_EQ(text.back(), '\n') << name;
        }
        if (c.other == Other::Lock) {
            EXPECT_EQ(dir.read(c.locked), "") << "the held file is not written";
        }
    }
}

// A check before a run (virelo --check) sees a lock without keeping it and
// without writing.
TEST(ResultFileLock, LockProbeSeesAnotherHolderAndWritesNothing)
{
    {
        TempDir dir;
        dir.write("s.txt", kShort);
        dir.write("run_100_ms_APD.txt", "rows\n");
        HeldLock held(dir, "run_100_ms_APD.txt");
        const auto r = runVirelo(dir, "--check s.txt run cell");
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find("Error: result file run_100_ms_APD.txt is being written by another run\n"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(dir.read("run_100_ms_APD.txt"), "rows\n");
        EXPECT_FALSE(dir.exists("run_100_ms.txt"));
    }

    TempDir dir;
    EXPECT_FALSE(lockedByAnotherRun(dir.file("absent.txt")));
    EXPECT_FALSE(dir.exists("absent.txt"));
    dir.write("a.txt", "rows\n");
    EXPECT_FALSE(lockedByAnotherRun(dir.file("a.txt")));
    {
        HeldLock held(dir, "a.txt");
        EXPECT_TRUE(lockedByAnotherRun(dir.file("a.txt")));
    }
    EXPECT_FALSE(lockedByAnotherRun(dir.file("a.txt"))) << "the lock ends with its holder";
    EXPECT_EQ(dir.read("a.txt"), "rows\n");
    EXPECT_FALSE(lockedByAnotherRun("/dev/null")) << "devices are not locked";
}

// A resumed run locks its file and truncates it to the length it recorded,
// not to 0: what was written up to then stays, later rows follow it.
TEST(ResultFileLock, ResumedFileKeepsItsRecordedLengthAndWritesAfterIt)
{
    TempDir dir;
    dir.write("a.txt", "row 1\nrow 2\npartial ro");
    LockedFile f;
    ASSERT_EQ(lockResultFile(dir.file("a.txt"), f), LockOutcome::Locked);
    EXPECT_TRUE(lockedByAnotherRun(dir.file("a.txt"))) << "locked before it is truncated";
    FILE* out = startWriting(f, 12, false);
    ASSERT_NE(out, nullptr);
    std::fputs("row 3\n", out);
    EXPECT_EQ(std::fclose(out), 0);
    EXPECT_EQ(dir.read("a.txt"), "row 1\nrow 2\nrow 3\n");
    EXPECT_FALSE(lockedByAnotherRun(dir.file("a.txt"))) << "closing the stream releases the lock";
}
