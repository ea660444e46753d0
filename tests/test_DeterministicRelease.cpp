// RyR rate laws, open-probability clamp and the deterministic release step.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "Virelo/Constants.h"
#include "Virelo/Virelo.h"
#include "Virelo/calcium_transport.h"
#include "Virelo/ryr_gating.h"
#include "settings/Settings.h"

#include "small_cell.h"

namespace {

struct Cell : testsupport::SmallCell {
    explicit Cell(int nSeg = 3, int nDom = 4) : SmallCell(nSeg, nDom) {}
};

double sum8(const double* x)
{
    double s = 0.0;
    for (int k = 0; k < 8; ++k) s += x[k];
    return s;
}

} // namespace

TEST(RyRGating, ActivationTimeConstantIsCalciumIndependentByDefault)
{
    Settings S;
    for (double c : {1e-5, 2e-4, 1e-3, 0.01}) EXPECT_EQ(ryrGating(S, c, 0.5, 0.0).tau_o, 6.3) << c;
    S.RyR_NP_Params[8] = 3.0; // a calcium-dependent part makes it vary
    EXPECT_NE(ryrGating(S, 1e-5, 0.5, 0.0).tau_o, ryrGating(S, 0.01, 0.5, 0.0).tau_o);
}

// The luminal terms see SR calcium only up to p[21] = 1 mM; the release flux
// uses the true gradient.
TEST(RyRGating, LuminalTermsSeeSRCalciumCappedAtOneMillimolar)
{
    Settings S;
    const RyRGating at1 = ryrGating(S, 3e-4, 1.0, 0.0);
    const RyRGating at15 = ryrGating(S, 3e-4, 1.5, 0.0);
    EXPECT_EQ(at15.Ii, at1.Ii);
    EXPECT_EQ(at15.tau_i, at1.tau_i);
    EXPECT_NE(ryrGating(S, 3e-4, 0.9, 0.0).Ii, at1.Ii);

    Cell c;
    CaDomainRef d = c.dom(1, 2);
    d.Ca_sr = 1.5;
    d.Ca_srs = 3e-4;
    d.RyR_State[3] = 0.7;
    d.RyR_State[1] = 0.3;
    c.v.Ca_CICR(1, 2, 0.01, 0.0);
    // (S - c) p[11] N x1, relative 1e-15: one rounding per factor.
    EXPECT_NEAR(d.J_rel, (1.5 - 3e-4) * 0.007 * 4 * 0.3, 1e-15 * d.J_rel);
}

// Release termination G = 1 / (1 + (2 Jrel_integral)^8) scales the open
// steady states.
TEST(RyRGating, ReleaseIntegralShutsTheChannels)
{
    Settings S;
    const double Po0 = ryrGating(S, 1e-3, 0.5, 0.0).Po;
    EXPECT_NEAR(ryrGating(S, 1e-3, 0.5, 0.5).Po, 0.5 * Po0, 1e-15);
    EXPECT_LT(ryrGating(S, 1e-3, 0.5, 1.0).Po / Po0, 0.004);
}

TEST(RyRGating, FlecainideBindsThroughTheOpenStateOnly)
{
    Settings S;
    RyRRates r = ryrRates(S, ryrGating(S, 1e-3, 0.5, 0.0));
    EXPECT_EQ(r.kon, 0.0);
    EXPECT_EQ(r.koff, 1.0 / 0.5);
    S.Flec = 50.0; // the half-blocking concentration p[22]
    r = ryrRates(S, ryrGating(S, 1e-3, 0.5, 0.0));
    EXPECT_DOUBLE_EQ(r.kon, r.koff);
}

// h closes the cycle 0-1-2-3-0 with microscopic reversibility; relative
// 1e-14: a handful of roundings on each side.
TEST(RyRGating, CycleRatesObeyMicroscopicReversibility)
{
    Settings S;
    S.Flec = 10.0;
    for (double c : {1e-4, 1e-3, 5e-3})
        for (double Ssr : {0.1, 0.3, 2.0}) {
            const RyRRates r = ryrRates(S, ryrGating(S, c, Ssr, 0.1));
            EXPECT_NEAR(r.a * r.e * r.d * r.g, r.b * r.f * r.c2 * r.h, 1e-14 * r.a * r.e * r.d * r.g) << c << " " << Ssr;
        }
}

