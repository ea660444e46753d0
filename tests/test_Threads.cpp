// Threads and the call profiler switch: results that do not depend on the
// number of threads (cells of a strand stepped in parallel, the domains of a
// cell), the "Threads" and "Profiler" keys, the choice of the sweep's team
// and the per-thread profiler tables merged for the log.

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Profiler/Profiler.h"
#include "driver/time_loop.h"
#include "settings/Settings.h"
#include "settings_test_env.h"
#include "test_support.h"

using testsupport::runVirelo;
using testsupport::TempDir;

namespace {

// Every file the run wrote (all but the settings file and the captured input),
// by name; sidecars without their provenance lines (start time, command line).
std::map<std::string, std::string> resultFiles(const TempDir& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name == "s.settings" || name == ".stdin") continue;
        files[name] = testsupport::comparableContent(name, dir.read(name));
    }
    return files;
}

struct ThreadedRun {
    int status;
    std::string output;
    std::map<std::string, std::string> files;
};

ThreadedRun runWithThreads(const std::string& settingsText, const std::string& mode, int threads)
{
    TempDir dir;
    dir.write("s.settings", settingsText + "Threads = " + std::to_string(threads) + "\n");
    const auto r = runVirelo(dir, "s.settings run " + mode);
    return {r.status, r.output, resultFiles(dir)};
}

// Console text without what measures time: the line of the elapsed seconds
// and the profiler's times (its call counts stay).
std::string withoutTimes(const std::string& out)
{
    std::istringstream in(out);
    std::string kept;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Computations took ", 0) == 0) continue;
        const std::size_t arrow = line.find(" --> ");
        kept += (line.rfind("==   Function ", 0) == 0 && arrow != std::string::npos ? line.substr(0, arrow) : line) +
                "\n";
    }
    return kept;
}

// A strand for a team of four (5 cells of 8 x 16 domains: the threads' shares
// of the 40 segments cross cell boundaries), and a small single cell.
const char* kStrand = "StrandLength = 5\nN_Segments = 8\nN_CaDomains = 16\nBCL = 1000\nFT = 6\nStartSave = 0\n"
                      "SKIP = 0.05\nOutput_APD = True\nOutput_Cai = True\nOutput_IKs = True\nOutput_IKr = True\n"
                      "Output_ICaL = True\nOutput_EndoMidEpi = True\nUpdate_X0 = True\nX0_File = x0.txt\n"
                      "ISTIM = -60\nGapJunction = 10\n";
const char* kCell = "N_Segments = 2\nN_CaDomains = 3\nBCL = 150\nFT = 300\nStartSave = 0\nSKIP = 0.1\n"
                    "Output_APD = True\nUpdate_X0 = True\nX0_File = x0.txt\nlevelOfElectroDetail = 5\n";

TEST(ThreadCount, TestStrandIsSteppedByATeamOfFour)
{
    // Guards the test below: with another sweep it would not compare the
    // parallel path with the serial one.
    Settings s;
    s.N_Segments = 8;
    s.N_CaDomains = 16;
    EXPECT_EQ(cellSweep(5, s, 4).threads, 4);
}

struct IdenticalRunsRow {
    const char* release;
    const char* why;
};
const IdenticalRunsRow kReleaseModels[] = {
    {"RyRModelType = 2\n", "deterministic release"},
    {"RyRModelType = 3\nRandomSeed = 7\n", "stochastic release: every cell draws from its own stream"},
};

void expectIdenticalWithOneAndFourThreads(const char* settingsText, const char* mode)
{
    for (const IdenticalRunsRow& r : kReleaseModels) {
        SCOPED_TRACE(r.why);
        const std::string text = std::string(settingsText) + r.release;
        const ThreadedRun one = runWithThreads(text, mode, 1);
        const ThreadedRun four = runWithThreads(text, mode, 4);
        ASSERT_EQ(one.status, 0) << one.output;
        ASSERT_EQ(four.status, 0) << four.output;
        ASSERT_FALSE(one.files.empty());
        EXPECT_EQ(withoutTimes(one.output), withoutTimes(four.output));
        ASSERT_EQ(one.files.size(), four.files.size());
        for (const auto& [name, bytes] : one.files) {
            ASSERT_TRUE(four.files.count(name)) << name;
            EXPECT_FALSE(bytes.empty()) << name;
            EXPECT_TRUE(bytes == four.files.at(name)) << name << " differs between 1 and 4 threads";
        }
    }
}

TEST(ThreadCount, StrandResultFilesAreByteIdenticalWithOneAndFourThreads)
{
    expectIdenticalWithOneAndFourThreads(kStrand, "strand");
}

