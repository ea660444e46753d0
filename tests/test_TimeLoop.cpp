#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "driver/time_loop.h"
#include "settings/Settings.h"
#include "single_cell_test_support.h"
#include "test_support.h"

using cellsupport::binaryValues;
using cellsupport::lines;
using cellsupport::oneByOneCell;
using cellsupport::tabFields;
using testsupport::runVirelo;
using testsupport::TempDir;

namespace {

// Times of the APD-file rows (beat starts, then the end of the run) and beat numbers.
struct BeatRows {
    std::vector<double> times;
    std::vector<int> numbers;
};
BeatRows beatRows(const TempDir& dir, const std::string& name)
{
    BeatRows b;
    for (const auto& row : lines(dir.read(name))) {
        const auto f = tabFields(row);
        b.times.push_back(f.at(0));
        b.numbers.push_back(static_cast<int>(f.at(5)));
    }
    return b;
}

// Times of the rows of a binary single-cell file of mode 5 with one domain:
// the time, 8 header values and one Ca_i per record.
std::vector<double> binaryRowTimes(const TempDir& dir, const std::string& name)
{
    const std::vector<double> v = binaryValues(dir.read(name));
    std::vector<double> t;
    for (std::size_t i = 0; i + 10 <= v.size(); i += 10) t.push_back(v[i]);
    EXPECT_EQ(v.size() % 10, 0u) << "whole records only";
    return t;
}

int count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

} // namespace

TEST(TimeLoop, AdaptiveStepShrinksFastAndGrowsSlowly)
{
    Settings s; // DT_MIN 0.005, DT_MAX 0.2, half 0.05, Hill 4, alpha 1, beta 0.1
    // Targets above the step: the step grows, by at most about 2.5e-5 ms per
    // step whatever the target (the weight moves to 1 as the gap widens).
    double largestGrowth = 0;
    for (double gap = 1e-6; gap < 0.05; gap *= 1.1) {
        // The derivative whose target lies `gap` above the step of 0.1 ms.
        const double target = 0.1 + gap;
        const double x = 0.05 / std::pow(0.195 / (0.2 - target) - 1, 0.25);
        const double grown = adaptiveStep(0.1, x, s);
        EXPECT_GE(grown, 0.1) << gap;
        EXPECT_LE(grown, target) << gap;
        largestGrowth = std::max(largestGrowth, grown - 0.1);
    }
    EXPECT_GT(largestGrowth, 2.0e-5);
    EXPECT_LT(largestGrowth, 2.6e-5);
    EXPECT_EQ(adaptiveStep(0.1, 0.0, s), 0.1) << "rest: target DT_MAX, far above the step";
    // A fast change (huge derivative) gives a target of about DT_MIN: the step
    // falls at once to about 0.1 * dt + 0.9 * target.
    EXPECT_NEAR(adaptiveStep(0.2, 1e6, s), 0.1 * 0.2 + 0.9 * 0.005, 1e-9);
    // At the half-point derivative the target lies halfway; a step there stays.
    const double half = 0.5 * (0.005 + 0.2);
    EXPECT_NEAR(adaptiveStep(half, 0.05, s), half, 1e-12);
}

TEST(TimeLoop, MembranePotentialRangeRejectsNaN)
{
    struct Case {
        double v;
        bool ok;
    };
    const Case cases[] = {{-150, true}, {120, true}, {0, true}, {-150.0001, false}, {120.0001, false},
                          {std::numeric_limits<double>::quiet_NaN(), false},
                          {std::numeric_limits<double>::infinity(), false}};
    for (const Case& k : cases) EXPECT_EQ(membranePotentialInRange(k.v), k.ok) << k.v;
}

