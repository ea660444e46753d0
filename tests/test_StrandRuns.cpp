// End-to-end strand and sheet runs of the virelo program, with cells of a
// reduced geometry (2 segments x 3 domains) so that each run takes a second or
// less.  The cells start from the state of a single cell paced for three beats:
// from the built-in initial state the first upstroke is too weak to drive its
// neighbours.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

using testsupport::runVirelo;
using testsupport::TempDir;

namespace {

const char* kGeometry = "N_Segments = 2\nN_CaDomains = 3\n";
constexpr int kStateValues = 1 + 2 * (84 + 23 * 3); // one cell's state vector

// The final state of a single cell after three beats at 500 ms, as an X0 line
// for cycle length 40 (computed once for all tests of this file).
const std::string& pacedCellX0Line()
{
    static const std::string line = [] {
        TempDir dir;
        dir.write("c.settings", std::string(kGeometry) +
                                    "BCL = 500\nFT = 1500\nStartSave = 1500\nX0_File = x0.txt\n"
                                    "Update_X0 = True\nhideOutput = True\n");
        const auto r = runVirelo(dir, "c.settings c cell");
        std::string x0 = dir.read("x0.txt");
        if (r.status != 0 || x0.rfind("500\t", 0) != 0) return std::string();
        return "40\t" + x0.substr(4);
    }();
    return line;
}

std::vector<std::vector<double>> readRows(const std::string& text)
{
    std::vector<std::vector<double>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<double> v;
        std::istringstream ls(line);
        double x;
        while (ls >> x) v.push_back(x);
        rows.push_back(v);
    }
    return rows;
}

// Time at which column c (cell c) first rises above -20 mV; -1 if never.
double activationTime(const std::vector<std::vector<double>>& rows, std::size_t c)
{
    for (const auto& r : rows)
        if (r.size() > c + 1 && r[c + 1] > -20.0) return r[0];
    return -1.0;
}

int tabs(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\t')); }

class StrandRuns : public ::testing::Test {
protected:
    TempDir dir;

    void SetUp() override
    {
        ASSERT_FALSE(pacedCellX0Line().empty()) << "single-cell run for the start state failed";
        dir.write("x0.txt", pacedCellX0Line());
    }
    // Two beats of a 40 ms cycle (the second starts at 40 and reports the first).
    std::string settings(const std::string& size, const std::string& extra = "") const
    {
        return std::string(kGeometry) + size + "\nISTIM = -60\nGapJunction = 10\nBCL = 40\nFT = 41\n" +
               "StartSave = 0\nSkip = 0.1\nOutput_APD = True\nX0_File = x0.txt\nLoad_X0 = True\n" + extra;
    }
    // The CV printed for the first beat, at the start of the second.
    static double reportedCV(const std::string& out)
    {
        const std::size_t last = out.rfind("APDs & dVdt: ");
        if (last == std::string::npos) return NAN;
        const std::size_t cv = out.find("CV = ", last);
        if (cv == std::string::npos) return NAN;
        return std::strtod(out.c_str() + cv + 5, nullptr);
    }
};

} // namespace

TEST_F(StrandRuns, ActivationTravelsFromThePacedEnd)
{
    dir.write("s.settings", settings("StrandLength = 12"));
    const auto r = runVirelo(dir, "s.settings run strand");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Not enough x0 variables for all cells. Using first cell to initialize strand.\n"),
              std::string::npos)
        << r.output;
    const std::size_t strandBlock = r.output.find("== Strand Parameters:");
    ASSERT_NE(strandBlock, std::string::npos) << r.output;
    EXPECT_LT(strandBlock, r.output.find("== Cell Parameters:"));

    const auto rows = readRows(dir.read("run_40_Vm.txt"));
    ASSERT_GT(rows.size(), 100u);
    ASSERT_EQ(rows[0].size(), 13u); // time and 12 cells
    double previous = -1;
    for (std::size_t k = 0; k < 12; ++k) {
        const double t = activationTime(rows, k);
        ASSERT_GE(t, 0.0) << "cell " << k << " never activated";
        EXPECT_GE(t, previous) << "cell " << k << " activated before cell " << k - 1;
        previous = t;
    }
    EXPECT_GT(activationTime(rows, 11), activationTime(rows, 0) + 2.0);

    const double cv = reportedCV(r.output);
    EXPECT_TRUE(std::isfinite(cv)) << r.output;
    EXPECT_GT(cv, 0.0) << r.output;

    // APD file: one row per beat start (t = 0 and t = 40), 1 + 12 + 3 values each.
    const std::string apd = dir.read("run_40_ms_APD.txt");
    std::istringstream in(apd);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        EXPECT_EQ(tabs(line), 1 + 12 + 2) << line; // the last value ends the line
        EXPECT_EQ(line.rfind(std::to_string(n) + "\t", 0), 0u) << line;
    }
    EXPECT_EQ(n, 2);
    // ECG file: one row per Vm row.
    EXPECT_EQ(readRows(dir.read("run_40_ECG.txt")).size(), rows.size());
}

