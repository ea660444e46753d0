#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Virelo/Constants.h"
#include "Virelo/Virelo.h"
#include "driver/strand.h"
#include "settings/Settings.h"
#include "settings/run_variables.h"
#include "test_support.h"

using testsupport::TempDir;

namespace {

// Redirects std::cout into a string for the lifetime of the object.
class CoutCapture {
public:
    CoutCapture() : old_(std::cout.rdbuf(buf_.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(old_); }
    std::string text() const { return buf_.str(); }

private:
    std::ostringstream buf_;
    std::streambuf* old_;
};

// Points the driver's globals at a private settings record and four parameter
// sets, with cells of a reduced geometry (2 segments x 3 domains), and puts
// every global it touches back afterwards.
class StrandFixture : public ::testing::Test {
protected:
    Settings S;
    Constants endo, epi, endoAF, epiAF;
    std::vector<Virelo> cells;
    StrandRun run;

    void SetUp() override
    {
        saved_ = {settings, dataEndo, dataEpi, dataEndo_AF, dataEpi_AF, tissueSizeX, tissueSizeY,
                  tissueOutputResolution, outputBinaryData, outputCai, outputIKs, outputIKr, outputICaL,
                  outputEndoMidEpi, levelOfElectroDetail, cellType, hideOutput};
        setSinusRhythmConstants(endo);
        setSinusRhythmConstants(epi);
        setAFConstants(endoAF);
        setAFConstants(epiAF);
        S.N_Segments = 2;
        S.N_CaDomains = 3;
        settings = &S;
        dataEndo = &endo;
        dataEpi = &epi;
        dataEndo_AF = &endoAF;
        dataEpi_AF = &epiAF;
        outputBinaryData = outputCai = outputIKs = outputIKr = outputICaL = outputEndoMidEpi = false;
        tissueOutputResolution = 1;
        hideOutput = false;
        cellType = 2;
    }
    void TearDown() override
    {
        settings = saved_.settings;
        dataEndo = saved_.endo;
        dataEpi = saved_.epi;
        dataEndo_AF = saved_.endoAF;
        dataEpi_AF = saved_.epiAF;
        tissueSizeX = saved_.sx;
        tissueSizeY = saved_.sy;
        tissueOutputResolution = saved_.res;
        outputBinaryData = saved_.bin;
        outputCai = saved_.cai;
        outputIKs = saved_.iks;
        outputIKr = saved_.ikr;
        outputICaL = saved_.ical;
        outputEndoMidEpi = saved_.emi;
        levelOfElectroDetail = saved_.level;
        cellType = saved_.type;
        hideOutput = saved_.hide;
    }

    // A strand (or sheet) of sizeX x sizeY cells as the strand-size keys make
    // it: ECGEnd = cells - 15, stimulus at the first cell of every row.
    void makeStrand(int sizeX, int sizeY)
    {
        const int n = sizeX * sizeY;
        tissueSizeX = sizeX;
        tissueSizeY = sizeY;
        S.StrandLength = n;
        S.ECGEnd = n - 15;
        S.pacingLocation.assign(n, false);
        for (int y = 0; y < sizeY; ++y) S.pacingLocation[y * sizeX] = true;
        S.pacingLocation2 = S.pacingLocation;
        cells = std::vector<Virelo>(n);
        startStrandRun(run, sizeX, sizeY, S);
        initStrandCells(run, cells);
    }

    // The complete state vector of a cell, as the X0 file holds it.
    static std::string stateOf(Virelo& c)
    {
        char* buf = nullptr;
        std::size_t len = 0;
        FILE* f = open_memstream(&buf, &len);
        c.outputData(f, 10, 10, false);
        std::fclose(f);
        std::string s(buf, len);
        std::free(buf);
        return s;
    }

