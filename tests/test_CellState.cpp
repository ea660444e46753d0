// Initial state of a cell (Virelo::init) and the explicit step bookkeeping.

#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "Virelo/Constants.h"
#include "Virelo/Virelo.h"
#include "settings/Settings.h"

#include "small_cell.h"

namespace {

// Built without init: the tests set up the settings first.
struct Cell : testsupport::SmallCell {
    Cell(int nSeg, int nDom) : SmallCell(nSeg, nDom, Init::Later) {}
};

// Relative agreement with a published value rounded to `digits` significant digits.
void expectRounded(double actual, double published, int digits, const char* what)
{
    const double tol = 0.5 * std::pow(10.0, std::floor(std::log10(std::fabs(published))) - digits + 1);
    EXPECT_NEAR(actual, published, tol * 1.0001) << what;
}

} // namespace

// The published derived values of the default initial state (7 significant
// digits, so the tolerance is half a unit in the 7th digit), carried by every
// block and domain.
TEST(CellState, DerivedInitialValuesWithDefaults)
{
    Cell c(3, 4);
    c.v.init(&c.C, &c.S);
    const MembraneBlock& mb = c.v.segments[2].mem[1];
    expectRounded(mb.SLLj, 0.0046948, 5, "SLLj0");
    expectRounded(mb.SLLsl, 0.0190856, 6, "SLLsl0");
    expectRounded(mb.SLHj, 0.0438360, 6, "SLHj0");
    expectRounded(mb.SLHsl, 0.1780007, 7, "SLHsl0");
    const CaDomain d = c.v.domain(1, 3);
    expectRounded(d.Csqnb, 0.7222222, 7, "Csqnb");
    expectRounded(d.SLLsrs, 0.0046948, 5, "SLLsrs = SLLj0");
    expectRounded(d.SLHsrs, 0.0438360, 6, "SLHsrs = SLHj0");
    expectRounded(c.v.ECl, -61.5074, 6, "ECl");

    for (const Segment& sg : c.v.segments) {
        for (const MembraneBlock& b : sg.mem) {
            EXPECT_EQ(b.SLLj, mb.SLLj);
            EXPECT_EQ(b.SLHsl, mb.SLHsl);
            EXPECT_EQ(b.Ca_j, 0.00020738);
            EXPECT_EQ(b.Ca_sl, 0.00022918); // sl Ca is not the buffers' Ca0
            EXPECT_EQ(b.ICaLState[0], 1.0);
        }
        for (const CaDomain dm : c.v.domainsOf(sg)) {
            EXPECT_EQ(dm.RyR_State[3], 1.0); // deterministic: all in closed-inactivated
            EXPECT_EQ(dm.RyR_State[0] + dm.RyR_State[1] + dm.RyR_State[2], 0.0);
            EXPECT_EQ(dm.Ca_srs, 0.00020738);
            EXPECT_EQ(dm.Ca_sr, 0.25);
            EXPECT_EQ(dm.Csqnb, d.Csqnb);
            EXPECT_EQ(dm.TnCL, 0.018065);
            EXPECT_EQ(dm.Myo_c, 0.0039052);
        }
        EXPECT_EQ(sg.Na_i, 9.1366);
        EXPECT_EQ(sg.K_i, 120.0);
    }
    EXPECT_EQ(c.v.segments.size(), 3u);
    EXPECT_EQ(c.v.domains.count, 12);
    EXPECT_EQ(c.v.domainsPerSegment(), 4);
    EXPECT_EQ(c.v.step.Na_sl_prev[2].size(), 2u);
    EXPECT_EQ(c.v.step.Na_i_prev.size(), 3u);
}

// Channel counts of the stochastic layout: numRyRs / (segments x domains),
// truncated.
TEST(CellState, StochasticLayoutPutsWholeChannelsInStateThree)
{
    const struct {
        int numRyRs;
        double expected;
        const char* why;
    } rows[] = {
        {198000, 220.0, "default: 198000 / 900"},
        {1000, 1.0, "1000 / 900 truncates to 1"},
        {899, 0.0, "fewer channels than domains"},
    };
    for (const auto& r : rows) {
        Cell c(50, 18);
        c.S.RyRModelType = 3;
        c.S.numRyRs = r.numRyRs;
        c.v.init(&c.C, &c.S);
        for (const Segment& sg : c.v.segments)
            for (const CaDomain d : c.v.domainsOf(sg)) {
                ASSERT_EQ(d.RyR_State[3], r.expected) << r.why;
                ASSERT_EQ(d.RyR_State[0] + d.RyR_State[1] + d.RyR_State[2] + d.RyR_State[4] + d.RyR_State[7], 0.0);
            }
    }
}

TEST(CellState, ClampedCalciumSetsEveryCompartmentAndItsBuffers)
{
    Cell c(2, 3);
    c.S.Clamp_Ca_i = 0.0005;
    c.v.init(&c.C, &c.S);
    EXPECT_EQ(c.v.Ca_j, 0.0005);
    EXPECT_EQ(c.v.Ca_i, 0.0005);
    EXPECT_EQ(c.v.Ca_sl, 0.0005);
    const double Kd_sll = c.C.koff_sll / c.C.kon_sll, Kd_slh = c.C.koff_slh / c.C.kon_slh;
    for (const Segment& sg : c.v.segments) {
        for (const MembraneBlock& b : sg.mem) {
            EXPECT_EQ(b.Ca_j, 0.0005);
            EXPECT_EQ(b.Ca_sl, 0.0005);
            // Buffers in equilibrium with the clamp value (1e-15: rounding only).
            EXPECT_NEAR(b.SLLj, c.C.Bmax_SLlowj * 0.0005 / (Kd_sll + 0.0005), 1e-15);
            EXPECT_NEAR(b.SLHsl, c.C.Bmax_SLhighsl * 0.0005 / (Kd_slh + 0.0005), 1e-15);
        }
        for (const CaDomain d : c.v.domainsOf(sg)) {
            EXPECT_EQ(d.Ca_i, 0.0005);
            EXPECT_EQ(d.Ca_srs, 0.0005);
            EXPECT_EQ(d.SLLsrs, sg.mem[0].SLLj);
        }
    }
}

