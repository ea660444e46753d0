/*
 * Checks the process-wide call profiler through its public tables of call counts, accumulated
 * seconds and start times, and through the text it logs. The fixture switches the profiler on and
 * initialises it before each test, because the tables outlive a single test. A test then either
 * fills the tables by hand or runs startcall and endcall pairs, and reads back the tables or the
 * log caught from std::cout. Counts belong to the calling thread, so totals over threads are read
 * through separate functions.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Profiler/Profiler.h"

namespace {

// The profiler is process-wide: every test starts from init and leaves the
// switch on for whatever runs next.
class ProfilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Profiler::enabled = true;
        // Counts left by an earlier test would otherwise appear as extra rows in a later test's
        // log.
        Profiler::init();
    }
    void TearDown() override { Profiler::enabled = true; }

    static std::string captureLog() {
        std::ostringstream captured;
        // rdbuf installs the new buffer and returns the old one, which has to go back before
        // `captured` is destroyed, or std::cout would keep pointing at a dead buffer.
        std::streambuf* original = std::cout.rdbuf(captured.rdbuf());
        Profiler::log(0);
        std::cout.rdbuf(original);
        return captured.str();
    }

    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> result;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }
};

// The log prints this line above and below its title and again after the last row, so a log
// without rows holds it three times.
const std::string rule(50, '=');

TEST_F(ProfilerTest, LogListsOnlyEnteredIdsWithTwoDigitIds) {
    struct Row { int id; long long calls; double seconds; const char* line; const char* why; };
    // Ids ascend because the expected lines are built in this order and compared with the log as a
    // whole list.
    const Row rows[] = {
        {0, 1, 0.5, "==   Function 00             = 1 --> 0.5", "lowest id, padded"},
        {5, 3, 0.25, "==   Function 05             = 3 --> 0.25", "one-digit id gets a leading 0"},
        {14, 2, 1.5e-07, "==   Function 14             = 2 --> 1.5e-07", "two-digit id, default double format"},
        {50, 5000000000LL, 123.456789, "==   Function 50             = 5000000000 --> 123.457",
         "counts beyond 32 bits; six significant digits"},
        {99, 7, 0.0, "==   Function 99             = 7 --> 0", "highest id; zero time still listed"},
    };
    for (const Row& r : rows) {
        Profiler::numcalls[r.id] = r.calls;
        Profiler::totaltime[r.id] = r.seconds;
    }
    Profiler::totaltime[20] = 3.0; // time without entries: not an entered id

    std::vector<std::string> expected = {rule, "== Profiler Log:                               ==", rule};
    for (const Row& r : rows) expected.push_back(r.line);
    expected.push_back(rule);

    const std::string text = captureLog();
    EXPECT_EQ(lines(text), expected);
    // lines() gives the same list with or without a final newline, so the ending needs its own
    // check.
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(ProfilerTest, LogUsesDefaultDoubleFormatAndRestoresStream) {
    Profiler::numcalls[7] = 1;
    Profiler::totaltime[7] = 0.125;
    // With two fixed decimals 0.125 could not print in full, so the row found below shows that the
    // log sets its own number format.
    std::cout << std::fixed << std::setprecision(2);
    const std::string text = captureLog();
    // The state is read before the defaults are put back, and the defaults are put back before
    // anything is checked, so later tests get a normal std::cout.
    const bool stillFixed = (std::cout.flags() & std::ios_base::fixed) != 0;
    const std::streamsize precision = std::cout.precision();
    std::cout << std::defaultfloat << std::setprecision(6);

    EXPECT_NE(text.find("==   Function 07             = 1 --> 0.125\n"), std::string::npos) << text;
    EXPECT_TRUE(stillFixed);
    EXPECT_EQ(precision, 2);
}

TEST_F(ProfilerTest, CallsCountAndTimesAccumulateAgainstWallClock) {
    // Loose bounds: sleep_for waits at least the given time; the upper bound
    // only rules out gross calibration errors on a loaded machine.
    using namespace std::chrono_literals;
    // Id 1 opens first and closes last, so its time covers both intervals of id 14, about 30 ms in
    // all.
    Profiler::startcall(1);
    Profiler::startcall(14);
    std::this_thread::sleep_for(20ms);
    Profiler::endcall(14);
    // Keeping the first interval apart lets the second be checked as an addition: the 10 ms sleep
    // must add at least 0.009 s to it.
    const double first = Profiler::totaltime[14];
    Profiler::startcall(14); // second routine sharing the id
    std::this_thread::sleep_for(10ms);
    Profiler::endcall(14);
    Profiler::endcall(1);

    EXPECT_EQ(Profiler::numcalls[14], 2);
    EXPECT_EQ(Profiler::numcalls[1], 1);
    EXPECT_GE(first, 0.018);
    EXPECT_LT(first, 1.0);
    EXPECT_GE(Profiler::totaltime[14], first + 0.009);
    EXPECT_LT(Profiler::totaltime[14], 2.0);
    EXPECT_GE(Profiler::totaltime[1], Profiler::totaltime[14]); // id 1 encloses the nested id

    Profiler::startcall(2);
    Profiler::endcall(2);
    EXPECT_GE(Profiler::totaltime[2], 0.0);
    EXPECT_LT(Profiler::totaltime[2], 1e-3);
}

TEST_F(ProfilerTest, InitResetsCountsAndTimesButNotStartTimes) {
    Profiler::startcall(30);
    Profiler::endcall(30);
    // Left open on purpose: its start time is the value that init must not touch.
    Profiler::startcall(42);
    const std::int64_t start42 = Profiler::lastStartTime[42];
    Profiler::init();

    EXPECT_EQ(Profiler::timer, 0);
    EXPECT_GT(Profiler::frequency, 1000000) << "a counter of at least MHz resolution";
    for (int id = 0; id < Profiler::maxIds; ++id) {
        EXPECT_EQ(Profiler::numcalls[id], 0) << id;
        EXPECT_EQ(Profiler::totaltime[id], 0.0) << id;
    }
    EXPECT_EQ(Profiler::lastStartTime[42], start42);
    EXPECT_EQ(lines(captureLog()), (std::vector<std::string>{
        rule, "== Profiler Log:                               ==", rule, rule}));
}

TEST_F(ProfilerTest, DisabledRecordsAndPrintsNothing) {
    Profiler::enabled = false;
    Profiler::startcall(10);
    Profiler::endcall(10);
    Profiler::countcalls(10, 3);
    EXPECT_EQ(Profiler::numcalls[10], 0);
    EXPECT_EQ(Profiler::totaltime[10], 0.0);
    // The log is captured while the switch is still off; an enabled profiler would print at least
    // the title and its frame.
    EXPECT_EQ(captureLog(), "");
}

// Lanes counted without a counter read add calls, no time, on the calling
// thread's table, and the log sums them over threads like timed calls.
TEST_F(ProfilerTest, CountedCallsAddToCallsOnlyAndSumOverThreads) {
    Profiler::startcall(15);
    Profiler::endcall(15);
    const double timed = Profiler::totaltime[15];
    Profiler::countcalls(15, 3);
    Profiler::countcalls(15, 0);  // a vector section of one lane
    Profiler::countcalls(15, -2); // nothing to count
    // One timed call plus 3 plus 0 makes 4; adding the -2 as well would give 2.
    EXPECT_EQ(Profiler::numcalls[15], 4);
    EXPECT_EQ(Profiler::totaltime[15], timed);

    std::thread other([] { Profiler::countcalls(15, 5); });
    // Joining first makes sure the other thread's 5 calls are recorded before the sum is read, and
    // shows that they still count after the thread has ended: 4 + 5 = 9.
    other.join();
    EXPECT_EQ(Profiler::numcalls[15], 4) << "the main thread's table holds only its own calls";
    EXPECT_EQ(Profiler::callsOverThreads(15), 9);
    EXPECT_EQ(Profiler::timeOverThreads(15), timed);
}

} // namespace