TEST(ThreadCount, ClampedStrandResultFilesAreByteIdenticalWithOneAndFourThreads)
{
    // A clamp is applied as each cell begins its step, and the start-of-step
    // copies must take the clamped values on every thread.
    const std::string clamped = std::string(kStrand) + "Clamp_Na_i = 8.5\nClamp_Ca_i = 0.0003\n";
    expectIdenticalWithOneAndFourThreads(clamped.c_str(), "strand");
}

TEST(ThreadCount, SingleCellResultFilesAreByteIdenticalWithOneAndFourThreads)
{
    expectIdenticalWithOneAndFourThreads(kCell, "cell");
}

TEST(ThreadCount, ParallelSweepStopsAtTheFirstFailingCellInIndexOrderLikeTheSerialOne)
{
    // A 2 x 4 sheet paced at the first cell of every row with a stimulus that
    // drives cells 0, 2, 4 and 6 above 120 mV in the same step: the serial
    // sweep reports cell 0 and stops before stepping the others.
    const std::string text = "TissueSize = 2,4\nN_Segments = 8\nN_CaDomains = 8\nBCL = 1000\nFT = 5\n"
                             "StartSave = 10\nISTIM = -20000\nhideOutput = True\n";
    const ThreadedRun one = runWithThreads(text, "strand", 1);
    const ThreadedRun four = runWithThreads(text, "strand", 4);
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(four.status, 1);
    EXPECT_NE(one.output.find(" x = 0(0,0)"), std::string::npos) << one.output;
    EXPECT_EQ(one.output.find(" x = 2("), std::string::npos) << one.output;
    EXPECT_EQ(four.output, one.output);
}

TEST(ThreadCount, MessagesFromInsideTheStepKeepTheSerialOrderAndStopWithTheFailingCell)
{
    // A 1 ms step is far too large for the L-type channel: every membrane
    // block of the paced cell 0 reports its negative occupancies from inside
    // its step, and its potential then leaves the range.  The serial sweep
    // prints cell 0's 16 reports (8 segments x 2 blocks), its diagnostics and
    // stops: cells 1 to 3, stepped alongside it by the team, must add nothing.
    const std::string text = "StrandLength = 4\nN_Segments = 8\nN_CaDomains = 16\nBCL = 1000\nFT = 20\n"
                             "StartSave = 100\nDT_MIN = 1\nDT_MAX = 1\nISTIM = -30\nGapJunction = 10\nhideOutput = True\n";
    const ThreadedRun one = runWithThreads(text, "strand", 1);
    const ThreadedRun four = runWithThreads(text, "strand", 4);
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(four.status, 1);
    std::size_t reports = 0;
    for (std::size_t at = one.output.find(" ICaLState= ["); at != std::string::npos;
         at = one.output.find(" ICaLState= [", at + 1))
        ++reports;
    EXPECT_EQ(reports, 16u) << one.output;
    EXPECT_NE(one.output.find(" x = 0(0,0)"), std::string::npos) << one.output;
    EXPECT_EQ(four.output, one.output);
}

TEST(ThreadCount, SweepTeamFollowsCellsDomainsAndVoltageClamp)
{
    struct Row {
        int cells, segments, domains, available;
        bool clamp;
        int threads;
        const char* why;
    } rows[] = {
        {1, 50, 18, 15, false, 1, "one cell: no sweep team (its segments may still be parallel)"},
        {15, 50, 18, 15, false, 15, "fifteen default cells"},
        {16, 50, 18, 15, false, 15, "16 cells: their 800 segments shared out evenly"},
        {160, 50, 18, 15, false, 15, "a long strand"},
        {16, 50, 18, 4, false, 4, "never more than available"},
        {3, 50, 18, 15, false, 15, "three cells' 150 segments on all threads"},
        {2, 1, 1024, 15, false, 2, "never more threads than segments"},
        {2000, 50, 18, 1024, false, 256, "never more than the largest team"},
        {40, 2, 3, 15, false, 1, "40 tiny cells: too little work to share"},
        {8, 8, 8, 15, false, 4, "512 domains: four threads of 128"},
        {9, 8, 8, 15, false, 4, "576 domains: still four"},
        {16, 50, 18, 15, true, 1, "voltage clamp: VC_Index is advanced in cell order"},
        {16, 50, 18, 1, false, 1, "one thread available"},
    };
    for (const Row& r : rows) {
        Settings s;
        s.N_Segments = r.segments;
        s.N_CaDomains = r.domains;
        s.applyVoltageClamp = r.clamp;
        EXPECT_EQ(cellSweep(r.cells, s, r.available).threads, r.threads) << r.why;
    }
}

class ThreadsKey : public settingstest::SettingsEnv {};