TEST(CellState, BufferCapacitiesBelowTheDefaultOccupancyStartEmptyOrFull)
{
    const struct {
        double Bmax_TnClow, Bmax_myosin, TnCL, Myo_c, Myo_m;
        const char* why;
    } rows[] = {
        {0.07, 0.14, 0.018065, 0.0039052, 0.13558, "defaults"},
        {0.01, 0.1, 0.01, 0.0, 0.0, "TnCL capped at its capacity, myosin below 0.1394852 empty"},
        {0.07, 0.1394852, 0.018065, 0.0039052, 0.13558, "myosin exactly at the threshold keeps the default"},
    };
    for (const auto& r : rows) {
        Cell c(1, 1);
        c.C.Bmax_TnClow = r.Bmax_TnClow;
        c.C.Bmax_myosin = r.Bmax_myosin;
        c.v.init(&c.C, &c.S);
        const CaDomain d = c.v.domain(0, 0);
        EXPECT_EQ(d.TnCL, r.TnCL) << r.why;
        EXPECT_EQ(d.Myo_c, r.Myo_c) << r.why;
        EXPECT_EQ(d.Myo_m, r.Myo_m) << r.why;
    }
}

TEST(CellState, CheckStateChangeStepsAndKeepsTheLargestRate)
{
    Cell c(1, 1);
    c.v.init(&c.C, &c.S);
    c.v.maxStateDerivative = 0.0;
    EXPECT_DOUBLE_EQ(c.v.check_State_Change(1.0, -3.0, 0.1), 0.7);
    EXPECT_EQ(c.v.maxStateDerivative, 3.0);
    EXPECT_DOUBLE_EQ(c.v.check_State_Change(1.0, 2.0, 0.1), 1.2);
    EXPECT_EQ(c.v.maxStateDerivative, 3.0);
}

// A cell that has run is brought back to exactly the state of a fresh init,
// also when the sizes change between the two.
TEST(CellState, SecondInitRestoresTheInitialState)
{
    Cell fresh(2, 3);
    fresh.v.init(&fresh.C, &fresh.S);

    Cell used(4, 5);
    used.v.init(&used.C, &used.S);
    for (int k = 0; k < 400; ++k) used.v.update(k * 0.01, 0.01); // through the upstroke
    ASSERT_GT(used.v.Vm, -60.0);

    used.S.N_Segments = 2;
    used.S.N_CaDomains = 3;
    used.v.init(&used.C, &used.S);
    for (int k = 0; k < 400; ++k) used.v.update(k * 0.01, 0.01);
    used.v.init(&used.C, &used.S); // same sizes: arrays reused

    ASSERT_EQ(used.v.segments.size(), 2u);
    for (int s = 0; s < 2; ++s) {
        const Segment& a = used.v.segments[s];
        const Segment& b = fresh.v.segments[s];
        ASSERT_EQ(used.v.domainsPerSegment(), 3);
        EXPECT_EQ(std::memcmp(&a.mem[0], &b.mem[0], sizeof(MembraneBlock)), 0) << "segment " << s << " block 0";
        EXPECT_EQ(std::memcmp(&a.mem[1], &b.mem[1], sizeof(MembraneBlock)), 0) << "segment " << s << " block 1";
        for (int d = 0; d < 3; ++d)
        {
            const CaDomain x = used.v.domain(s, d), y = fresh.v.domain(s, d);
            EXPECT_EQ(std::memcmp(&x, &y, sizeof(CaDomain)), 0) << "domain " << s << "," << d;
        }
        EXPECT_EQ(a.Na_i, b.Na_i);
        EXPECT_EQ(a.K_i, b.K_i);
    }
    EXPECT_EQ(used.v.Vm, fresh.v.Vm);
    EXPECT_EQ(used.v.Ca_i, fresh.v.Ca_i);
    EXPECT_EQ(used.v.Ca_sr, fresh.v.Ca_sr);
    EXPECT_EQ(used.v.APD, 0.0);
    EXPECT_EQ(used.v.Ca_i_min, 1.0);
    EXPECT_EQ(used.v.Ca_i_max, -1.0);
    EXPECT_EQ(used.v.domains.count, 6);
}

// A cell needs at least one segment and one domain; a smaller size is
// reported and replaced by 1 so the cell can still be stepped.
TEST(CellState, SizeBelowOneIsReportedAndRaisedToOne)
{
    Cell c(0, -2);
    testing::internal::CaptureStdout();
    c.v.init(&c.C, &c.S);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("N_Segments = 0 is not a valid cell size"), std::string::npos) << out;
    EXPECT_NE(out.find("N_CaDomains = -2 is not a valid cell size"), std::string::npos) << out;
    EXPECT_EQ(c.S.N_Segments, 1);
    EXPECT_EQ(c.S.N_CaDomains, 1);
    ASSERT_EQ(c.v.segments.size(), 1u);
    ASSERT_EQ(c.v.domainsPerSegment(), 1);
    c.v.update(0.0, 0.005);
    EXPECT_TRUE(std::isfinite(c.v.Vm));
}
