/*
 * Checks how the program names, fills, loads and closes its result files. Two tests call the
 * naming and row-timing functions directly. The others write a settings file into a temporary
 * folder, run the program there and judge it by exit status, printed messages and the files left
 * behind. Tests of loading a saved state make two runs in one folder, and the order matters
 * because the second run reads the x0.txt that the first one wrote. Failures to open or write are
 * provoked with missing folders, folders in place of files, and links to /dev/full.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/result_files.h"
#include "single_cell_test_support.h"
#include "test_support.h"

using cellsupport::binaryValues;
using cellsupport::lines;
using cellsupport::oneByOneCell;
using cellsupport::tabFields;
using testsupport::runVirelo;
using testsupport::TempDir;

namespace {

// Used to count tabs in a raw state line, which checks the separators themselves rather than the
// numbers parsed from between them.
int count(const std::string& text, char c)
{
    int n = 0;
    for (char x : text) n += x == c;
    return n;
}

// Values of an X0 line after the cycle length.
std::vector<double> x0Values(const std::string& line)
{
    std::vector<double> v = tabFields(line);
    // Drops the cycle length, so index 0 of the result is the first state value. erase needs an
    // existing element, so the line passed in must have at least one field.
    v.erase(v.begin());
    if (!v.empty()) v.pop_back(); // the empty field after the last tab
    return v;
}

} // namespace

TEST(ResultFiles, NamesCarryTheTruncatedCycleLength)
{
    struct Case {
        const char* base;
        double bcl;
        const char* cellFile;
        const char* apdFile;
    };
    // The cycle length is cut, not rounded: 99.99 gives 99, and 1000.7 gives the same names as
    // 1000. Two cycle lengths that differ only after the decimal point therefore share their
    // files.
    const Case cases[] = {
        {"run", 1000.7, "run_1000_ms.txt", "run_1000_ms_APD.txt"},
        {"run", 1000, "run_1000_ms.txt", "run_1000_ms_APD.txt"},
        {"out/a b", 99.99, "out/a b_99_ms.txt", "out/a b_99_ms_APD.txt"},
        {"%s%d", 250, "%s%d_250_ms.txt", "%s%d_250_ms_APD.txt"}, // no format interpretation of the base name
    };
    for (const Case& k : cases) {
        EXPECT_EQ(singleCellFileName(k.base, k.bcl), k.cellFile);
        EXPECT_EQ(apdFileName(k.base, k.bcl), k.apdFile);
    }
    EXPECT_EQ(finalStateFileName("x0.txt", false), "x0.txt");
    // With true the name gets the suffix _new. A run that both loads and updates x0.txt writes
    // there, so the file it loaded from stays as it was.
    EXPECT_EQ(finalStateFileName("x0.txt", true), "x0.txt_new");
}

TEST(ResultFiles, SavingWindowAndOrigin)
{
    // The expected origin is the start of the cycle that contains the start of saving, that is the
    // largest multiple of the cycle length not above it: 740500 with 1000 gives 740000, and 150
    // with 400 gives 0.
    EXPECT_EQ(savingOrigin(740000, 1000), 740000);
    EXPECT_EQ(savingOrigin(740500, 1000), 740000);
    EXPECT_EQ(savingOrigin(0, 1000), 0);
    EXPECT_EQ(savingOrigin(150, 400), 0);
    struct Case {
        double t, tLastSave, startSave, skip;
        bool due;
        const char* why;
    };
    // A row needs both t >= startSave and t - tLastSave >= skip. The value -1 stands for no row
    // yet and takes part in the subtraction: at t = 0 the distance is 0 - (-1) = 1, enough for
    // skip 0.5 but not for skip 5.
    const Case cases[] = {
        {740000, -1, 740000, 0.5, true, "first step at startsave"},
        {739999.9, -1, 740000, 0.5, false, "before startsave"},
        {740000.4, 740000, 740000, 0.5, false, "closer than skip to the last row"},
        {740000.5, 740000, 740000, 0.5, true, "exactly skip after the last row"},
        {0, -1, 0, 0, true, "skip 0 writes every step"},
        {0, -1, 0, 5, false, "the first row also needs skip since tLastSave = -1"},
    };
    for (const Case& k : cases) EXPECT_EQ(rowDue(k.t, k.tLastSave, k.startSave, k.skip), k.due) << k.why;
}

TEST(ResultFiles, RowsStartAtStartSaveWithTimesFromTheOrigin)
{
    TempDir dir;
    // Saving covers 150 to 200 ms. The origin is 100, the last multiple of BCL before 150, so the
    // time column runs from about 50 to 100.
    dir.write("s.txt", oneByOneCell("BCL = 100\nFT = 200\nStartSave = 150\nlevelOfElectroDetail = 1\n"));
    const auto r = runVirelo(dir, "s.txt run cell");
    ASSERT_EQ(r.status, 0) << r.output;
    const auto rows = lines(dir.read("run_100_ms.txt"));
    ASSERT_GT(rows.size(), 50u);
    double previous = -1;
    for (const auto& row : rows) {
        const auto f = tabFields(row);
        ASSERT_EQ(f.size(), 3u) << "time, Vm and the empty field after the last tab: " << row;
        // The starting value -1 marks the first row, which has no predecessor to measure a
        // distance from. Shown times are not negative here, so the mark cannot be mistaken for a
        // time.
        if (previous < 0) {
            EXPECT_GE(f[0], 50.0) << "origin 100: the first row at t >= 150 shows about 50";
            EXPECT_LT(f[0], 50.2);
        } else {
            // Near 100 the seven printed digits resolve 1e-4, so rounding can make a true distance
            // of 0.5 look slightly smaller. The margin of 1e-4 covers the rounding of both times.
            EXPECT_GE(f[0] - previous, 0.5 - 1e-4) << "rows at least SKIP apart (text shows 7 digits)";
        }
        previous = f[0];
    }
    // A value such as 5.000000e+01 fills exactly 12 characters, so the tab must be at index 12.
    EXPECT_EQ(rows.front().substr(12, 1), "\t") << "time column as %-12e";
}

TEST(ResultFiles, BinaryFileKeepsItsTextNameAndHoldsWholeRecords)
{
    TempDir dir;
    dir.write("s.txt", oneByOneCell("BCL = 100\nFT = 100\nStartSave = 0\nlevelOfElectroDetail = 53\n"
                            "Output_Binary_Data = True\nN_CaDomains = 2\nsegOutputResolution = 1\n"));
    const auto r = runVirelo(dir, "s.txt run cell");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<double> v = binaryValues(dir.read("run_100_ms.txt"));
    // With two domains a record is 1 + 8 + 9 + 10 = 28 values. The sum must follow any change to
    // the columns of this output mode, or the remainder check and the index of the second row
    // below go wrong.
    const std::size_t record = 1 + 8 + 9 + 2 * 5; // time, header, probe, 2 domains x 5
    ASSERT_GT(v.size(), record);
    EXPECT_EQ(v.size() % record, 0u);
    EXPECT_EQ(v[0], 0.0);
    // Binary values are whole doubles, so the initial Vm can be compared exactly. The same -73.496
    // serves in later tests as the sign that a run began from the initial state.
    EXPECT_EQ(v[1], -73.496) << "Vm at the start of the first step";
    // Index 28 is the time of the second record. The size check above guarantees that it exists.
    EXPECT_GE(v[record], 0.5);
}

TEST(ResultFiles, ResultFileThatCannotBeOpenedStopsBeforeSimulating)
{
    TempDir dir;
    dir.write("s.txt", oneByOneCell("BCL = 100\nFT = 100\nOutput_APD = True\n"));
    const auto r = runVirelo(dir, "s.txt missing_dir/run cell");
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("Error: result file missing_dir/run_100_ms.txt could not be opened for writing\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("APD: "), std::string::npos) << "nothing simulated";
    EXPECT_EQ(r.output.find("Computations took"), std::string::npos);
}

TEST(ResultFiles, LaterCycleLengthThatCannotBeWrittenKeepsEarlierResults)
{
    TempDir dir;
    dir.write("s.txt", oneByOneCell("BCL = 100,50\nFT = 100\nStartSave = 0\nOutput_APD = True\n"));
    // Opening a folder for writing fails whatever rights the user has, so this works even when the
    // tests run as root, where removed write permission would not.
    std::filesystem::create_directory(dir.path() / "run_50_ms.txt"); // cannot be opened as a file
    const auto r = runVirelo(dir, "s.txt run cell");
    EXPECT_EQ(r.status, 2) << r.output;
    const auto msg = r.output.find("Error: result file run_50_ms.txt could not be opened for writing\n");
    ASSERT_NE(msg, std::string::npos) << r.output;
    // The search starts at the error message because the finished 100 ms run has already printed
    // its own APD line before it.
    EXPECT_EQ(r.output.find("APD: ", msg), std::string::npos) << "the 50 ms run is not simulated";
    // One beat of 100 ms fits into FT = 100, which gives one beat row and the closing row.
    EXPECT_EQ(lines(dir.read("run_100_ms_APD.txt")).size(), 2u) << "first run complete with its closing row";
    EXPECT_EQ(dir.read("run_100_ms.txt").back(), '\n');
    EXPECT_FALSE(dir.exists("run_50_ms_APD.txt"));
}

TEST(ResultFiles, ApdFileThatCannotBeOpenedOnlyLosesTheApdRows)
{
    TempDir dir;
    dir.write("s.txt", oneByOneCell("BCL = 10\nFT = 350\nStartSave = 0\nOutput_APD = True\n"));
    std::filesystem::create_directory(dir.path() / "run_10_ms_APD.txt");
    const auto r = runVirelo(dir, "s.txt run cell");
    // The per-beat file is optional to the run: failing to open it is reported, but the time
    // courses are still written and the status stays 0. The time-course file in the tests above
    // ends the run with status 2 instead.
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("APD file run_10_ms_APD.txt could not be opened...\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Almost done...\nAPD: "), std::string::npos);
    EXPECT_EQ(r.output.find("STV"), std::string::npos) << "35 beats, but no file to compute it from";
    EXPECT_FALSE(lines(dir.read("run_10_ms.txt")).empty());
}

TEST(ResultFiles, FinalStateFileThatCannotBeOpenedStopsBeforeTheFirstRun)
{
    TempDir dir;
    dir.write("s.txt", oneByOneCell("BCL = 100\nFT = 100\nX0_File = missing_dir/x0.txt\nUpdate_X0 = True\n"));
    const auto r = runVirelo(dir, "s.txt run cell");
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("Error: final-state file missing_dir/x0.txt could not be opened for writing\n"),
              std::string::npos)
        << r.output;
    // The final-state file is only filled at the end of a run, yet it must be found unwritable
    // before the first result file is created. Otherwise a long simulation could finish with
    // nowhere to put its state.
    EXPECT_FALSE(dir.exists("run_100_ms.txt"));
}

TEST(ResultFiles, FinalStatesLoadBackWithEveryValueEqual)
{
    TempDir dir;
    // StartSave = 1e9 lies far beyond FT, so no time-course rows come due and only the final
    // states matter.
    dir.write("a.txt", oneByOneCell("BCL = 100,50\nFT = 100\nStartSave = 1e9\nX0_File = x0.txt\nUpdate_X0 = True\n"));
    const auto a = runVirelo(dir, "a.txt run cell");
    ASSERT_EQ(a.status, 0) << a.output;
    const auto x0 = lines(dir.read("x0.txt"));
    ASSERT_EQ(x0.size(), 2u) << "one line per cycle length";
    // rfind with position 0 can match only at the start of the string, so this is a prefix test.
    // The tab keeps a longer number such as 1000 from passing as 100.
    EXPECT_EQ(x0[0].rfind("100\t", 0), 0u);
    EXPECT_EQ(x0[1].rfind("50\t", 0), 0u);
    EXPECT_EQ(count(x0[0], '\t'), 1 + 108) << "cycle length and 108 state values, each followed by a tab";
    EXPECT_EQ(x0Values(x0[0]).size(), 108u);

    // Loading without simulating (FT 0) and writing again gives the same lines.
    dir.write("b.txt", oneByOneCell("BCL = 100,50\nFT = 0\nStartSave = 0\nX0_File = x0.txt\nLoad_X0 = True\n"
                            "Update_X0 = True\nlevelOfElectroDetail = 1\n"));
    const auto b = runVirelo(dir, "b.txt run cell");
    ASSERT_EQ(b.status, 0) << b.output;
    // With FT = 0 nothing changes the state between loading and saving, so equal text shows that
    // every value was read into its right place and written back with the same digits.
    EXPECT_EQ(dir.read("x0.txt_new"), dir.read("x0.txt"));
    EXPECT_NE(b.output.find(" X0 CL Data = 100, tot vars = 109\n"), std::string::npos) << b.output;
    EXPECT_NE(b.output.find("Start conditions successfully loaded from file (Na_i = "), std::string::npos);
    // The run of 50 ms reads past the line of 100 ms to its own.
    const auto cl50 = b.output.find("Current cycle length = 50");
    ASSERT_NE(cl50, std::string::npos);
    // Searches backwards from the 50 ms heading. The 100 ms run stops reading at its own line, so
    // the two messages directly after each other can only come from the search for 50.
    const auto before50 = b.output.rfind(" X0 CL Data = 100, tot vars = 109\n X0 CL Data = 50, tot vars = 109\n", cl50);
    EXPECT_NE(before50, std::string::npos) << b.output;
}

TEST(ResultFiles, LoadedStateIsWhereTheRunStarts)
{
    TempDir dir;
    dir.write("a.txt", oneByOneCell("BCL = 100\nFT = 100\nStartSave = 1e9\nX0_File = x0.txt\nUpdate_X0 = True\n"));
    ASSERT_EQ(runVirelo(dir, "a.txt run cell").status, 0);
    // The stored line is the last line and has no line end: it is still used.
    std::string x0 = dir.read("x0.txt");
    ASSERT_EQ(x0.back(), '\n');
    x0.pop_back();
    dir.write("x0.txt", x0);
    const double storedVm = x0Values(x0).at(0);
    // If the stored Vm equalled the initial one, the final comparison would pass even when nothing
    // had been loaded.
    ASSERT_NE(storedVm, -73.496);

    dir.write("b.txt", oneByOneCell("BCL = 100\nFT = 10\nStartSave = 0\nX0_File = x0.txt\nLoad_X0 = True\n"
                            "levelOfElectroDetail = 1\n"));
    const auto b = runVirelo(dir, "b.txt run cell");
    ASSERT_EQ(b.status, 0) << b.output;
    const auto rows = lines(dir.read("run_100_ms.txt"));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(tabFields(rows[0])[1], storedVm) << "the first row shows the loaded Vm";
}

TEST(ResultFiles, StateFileWithoutALineForTheCycleLengthLeavesTheInitialState)
{
    TempDir dir;
    // The line is complete, with the cycle length and 108 values, so only the cycle length 250
    // keeps it from being used. Had it been loaded, the first row would show a Vm of 1 instead of
    // -73.496.
    std::string line = "250\t";
    for (int i = 0; i < 108; ++i) line += "1.000000e+00\t";
    dir.write("x0.txt", line + "\n");
    dir.write("s.txt", oneByOneCell("BCL = 100\nFT = 10\nStartSave = 0\nX0_File = x0.txt\nLoad_X0 = True\n"
                            "levelOfElectroDetail = 1\n"));
    const auto r = runVirelo(dir, "s.txt run cell");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(" X0 CL Data = 250, tot vars = 109\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("successfully loaded"), std::string::npos);
    EXPECT_EQ(tabFields(lines(dir.read("run_100_ms.txt"))[0])[1], -73.496);
}

TEST(ResultFiles, MissingStateFileIsReportedEvenWithHiddenOutput)
{
    TempDir dir;
    dir.write("s.txt", oneByOneCell("hideOutput = True\nBCL = 100\nFT = 10\nX0_File = none.txt\nLoad_X0 = True\n"));
    const auto r = runVirelo(dir, "s.txt run cell");
    // A missing state file does not stop the run. It goes on and creates its result file, which is
    // why the message must appear even when output is hidden.
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("File none.txt could not be opened\n"), std::string::npos) << r.output;
    EXPECT_TRUE(dir.exists("run_100_ms.txt"));
}

TEST(ResultFiles, StateLineAfterAnS2PhaseCarriesTheS2CycleLength)
{
    TempDir dir;
    dir.write("s.txt", oneByOneCell("BCL = 100\nFT = 100\nBCL_S2 = 40\nNUMS2S = 1\nStartSave = 1e9\nX0_File = x0.txt\n"
                            "Update_X0 = True\n"));
    const auto r = runVirelo(dir, "s.txt run cell");
    ASSERT_EQ(r.status, 0) << r.output;
    // The first field is what a later load compares with its cycle length, so this state is found
    // under 40 and not under the BCL of 100.
    EXPECT_EQ(dir.read("x0.txt").rfind("40\t", 0), 0u) << dir.read("x0.txt").substr(0, 20);
}

TEST(ResultFiles, EveryCycleLengthStartsAgainFromFreshCellsWithItsOwnFiles)
{
    TempDir dir;
    dir.write("s.txt", oneByOneCell("BCL = 100,50\nFT = 100\nStartSave = 0\nlevelOfElectroDetail = 1\nOutput_APD = True\n"));
    const auto r = runVirelo(dir, "s.txt run cell");
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* name : {"run_100_ms.txt", "run_50_ms.txt"}) {
        const auto rows = lines(dir.read(name));
        ASSERT_FALSE(rows.empty()) << name;
        const auto first = tabFields(rows[0]);
        EXPECT_EQ(first[0], 0.0) << name << ": time starts again at 0";
        EXPECT_EQ(first[1], -73.496) << name << ": initial Vm";
    }
    // Rows are the beats that fit into FT plus one closing row: 100 / 100 + 1 = 2 here and 100 /
    // 50 + 1 = 3 for the next file.
    EXPECT_EQ(lines(dir.read("run_100_ms_APD.txt")).size(), 2u);
    EXPECT_EQ(lines(dir.read("run_50_ms_APD.txt")).size(), 3u);
}

TEST(ResultFiles, PerDomainModeWithAResolutionBelowOneIsASettingsError)
{
    // Each setting is tried alone, one with 0 and one with a negative value, so a check that
    // covers only one of them is noticed.
    for (const char* res : {"segOutputResolution = 0\n", "domOutputResolution = -1\n"}) {
        TempDir dir;
        dir.write("s.txt", oneByOneCell(std::string("BCL = 100\nFT = 100\nlevelOfElectroDetail = 51\n") + res));
        const auto r = runVirelo(dir, "s.txt run cell");
        EXPECT_EQ(r.status, 2) << res << r.output;
        EXPECT_NE(r.output.find("Resolution"), std::string::npos) << r.output;
        EXPECT_FALSE(dir.exists("run_100_ms.txt")) << res;
    }
    // The same resolution is harmless in a mode that does not use it.
    TempDir dir;
    dir.write("s.txt", oneByOneCell("BCL = 100\nFT = 10\nlevelOfElectroDetail = 2\nsegOutputResolution = 0\n"));
    EXPECT_EQ(runVirelo(dir, "s.txt run cell").status, 0);
}

// A write that fails (a full disk, the file-size limit) is reported at once,
// naming the file, and the run stops there as after a stop signal: every
// other file is closed completely and no further cycle length is started.
// The long runs would take hours if the failure were noticed only at the end.
TEST(ResultFiles, FirstFailedWriteStopsTheRunAtOnceAndClosesTheOtherFiles)
{
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full, a device that is always full";
    const std::string longRun = "BCL = 100,50\nFT = 1e6\nStartSave = 0\nOutput_APD = True\nX0_File = x0.txt\n"
                                "Update_X0 = True\n";
    struct Case {
        const char* why;
        const char* full;      // a name linked to /dev/full, or nullptr
        const char* limit;     // shell commands before the run (file-size limit)
        std::string settings;
        const char* failed;    // the file named by the message
        std::vector<const char*> complete; // files that end with a complete line
    };
    // The final-state case uses a short FT because x0.txt is first written when a cycle length
    // ends. Its StartSave lies beyond FT, so the time-course file gets no rows and is not listed
    // as complete.
    const Case cases[] = {
        {"time courses on a full disk", "run_100_ms.txt", "", longRun, "run_100_ms.txt",
         {"run_100_ms_APD.txt", "x0.txt"}},
        {"per-beat file on a full disk", "run_100_ms_APD.txt", "", longRun, "run_100_ms_APD.txt",
         {"run_100_ms.txt", "x0.txt"}},
        {"final states on a full disk", "x0.txt", "",
         "BCL = 100,50\nFT = 50\nStartSave = 1e9\nX0_File = x0.txt\nUpdate_X0 = True\nOutput_APD = True\n", "x0.txt",
         {"run_100_ms_APD.txt"}},
        {"time courses beyond the file-size limit (64 KiB)", nullptr, "ulimit -f 128 && ", longRun, "run_100_ms.txt",
         {"run_100_ms_APD.txt", "x0.txt"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        TempDir dir;
        // Opening the link succeeds and only the writing fails, unlike the folders used in the
        // tests above, which already fail at opening.
        if (k.full) std::filesystem::create_symlink("/dev/full", dir.path() / k.full);
        dir.write("s.txt", oneByOneCell(k.settings));
        // The command is built by hand because the limit must be set in the same shell that starts
        // the program. A run that does not stop is ended by timeout with status 124, which fails
        // the check for 2. Error output is discarded, so the message has to arrive on standard
        // output.
        const auto r = testsupport::runCommand("cd '" + dir.path().string() + "' && " + k.limit + "timeout 120 '" +
                                               VIRELO_EXECUTABLE + "' s.txt run cell </dev/null 2>/dev/null");
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find(std::string("Error: writing ") + k.failed + " failed; the file is incomplete\n"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find("Current cycle length = 50"), std::string::npos) << "no further cycle length";
        EXPECT_NE(r.output.find("Almost done...\nAPD: "), std::string::npos) << "the run is closed as at its end";
        for (const char* name : k.complete) {
            const std::string text = dir.read(name);
            ASSERT_FALSE(text.empty()) << name;
            EXPECT_EQ(text.back(), '\n') << name;
        }
        if (k.full == nullptr) {
            // The limit of 128 blocks of 512 bytes is 65536 bytes. Going beyond it normally also
            // raises SIGXFSZ, which kills a process by default, so status 2 shows that the program
            // survived the signal and reported the failure itself.
            EXPECT_LE(std::filesystem::file_size(dir.path() / k.failed), 65536u);
        }
        // In the final-state case x0.txt is the link to /dev/full, and reading that device never
        // reaches an end. In the other cases one line is expected, for the 100 ms run that was
        // stopped.
        if (std::string(k.failed) != "x0.txt") {
            EXPECT_EQ(lines(dir.read("x0.txt")).size(), 1u) << "the final state";
        }
    }
}
