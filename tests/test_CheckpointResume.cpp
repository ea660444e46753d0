// Runs killed with SIGKILL at chosen moments and continued with
// `virelo --resume` end with the same files, byte for byte, as the same run
// never interrupted; and a resumed run refuses what it cannot continue.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Starts the program in dir with the given arguments, standard output to
// dir/<log>, standard input from dir/<input> (none when empty); returns its
// process id.
pid_t startVirelo(const testsupport::TempDir& dir, const std::vector<std::string>& args, const std::string& log,
                  const std::string& input = "")
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_RDWR);
        const int in = input.empty() ? null : open(input.c_str(), O_RDONLY);
        if (out < 0 || null < 0 || in < 0) _exit(127);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<char*> argv = {const_cast<char*>(VIRELO_EXECUTABLE)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(VIRELO_EXECUTABLE, argv.data());
        _exit(127);
    }
    return pid;
}

std::uintmax_t sizeOf(const fs::path& p)
{
    std::error_code ec;
    const std::uintmax_t n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

ino_t inodeOf(const fs::path& p)
{
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The moments at which a run is killed.
enum class Moment {
    MidBeat,           // part-way through the first cycle length's S1 beats
    S2Phase,           // during the first cycle length's S2 beats
    BetweenCycleLengths, // the first cycle length closed (its final states written), the second not far
    SecondCycleLength, // part-way through the second cycle length
    AfterCheckpoint,   // as soon as a new checkpoint has replaced the previous one
};

const char* momentName(Moment m)
{
    switch (m) {
    case Moment::MidBeat: return "mid-beat";
    case Moment::S2Phase: return "S2 phase";
    case Moment::BetweenCycleLengths: return "between cycle lengths";
    case Moment::SecondCycleLength: return "second cycle length";
    case Moment::AfterCheckpoint: return "just after a checkpoint";
    }
    return "";
}

// Two cycle lengths of small cells (1 segment x 2 domains), each with an S1
// train ending at 200 ms and one S2 beat, rows every 0.5 ms from t = 0,
// per-beat rows, final states and a checkpoint every 70 ms, off the beat
// grid so that checkpoints fall inside beats too.
const char* const kRun =
    "N_Segments = 1\nN_CaDomains = 2\nBCL = 100,150\nBCL_S2 = 80,90\nNUMS2S = 1\nFT = 200\nStartSave = 0\n"
    "SKIP = 0.5\nOutput_APD = True\nhideOutput = True\nX0_File = x0.txt\nUpdate_X0 = True\nProfiler = False\n"
    "Checkpoint_Interval = 70\n";

struct KillCase {
    const char* name;
    const char* what;
    const char* mode;
    const char* extraSettings;
    const char* firstFile;  // grows during the first cycle length
    const char* secondFile; // grows during the second one
    std::vector<Moment> kills; // in the order they come in the run
    unsigned seed;          // of the points within the moments
};

const KillCase kKillCases[] = {
    {"CellText", "deterministic cell, text rows, Ca_o changed twice per cycle length", "cell",
     "Ca_o = 1.8,1.2\nCa_o_times = 0,120\n", "run_100_ms.txt", "run_150_ms.txt",
     {Moment::MidBeat, Moment::S2Phase, Moment::BetweenCycleLengths, Moment::SecondCycleLength}, 11},
    {"CellBinary53", "deterministic cell, binary rows of every domain (mode 53), no APD file", "cell",
     "Output_Binary_Data = True\nlevelOfElectroDetail = 53\nOutput_APD = False\n", "run_100_ms.txt", "run_150_ms.txt",
     {Moment::AfterCheckpoint, Moment::SecondCycleLength}, 23},
    {"StochasticCell", "seeded stochastic cell with an imposed RyR state", "cell",
     "Output_APD = False\nRyRModelType = 3\nnumRyRs = 440\nRandomSeed = 4711\nRyR_State_Times = 60\nRyR_State_Levels = 0,10,0,0\n"
     "RyR_State_Indices = 0-1\n",
     "run_100_ms.txt", "run_150_ms.txt", {Moment::MidBeat, Moment::AfterCheckpoint}, 37},
    {"Strand3x1", "3 x 1 strand with every strand file", "strand",
     "StrandLength = 3\nOutput_Cai = True\nOutput_IKs = True\nOutput_IKr = True\nOutput_ICaL = True\n"
     "Output_EndoMidEpi = True\n",
     "run_100_Vm.txt", "run_150_Vm.txt", {Moment::S2Phase, Moment::BetweenCycleLengths}, 53},
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

// Every file of a folder except the program's console logs, by name; the
// sidecars without their provenance lines (start time, command line).
std::map<std::string, std::string> filesOf(const testsupport::TempDir& dir)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        if (name.rfind("console", 0) == 0 || name == ".stdin") continue;
        out[name] = testsupport::comparableContent(name, dir.read(name));
    }
    return out;
}

// Waits until the moment has come in the running process, then kills it.
// Returns true when it was killed, false when it ended by itself first.
bool killAt(pid_t pid, const testsupport::TempDir& dir, Moment m, const KillCase& c, double fraction,
            const std::map<std::string, std::string>& reference)
{
    const fs::path first = dir.path() / c.firstFile, second = dir.path() / c.secondFile;
    const fs::path checkpoint = dir.path() / "run.checkpoint";
    const auto full = [&reference](const char* name) {
        const auto it = reference.find(name);
        return it == reference.end() ? 0.0 : static_cast<double>(it->second.size());
    };
    const ino_t checkpointAtStart = inodeOf(checkpoint);
    const auto due = [&] {
        switch (m) {
        case Moment::MidBeat: return sizeOf(first) >= fraction * full(c.firstFile);
        case Moment::S2Phase: return sizeOf(first) >= fraction * full(c.firstFile);
        case Moment::BetweenCycleLengths: return sizeOf(dir.path() / "x0.txt") > 0;
        case Moment::SecondCycleLength: return sizeOf(second) >= fraction * full(c.secondFile);
        case Moment::AfterCheckpoint: {
            const ino_t now = inodeOf(checkpoint);
            return now != 0 && now != checkpointAtStart;
        }
        }
        return false;
    };
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(120);
    int raw = 0;
    while (Clock::now() < giveUp) {
        if (waitpid(pid, &raw, WNOHANG) == pid) return false;
        if (due()) {
            kill(pid, SIGKILL);
            waitpid(pid, &raw, 0);
            return WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &raw, 0);
    ADD_FAILURE() << momentName(m) << " never came";
    return false;
}

int waitForExit(pid_t pid)
{
    int raw = 0;
    waitpid(pid, &raw, 0);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

class CheckpointResume : public ::testing::TestWithParam<KillCase> {};

TEST_P(CheckpointResume, KilledRunsResumedRepeatedlyEndWithTheFilesOfAnUninterruptedRun)
{
    {
        const KillCase& c = GetParam();
        SCOPED_TRACE(c.what);
        const std::string settings = std::string(kRun) + c.extraSettings;
        testsupport::TempDir ref, dir;
        ref.write("s.txt", settings);
        dir.write("s.txt", settings);
        ASSERT_EQ(waitForExit(startVirelo(ref, {"s.txt", "run", c.mode}, "console.txt")), 0)
            << ref.read("console.txt");
        const std::map<std::string, std::string> expected = filesOf(ref);
        ASSERT_EQ(expected.count("run.checkpoint"), 0u) << "a completed run leaves no checkpoint";

        // Points within the moments, drawn from the case's seed.
        std::mt19937 rng(c.seed);
        std::uniform_real_distribution<double> beat(0.1, 0.5), s2(0.72, 0.95), second(0.2, 0.8);
        int killed = 0;
        pid_t pid = startVirelo(dir, {"s.txt", "run", c.mode}, "console0.txt");
        for (Moment m : c.kills) {
            const double fraction = m == Moment::S2Phase ? s2(rng) : m == Moment::MidBeat ? beat(rng) : second(rng);
            SCOPED_TRACE(std::string("kill ") + momentName(m) + " at " + std::to_string(fraction));
            if (!killAt(pid, dir, m, c, fraction, expected)) break;
            ++killed;
            ASSERT_TRUE(dir.exists("run.checkpoint"));
            pid = startVirelo(dir, {"--resume", "run.checkpoint"}, "console" + std::to_string(killed) + ".txt");
        }
        EXPECT_EQ(waitForExit(pid), 0) << dir.read("console" + std::to_string(killed) + ".txt");
        EXPECT_GE(killed, 1) << "no kill came before the run ended";
        if (killed > 0) {
            EXPECT_NE(dir.read("console" + std::to_string(killed) + ".txt").find("Resuming cycle length "),
                      std::string::npos);
        }

        const std::map<std::string, std::string> got = filesOf(dir);
        EXPECT_EQ(got.count("run.checkpoint"), 0u) << "the completed run removed its checkpoint";
        for (const auto& [name, bytes] : expected) {
            const auto it = got.find(name);
            ASSERT_NE(it, got.end()) << name << " is missing";
            EXPECT_TRUE(it->second == bytes) << name << " differs (" << it->second.size() << " bytes, "
                                             << bytes.size() << " expected)";
        }
        EXPECT_EQ(got.size(), expected.size()) << "no other files";
    }
}

// A run stopped with SIGTERM writes a checkpoint; a resume refuses changed
// settings, a cut result file and a checkpoint of a newer format, with one
// error line, status 2 and nothing changed; the unchanged run then resumes,
// with the console's answer of the first start and without being able to
// write new checkpoints, to the files of the uninterrupted run.
TEST(CheckpointRefusals, StoppedRunRefusesWhatChangedAndThenResumesToTheSameFiles)
{
    // The row spacing is asked on the console; a resumed run has no console input.
    const std::string settings = std::string(kRun) + "SKIP = #ASK\n";
    testsupport::TempDir ref, dir;
    ref.write("s.txt", settings);
    dir.write("s.txt", settings);
    ref.write("answers", "0.25\n");
    dir.write("answers", "0.25\n");
    ASSERT_EQ(waitForExit(startVirelo(ref, {"s.txt", "run", "cell"}, "console.txt", "answers")), 0);
    fs::remove(ref.file("answers"));
    const std::map<std::string, std::string> expected = filesOf(ref);

    const pid_t pid = startVirelo(dir, {"s.txt", "run", "cell"}, "console0.txt", "answers");
    const fs::path checkpoint = dir.path() / "run.checkpoint";
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(60);
    ino_t first = 0;
    // The second checkpoint (t = 70 ms) has replaced the first (t = 0).
    while (Clock::now() < giveUp && (first == 0 || inodeOf(checkpoint) == first)) {
        if (first == 0) first = inodeOf(checkpoint);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_EQ(waitForExit(pid), 143) << dir.read("console0.txt");
    EXPECT_NE(dir.read("console0.txt").find("Continue the run with: virelo --resume run.checkpoint"), std::string::npos)
        << dir.read("console0.txt");
    ASSERT_TRUE(dir.exists("run.checkpoint"));

    const std::string good = dir.read("run.checkpoint");
    std::string newer = good;
    newer[8] = 99; // the format number follows the 8 magic bytes
    dir.write("newer.checkpoint", newer);
    const std::string rows = dir.read("run_100_ms.txt");

    const struct {
        const char* why;
        const char* checkpointFile;
        void (*change)(const testsupport::TempDir&);
        void (*undo)(const testsupport::TempDir&, const std::string& rows);
        const char* reason;
    } cases[] = {
        {"a comment added to the settings file", "run.checkpoint",
         [](const testsupport::TempDir& d) { d.write("s.txt", std::string(kRun) + "SKIP = #ASK\n// one more line\n"); },
         [](const testsupport::TempDir& d, const std::string&) { d.write("s.txt", std::string(kRun) + "SKIP = #ASK\n"); },
         "the settings differ"},
        {"the time-course file cut short", "run.checkpoint",
         [](const testsupport::TempDir& d) { fs::resize_file(d.file("run_100_ms.txt"), 1000); },
         [](const testsupport::TempDir& d, const std::string& r) { d.write("run_100_ms.txt", r); }, "is shorter"},
        {"a checkpoint of a newer format", "newer.checkpoint", [](const testsupport::TempDir&) {},
         [](const testsupport::TempDir&, const std::string&) {}, "newer than the format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        c.change(dir);
        const std::map<std::string, std::string> before = filesOf(dir);
        ASSERT_EQ(waitForExit(startVirelo(dir, {"--resume", c.checkpointFile}, "console1.txt")), 2);
        const std::string out = dir.read("console1.txt");
        EXPECT_NE(out.find(std::string("Error: cannot resume from ") + c.checkpointFile + ": "), std::string::npos)
            << out;
        EXPECT_NE(out.find(c.reason), std::string::npos) << out;
        EXPECT_EQ(out.find("Error"), out.rfind("Error")) << "one error line: " << out;
        EXPECT_TRUE(filesOf(dir) == before) << "a refused resume changes no file";
        c.undo(dir, rows);
    }

    // A checkpoint that cannot be written (its temporary name is taken by a
    // folder) leaves the previous one and the run goes on.
    fs::create_directory(dir.file("run.checkpoint.tmp"));
    ASSERT_EQ(waitForExit(startVirelo(dir, {"--resume", "run.checkpoint"}, "console2.txt")), 0)
        << dir.read("console2.txt");
    EXPECT_NE(dir.read("console2.txt").find("Warning: checkpoint run.checkpoint could not be written"),
              std::string::npos)
        << dir.read("console2.txt");
    EXPECT_FALSE(dir.exists("run.checkpoint")) << "removed at the run's end";
    fs::remove(dir.file("newer.checkpoint"));
    fs::remove(dir.file("run.checkpoint.tmp"));
    fs::remove(dir.file("answers"));
    const std::map<std::string, std::string> got = filesOf(dir);
    EXPECT_EQ(got.size(), expected.size());
    for (const auto& [name, bytes] : expected) {
        const auto it = got.find(name);
        ASSERT_NE(it, got.end()) << name << " is missing";
        EXPECT_TRUE(it->second == bytes) << name << " differs";
    }
}

// What is not a checkpoint at all is refused before anything is read or run.
TEST(CheckpointRefusals, MissingOrForeignCheckpointFileIsRefused)
{
    testsupport::TempDir dir;
    dir.write("s.txt", kRun);
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {
        {"missing.checkpoint", "the file cannot be opened"},
        {"s.txt", "not a checkpoint of this program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const testsupport::RunResult r = testsupport::runVirelo(dir, std::string("--resume ") + c.file);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.output, std::string("Error: cannot resume from ") + c.file + ": " + c.reason + "\n");
    }
    EXPECT_EQ(dir.read("s.txt"), kRun);
}

// A resume started while the run is still going (a job requeued too early)
// finds the result files locked and stops without touching them.
TEST(CheckpointRefusals, ResumeWhileTheRunStillWritesItsFilesIsRefused)
{
    testsupport::TempDir dir;
    dir.write("s.txt", "N_Segments = 1\nN_CaDomains = 2\nBCL = 100\nFT = 1000000\nStartSave = 0\nhideOutput = True\n"
                       "Profiler = False\nCheckpoint_Interval = 50\n");
    const pid_t pid = startVirelo(dir, {"s.txt", "run", "cell"}, "console0.txt");
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < giveUp && !dir.exists("run.checkpoint"))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(dir.exists("run.checkpoint"));
    EXPECT_EQ(waitForExit(startVirelo(dir, {"--resume", "run.checkpoint"}, "console1.txt")), 2);
    const std::string out = dir.read("console1.txt");
    EXPECT_NE(out.find("is being written by another run"), std::string::npos) << out;
    int raw = 0;
    EXPECT_EQ(waitpid(pid, &raw, WNOHANG), 0) << "the run itself goes on";
    kill(pid, SIGKILL);
    waitpid(pid, &raw, 0);
}

INSTANTIATE_TEST_SUITE_P(Runs, CheckpointResume, ::testing::ValuesIn(kKillCases),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

} // namespace
