// Sarcolemmal Ca pump and background Ca current of the membrane blocks, and
// the SERCA uptake flux shared by both release steps, against the model
// formulas written out below.

#include <gtest/gtest.h>

#include <cmath>

#include "Profiler/Profiler.h"
#include "Virelo/calcium_transport.h"
#include "membrane_test_cell.h"

using membranetest::closeRel;
using membranetest::TestCell;

namespace {

// Hill curve with exponent 1.6. KmPCa_hill is added to Ca^1.6 directly, so it must already be a
// concentration raised to that power, not a plain half-saturation concentration. The result is per
// whole membrane; callers apply the block factor and the junctional or sl fraction.
double pump(const Constants& C, double Ca)
{
    return C.IbarSLCaP * std::pow(Ca, 1.6) / (std::pow(Ca, 1.6) + C.KmPCa_hill);
}

// Reversal potential of a divalent ion, hence the 0.5. The comparison is strict, so Ca of exactly
// 1e-8 takes the fixed 300 mV. Ca_o must be positive: log(0) would give minus infinity, so callers
// handle zero external Ca themselves.
double nernstCa(const Constants& C, double Ca_o, double Ca)
{
    return Ca > 1e-8 ? 0.5 / C.FoRT * std::log(Ca_o / Ca) : 300.0;
}

} // namespace

TEST(CalciumTransport, PumpAndBackgroundCurrentsMatchFormulas)
{
    // CaJ and CaSl are the values for block 0; block 1 gets twice as much. IpCaB and ICabB are
    // blocked fractions applied as 1 - x, so a negative value enlarges the current.
    struct Row {
        double CaJ, CaSl, Ca_o, V, IpCaB, ICabB;
        const char* why;
    };
    const Row rows[] = {
        {2.1e-4, 2.3e-4, 1.8, -80.0, 0.0, -0.85, "defaults: background factor -0.85 gives 1.85 x GCaB"},
        {1e-8, 5e-9, 1.8, -80.0, 0.0, -0.85, "Ca at or below 1e-8 mM: reversal potential exactly 300 mV"},
        {1.01e-8, 2e-3, 1.8, 20.0, 0.0, 0.0, "just above the floor: Nernst potential as written"},
        {2.1e-4, 2.3e-4, 0.0, -80.0, 0.0, -0.85, "no external Ca: background 0, pump unchanged"},
        {2.1e-4, 2.3e-4, 1.8, -80.0, 1.0, 0.0, "pump fully blocked"},
        {2.1e-4, 2.3e-4, 1.8, -80.0, -0.5, 1.0, "background fully blocked, pump enlarged 1.5 x"},
        {0.02, 0.01, 2.5, 40.0, 0.3, 0.2, "near pump saturation, partial blocks"},
    };
    for (const Row& r : rows) {
        TestCell cell(false, 2, 3, r.V);
        cell.S.Ca_o = r.Ca_o;
        cell.S.IpCaB = r.IpCaB;
        cell.S.ICabB = r.ICabB;
        // Doubling the calcium in block 1 makes a mix-up between blocks visible. It also splits
        // the floor row: junctional Ca becomes 2e-8 and leaves the floor, while sl Ca goes from
        // 5e-9 to exactly 1e-8 and stays on it.
        for (int s = 0, m = 0; s < 2; ++s, ++m) {  // blocks (0,0) and (1,1)
            cell.facing(s, m).Ca_srs = r.CaJ * (1 + m);
            cell.mb(s, m).Ca_sl = r.CaSl * (1 + m);
            const double CaJ = cell.facing(s, m).Ca_srs, CaSl = cell.mb(s, m).Ca_sl;
            const Constants& C = cell.C;
            const double Fj = C.Fjunc;
            const double wantIpJ = pump(C, CaJ) * (1 - r.IpCaB) * Fj;
            const double wantIpSl = pump(C, CaSl) * (1 - Fj) * (1 - r.IpCaB);
            // Without external Ca the expected current is set to 0 directly, because the Nernst
            // term would be infinite.
            const double wantIbJ = r.Ca_o > 0 ? C.GCaB * Fj * (1 - r.ICabB) * (r.V - nernstCa(C, r.Ca_o, CaJ)) : 0.0;
            const double wantIbSl =
                r.Ca_o > 0 ? C.GCaB * (1 - Fj) * (1 - r.ICabB) * (r.V - nernstCa(C, r.Ca_o, CaSl)) : 0.0;

            cell.v.Ion_Ca_Handling(s, m, 0.1);
            const MembraneBlock& b = cell.mb(s, m);
            // 1e-13: same formulas; pow(Ca, 1.6) evaluated once or twice.
            EXPECT_TRUE(closeRel(b.IpCa_junc, wantIpJ, 1e-13)) << r.why << ", block " << m;
            EXPECT_TRUE(closeRel(b.IpCa_sl, wantIpSl, 1e-13)) << r.why << ", block " << m;
            EXPECT_TRUE(closeRel(b.ICab_junc, wantIbJ, 1e-13)) << r.why << ", block " << m;
            EXPECT_TRUE(closeRel(b.ICab_sl, wantIbSl, 1e-13)) << r.why << ", block " << m;
        }
    }
    // The floor written out by hand: V - 300 mV at 1.85 x GCaB.
    TestCell cell(false, 1, 1, -80.0);
    cell.facing(0, 0).Ca_srs = 1e-8;
    cell.v.Ion_Ca_Handling(0, 0, 0.1);
    // Uses literals instead of nernstCa, so an error in that helper cannot hide here: -80 - 300 =
    // -380. The 1.85 is 1 + 0.85 and depends on the default ICabB of -0.85.
    EXPECT_TRUE(closeRel(cell.mb(0, 0).ICab_junc, cell.C.GCaB * cell.C.Fjunc * 1.85 * (-380.0), 1e-14));
}