// Effect of the open-probability clamp on a selected domain.
TEST(RyRPoClamp, SetsOpenProbabilityAndRemovesInactivationFromPointThree)
{
    const struct {
        double P;
        int nIndices;
        double PoFactor; // Po = PoFactor * unclamped Po, or...
        double PoValue;  // ... this value when >= 0
        bool removesInactivation;
        const char* why;
    } rows[] = {
        {-1.0, -1, 1.0, -1, false, "default: off"},
        {1.5, -1, 1.0, -1, false, "above 1: off"},
        {-0.1, -1, 1.0, -1, false, "-0.1 scales by 1"},
        {-0.05, -1, 0.5, -1, false, "-0.05 halves Po"},
        {0.2, -1, 0, 0.2, false, "below 0.3: Po and tau_o only"},
        {0.3, -1, 0, 0.3, true, "from 0.3: no inactivation, no drug, double flux"},
        {0.5, -1, 0, 0.5, true, "0.5"},
        {1.0, -1, 0, 1.0, true, "exactly 1"},
        {0.5, 0, 1.0, -1, false, "no domain selected"},
    };
    Settings S;
    S.Flec = 20.0;
    S.RyR_NP_Params[8] = 3.0; // tau_o differs from p[7] unless clamped
    const RyRGating g0 = ryrGating(S, 1e-3, 0.4, 0.0);
    for (const auto& r : rows) {
        S.RyRPo_Clamp = r.P;
        S.nrOfRyRPoIndices = r.nIndices;
        RyRGating g = g0;
        double J_rel = 0.01;
        applyRyRPoClamp(S, 1, 1, g, J_rel);
        const bool setsValue = r.PoValue >= 0;
        EXPECT_DOUBLE_EQ(g.Po, setsValue ? r.PoValue : r.PoFactor * g0.Po) << r.why;
        EXPECT_EQ(g.tau_o, setsValue ? 6.3 : g0.tau_o) << r.why;
        EXPECT_EQ(g.Ii, r.removesInactivation ? 0.0 : g0.Ii) << r.why;
        EXPECT_EQ(g.phi, r.removesInactivation ? 0.0 : g0.phi) << r.why;
        EXPECT_EQ(J_rel, r.removesInactivation ? 0.02 : 0.01) << r.why;
        EXPECT_EQ(g.Po2, g0.Po2) << r.why;
    }
}

// The clamp numbers a domain (seg - 1) * N_CaDomains + dom and looks only at
// the first nrOfRyRPoIndices entries of the list.
TEST(RyRPoClamp, SelectsDomainsByNumberOneSegmentLower)
{
    Settings S;
    S.N_CaDomains = 3;
    S.RyRPo_Indices = {1, 5, 7};
    const struct {
        int n, seg, dom;
        bool selected;
        const char* why;
    } rows[] = {
        {2, 1, 1, true, "(1 - 1) * 3 + 1 = 1"},
        {2, 0, 1, false, "segment 0 domain 1 is number -2, not 1"},
        {2, 2, 2, true, "(2 - 1) * 3 + 2 = 5"},
        {2, 3, 1, false, "7 is beyond the first two entries"},
        {3, 3, 1, true, "7 is the third entry"},
        {10, 3, 1, true, "a count beyond the list reads only the list"},
        {10, 3, 2, false, "8 is not listed"},
        {0, 1, 1, false, "count 0 selects none"},
        {-1, 0, 0, true, "negative count selects all"},
    };
    for (const auto& r : rows) {
        S.nrOfRyRPoIndices = r.n;
        EXPECT_EQ(ryrPoClampSelects(S, r.seg, r.dom), r.selected) << r.why;
    }
}

// A clamp of exactly 1 gives b = 0 and e = 0; h (0/0 as written) is 0, and
// the step stays finite.
TEST(RyRPoClamp, ClampOfExactlyOneGivesFiniteRates)
{
    Cell c;
    c.S.RyRPo_Clamp = 1.0;
    double J_rel = 0.0;
    const RyRRates r = ryrRatesForDomain(c.S, 1, 1, 1e-3, 0.4, 0.0, J_rel);
    EXPECT_EQ(r.b, 0.0);
    EXPECT_EQ(r.e, 0.0);
    EXPECT_EQ(r.h, 0.0);
    for (int k = 0; k < 200; ++k) c.v.Ca_CICR(1, 1, 0.05, 0.0);
    const CaDomain after = c.dom(1, 1);
    const double* x = after.RyR_State;
    for (int k = 0; k < 8; ++k) EXPECT_TRUE(std::isfinite(x[k])) << k;
    EXPECT_NEAR(sum8(x), 1.0, 1e-14);
}

