// Rapid double buffer, domain calcium update and membrane-block concentration
// update.

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "Virelo/Constants.h"
#include "Virelo/Virelo.h"
#include "settings/Settings.h"

#include "small_cell.h"

namespace {

using Cell = testsupport::SmallCell;

// Free calcium by bisection of T = x + B1 x/(x+K1) + B2 x/(x+K2), which is
// increasing in x >= 0, on [0, T].
double bisectFreeCalcium(double T, double B1, double B2, double K1, double K2)
{
    double lo = 0.0, hi = T;
    for (int k = 0; k < 2000 && hi > lo; ++k) {
        const double mid = 0.5 * (lo + hi);
        if (mid <= lo || mid >= hi) break;
        const double f = mid + B1 * mid / (mid + K1) + B2 * mid / (mid + K2) - T;
        (f > 0.0 ? hi : lo) = mid;
    }
    return 0.5 * (lo + hi);
}

// Same interior domain of a 1-segment, 3-domain cell, advanced once with the
// given neighbour values (all twelve as one value per kind).
void stepMiddleDomain(Virelo& v, double dt, double ci, double csr, double csrs)
{
    v.updateCaDomain(dt, 0.0, 0, 1, ci, ci, ci, ci, csr, csr, csr, csr, csrs, csrs, csrs, csrs);
}

} // namespace

// The closed form against an independent root.  The closed form subtracts
// a/3 (a ~ K1 + K2 + B1 + B2 - T) from a term of similar size, so its error
// scales with |a|, not with the (often much smaller) root: tolerance
// 1e-13 * (|a| + x), i.e. a few hundred ulp of the larger of the two.
TEST(BuffCaDoubleBuff, MatchesNumericRootOverATableOfInputs)
{
    Cell c(1, 1);
    const Constants& C = c.C;
    const double Kll = C.koff_sll / C.kon_sll, Klh = C.koff_slh / C.kon_slh;
    const struct {
        double T, B1, B2, K1, K2;
        const char* why;
    } rows[] = {
        {0.0485, C.Bmax_SLlowj, C.Bmax_SLhighj, Kll, Klh, "junctional pool at rest"},
        {0.2, C.Bmax_SLlowsl, C.Bmax_SLhighsl, Kll, Klh, "sl pool at rest"},
        {0.3, C.Bmax_SLlowj, C.Bmax_SLhighj, Kll, Klh, "release site during release"},
        {5.0, C.Bmax_SLlowj, C.Bmax_SLhighj, Kll, Klh, "buffers saturated"},
        {1e-9, C.Bmax_SLlowsl, C.Bmax_SLhighsl, Kll, Klh, "almost no calcium"},
        {0.0, C.Bmax_SLlowsl, C.Bmax_SLhighsl, Kll, Klh, "no calcium at all"},
        {0.01, 0.0, 0.0, Kll, Klh, "no buffer: x = T"},
        {0.01, 0.0, 0.0, 0.02, 0.02, "no buffer, equal Kd: double root at -K, arccos argument at -1"},
        {3.0, 0.0, 0.0, 0.5, 0.5, "no buffer, equal Kd, large total"},
        {0.1, 0.2, 0.2, 0.05, 0.05, "two identical buffers"},
        {0.1, 0.2, 0.0, 0.05, 0.3, "one buffer only"},
        {0.5, 1.0, 1e-9, 1e-6, 10.0, "very different affinities"},
    };
    for (const auto& r : rows) {
        const double x = c.v.Buff_Ca_DoubleBuff(r.T, r.B1, r.B2, r.K1, r.K2);
        const double ref = bisectFreeCalcium(r.T, r.B1, r.B2, r.K1, r.K2);
        const double a = r.K1 + r.K2 + r.B1 + r.B2 - r.T;
        ASSERT_TRUE(std::isfinite(x)) << r.why;
        EXPECT_NEAR(x, ref, 1e-13 * (std::fabs(a) + ref)) << r.why;
    }
}

// Where Q = a^2 - 3b underflows to 0 the coincident-root limit -a/3 is used
// and the result is still the (zero) root, not NaN.
TEST(BuffCaDoubleBuff, VanishingQUsesTheCoincidentRootLimit)
{
    Cell c(1, 1);
    const double x = c.v.Buff_Ca_DoubleBuff(0.0, 0.0, 0.0, 1e-300, 1e-300);
    ASSERT_TRUE(std::isfinite(x));
    EXPECT_NEAR(x, 0.0, 1e-299);
}

