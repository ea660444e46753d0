#include <gtest/gtest.h>

#include "test_support.h"

using testsupport::runVirelo;
using testsupport::TempDir;

namespace {

// A settings file without cycle lengths: the program goes through its whole run
// sequence without simulating.
const char* kNoCycleLengths = "// no BCL key: nothing to simulate\nN_Segments = 2\nN_CaDomains = 3\n";

} // namespace

TEST(ProgramEntry, TooFewArgumentsPrintsUsageAndFails)
{
    TempDir dir;
    dir.write("s.txt", kNoCycleLengths);
    const auto r = runVirelo(dir, "s.txt out");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("Error: 3 input arguments required\nUsage: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" Settingsfile Outputname cell/strand\n"), std::string::npos) << r.output;
}

TEST(ProgramEntry, ModeWordsAreCaseSensitive)
{
    struct Case {
        const char* word;
        const char* banner; // nullptr: the program does nothing
    };
    const Case cases[] = {
        {"cell", "Starting single cell simulations...\n"},
        {"CELL", "Starting single cell simulations...\n"},
        {"1", "Starting single cell simulations...\n"},
        {"strand", "Starting strand simulations...\n"},
        {"STRAND", "Starting strand simulations...\n"},
        {"2", "Starting strand simulations...\n"},
        {"Cell", nullptr},
        {"Strand", nullptr},
        {"3", nullptr},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("s.txt", kNoCycleLengths);
        const auto r = runVirelo(dir, std::string("s.txt out ") + c.word);
        EXPECT_EQ(r.status, 0) << c.word;
        if (c.banner) {
            EXPECT_EQ(r.output.rfind(c.banner, 0), 0u) << c.word << ": " << r.output;
            EXPECT_NE(r.output.find("Profiler Log"), std::string::npos) << c.word;
        } else {
            EXPECT_EQ(r.output, "") << c.word;
        }
    }
}

TEST(ProgramEntry, RunWithoutCycleLengthsEndsWithTimingLineAndProfilerLog)
{
    TempDir dir;
    dir.write("s.txt", kNoCycleLengths);
    const auto r = runVirelo(dir, "s.txt out cell");
    EXPECT_EQ(r.status, 0);
    const auto timing = r.output.find("Computations took ");
    ASSERT_NE(timing, std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" seconds\n\n==================================================\n== Profiler Log:", timing),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("Current cycle length"), std::string::npos);
}

TEST(ProgramEntry, HiddenOutputKeepsOnlyTheEmptyLineBeforeTheLog)
{
    TempDir dir;
    dir.write("s.txt", std::string(kNoCycleLengths) + "hideOutput = True\nBCL = 100\nFT = 0\n");
    const auto r = runVirelo(dir, "s.txt out cell");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output.find("Computations took"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Current cycle length"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\n\n=================================================="), std::string::npos) << r.output;
}

TEST(ProgramEntry, UnusableSettingsStopBeforeSimulatingWithStatusTwo)
{
    struct Case {
        const char* lines;
        const char* mentions; // the key the message must name
    };
    const Case cases[] = {
        {"cellType = 7\nBCL = 100\nFT = 100\n", "cellType"},
        {"BCL = 0\nFT = 100\n", "BCL"},
        {"N_CaDomains = 0\nBCL = 100\nFT = 100\n", "N_CaDomains"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("s.txt", std::string("N_Segments = 2\n") + c.lines);
        const auto r = runVirelo(dir, "s.txt out cell");
        EXPECT_EQ(r.status, 2) << c.lines << r.output;
        EXPECT_NE(r.output.find(c.mentions), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Current cycle length"), std::string::npos) << r.output;
        EXPECT_FALSE(dir.exists("out_100_ms.txt")) << c.lines;
    }
}