TEST_F(ThreadsKey, AcceptsWholeNumbersFrom1To1024AndRejectsTheRestInTheCheck)
{
    struct Row {
        const char* value;
        bool valid;
        int threads;
        const char* why;
    } rows[] = {
        {"1", true, 1, "smallest"},
        {"4", true, 4, "ordinary"},
        {"1024", true, 1024, "largest"},
        {"2e0", true, 2, "a whole number written as a real"},
        {"0", false, 0, "no threads"},
        {"-3", false, 0, "negative"},
        {"1.5", false, 0, "fractional"},
        {"1025", false, 0, "more than the runtime could start"},
        {"abc", false, 0, "not a number"},
        {"", false, 0, "empty"},
    };
    for (const Row& r : rows) {
        fresh();
        parseKeyValuePair("Threads", r.value);
        EXPECT_EQ(settings->Threads, r.threads) << r.why;
        const std::vector<std::string> errors = checkSettings(false);
        const std::string expected =
            std::string("Settings error: \"Threads\" = ") + r.value + ": a whole number of threads from 1 to 1024 expected";
        if (r.valid)
            EXPECT_TRUE(errors.empty()) << r.why;
        else
            EXPECT_EQ(errors, std::vector<std::string>{expected}) << r.why;
    }
}

TEST(ThreadsKeyRun, InvalidThreadsStopsTheRunBeforeAnyFileWithStatus2)
{
    TempDir dir;
    dir.write("s.settings", "N_Segments = 2\nN_CaDomains = 3\nBCL = 100\nFT = 100\nThreads = 0\n");
    const auto r = runVirelo(dir, "s.settings run cell");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("Settings error: \"Threads\" = 0: a whole number of threads from 1 to 1024 expected"),
              std::string::npos)
        << r.output;
    EXPECT_FALSE(dir.exists("run_100_ms.txt"));
}

TEST(ProfilerKey, FalseDropsTheLogButKeepsTheEmptyLineBeforeIt)
{
    struct Row {
        const char* line;
        bool log;
        const char* why;
    } rows[] = {
        {"", true, "default: the log is printed"},
        {"Profiler = True\n", true, "explicitly on"},
        {"Profiler = False\n", false, "off"},
    };
    for (const Row& r : rows) {
        for (const char* hide : {"hideOutput = False\n", "hideOutput = True\n"}) {
            SCOPED_TRACE(std::string(r.why) + ", " + hide);
            TempDir dir;
            dir.write("s.settings", std::string("N_Segments = 2\nN_CaDomains = 3\nBCL = 100\nFT = 100\n") + hide +
                                        r.line);
            const auto res = runVirelo(dir, "s.settings run cell");
            ASSERT_EQ(res.status, 0) << res.output;
            const std::string log = "\n\n" + std::string(50, '=') + "\n== Profiler Log:";
            const std::string& out = res.output;
            if (r.log) {
                EXPECT_NE(out.find(log), std::string::npos) << "an empty line, then the log:\n" << out;
                EXPECT_NE(out.find("==   Function 01"), std::string::npos) << out;
            } else {
                EXPECT_EQ(out.find("Profiler Log"), std::string::npos) << out;
                // The output ends with the empty line (after the timing line when shown).
                const std::string tail = std::string(hide) == "hideOutput = True\n" ? "\n\n" : " seconds\n\n";
                ASSERT_GE(out.size(), tail.size()) << out;
                EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
            }
        }
    }
}

// Each thread records into its own table; the log shows the sums, and the
// main thread's fields hold only its own calls.
TEST(ProfilerThreads, LogSumsTheCallsOfEveryThread)
{
    Profiler::enabled = true;
    Profiler::init();
    constexpr int kThreads = 4, kCallsPerThread = 5000, kMainCalls = 7;
    std::vector<std::thread> workers;
    for (int w = 0; w < kThreads; ++w)
        workers.emplace_back([] {
            for (int i = 0; i < kCallsPerThread; ++i) {
                Profiler::startcall(33);
                Profiler::endcall(33);
            }
        });
    for (int i = 0; i < kMainCalls; ++i) {
        Profiler::startcall(33);
        Profiler::endcall(33);
    }
    for (std::thread& w : workers) w.join();

    EXPECT_EQ(Profiler::numcalls[33], kMainCalls);
    EXPECT_EQ(Profiler::callsOverThreads(33), kMainCalls + kThreads * kCallsPerThread);
    EXPECT_GE(Profiler::timeOverThreads(33), Profiler::totaltime[33]);

    std::ostringstream captured;
    std::streambuf* original = std::cout.rdbuf(captured.rdbuf());
    Profiler::log(0);
    std::cout.rdbuf(original);
    EXPECT_NE(captured.str().find("==   Function 33             = " +
                                  std::to_string(kMainCalls + kThreads * kCallsPerThread) + " --> "),
              std::string::npos)
        << captured.str();

    // init clears the tables of threads that have ended, too.
    Profiler::init();
    EXPECT_EQ(Profiler::callsOverThreads(33), 0);
    EXPECT_EQ(Profiler::timeOverThreads(33), 0.0);
}

} // namespace