// Inputs a runaway step can produce have no physical root; the result is NaN
// (which stops the run through the membrane-potential check), never a hang.
TEST(BuffCaDoubleBuff, InputsOutsideTheModelGiveNaN)
{
    Cell c(1, 1);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double T, B1, B2, K1, K2;
        const char* why;
    } rows[] = {
        {-1e-6, 0.3, 0.1, 0.013, 3e-4, "negative total"},
        {-5.0, 0.3, 0.1, 0.013, 3e-4, "strongly negative total"},
        {nan, 0.3, 0.1, 0.013, 3e-4, "NaN total"},
        {inf, 0.3, 0.1, 0.013, 3e-4, "infinite total"},
        {0.1, -0.3, 0.1, 0.013, 3e-4, "negative capacity"},
        {0.1, 0.3, nan, 0.013, 3e-4, "NaN capacity"},
        {0.1, 0.3, 0.1, 0.0, 3e-4, "zero dissociation constant"},
        {0.1, 0.3, 0.1, 0.013, -1.0, "negative dissociation constant"},
    };
    for (const auto& r : rows) EXPECT_TRUE(std::isnan(c.v.Buff_Ca_DoubleBuff(r.T, r.B1, r.B2, r.K1, r.K2))) << r.why;
}

// n = trunc(dt / 0.075 + 1) sub-steps.  The exogenous buffer moves by
// 0.005 ms' worth of binding per sub-step, so its change counts them (its
// rate barely changes within a step: 2% tolerance).
TEST(UpdateCaDomain, SubStepCountFollowsTheStepLength)
{
    const struct {
        double dt;
        int n;
        const char* why;
    } rows[] = {
        {0.005, 1, "short step"},
        {0.075, 2, "0.075 / 0.075 + 1 = 2"},
        {0.2, 3, "0.2 / 0.075 + 1 = 3.67"},
        {1.0, 14, "1 / 0.075 + 1 = 14.3"},
    };
    for (const auto& r : rows) {
        Cell c(1, 3);
        c.C.Bmax_exo = 0.05;
        c.S.RyRModelType = 0; // no release: only buffering and diffusion
        CaDomainRef d = c.v.domain(0, 1);
        const double rate0 = c.C.kon_exo * d.Ca_i * c.C.Bmax_exo;
        stepMiddleDomain(c.v, r.dt, d.Ca_i, d.Ca_sr, d.Ca_srs);
        EXPECT_NEAR(d.ExoBuf / (0.005 * rate0), r.n, 0.02 * r.n) << r.why;
    }
}

// With every neighbour equal to the compartment itself the diffusion terms
// are exactly zero: the step equals one with infinitely slow diffusion.  One
// sub-step (dt = 0.005): in later sub-steps the compartment has moved while
// its neighbours keep their start-of-step values.
TEST(UpdateCaDomain, EqualNeighboursGiveNoDiffusion)
{
    auto run = [](bool noDiffusion, double neighbourOffset) {
        Cell c(1, 3);
        if (noDiffusion) {
            const double inf = std::numeric_limits<double>::infinity();
            c.C.tau_diff_Cai_Segment = c.C.tau_diff_Cai_Domain = inf;
            c.C.tau_diff_Casr_Segment = c.C.tau_diff_Casr_Domain = inf;
            c.C.tau_diff_Casrs_Segment = c.C.tau_diff_Casrs_Domain = inf;
        }
        CaDomainRef d = c.v.domain(0, 1);
        d.Ca_srs = 0.004; // release site active: release, uptake and buffers all move
        d.RyR_State[3] = 0.6;
        d.RyR_State[1] = 0.4;
        stepMiddleDomain(c.v, 0.005, d.Ca_i + neighbourOffset, d.Ca_sr, d.Ca_srs);
        return CaDomain(d);
    };
    const CaDomain equal = run(false, 0.0);
    const CaDomain none = run(true, 0.0);
    EXPECT_EQ(std::memcmp(&equal, &none, sizeof(CaDomain)), 0);
    const CaDomain unequal = run(false, 1e-5);
    EXPECT_NE(unequal.Ca_i, none.Ca_i); // the comparison can detect diffusion
}