TEST(TimeLoop, BeatsFollowTheGridAndTheRunEndsAtFt)
{
    TempDir dir;
    dir.write("s.txt", oneByOneCell("BCL = 100\nFT = 300\nStartSave = 0\nSKIP = 0\nOutput_APD = True\n"
                            "levelOfElectroDetail = 5\nOutput_Binary_Data = True\n"));
    const auto r = runVirelo(dir, "s.txt run cell");
    ASSERT_EQ(r.status, 0) << r.output;
    const BeatRows b = beatRows(dir, "run_100_ms_APD.txt");
    EXPECT_EQ(b.times, (std::vector<double>{0, 100, 200, 300}));
    EXPECT_EQ(b.numbers, (std::vector<int>{1, 2, 3, 3}));

    // With SKIP 0 every step writes a row: the step starts are exact.
    const std::vector<double> t = binaryRowTimes(dir, "run_100_ms.txt");
    ASSERT_GT(t.size(), 100u);
    EXPECT_EQ(t.front(), 0.0);
    EXPECT_LT(t.back(), 300.0) << "the step that would start at FT is not taken";
    for (double beat : {100.0, 200.0}) {
        bool landed = false;
        for (double x : t) landed = landed || x == beat;
        EXPECT_TRUE(landed) << "a step starts exactly at the beat at " << beat;
    }
    for (std::size_t i = 1; i < t.size(); ++i) {
        const double step = t[i] - t[i - 1];
        ASSERT_GT(step, 0.0) << "at " << t[i];
        ASSERT_LE(step, 0.2 + 1e-12) << "at " << t[i];
    }
    // The last step is shortened to end exactly at FT.
    EXPECT_GT(t.back(), 299.5);
}

TEST(TimeLoop, S2BeatsFollowTheS1TrainWithRestartedBeatNumbers)
{
    TempDir dir;
    dir.write("s.txt", oneByOneCell("BCL = 100\nFT = 300\nBCL_S2 = 40\nNUMS2S = 2\nStartSave = 1e9\nOutput_APD = True\n"));
    const auto r = runVirelo(dir, "s.txt run cell");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(count(r.output, "Starting S2 cycle length: 40\n"), 1) << r.output;
    const BeatRows b = beatRows(dir, "run_100_ms_APD.txt");
    // The beat at 300 was scheduled by the S1 train; the S2 beats follow it.
    EXPECT_EQ(b.times, (std::vector<double>{0, 100, 200, 300, 340, 380}));
    EXPECT_EQ(b.numbers, (std::vector<int>{1, 2, 3, 1, 2, 2}));
    // The S2 message comes before the report of the beat at 300.
    const auto s2 = r.output.find("Starting S2");
    const auto fourth = [&] {
        std::size_t p = 0;
        for (int i = 0; i < 4; ++i) p = r.output.find("APD: ", p) + 1;
        return p;
    }();
    EXPECT_LT(s2, fourth);
}

TEST(TimeLoop, NoS2PhaseWhenItsCountIsNegativeOrTheListIsTooLong)
{
    const char* cases[] = {"BCL_S2 = 40\nNUMS2S = -1\n", "BCL_S2 = 40,30\nNUMS2S = 2\n", "NUMS2S = 2\n"};
    for (const char* s2 : cases) {
        TempDir dir;
        dir.write("s.txt", oneByOneCell(std::string("BCL = 100\nFT = 200\nStartSave = 1e9\nOutput_APD = True\n") + s2));
        const auto r = runVirelo(dir, "s.txt run cell");
        ASSERT_EQ(r.status, 0) << s2 << r.output;
        EXPECT_EQ(r.output.find("Starting S2"), std::string::npos) << s2;
        EXPECT_EQ(beatRows(dir, "run_100_ms_APD.txt").times, (std::vector<double>{0, 100, 200})) << s2;
    }
}

TEST(TimeLoop, TimedInterventionMakesTheNextStepTheSmallest)
{
    TempDir dir;
    // Late in diastole the step is large; the Ca_o change at 280 ms must force DT_MIN.
    dir.write("s.txt", oneByOneCell("BCL = 300\nFT = 300\nStartSave = 0\nSKIP = 0\nCa_o = 1.8,1.8\nCa_o_times = 0,280\n"
                            "levelOfElectroDetail = 5\nOutput_Binary_Data = True\n"));
    const auto r = runVirelo(dir, "s.txt run cell");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(count(r.output, "Ca_o now equals1.8\n"), 2) << r.output;
    const std::vector<double> t = binaryRowTimes(dir, "run_300_ms.txt");
    std::size_t at = 0;
    while (at < t.size() && t[at] < 280) ++at;
    ASSERT_GT(at, 1u);
    ASSERT_LT(at + 1, t.size());
    EXPECT_GT(t[at] - t[at - 1], 0.02) << "the step before the event was large";
    EXPECT_NEAR(t[at + 1] - t[at], 0.005, 1e-12) << "the step at the event uses DT_MIN";
}

