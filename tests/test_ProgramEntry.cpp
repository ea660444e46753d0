/*
 * Runs the program through runVirelo in temporary folders and judges it from outside, by exit
 * status, printed text and the files it leaves. The tests cover the command line, the sequence
 * around a run, the refusal of unusable settings and the --check mode. Status 2 means that the
 * command line or the settings were refused; status 0 covers normal ends, including an unknown
 * mode word in a plain run. The text "Current cycle length" serves as the sign that a simulation
 * began, so several tests require its absence.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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
    // The settings file is usable and only the mode word is missing, so the status can come only
    // from the argument count.
    const auto r = runVirelo(dir, "s.txt out");
    EXPECT_EQ(r.status, 2);
    // The usage line is matched in two pieces because the program name printed between them is not
    // fixed here.
    EXPECT_NE(r.output.find("Error: 3 input arguments required\nUsage: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" Settingsfile Outputname cell/strand\n"), std::string::npos) << r.output;
}

TEST(ProgramEntry, ModeWordsAreCaseSensitive)
{
    struct Case {
        const char* word;
        const char* banner; // nullptr: the program does nothing
    };
    // Each mode has three accepted spellings: all lower case, all upper case and a digit. Mixed
    // case and other digits select nothing.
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
        // An unknown word still ends with status 0, so only the empty output tells it from a run;
        // --check refuses the same word with status 2.
        EXPECT_EQ(r.status, 0) << c.word;
        if (c.banner) {
            // rfind with position 0 can match only at the very start, so the banner must be the
            // first thing printed.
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
    // The search starts at the timing line, which proves the order: timing, one empty line, then
    // the log.
    EXPECT_NE(r.output.find(" seconds\n\n==================================================\n== Profiler Log:", timing),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("Current cycle length"), std::string::npos);
}

TEST(ProgramEntry, HiddenOutputKeepsOnlyTheEmptyLineBeforeTheLog)
{
    TempDir dir;
    // Unlike the settings of the test above, these give a cycle length and also hide the output.
    dir.write("s.txt", std::string(kNoCycleLengths) + "hideOutput = True\nBCL = 100\nFT = 0\n");
    const auto r = runVirelo(dir, "s.txt out cell");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output.find("Computations took"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Current cycle length"), std::string::npos) << r.output;
    // The frame of the profiler log must still appear after the empty line, so hideOutput does not
    // silence the log.
    EXPECT_NE(r.output.find("\n\n=================================================="), std::string::npos) << r.output;
}

TEST(ProgramEntry, UnusableSettingsStopBeforeSimulatingWithStatusTwo)
{
    struct Case {
        const char* lines;
        const char* mentions; // the key the message must name
    };
    // Each case spoils one key and leaves the other values usable, so the message can be tied to
    // that key.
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
        // This is the time-course name for output base "out" at a cycle length of 100; refused
        // settings must not even create the file.
        EXPECT_FALSE(dir.exists("out_100_ms.txt")) << c.lines;
    }
}

TEST(ProgramEntry, HelpAndVersionAnswerWithExitStatusZero)
{
    TempDir dir;
    // Only fragments are listed, since the commit, compiler and library values change from build
    // to build.
    const struct {
        const char* args;
        std::vector<const char*> shown;
    } cases[] = {
        {"--help", {"Usage: ", "--check SETTINGS OUTPUT_BASE MODE", "strand", "Exit status: 0", "docs/settings.md"}},
        {"--version", {"virelo version 131018\ncommit: ", "\ncompiler: ", "\nOpenMP: ", "\nvector path: o",
                       "\nmaths library: "}},
    };
    for (const auto& c : cases) {
        const auto r = runVirelo(dir, c.args);
        EXPECT_EQ(r.status, 0) << c.args;
        for (const char* text : c.shown) EXPECT_NE(r.output.find(text), std::string::npos) << c.args << ": " << r.output;
        // Each option is a single argument, so it has to be answered before the check that asks
        // for three.
        EXPECT_EQ(r.output.find("3 input arguments"), std::string::npos) << c.args;
    }
}

// --check reads the settings as the run would (argument references included),
// reports and writes nothing; 0 when the run would start, 2 when not.
TEST(ProgramEntry, CheckReportsWhetherARunWouldStartAndWritesNothing)
{
    // Shared by the cases below, whose own lines are appended to it; it leaves out BCL, which each
    // case supplies.
    const char* kCell = "N_Segments = 2\nN_CaDomains = 2\nFT = 200\nStartSave = 0\nOutput_APD = True\n";
    const struct {
        // A misspelt key alone gives a hint and status 0; the same key with Strict = True becomes
        // an error with status 2.
        const char* settings;
        // Words after the mode fill the references in the settings: with "BCL = #1", a trailing
        // 100 gives a valid cycle length, a trailing 0 is refused as a BCL value, and no word at
        // all is reported as the missing argument #1.
        const char* args; // after --check
        int status;
        const char* shown; // in standard output and standard error
    } cases[] = {
        {"BCL = 100\n", "s.txt out cell", 0, "Settings check passed"},
        {"BCL = 100\n", "s.txt out strand", 0, "Settings check passed"},
        {"BCL = #1\n", "s.txt out cell 100", 0, "Settings check passed"},
        {"BCL = #1\n", "s.txt out cell 0", 2, "\"BCL\""},
        {"BCL = #1\n", "s.txt out cell", 2, "argument #1"},
        {"BCL = 100\nOuptut_APD = True\n", "s.txt out cell", 0, "did you mean Output_APD?"},
        {"BCL = 100\nOuptut_APD = True\nStrict = True\n", "s.txt out cell", 2, "Settings error in file s.txt, line"},
        {"BCL = 100\ncellType = 7\n", "s.txt out cell", 2, "\"cellType\""},
        {"BCL = 100\nX0_File = out_100_ms.txt\nUpdate_X0 = True\n", "s.txt out cell", 2, "are the same file"},
        {"BCL = 100\n", "s.txt missing/out cell", 2, "folder missing does not exist"},
        {"BCL = 100\n", "s.txt out Cell", 2, "run mode \"Cell\""},
        {"BCL = 100\n", "s.txt out", 2, "Usage: "},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("s.txt", std::string(kCell) + c.settings);
        // The last argument adds standard error to r.output, as the expected text may come from
        // either stream.
        const auto r = runVirelo(dir, std::string("--check ") + c.args, "", true);
        EXPECT_EQ(r.status, c.status) << c.args << " / " << c.settings << r.output;
        EXPECT_NE(r.output.find(c.shown), std::string::npos) << c.args << ": " << r.output;
        EXPECT_EQ(r.output.find("Current cycle length"), std::string::npos) << c.args;
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) files.push_back(e.path().filename());
        // Directory order is unspecified, so the names are sorted before the comparison. Nothing
        // but these two entries may exist, which also rules out sidecars and a newly created
        // "missing" folder.
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{".stdin", "s.txt"})) << c.args;
        if (c.status == 0) {
            EXPECT_NE(r.output.find("Virelo"), std::string::npos) << "the parameter report";
        }
    }
}