// A clamp of 0.5 removes inactivation and drug binding: the channels end up
// in the closed/open pair with the open fraction 0.5, and the flux of every
// step is doubled.  1e-3: the slowest route out of state 3 (rate g ~ 5e-3/ms)
// has decayed to below that after 2 s.
TEST(RyRPoClamp, HalfClampDrivesOpenFractionToOneHalf)
{
    Cell c;
    c.S.RyRPo_Clamp = 0.5;
    c.S.Flec = 20.0;
    CaDomainRef d = c.dom(2, 3);
    d.Ca_srs = 4e-4;
    d.Ca_sr = 0.5;
    for (int k = 0; k < 20000; ++k) {
        const double x1 = d.RyR_State[1];
        c.v.Ca_CICR(2, 3, 0.1, 0.0);
        if (k == 5000) {
            EXPECT_NEAR(d.J_rel, 2.0 * (0.5 - 4e-4) * 0.007 * 4 * x1, 1e-15);
        }
    }
    EXPECT_NEAR(d.RyR_State[1], 0.5, 1e-3);
    EXPECT_NEAR(d.RyR_State[0], 0.5, 1e-3);
    EXPECT_LT(d.RyR_State[3] + d.RyR_State[5] + d.RyR_State[7], 1e-3);
}

// The detailed-balance distribution of constant rates is stationary: every
// net flux of the step vanishes, in both cycles and for drug binding.
// Tolerance 1e-15 absolute: rounding of rates of order 1/ms times dt.
TEST(CaCICR, DetailedBalanceStateIsStationary)
{
    Cell c;
    c.S.Flec = 30.0;
    CaDomainRef d = c.dom(1, 0);
    d.Ca_srs = 8e-4;
    d.Ca_sr = 0.35;
    d.Jrel_integral = 0.05;
    double J = 0.0;
    const RyRRates r = ryrRatesForDomain(c.S, 1, 0, d.Ca_srs, d.Ca_sr, d.Jrel_integral, J);
    double x[8];
    x[0] = 1.0;
    x[1] = x[0] * r.a / r.b;
    x[2] = x[1] * r.e / r.f;
    x[3] = x[2] * r.d / r.c2;
    for (int k = 0; k < 4; ++k) x[k + 4] = x[k] * r.kon / r.koff;
    const double total = sum8(x);
    for (int k = 0; k < 8; ++k) d.RyR_State[k] = x[k] / total;
    double before[8];
    std::copy(d.RyR_State, d.RyR_State + 8, before);

    c.v.Ca_CICR(1, 0, 0.1, 0.0);
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(d.RyR_State[k], before[k], 1e-15) << "state " << k;
    EXPECT_EQ(d.J_leak, 0.0);
    EXPECT_EQ(d.J_SERCA, sercaFlux(c.C, c.S, d.Ca_i, d.Ca_sr));
}