    // One step of the driver's sweep over the cells, in the given order.
    void step(double tBeat, double dt, bool reverse)
    {
        beginStrandStep(run, cells);
        const int n = static_cast<int>(cells.size());
        for (int i = 0; i < n; ++i) {
            const int k = reverse ? n - 1 - i : i;
            const NeighbourPotentials nb = neighbourPotentials(run, k, cells[k].Vm);
            cells[k].update(k, tBeat, dt, nb.vleft, nb.vright, nb.vup, nb.vdown);
        }
    }

private:
    struct Saved {
        Settings* settings;
        Constants *endo, *epi, *endoAF, *epiAF;
        int sx, sy, res;
        bool bin, cai, iks, ikr, ical, emi;
        int level, type;
        bool hide;
    } saved_{};
};

std::vector<double> tabFields(const std::string& line)
{
    std::vector<double> v;
    std::size_t p = 0;
    while (p < line.size()) {
        const std::size_t tab = line.find('\t', p);
        if (tab == std::string::npos) break;
        v.push_back(std::strtod(line.substr(p, tab - p).c_str(), nullptr));
        p = tab + 1;
    }
    return v;
}

} // namespace

TEST(StrandArrangement, ZonesOfA160CellStrandWithTheDefaults)
{
    Settings s;
    s.StrandLength = 160;
    s.ECGEnd = 145; // 160 - 15, as the strand-length key sets it
    Constants endo, epi, endoAF, epiAF;
    for (int k = 0; k < 160; ++k) {
        SCOPED_TRACE(k);
        const bool isEndo = k <= 34;
        EXPECT_EQ(strandParameterSet(k, s.DivisionEndoMid, 2, &endo, &epi, &endoAF, &epiAF), isEndo ? &endo : &epi);
        EXPECT_EQ(strandParameterSet(k, s.DivisionEndoMid, 1, &endo, &epi, &endoAF, &epiAF), isEndo ? &endo : &epi);
        EXPECT_EQ(strandParameterSet(k, s.DivisionEndoMid, 3, &endo, &epi, &endoAF, &epiAF),
                  isEndo ? &endoAF : &epiAF);
        EXPECT_EQ(strandParameterSet(k, s.DivisionEndoMid, 4, &endo, &epi, &endoAF, &epiAF),
                  isEndo ? &endoAF : &epiAF);
        EXPECT_EQ(inLowConductionZone(k, s), k >= 95 && k <= 105);
    }
    const StrandReferenceCells r = strandReferenceCells(s, 160);
    EXPECT_EQ(r.endo, 16);
    EXPECT_EQ(r.mid, 67);
    EXPECT_EQ(r.epi, 145);
}

TEST(StrandArrangement, ReferenceCellsStayInsideTheStrand)
{
    struct Row {
        int nCells, ecgStart, ecgEnd, divEndoMid, divMidEpi;
        int endo, mid, epi;
        const char* why;
    };
    const Row rows[] = {
        {1, 16, -14, 35, 100, 0, 0, 0, "one cell: every reference is cell 0"},
        {8, 16, -7, 35, 100, 7, 4, 0, "short strand: ECGStart above, ECGEnd below the strand; mid falls back to N/2"},
        {40, 16, 145, 35, 100, 16, 20, 39, "no strand-size key: ECGEnd 145 clamped to the last cell"},
        {160, 16, 145, -40, -20, 16, 80, 145, "negative midpoint falls back to N/2"},
        {160, 16, 145, 150, 170, 16, 80, 145, "midpoint at 160, not below the strand, falls back to N/2"},
        {160, 16, 145, 150, 169, 16, 159, 145, "midpoint 159.5 truncates to the last cell"},
    };
    for (const Row& row : rows) {
        Settings s;
        s.ECGStart = row.ecgStart;
        s.ECGEnd = row.ecgEnd;
        s.DivisionEndoMid = row.divEndoMid;
        s.DivisionMidEpi = row.divMidEpi;
        const StrandReferenceCells r = strandReferenceCells(s, row.nCells);
        EXPECT_EQ(r.endo, row.endo) << row.why;
        EXPECT_EQ(r.mid, row.mid) << row.why;
        EXPECT_EQ(r.epi, row.epi) << row.why;
    }
}

TEST(StrandNeighbours, MissingNeighboursAreTheCellsOwnPotential)
{
    Settings s;
    StrandRun run;
    startStrandRun(run, 4, 3, s); // a 4 x 3 sheet
    for (int k = 0; k < 12; ++k) run.previousVm[k] = 100.0 + k;
    const double own = -1.0;
    struct Row {
        int k;
        double l, r, u, d;
        const char* why;
    };
    const Row rows[] = {
        {0, own, 101, own, 104, "corner (0,0): no left, no upper neighbour"},
        {3, 102, own, own, 107, "corner (3,0): no right neighbour; cell 4 starts the next row"},
        {4, own, 105, 100, 108, "(0,1): row start is sealed on the left, not joined to cell 3"},
        {5, 104, 106, 101, 109, "inner cell: all four neighbours"},
        {11, 110, own, 107, own, "corner (3,2): no right, no lower neighbour"},
    };
    for (const Row& row : rows) {
        const NeighbourPotentials nb = neighbourPotentials(run, row.k, own);
        EXPECT_EQ(nb.vleft, row.l) << row.why;
        EXPECT_EQ(nb.vright, row.r) << row.why;
        EXPECT_EQ(nb.vup, row.u) << row.why;
        EXPECT_EQ(nb.vdown, row.d) << row.why;
    }

    // A strand of one row: nothing across it; its ends are sealed.
    startStrandRun(run, 5, 1, s);
    for (int k = 0; k < 5; ++k) run.previousVm[k] = 10.0 * k;
    for (int k = 0; k < 5; ++k) {
        const NeighbourPotentials nb = neighbourPotentials(run, k, own);
        EXPECT_EQ(nb.vup, own);
        EXPECT_EQ(nb.vdown, own);
        EXPECT_EQ(nb.vleft, k == 0 ? own : 10.0 * (k - 1));
        EXPECT_EQ(nb.vright, k == 4 ? own : 10.0 * (k + 1));
    }
}

TEST_F(StrandFixture, OneCellStrandHasNoCouplingCurrent)
{
    makeStrand(1, 1);
    Virelo alone = cells[0]; // the same state, stepped as a single cell
    const double dt = 0.005;
    for (int i = 0; i < 400; ++i) {
        const double t = i * dt; // through the stimulus
        step(t, dt, false);
        alone.update(t, dt);
    }
    // Bit for bit: the coupling terms of a sealed cell are exactly zero.
    EXPECT_EQ(cells[0].Vm, alone.Vm);
    EXPECT_EQ(stateOf(cells[0]), stateOf(alone));
}

TEST_F(StrandFixture, LowConductionZoneRaisesTheGapJunctionResistance)
{
    // Two copies of one cell stepped once, one with both neighbours 10 mV above
    // it: the difference of their new potentials is dt x 1000 x Ix alone, since
    // every other current is computed from the same start-of-step state.
    makeStrand(1, 1);
    const Virelo base = cells[0];
    const double dt = 0.005, dVn = 10.0;
    const double L = epi.cellLength / 1e4, r = epi.cellRadius / 1e4, R = epi.Rmyo;
    struct Row {
        int k;
        double g;
        const char* why;
    };
    const Row rows[] = {
        {94, S.GapJunction, "just before the zone"},
        {95, S.GapJunction * S.LowConductionFactor, "first cell of the zone"},
        {105, S.GapJunction * S.LowConductionFactor, "last cell of the zone"},
        {106, S.GapJunction, "just after the zone"},
    };
    for (const Row& row : rows) {
        Virelo sealed = base, coupled = base;
        sealed.update(row.k, 1.0, dt, base.Vm, base.Vm, base.Vm, base.Vm);
        coupled.update(row.k, 1.0, dt, base.Vm + dVn, base.Vm + dVn, base.Vm, base.Vm);
        const double expected = dt * 1000 * (2 * dVn) * r / (4 * L * L * (R + row.g / L));
        // Relative 1e-9: the two potentials (about -73 mV) differ only by the
        // coupling term, so rounding of the subtraction is far below this.
        EXPECT_NEAR(coupled.Vm - sealed.Vm, expected, 1e-9 * expected) << row.why;
    }
}

TEST_F(StrandFixture, CellsOutsideTheECGRangeAddNothing)
{
    makeStrand(20, 1);
    S.ECGStart = 5;
    S.ECGEnd = 10;
    for (int k = 0; k < 20; ++k) cells[k].Vm = -80.0 + 3.0 * k + 0.1 * k * k;
    beginStrandStep(run, cells);
    const double E[5] = {run.E1, run.E2, run.E3, run.E4, run.E5};
    EXPECT_NE(run.E1, 0.0);

    // Cells 0..3 and 12..19 are neither in the range nor neighbours of a cell in it.
    for (int k : {0, 1, 2, 3, 12, 13, 19}) cells[k].Vm += 37.0;
    beginStrandStep(run, cells);
    const double E2[5] = {run.E1, run.E2, run.E3, run.E4, run.E5};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(E[i], E2[i]) << "E" << i + 1;

    // Shares of the first and last cell of the range, and none beyond it.
    StrandRun probe = run;
    probe.E1 = probe.E2 = probe.E3 = probe.E4 = probe.E5 = 0;
    addPseudoECGShare(probe, S, 4, 1.0, -1.0);
    addPseudoECGShare(probe, S, 11, 1.0, -1.0);
    EXPECT_EQ(probe.E1, 0.0);
    EXPECT_EQ(probe.E5, 0.0);
    addPseudoECGShare(probe, S, 5, 1.0, -1.0);
    addPseudoECGShare(probe, S, 10, 1.0, -1.0);
    EXPECT_NE(probe.E1, 0.0);
}

TEST_F(StrandFixture, PseudoECGShareOfOneCell)
{
    // N = 20, k = 10 (m = 10, the middle of the strand), dV = 2, D = 1.5.
    // Hand values: E1 = 2 / (0.5*1.29 + 2)^2, E2 = 2 / (0.1 + 1.5)^2; in the
    // middle the two distances are equal, so E3 = E4 = 0 and E5 = 4 / 1.6^2.
    // A whole-number m / N (0 for every k > 0) would give E1 = 2 / 4.
    makeStrand(20, 1);
    S.ECGStart = 0;
    S.ECGEnd = 19;
    addPseudoECGShare(run, S, 10, 1.0, -1.0);
    EXPECT_DOUBLE_EQ(run.E1, 2.0 / (2.645 * 2.645));
    EXPECT_DOUBLE_EQ(run.E2, 2.0 / (1.6 * 1.6));
    EXPECT_EQ(run.E3, 0.0);
    EXPECT_EQ(run.E4, 0.0);
    EXPECT_DOUBLE_EQ(run.E5, 4.0 / (1.6 * 1.6));
}

TEST_F(StrandFixture, AdvancingCellsInReverseOrderGivesIdenticalStates)
{
    // A 3 x 2 sheet paced at the first cell of each row: during and after the
    // stimulus every cell's coupling matters.  No voltage clamp (its step index
    // is shared by all cells and would make the order matter).
    makeStrand(3, 2);
    S.ECGStart = 0;
    S.ECGEnd = 5;
    std::vector<Virelo> start = cells;
    const double dt = 0.005;
    std::vector<std::vector<double>> ecgForward;
    for (int i = 0; i < 1200; ++i) {
        step(i * dt, dt, false);
        ecgForward.push_back({run.E1, run.E2, run.E3, run.E4, run.E5});
    }
    std::vector<Virelo> forward = cells;

    cells = start;
    for (int i = 0; i < 1200; ++i) {
        step(i * dt, dt, true);
        const std::vector<double> e = {run.E1, run.E2, run.E3, run.E4, run.E5};
        ASSERT_EQ(e, ecgForward[i]) << "pseudo-ECG of step " << i;
    }
    for (std::size_t k = 0; k < cells.size(); ++k) {
        EXPECT_EQ(cells[k].Vm, forward[k].Vm) << "cell " << k;
        EXPECT_EQ(stateOf(cells[k]), stateOf(forward[k])) << "cell " << k;
    }
    // The coupling did act: the unpaced middle cells moved away from rest.
    EXPECT_GT(forward[1].Vm - start[1].Vm, 1.0);
}

TEST_F(StrandFixture, ApdRowHoldsBeatNumberEveryCellAndCVCTTDR)
{
    makeStrand(5, 1); // ECGEnd = -10: reference cells clamp to endo 4, epi 0
    for (int k = 0; k < 5; ++k) {
        cells[k].t_dVdt_max = 1.0 + k;
        cells[k].APD = 200.0 - 10.0 * k;
        cells[k].dVdt_max = 100.0 + k;
    }
    TempDir dir;
    FILE* apd = std::fopen(dir.file("apd.txt").c_str(), "w");
    ASSERT_NE(apd, nullptr);
    CoutCapture out;
    reportStrandBeat(apd, run, cells, 7);
    std::fclose(apd);

    const std::string row = dir.read("apd.txt");
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(row.back(), '\n');
    const std::vector<double> v = tabFields(row.substr(0, row.size() - 1) + "\t");
    ASSERT_EQ(v.size(), 1u + 5u + 3u);
    EXPECT_EQ(v[0], 7);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(v[1 + k], 200.0 - 10.0 * k);
    // CV between cells 4 and 0: (-4/5) * 1.29 * 1000 / (1 - 5) = 258; CT = 5 - 1;
    // repolarisation times 201, 192, 183, 174, 165: TDR = 36.  Printed with six
    // digits, so compared to 1e-6 relative.
    EXPECT_NEAR(v[6], 258.0, 258e-6);
    EXPECT_NEAR(v[7], 4.0, 4e-6);
    EXPECT_NEAR(v[8], 36.0, 36e-6);
    EXPECT_EQ(out.text(), "APDs & dVdt: ENDO = 160 & 104, MID = 180 & 102, EPI = 200 & 100, CV = 258, CT = 4, TDR = "
                          "36\n");
}

TEST_F(StrandFixture, OneCellBeatReportHasUndefinedCVButNoCrash)
{
    makeStrand(1, 1);
    cells[0].t_dVdt_max = 3.0;
    cells[0].APD = 250.0;
    CoutCapture out;
    reportStrandBeat(nullptr, run, cells, 2); // an APD file that failed to open: no row
    const std::string line = out.text();
    // 0 cells apart over 0 ms: the quotient 0/0 is not a number.
    const std::size_t cv = line.find("CV = ");
    ASSERT_NE(cv, std::string::npos) << line;
    EXPECT_TRUE(std::isnan(std::strtod(line.c_str() + cv + 5, nullptr))) << line;
    EXPECT_NE(line.find("CT = 0, TDR = 0\n"), std::string::npos) << line;
}

TEST_F(StrandFixture, TissueOutputResolutionPicksEveryNthCellInBothDirections)
{
    struct Row {
        int sizeX, sizeY, resolution;
        std::vector<int> cells;
        const char* why;
    };
    const Row rows[] = {
        {10, 1, 3, {0, 3, 6, 9}, "strand of 10, every third cell"},
        {10, 1, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "resolution 1 writes every cell"},
        {5, 4, 2, {0, 2, 4, 10, 12, 14}, "sheet: rows 0 and 2, columns 0, 2, 4"},
        {4, 1, 0, {0, 1, 2, 3}, "resolution 0 would never advance; treated as 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        makeStrand(row.sizeX, row.sizeY);
        tissueOutputResolution = row.resolution;
        for (std::size_t k = 0; k < cells.size(); ++k) cells[k].Vm = -50.0 + static_cast<double>(k);
        TempDir dir;
        std::string failed;
        ASSERT_TRUE(openStrandFiles(run, dir.file("r"), 1000.0, failed)) << failed;
        writeStrandRowHead(run, cells, 2.5);
        beginStrandStep(run, cells);
        finishStrandRow(run, cells);
        ASSERT_TRUE(closeStrandFiles(run));
        const std::string text = dir.read("r_1000_Vm.txt");
        const std::vector<double> v = tabFields(text);
        ASSERT_EQ(v.size(), row.cells.size() + 1) << text;
        EXPECT_EQ(v[0], 2.5);
        for (std::size_t i = 0; i < row.cells.size(); ++i) EXPECT_EQ(v[i + 1], -50.0 + row.cells[i]);
        EXPECT_EQ(text.back(), '\n');
    }
}

TEST_F(StrandFixture, FilesOfATextRunAndTheirRowFormats)
{
    makeStrand(40, 1); // ECG range 16..25, mid cell 67 -> 20
    outputCai = outputIKs = outputIKr = outputICaL = outputEndoMidEpi = true;
    levelOfElectroDetail = 1; // the cell record is its Vm only
    tissueOutputResolution = 13; // cells 0, 13, 26, 39
    for (int k = 0; k < 40; ++k) {
        cells[k].Vm = -80.0 + k;
        cells[k].Ca_i = 1e-4 * (k + 1);
        cells[k].IKs = 0.01 * k;
        cells[k].IKr = 0.02 * k;
        cells[k].ICaL_junc = -0.03 * k;
    }
    TempDir dir;
    std::string failed;
    ASSERT_TRUE(openStrandFiles(run, dir.file("s"), 1000.9, failed)) << failed;
    writeStrandRowHead(run, cells, 12.0);
    beginStrandStep(run, cells);
    finishStrandRow(run, cells);
    ASSERT_TRUE(closeStrandFiles(run));

    EXPECT_EQ(dir.read("s_1000_Vm.txt"), "1.200000e+01\t-8.000000e+01\t-6.700000e+01\t-5.400000e+01\t-4.100000e+01\t\n");
    EXPECT_EQ(dir.read("s_1000_Cai.txt"), "1.200000e+01\t1.000000e-04\t1.400000e-03\t2.700000e-03\t4.000000e-03\t\n");
    EXPECT_EQ(dir.read("s_1000_IKs.txt"), "1.200000e+01\t0.000000e+00\t1.300000e-01\t2.600000e-01\t3.900000e-01\t\n");
    EXPECT_EQ(dir.read("s_1000_IKr.txt"), "1.200000e+01\t0.000000e+00\t2.600000e-01\t5.200000e-01\t7.800000e-01\t\n");
    EXPECT_EQ(dir.read("s_1000_ICaL.txt"),
              "1.200000e+01\t-0.000000e+00\t-3.900000e-01\t-7.800000e-01\t-1.170000e+00\t\n");
    // Endo = cell 16, Mid = cell 20, Epi = cell 25.
    EXPECT_EQ(dir.read("s_1000_Endo.txt"), "1.200000e+01\t-6.400000e+01\t\n");
    EXPECT_EQ(dir.read("s_1000_Mid.txt"), "1.200000e+01\t-6.000000e+01\t\n");
    EXPECT_EQ(dir.read("s_1000_Epi.txt"), "1.200000e+01\t-5.500000e+01\t\n");
    // Every cell of the range sees a falling potential to its right: dV = -2 mV.
    const std::vector<double> ecg = tabFields(dir.read("s_1000_ECG.txt"));
    ASSERT_EQ(ecg.size(), 5u); // time and E1..E4 end in a tab, E5 in the line end
    EXPECT_EQ(ecg[0], 12.0);
    EXPECT_LT(ecg[1], 0.0);
    const std::string ecgText = dir.read("s_1000_ECG.txt");
    EXPECT_EQ(std::count(ecgText.begin(), ecgText.end(), '\t'), 5);
    EXPECT_EQ(ecgText.back(), '\n');
}

TEST_F(StrandFixture, BinaryRunKeepsECGAndEndoMidEpiAsText)
{
    makeStrand(4, 1);
    outputBinaryData = true;
    outputCai = outputEndoMidEpi = true;
    levelOfElectroDetail = 1;
    for (int k = 0; k < 4; ++k) {
        cells[k].Vm = -70.0 - k;
        cells[k].Ca_i = 2e-4 * k;
    }
    TempDir dir;
    std::string failed;
    ASSERT_TRUE(openStrandFiles(run, dir.file("b"), 500.0, failed)) << failed;
    for (int row = 0; row < 2; ++row) {
        writeStrandRowHead(run, cells, 1.5 * row);
        beginStrandStep(run, cells);
        finishStrandRow(run, cells);
    }
    ASSERT_TRUE(closeStrandFiles(run));

    EXPECT_FALSE(dir.exists("b_500_Vm.txt"));
    const std::string vm = dir.read("b_500_Vm.dat");
    ASSERT_EQ(vm.size(), 2 * 5 * sizeof(double)); // per row: time, 4 cells, no line end
    std::vector<double> v(10);
    std::memcpy(v.data(), vm.data(), vm.size());
    EXPECT_EQ(v[0], 0.0);
    EXPECT_EQ(v[1], -70.0);
    EXPECT_EQ(v[4], -73.0);
    EXPECT_EQ(v[5], 1.5);
    const std::string cai = dir.read("b_500_Cai.dat");
    ASSERT_EQ(cai.size(), 2 * 5 * sizeof(double));
    double c3;
    std::memcpy(&c3, cai.data() + 4 * sizeof(double), sizeof(double));
    EXPECT_EQ(c3, cells[3].Ca_i);
    // Text files of the binary run: two rows each.
    const std::string ecg = dir.read("b_500_ECG.txt");
    EXPECT_EQ(std::count(ecg.begin(), ecg.end(), '\n'), 2) << ecg;
    EXPECT_EQ(ecg.substr(0, 13), "0.000000e+00\t");
    // Short strand: Endo -> cell 3, Epi -> cell 0, Mid -> cell 2.
    EXPECT_EQ(dir.read("b_500_Endo.txt"), "0.000000e+00\t-7.300000e+01\t\n1.500000e+00\t-7.300000e+01\t\n");
    EXPECT_EQ(dir.read("b_500_Epi.txt"), "0.000000e+00\t-7.000000e+01\t\n1.500000e+00\t-7.000000e+01\t\n");
    EXPECT_EQ(dir.read("b_500_Mid.txt"), "0.000000e+00\t-7.200000e+01\t\n1.500000e+00\t-7.200000e+01\t\n");
}

TEST_F(StrandFixture, FileThatCannotBeOpenedIsNamedAndNothingStaysOpen)
{
    makeStrand(3, 1);
    outputCai = true;
    TempDir dir;
    // A directory where the Cai file should be: that file alone cannot be created.
    std::filesystem::create_directory(dir.path() / "x_1000_Cai.txt");
    std::string failed;
    EXPECT_FALSE(openStrandFiles(run, dir.file("x"), 1000.0, failed));
    EXPECT_EQ(failed, dir.file("x_1000_Cai.txt"));
    EXPECT_EQ(run.files.Vm, nullptr);
    EXPECT_EQ(run.files.ECG, nullptr);
    EXPECT_EQ(run.files.Cai, nullptr);
    // Writing rows with no open file is harmless.
    writeStrandRowHead(run, cells, 0.0);
    finishStrandRow(run, cells);

    failed.clear();
    EXPECT_FALSE(openStrandFiles(run, dir.file("missing/dir/x"), 1000.0, failed));
    EXPECT_EQ(failed, dir.file("missing/dir/x_1000_Vm.txt"));
}

TEST_F(StrandFixture, X0LineStoresAndLoadsEveryCell)
{
    makeStrand(3, 1);
    const double dt = 0.005;
    for (int i = 0; i < 300; ++i) step(i * dt, dt, false); // cells now differ from each other
    std::vector<std::string> before;
    for (Virelo& c : cells) before.push_back(stateOf(c));
    ASSERT_NE(before[0], before[2]);

    TempDir dir;
    FILE* f = std::fopen(dir.file("x0.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    writeX0Line(f, cells, 750.0);
    std::fclose(f);
    // A line of another cycle length first, and the matching line without a line end.
    std::string content = dir.read("x0.txt");
    ASSERT_EQ(content.back(), '\n');
    content.pop_back();
    dir.write("x0.txt", "500\t1\t2\t\n" + content);

    initStrandCells(run, cells); // back to the initial state
    ASSERT_NE(stateOf(cells[0]), before[0]);
    CoutCapture out;
    loadX0States(run, cells, dir.file("x0.txt"), 750.0, true);
    for (std::size_t k = 0; k < cells.size(); ++k) EXPECT_EQ(stateOf(cells[k]), before[k]) << "cell " << k;
    const std::string text = out.text();
    EXPECT_NE(text.find(" X0 CL Data = 500, tot vars = 3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Start conditions successfully loaded from file\n  Endo: Vm = "), std::string::npos) << text;
    EXPECT_EQ(text.find("Using first cell"), std::string::npos) << text;
}

TEST_F(StrandFixture, SingleCellLineStartsEveryCellAndOtherGeometriesAreRefused)
{
    // One cell's state has 1 + 2 x (84 + 23 x 3) = 307 values.  Stored lines
    // of 1 and of 3 cells, loaded into a strand of 2: a single cell's line
    // starts every cell from it; shares of 460 values would start cell 1 in
    // the middle of another cell's vector, so the 3-cell line is refused.
    struct Row {
        int storedCells;
        bool loaded;
        const char* why;
    };
    const Row rows[] = {
        {1, true, "a single cell's line for a strand"},
        {3, false, "a longer strand's line"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        makeStrand(row.storedCells, 1);
        const double dt = 0.005;
        for (int i = 0; i < 200; ++i) step(i * dt, dt, false);
        const std::string first = stateOf(cells[0]);
        TempDir dir;
        FILE* f = std::fopen(dir.file("x0.txt").c_str(), "w");
        ASSERT_NE(f, nullptr);
        writeX0Line(f, cells, 1000.0);
        std::fclose(f);

        makeStrand(2, 1);
        const std::string initial = stateOf(cells[1]);
        CoutCapture out;
        EXPECT_EQ(loadX0States(run, cells, dir.file("x0.txt"), 1000.0, true), row.loaded);
        if (row.loaded) {
            EXPECT_NE(out.text().find("Not enough x0 variables for all cells. Using first cell to initialize strand.\n"),
                      std::string::npos)
                << out.text();
            EXPECT_EQ(stateOf(cells[0]), first);
            EXPECT_EQ(stateOf(cells[1]), first);
        } else {
            EXPECT_NE(out.text().find(", line 1 (cycle length 1000 ms) holds 921 state values; expected 614 (one "
                                      "state vector per cell of the 2 cells) or 307 (one cell's, for every cell)"),
                      std::string::npos)
                << out.text();
            EXPECT_EQ(out.text().find("successfully loaded"), std::string::npos) << out.text();
            EXPECT_EQ(stateOf(cells[1]), initial);
        }
    }
}

TEST_F(StrandFixture, X0FileProblemsLeaveTheInitialState)
{
    makeStrand(2, 1);
    const std::string initial = stateOf(cells[1]);
    TempDir dir;
    struct Row {
        const char* content; // nullptr: no file
        const char* message;
        const char* why;
    };
    const Row rows[] = {
        {nullptr, "File ", "missing file is reported"},
        {"1000\n", "line 1 (cycle length 1000 ms) holds 0 state values; expected", "matching line without values"},
        {"250\t1\t2\t\n", " X0 CL Data = 250, tot vars = 3\n", "no line of this cycle length"},
    };
    for (const Row& row : rows) {
        std::filesystem::remove(dir.path() / "x0.txt");
        if (row.content) dir.write("x0.txt", row.content);
        CoutCapture out;
        loadX0States(run, cells, dir.file("x0.txt"), 1000.0, true);
        EXPECT_NE(out.text().find(row.message), std::string::npos) << row.why << ": " << out.text();
        EXPECT_EQ(stateOf(cells[1]), initial) << row.why;
    }
}

TEST_F(StrandFixture, ParameterReportStrandBlock)
{
    makeStrand(3, 2);
    tissueOutputResolution = 2;
    std::ostringstream out;
    printStrandParameterBlock(out);
    EXPECT_EQ(out.str(), "==================================================\n"
                         "== Strand Parameters:                           ==\n"
                         "==   Tissue Size           = 3 x 2\n"
                         "==   Tissue Output         = res: 2, bin: 0\n"
                         "==   Res. Gap Junction     = 2.6\n"
                         "==   Division Endo Mid     = 35\n"
                         "==   Division Mid Epi      = 100\n"
                         "==   Low Conduction Start  = 95\n"
                         "==   Low Conduction End    = 105\n"
                         "==   Low Conduction Factor = 5\n"
                         "==   ECG Start             = 16\n"
                         "==   ECG End               = -9\n"
                         "==   ECG Distance          = 1.5\n"
                         "==   Pacing location       = [1,0,0,1,0,0,]\n"
                         "==   2nd Pacing location   = [1,0,0,1,0,0,]\n");
}