// Release, uptake, release-site exchange, buffering and diffusion only move
// calcium between compartments: with the membrane exchange switched off the
// total calcium of the cell's domains is conserved by the time step (one
// sub-step per step, so every domain sees its neighbours as they were).
// Tolerance 1e-12 relative: rounding of sums of ~1e3 terms over 200 steps.
TEST(UpdateCaDomain, DomainCalciumIsConservedWithoutMembraneExchange)
{
    Cell c(3, 4);
    c.C.J_ca_slmyo = 0.0;
    c.C.J_ca_juncsl = 0.0;
    c.S.ICaLB = 1.0;
    c.S.IpCaB = 1.0;
    c.S.ICabB = 1.0;
    c.S.NCX_Clamp = 0.0;
    c.S.Flec = 20.0;
    // Uneven start so that every term of the domain update is active.
    for (int s = 0; s < 3; ++s)
        for (int d = 0; d < 4; ++d) {
            CaDomainRef D = c.v.domain(s, d);
            D.Ca_srs = 0.0004 * (1 + s + d);
            D.Ca_sr = 0.25 + 0.05 * d - 0.02 * s;
            D.RyR_State[3] = 0.8;
            D.RyR_State[1] = 0.2;
        }
    const Constants& C = c.C;
    auto total = [&]() {
        double sum = 0.0;
        for (const Segment& sg : c.v.segments)
            for (const CaDomain D : c.v.domainsOf(sg))
                sum += C.Vmyo * (D.Ca_i + D.TnCL + D.TnCHc + D.TnCHm + D.CaM + D.Myo_c + D.Myo_m + D.SRB + D.ExoBuf) +
                       C.Vjunc * (D.Ca_srs + D.SLLsrs + D.SLHsrs) + C.Vsr * (D.Ca_sr + D.Csqnb);
        return sum;
    };
    const double before = total();
    for (int k = 0; k < 200; ++k) c.v.update(k * 0.005, 0.005);
    EXPECT_GT(c.v.J_rel, 0.0);
    EXPECT_NEAR(total(), before, 1e-12 * before);
}

// A domain next to the membrane exchanges with its block's sl space; with a
// single domain only block 0 is coupled, block 1's sl calcium reaches nothing.
TEST(UpdateCaDomain, SingleDomainIsCoupledToBlockZeroOnly)
{
    auto srsAfter = [](double CaSl0, double CaSl1) {
        Cell c(1, 1);
        c.S.RyRModelType = 0;
        c.v.segments[0].mem[0].Ca_sl = CaSl0;
        c.v.segments[0].mem[1].Ca_sl = CaSl1;
        CaDomainRef d = c.v.domain(0, 0);
        c.v.updateCaDomain(0.005, 0.0, 0, 0, d.Ca_i, d.Ca_i, d.Ca_i, d.Ca_i, d.Ca_sr, d.Ca_sr, d.Ca_sr, d.Ca_sr,
                           d.Ca_srs, d.Ca_srs, d.Ca_srs, d.Ca_srs);
        return d.Ca_srs;
    };
    const double base = srsAfter(0.0002, 0.0002);
    EXPECT_NE(srsAfter(0.002, 0.0002), base);
    EXPECT_EQ(srsAfter(0.0002, 0.002), base);
}

// The junctional pool receives no flux: its total is only re-split between
// free and bound calcium (within a few ulp, the split is not reordered to make
// it exact).  Sodium and sl calcium move.
TEST(UpdateConcentrations, JunctionalCalciumKeepsItsTotal)
{
    Cell c(2, 2);
    MembraneBlock& b = c.v.segments[1].mem[1];
    b.Ca_j = 0.002; // far from equilibrium with its buffers
    b.INa_junc = -50.0;
    b.INa_sl = -80.0;
    b.ICaL_sl = 0.0;
    b.ICab_sl = 0.1;
    const double T = b.Ca_j + b.SLLj + b.SLHj;
    const double Na_j0 = b.Na_j, Ca_sl0 = b.Ca_sl;
    c.v.UpdateConcentrations(1, 1, 0.01, 0.0, b.Na_sl, b.Na_sl, b.Ca_sl, b.Ca_sl, 0.0002, 0.0003);
    EXPECT_NEAR(b.Ca_j + b.SLLj + b.SLHj, T, 4 * std::numeric_limits<double>::epsilon() * T);
    EXPECT_LT(b.Ca_j, 0.002); // re-equilibrated: buffers took up calcium
    EXPECT_GT(b.Na_j, Na_j0); // inward Na current raises junctional Na
    EXPECT_NE(b.Ca_sl, Ca_sl0);
    EXPECT_GT(c.v.maxStateDerivative, 0.0);
}

// Equal neighbour values make the sl diffusion terms vanish exactly.
TEST(UpdateConcentrations, EqualNeighboursGiveNoDiffusion)
{
    auto run = [](bool noDiffusion) {
        Cell c(2, 2);
        if (noDiffusion) c.C.tau_diff_Casl_Segment = std::numeric_limits<double>::infinity();
        MembraneBlock& b = c.v.segments[0].mem[0];
        b.INaCa_sl = 0.2;
        b.INa_sl = -10.0;
        c.v.UpdateConcentrations(0, 0, 0.05, 0.0, b.Na_sl, b.Na_sl, b.Ca_sl, b.Ca_sl, 0.0003, 0.001);
        return b;
    };
    const MembraneBlock a = run(false), b = run(true);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(MembraneBlock)), 0);
}