TEST(TimeLoop, ProgressLinesEveryUpdateStepsAndNoneBelowOne)
{
    struct Case {
        int update;
        bool lines;
    };
    for (const Case k : {Case{1, true}, Case{0, false}, Case{-5, false}}) {
        TempDir dir;
        dir.write("s.txt", oneByOneCell("BCL = 20\nFT = 20\nStartSave = 0\nSKIP = 0\nhideOutput = True\n"
                                "levelOfElectroDetail = 5\nOutput_Binary_Data = True\nUPDATE = " +
                                std::to_string(k.update) + "\n"));
        const auto r = runVirelo(dir, "s.txt run cell");
        ASSERT_EQ(r.status, 0) << r.output;
        const std::size_t steps = binaryRowTimes(dir, "run_20_ms.txt").size();
        const int progress = count(r.output, "% complete\n");
        if (k.lines) {
            EXPECT_EQ(progress, static_cast<int>(steps)) << "one line per step, also with hideOutput";
            EXPECT_NE(r.output.find("\n100% complete\n"), std::string::npos) << "the last step lands on the beat at FT";
        } else {
            EXPECT_EQ(progress, 0) << k.update;
        }
    }
}

TEST(TimeLoop, MembranePotentialAboveRangeStopsTheProgramWithStatusOne)
{
    TempDir dir;
    dir.write("s.txt", oneByOneCell("BCL = 100,200\nFT = 100\nStartSave = 0\nOutput_APD = True\nISTIM = -5000\n"));
    const auto r = runVirelo(dir, "s.txt run cell", "", true);
    EXPECT_EQ(r.status, 1) << r.output;
    const auto out = lines(r.output);
    std::size_t first = 0;
    while (first < out.size() && out[first].rfind("t = ", 0) != 0) ++first;
    ASSERT_LT(first + 1, out.size()) << r.output;
    EXPECT_NE(out[first].find(" x = 0(0,0), dt_adj = "), std::string::npos) << out[first];
    EXPECT_NE(out[first].find(", vleft = "), std::string::npos) << out[first];
    EXPECT_EQ(out[first + 1].rfind("caiont = ", 0), 0u) << out[first + 1];
    EXPECT_NE(out[first + 1].find(", kiont = "), std::string::npos);
    EXPECT_NE(out[first + 1].find(", clont = "), std::string::npos);
    // A stimulus drives kiont far beyond 300: its group follows.
    EXPECT_NE(r.output.find("), IK1 = "), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("V is below -150 mV"), std::string::npos);
    EXPECT_EQ(r.output.find("V is nan"), std::string::npos);
    // Nothing after the stop: no closing, no second cycle length, no timing line.
    EXPECT_EQ(r.output.find("Almost done"), std::string::npos);
    EXPECT_EQ(r.output.find("Current cycle length = 200"), std::string::npos);
    EXPECT_EQ(r.output.find("Computations took"), std::string::npos);
    EXPECT_EQ(r.output.find("Profiler Log"), std::string::npos);
    EXPECT_FALSE(dir.exists("run_200_ms.txt"));
    // The rows written before the stop are in the closed files.
    const std::string rows = dir.read("run_100_ms.txt");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), '\n');
    EXPECT_EQ(lines(dir.read("run_100_ms_APD.txt")).size(), 1u) << "the first beat's row";
}

TEST(TimeLoop, MembranePotentialBelowRangeIsReportedOnStandardError)
{
    TempDir dir;
    dir.write("s.txt", oneByOneCell("BCL = 100\nFT = 100\nStartSave = 1e9\nISTIM = 5000\nhideOutput = True\n"));
    const auto r = runVirelo(dir, "s.txt run cell", "", true);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("V is below -150 mV: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("t = "), std::string::npos) << "diagnostics also with hideOutput";
}