// A step far too long for the rates drives fractions negative; the repairs
// keep states 0, 1, 5 and 7 non-negative and the sum at 1 (tolerance 2e-15
// times the sum of magnitudes: rounding of the eight-term sum).
TEST(CaCICR, RepairsKeepFractionsValidForLongSteps)
{
    const struct {
        double x[8];
        double Ca_srs, dt, Flec;
        const char* why;
    } rows[] = {
        {{0, 0, 0, 1, 0, 0, 0, 0}, 1e-2, 20.0, 0.0, "initial state, strong trigger"},
        {{0.6, 0.3, 0.05, 0.05, 0, 0, 0, 0}, 5e-3, 15.0, 50.0, "open channels, drug binding"},
        {{0.01, 0.6, 0.1, 0.1, 0.01, 0.15, 0.02, 0.01}, 1e-4, 10.0, 200.0, "closing while bound"},
        {{1e-9, 1e-9, 0.5, 0.5 - 4e-9, 1e-9, 1e-9, 0, 0}, 2e-3, 60.0, 100.0, "near-empty states"},
    };
    for (const auto& r : rows) {
        Cell c;
        c.S.Flec = r.Flec;
        CaDomainRef d = c.dom(0, 1);
        std::copy(r.x, r.x + 8, d.RyR_State);
        d.Ca_srs = r.Ca_srs;
        c.v.Ca_CICR(0, 1, r.dt, 0.0);
        const CaDomain after = d;
        const double* x = after.RyR_State;
        double magnitude = 0.0;
        for (int k = 0; k < 8; ++k) magnitude += std::fabs(x[k]);
        EXPECT_NEAR(sum8(x), 1.0, 2e-15 * magnitude) << r.why;
        for (int k : {0, 1, 5, 7}) {
            EXPECT_GE(x[k], 0.0) << r.why << " state " << k;
        }
        EXPECT_GT(magnitude, 1.0 + 1e-6) << r.why; // the step left [0, 1]: repairs had work to do
    }
}

// RyR_inact relaxes with 60 ms towards 1 (low release-site Ca) or 0 (above
// 1.8 uM); Jrel_integral decays at 0.1/ms without release and integrates a
// large flux without decay.  1e-15: one explicit step.
TEST(CaCICR, SlowReleaseVariablesFollowTheirRateLaws)
{
    const struct {
        double Ca_srs, x1, inactTarget;
        bool decays;
        const char* why;
    } rows[] = {
        {1e-4, 0.0, 1.0, true, "low Ca, no release"},
        {0.01, 0.5, 0.0, false, "high Ca, strong release"},
    };
    for (const auto& r : rows) {
        Cell c;
        CaDomainRef d = c.dom(1, 1);
        d.Ca_srs = r.Ca_srs;
        d.Ca_sr = 0.5;
        d.RyR_State[3] = 1.0 - r.x1;
        d.RyR_State[1] = r.x1;
        d.RyR_inact = 0.5;
        d.Jrel_integral = 0.2;
        c.v.Ca_CICR(1, 1, 0.1, 0.0);
        EXPECT_NEAR(d.RyR_inact, 0.5 + 0.1 * (r.inactTarget - 0.5) / 60.0, 1e-15) << r.why;
        const double expected = r.decays ? 0.2 - 0.1 * 0.1 * 0.2 : 0.2 + 0.1 * d.J_rel;
        EXPECT_NEAR(d.Jrel_integral, expected, 1e-9) << r.why; // exp(-15) of the decay switch
    }
}

// Channel counts in a run of fractions are reported (then the step goes on).
TEST(CaCICR, ChannelCountsInFractionRunAreReported)
{
    Cell c;
    CaDomainRef d = c.dom(1, 2);
    d.RyR_State[3] = 0.0;
    d.RyR_State[0] = 220.0;
    testing::internal::CaptureStdout();
    c.v.Ca_CICR(1, 2, 0.01, 12.5);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "Stochastic RyR state being used in deterministic simulations!! - t = 12.5, dt = 0.01, seg_i = 1, "
              "cadom_i = 2\n");
    EXPECT_NE(d.RyR_State[0], 220.0); // the step was carried out
}

// The release block factor b scales the flux by (1 - b); 1e-15 relative:
// one rounding per factor.
TEST(CaCICR, ReleaseBlockFactorScalesTheFlux)
{
    const struct {
        double IrelB, factor;
        const char* why;
    } rows[] = {
        {0.0, 1.0, "no block"},
        {0.5, 0.5, "half block"},
        {1.0, 0.0, "full block"},
        {-1.0, 2.0, "negative factor enlarges"},
    };
    for (const auto& r : rows) {
        Cell c;
        c.S.IrelB = r.IrelB;
        CaDomainRef d = c.dom(2, 1);
        d.RyR_State[3] = 0.6;
        d.RyR_State[1] = 0.4;
        c.v.Ca_CICR(2, 1, 0.01, 0.0);
        const double open = (d.Ca_sr - d.Ca_srs) * 0.007 * 4 * 0.4;
        EXPECT_NEAR(d.J_rel, r.factor * open, 1e-15 * open) << r.why;
    }
}