TEST_F(StrandRuns, SheetRowsArePacedAtTheirFirstCell)
{
    dir.write("s.settings", settings("TissueSize = 6,2"));
    const auto r = runVirelo(dir, "s.settings sheet strand");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("==   Tissue Size           = 6 x 2\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("==   Pacing location       = [1,0,0,0,0,0,1,0,0,0,0,0,]\n"), std::string::npos);

    const auto rows = readRows(dir.read("sheet_40_Vm.txt"));
    ASSERT_GT(rows.size(), 100u);
    ASSERT_EQ(rows[0].size(), 13u);
    for (int y = 0; y < 2; ++y) {
        double previous = -1;
        for (int x = 0; x < 6; ++x) {
            const double t = activationTime(rows, static_cast<std::size_t>(x + 6 * y));
            ASSERT_GE(t, 0.0) << "cell (" << x << "," << y << ") never activated";
            EXPECT_GE(t, previous) << "cell (" << x << "," << y << ")";
            previous = t;
        }
        EXPECT_GT(previous, activationTime(rows, static_cast<std::size_t>(6 * y)));
    }
    // Both rows are paced alike and start alike, so the coupling across the
    // sheet is exactly zero and the rows stay identical bit for bit (as far as
    // printed); a wrong neighbour across the sheet would break the symmetry.
    for (const auto& row : rows)
        for (int x = 0; x < 6; ++x) ASSERT_EQ(row[1 + x], row[1 + 6 + x]);
}

TEST_F(StrandRuns, BinaryRunWritesMatchingRowsInEveryFile)
{
    dir.write("s.settings",
              settings("StrandLength = 5", "Output_Binary_Data = True\nOutput_Cai = True\nOutput_IKs = True\n"
                                           "Output_IKr = True\nOutput_ICaL = True\nOutput_EndoMidEpi = True\n"
                                           "levelOfElectroDetail = 1\ntissueOutputResolution = 2\nhideOutput = True\n"));
    const auto r = runVirelo(dir, "s.settings bin strand");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::size_t rows = readRows(dir.read("bin_40_ECG.txt")).size();
    ASSERT_GT(rows, 100u);
    // Cells 0, 2 and 4 after the time value, 8 bytes each, no line ends.
    for (const char* name : {"bin_40_Vm.dat", "bin_40_Cai.dat", "bin_40_IKs.dat", "bin_40_IKr.dat", "bin_40_ICaL.dat"})
        EXPECT_EQ(dir.read(name).size(), rows * 4 * sizeof(double)) << name;
    EXPECT_FALSE(dir.exists("bin_40_Vm.txt"));
    for (const char* name : {"bin_40_Endo.txt", "bin_40_Mid.txt", "bin_40_Epi.txt"}) {
        const auto text = readRows(dir.read(name));
        EXPECT_EQ(text.size(), rows) << name;
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text[0].size(), 2u) << name; // time and Vm (detail level 1)
    }
    // The first Vm row: time 0 and the loaded start potential of every cell.
    const std::string vm = dir.read("bin_40_Vm.dat");
    double first[4];
    std::memcpy(first, vm.data(), sizeof first);
    EXPECT_EQ(first[0], 0.0);
    EXPECT_EQ(first[1], first[3]);
    EXPECT_LT(first[1], -60.0);
}

TEST_F(StrandRuns, FinalStatesHoldEveryCellAndLoadBackCellByCell)
{
    dir.write("s.settings", settings("StrandLength = 3", "Update_X0 = True\n"));
    auto r = runVirelo(dir, "s.settings a strand");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string saved = dir.read("x0.txt_new"); // loading and updating: "_new" file
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.rfind("40\t", 0), 0u);
    EXPECT_EQ(tabs(saved), 1 + 3 * kStateValues);
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 1);

    // The stored strand loads cell by cell.
    dir.write("x0.txt", saved);
    r = runVirelo(dir, "s.settings b strand");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("Using first cell"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Start conditions successfully loaded from file\n  Endo: Vm = "), std::string::npos);
}

TEST_F(StrandRuns, ResultFileThatCannotBeOpenedStopsWithItsName)
{
    std::filesystem::create_directory(dir.path() / "run_40_ECG.txt");
    dir.write("s.settings", settings("StrandLength = 3"));
    const auto r = runVirelo(dir, "s.settings run strand");
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("run_40_ECG.txt"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("APDs & dVdt"), std::string::npos) << r.output;
}