TEST(CalciumTransport, EachBlockUsesTheDomainItFacesAlsoWithOneDomain)
{
    for (int nDom : {1, 2, 3}) {
        TestCell cell(false, 1, nDom, -50.0);
        // Each domain gets its own concentration, so the pump current reveals which one was read.
        // With three domains block 1 must see 3e-4, and the middle 2e-4 must appear in neither
        // block.
        for (int d = 0; d < nDom; ++d) cell.v.domain(0, d).Ca_srs = 1e-4 * (d + 1);
        for (int m = 0; m < 2; ++m) {
            cell.v.Ion_Ca_Handling(0, m, 0.1);
            const double Ca = 1e-4 * (m == 0 ? 1 : nDom);  // block 1 faces the last domain
            EXPECT_TRUE(closeRel(cell.mb(0, m).IpCa_junc, pump(cell.C, Ca) * cell.C.Fjunc, 1e-13))
                << nDom << " domains, block " << m;
        }
    }
}

TEST(CalciumTransport, StepSizeIsIgnoredAndProfilerSlotIsClosed)
{
    TestCell a(false, 1, 2, -50.0), b(false, 1, 2, -50.0);
    // The profiler counters are static and shared with other tests, so only their change across
    // the two calls is checked.
    const auto calls = Profiler::numcalls[13];
    const double time = Profiler::totaltime[13];
    a.v.Ion_Ca_Handling(0, 1, 0.0);
    b.v.Ion_Ca_Handling(0, 1, 5.0);
    // Exact equality is intended: identical cells stepped with 0 and 5.0 must do the same
    // arithmetic.
    EXPECT_EQ(a.mb(0, 1).IpCa_junc, b.mb(0, 1).IpCa_junc);
    EXPECT_EQ(a.mb(0, 1).ICab_sl, b.mb(0, 1).ICab_sl);
    if (Profiler::enabled) {
        EXPECT_EQ(Profiler::numcalls[13], calls + 2);
        EXPECT_GT(Profiler::totaltime[13], time);
    }
}

TEST(CalciumTransport, SercaFluxMatchesReversibleHillPump)
{
    Constants C;
    setSinusRhythmConstants(C);
    struct Row { double Ca_i, Ca_sr, IupB, Kmf; int sign; const char* why; };
    const Row rows[] = {
        {0.000625, 1.0, 0.5, 0.000625, 0, "Ca_i = Kmf and Ca_sr = Kmr: forward and reverse terms cancel"},
        {2e-4, 0.25, 0.5, 0.000625, 1, "diastolic values with the default half uptake"},
        {2e-4, 0.25, 0.0, 0.000625, 1, "no uptake block"},
        {1e-4, 1.5, 0.0, 0.000625, -1, "full SR, low cytosolic Ca: back-flux"},
        {1e-3, 0.3, 1.0, 0.000625, 0, "uptake fully blocked"},
        {1e-3, 0.3, -0.2, 0.000625, 1, "uptake enhanced"},
        {3e-4, 0.4, 0.5, 0.0003, 1, "changed forward half-saturation"},
    };
    for (const Row& r : rows) {
        Settings S;
        S.IupB = r.IupB;
        // C is shared by all rows, so Kmf has to be written every time; the last row's value would
        // otherwise remain, which is why it is reset after the loop.
        C.Kmf = r.Kmf;
        const double f = std::pow(r.Ca_i / C.Kmf, C.hillSRCaP), rr = std::pow(r.Ca_sr / C.Kmr, C.hillSRCaP);
        // Back-flux example, Ca_i = 1e-4 and Ca_sr = 1.5: f is about 0.04 and rr about 2.06,
        // giving roughly -0.65 Vmax.
        const double want = (1 - r.IupB) * C.Vmax_SRCaP * (f - rr) / (1 + f + rr);
        const double got = sercaFlux(C, S, r.Ca_i, r.Ca_sr);
        EXPECT_TRUE(closeRel(got, want, 1e-14)) << r.why;  // same closed form
        // Reduces the flux to -1, 0 or 1. A sign of 0 demands an exact zero, from equal terms or
        // from a block factor of 0.
        EXPECT_EQ((got > 0) - (got < 0), r.sign) << r.why;
    }
    // Saturation: far above Kmf the uptake approaches (1 - IupB) Vmax; the
    // remaining terms are ~(Ca_i/Kmf)^-1.787 ~ 1e-10 relative here.
    C.Kmf = 0.000625;
    Settings S;
    // Ca_sr = 0 removes the reverse term, and the 0.5 comes from the default IupB.
    EXPECT_TRUE(closeRel(sercaFlux(C, S, 200.0, 0.0), 0.5 * C.Vmax_SRCaP, 1e-9));
    EXPECT_EQ(srLeakFlux(), 0.0);
}
