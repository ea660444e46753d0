// L-type calcium channel: GHK currents of the open states and the explicit
// Euler step of the eight-state Markov model, checked against the model
// formulas written out independently below.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "Profiler/Profiler.h"
#include "membrane_test_cell.h"

using membranetest::closeRel;
using membranetest::TestCell;

namespace {

struct Rates { double alpha, beta, x, y, xs, ys, delta, theta, delta_I, theta_I; };

Rates refRates(const std::vector<double>& P, double V, double CaJf)
{
    Rates r;
    const double tau_d = P[0] + P[1] * std::exp(P[2] * (V + P[3])) / (1 + std::exp(P[4] * (V + P[3])));
    const double d_inf = 1 / ((1 + std::exp(-(V - P[5]) / P[6])) * (1 + std::exp(-(V + 25) / 5)));
    r.alpha = d_inf / tau_d;
    r.beta = (1 - d_inf) / tau_d;
    const double E5 = 1 + std::exp(-(V + P[11]) / P[12]);
    const double E7 = 1 + std::exp((V + P[8]) / P[9]);
    const double b = 1 / (1 + std::exp((V + P[13]) / P[14]));
    const double s_inf = (P[15] + b) / (P[15] + 1);
    const double tau_s = std::max(0.1, 1 / (1 / (P[10] * E5) + 1 / (P[7] * E7)));
    const double c = 1 / (1 + std::pow(P[22] / CaJf, 2));
    const double s_inf_Ca = (P[18] + b) / (P[18] + 1);
    const double tau_s_Ca = std::max(0.1, 1 / (1 / ((P[16] - P[17] * c) * E5) + 1 / (P[7] * E7)));
    r.x = s_inf / tau_s;
    r.y = (1 - s_inf) / tau_s;
    r.xs = s_inf_Ca / tau_s_Ca;
    r.ys = (1 - s_inf_Ca) / tau_s_Ca;
    r.theta = P[23];
    r.delta = P[19] * c * r.theta;
    r.theta_I = P[20];
    r.delta_I = std::fabs(r.y) > 1e-20 ? r.theta_I * (r.x * r.ys * r.delta) / (r.theta * r.y * r.xs) : P[20];
    return r;
}

// One Euler step of the cube of states; returns the largest |ds_k|, k < 7.
double refStep(const Rates& r, const double* s, double dt, double* out)
{
    const double ds[7] = {
        r.theta * s[2] + r.beta * s[1] + r.x * s[4] - (r.alpha + r.delta + r.y) * s[0],
        r.theta * s[3] + r.alpha * s[0] + r.x * s[5] - (r.beta + r.delta + r.y) * s[1],
        r.xs * s[6] + r.beta * s[3] + r.delta * s[0] - (r.alpha + r.theta + r.ys) * s[2],
        r.xs * s[7] + r.alpha * s[2] + r.delta * s[1] - (r.beta + r.theta + r.ys) * s[3],
        r.theta_I * s[6] + r.beta * s[5] + r.y * s[0] - (r.x + r.alpha + r.delta_I) * s[4],
        r.theta_I * s[7] + r.alpha * s[4] + r.y * s[1] - (r.x + r.beta + r.delta_I) * s[5],
        r.beta * s[7] + r.delta_I * s[4] + r.ys * s[2] - (r.xs + r.theta_I + r.alpha) * s[6],
    };
    double maxd = 0, sum = 0;
    for (int k = 0; k < 7; ++k) {
        out[k] = s[k] + dt * ds[k];
        sum += out[k];
        maxd = std::max(maxd, std::fabs(ds[k]));
    }
    out[7] = 1 - sum;
    return maxd;
}

// GHK factor V F Frdy / (exp(z V F) - 1) through expm1, accurate also next to
// V = 0; at V = 0 its limit Frdy / z.
double ghk(double Frdy, double F, double V, double z)
{
    if (V == 0) return Frdy / z;
    return Frdy * V * F / std::expm1(z * V * F);
}

struct Currents { double ICa, INa, IK; };

Currents refCurrents(const Constants& C, const Settings& S, double V, double CaJf, double Na_j, double Ki, double Po)
{
    if (S.Ca_o <= 0) return {0, 0, 0};
    const double F = C.FoRT, f = (1 - S.ICaLB) * Po;
    const double e1 = std::exp(V * F), e2 = std::exp(2 * V * F);
    return {4 * S.Params_ICaL[21] * ghk(C.Frdy, F, V, 2) * 0.341 * (CaJf * e2 - S.Ca_o) * f,
            C.pNa * ghk(C.Frdy, F, V, 1) * 0.75 * (Na_j * e1 - S.Na_o) * f,
            C.pK * ghk(C.Frdy, F, V, 1) * 0.75 * (Ki * e1 - S.K_o) * f};
}

} // namespace

TEST(LTypeChannel, CurrentsAndMarkovStepMatchModelFormulasOverVoltageTable)
{
    struct Row { double V; double tol; const char* why; double CaJf = -1; };
    // Tolerances: 1e-12 where both sides evaluate the same closed forms.  At
    // |V| = 1e-3 mV the cell evaluates the quotient as written and e2 - 1 is
    // ~7e-5, so ~12 digits survive (1e-9).  Below 1e-6 mV it uses the V = 0
    // limit, which differs from the true value by ~V F ~ 2e-8 (1e-7).
    const Row rows[] = {
        {-300.0, 1e-12, "VDI steady state rounds to exactly 1: y = 0 and delta_I falls back to theta_I"},
        {-80.0, 1e-12, "rest"},
        {-30.0, 1e-12, "activation threshold"},
        {-1e-3, 1e-9, "as written, next to the 0/0 point"},
        {-5e-7, 1e-7, "inside |V| < 1e-6: finite limit"},
        {0.0, 1e-12, "V = 0 exactly: finite limit instead of 0/0"},
        {5e-7, 1e-7, "inside |V| < 1e-6: finite limit"},
        {1e-3, 1e-9, "as written, next to the 0/0 point"},
        {10.0, 1e-12, "peak of the current"},
        {45.0, 1e-12, "close to the Ca reversal range"},
        {10.0, 1e-12, "high junctional Ca: P[16] - P[17] c < 0, tau of the Ca-bound VDI raised to 0.1", 0.05},
    };
    for (const Row& r : rows) {
        TestCell cell(false, 2, 3, r.V);
        if (r.CaJf > 0)
            for (int s = 0; s < 2; ++s)
                for (CaDomainRef d : cell.v.domainsOf(s)) d.Ca_srs = r.CaJf;
        const double dt = 0.02;
        for (int s = 0, m = 0; s < 2; ++s, ++m) {  // blocks (0,0) and (1,1)
            MembraneBlock& mb = cell.mb(s, m);
            const double CaJf = cell.facing(s, m).Ca_srs;
            const double Po = mb.ICaLState[1] + mb.ICaLState[3];
            const Currents want = refCurrents(cell.C, cell.S, r.V, CaJf, mb.Na_j, cell.v.segments[s].K_i, Po);
            double st[8];
            const double wantMax = refStep(refRates(cell.S.Params_ICaL, r.V, CaJf), mb.ICaLState, dt, st);

            cell.v.maxStateDerivative = 0.0;
            cell.v.Ion_Markov_CaL(s, m, dt);
            SCOPED_TRACE(std::string(r.why) + ", V = " + std::to_string(r.V) + ", block " + std::to_string(m));
            EXPECT_TRUE(closeRel(mb.ICaL_junc, want.ICa, r.tol));
            EXPECT_TRUE(closeRel(mb.ICaL_Na_junc, want.INa, r.tol));
            EXPECT_TRUE(closeRel(mb.ICaL_K, want.IK, r.tol));
            EXPECT_EQ(mb.ICaL_sl, 0.0);
            EXPECT_EQ(mb.ICaL_Na_sl, 0.0);
            // States: same arithmetic up to grouping; 1e-13 absolute on
            // occupancies of order 1.
            for (int k = 0; k < 8; ++k) EXPECT_NEAR(mb.ICaLState[k], st[k], 1e-13) << "state " << k;
            EXPECT_TRUE(closeRel(cell.v.maxStateDerivative, wantMax, 1e-12));
        }
    }
}

TEST(LTypeChannel, CurrentIsContinuousAcrossZeroPotential)
{
    // The limit used for |V| < 1e-6 must join the formula used outside: the
    // current changes by ~4 % per mV here, so 1.1e-6 mV apart the values agree
    // to ~1e-7 relative.
    auto currentAt = [](double V) {
        TestCell cell(false, 1, 1, V);
        cell.v.Ion_Markov_CaL(0, 0, 0.01);
        return cell.mb(0, 0);
    };
    const MembraneBlock at0 = currentAt(0.0);
    for (double side : {-1.0, 1.0}) {
        const MembraneBlock in = currentAt(side * 0.5e-6), out = currentAt(side * 1.6e-6);
        // Inside the window the current is the V = 0 limit itself.
        EXPECT_EQ(in.ICaL_junc, at0.ICaL_junc);
        EXPECT_EQ(in.ICaL_Na_junc, at0.ICaL_Na_junc);
        EXPECT_EQ(in.ICaL_K, at0.ICaL_K);
        EXPECT_TRUE(closeRel(in.ICaL_junc, out.ICaL_junc, 2e-7));
        EXPECT_TRUE(closeRel(in.ICaL_Na_junc, out.ICaL_Na_junc, 2e-7));
        EXPECT_TRUE(closeRel(in.ICaL_K, out.ICaL_K, 2e-7));
    }
}

TEST(LTypeChannel, EveryStateRateIsOfferedToTheStepSizeControl)
{
    // With all channels in one state k, that state's derivative is minus its
    // total exit rate, larger in size than each single inflow elsewhere; so
    // the largest rate seen must be exactly |ds_k|.  State 7 follows from
    // conservation and offers nothing: its inflows remain.
    const double V = 0.3;  // mid activation: alpha, beta, x, y all sizeable
    for (int k = 0; k < 8; ++k) {
        TestCell cell(false, 1, 1, V);
        double* st = cell.mb(0, 0).ICaLState;
        std::fill(st, st + 8, 0.0);
        st[k] = 1.0;
        double out[8];
        const double want = refStep(refRates(cell.S.Params_ICaL, V, cell.facing(0, 0).Ca_srs), st, 0.01, out);
        cell.v.maxStateDerivative = 0.0;
        cell.v.Ion_Markov_CaL(0, 0, 0.01);
        EXPECT_TRUE(closeRel(cell.v.maxStateDerivative, want, 1e-13)) << "all channels in state " << k;
        if (k < 7) {
            EXPECT_TRUE(closeRel(want, std::fabs((out[k] - 1.0) / 0.01), 1e-9)) << "premise: state " << k;
        }
    }
}

TEST(LTypeChannel, NoExternalCalciumOrFullBlockZeroesCurrentsWhileStatesAdvance)
{
    struct Row { double Ca_o, ICaLB, scale; const char* why; };
    const Row rows[] = {
        {0.0, 0.0, 0.0, "no external Ca: no current of any ion"},
        {-0.1, 0.0, 0.0, "negative external Ca treated like none"},
        {1.8, 1.0, 0.0, "full block: no shortcut, currents 0"},
        {1.8, -0.5, 1.5, "negative block factor enlarges the current"},
    };
    const double V = 5.0, dt = 0.05;
    TestCell ref(false, 1, 2, V);
    ref.v.Ion_Markov_CaL(0, 1, dt);
    for (const Row& r : rows) {
        TestCell cell(false, 1, 2, V);
        cell.S.Ca_o = r.Ca_o;
        cell.S.ICaLB = r.ICaLB;
        const auto calls = Profiler::numcalls[12];
        cell.v.Ion_Markov_CaL(0, 1, dt);
        const MembraneBlock& got = cell.mb(0, 1);
        const MembraneBlock& want = ref.mb(0, 1);
        EXPECT_TRUE(closeRel(got.ICaL_junc, r.scale * want.ICaL_junc, 1e-13)) << r.why;
        EXPECT_TRUE(closeRel(got.ICaL_Na_junc, r.scale * want.ICaL_Na_junc, 1e-13)) << r.why;
        EXPECT_TRUE(closeRel(got.ICaL_K, r.scale * want.ICaL_K, 1e-13)) << r.why;
        for (int k = 0; k < 8; ++k) EXPECT_EQ(got.ICaLState[k], want.ICaLState[k]) << r.why << ", state " << k;
        if (Profiler::enabled) {
            EXPECT_EQ(Profiler::numcalls[12], calls + 1) << "profiler slot 12";
        }
    }
}

TEST(LTypeChannel, OccupanciesStayNormalisedAndNonNegativeOverAPacedSequence)
{
    TestCell cell(false, 1, 2, -80.0);
    const double dt = 0.05;
    testing::internal::CaptureStdout();
    for (int n = 0; n < 4000; ++n) {
        const double t = n * dt;
        // Voltage step to +10 mV for 150 ms, then repolarisation; a Ca
        // transient in the facing domains drives the Ca-bound mode.
        cell.v.Vm = (t > 20 && t < 170) ? 10.0 : (t < 20 ? -80.0 : -40.0);
        const double ca = 2e-4 + 0.02 * std::exp(-std::fabs(t - 40) / 15);
        cell.facing(0, 0).Ca_srs = ca;
        cell.facing(0, 1).Ca_srs = 0.5 * ca;
        for (int m = 0; m < 2; ++m) {
            cell.v.Ion_Markov_CaL(0, m, dt);
            const double* s = cell.mb(0, m).ICaLState;
            double sum = 0;
            for (int k = 0; k < 8; ++k) {
                sum += s[k];
                ASSERT_GE(s[k], 0.0) << "state " << k << " at t = " << t;
            }
            // s7 closes the sum, so only the rounding of the sum remains.
            ASSERT_NEAR(sum, 1.0, 1e-12) << "t = " << t;
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no diagnostic in a sound run";
    // The sequence really drove the Ca-bound, inactivated states.
    EXPECT_GT(cell.mb(0, 0).ICaLState[6] + cell.mb(0, 0).ICaLState[7], 0.01);
}

TEST(LTypeChannel, NegativeInactivatedOccupancyIsReportedAndMovedToCaBoundPartner)
{
    const double V = -80.0, dt = 0.001;
    struct Row {
        double init[8];
        bool reported;
        const char* why;
    };
    const Row rows[] = {
        {{0.72, 0.052, 0.10, 0.02, -0.01, -0.002, 0.10, 0.02}, true,
         "s4 and s5 clearly negative: report, then s6 += s4, s7 += s5"},
        {{0.70, 0.05, 0.10, 0.02, -5e-7, 0.0, 0.10, 0.03 + 5e-7}, false,
         "s4 slightly negative (above -1e-6): repaired silently"},
        {{0.72, 0.05, -0.01, 0.02, 0.08, 0.01, 0.10, 0.03}, true,
         "another state negative: reported, but only s4 and s5 are repaired"},
    };
    for (const Row& r : rows) {
        TestCell cell(false, 1, 1, V);
        MembraneBlock& mb = cell.mb(0, 0);
        std::copy(r.init, r.init + 8, mb.ICaLState);
        const Rates rt = refRates(cell.S.Params_ICaL, V, cell.facing(0, 0).Ca_srs);
        double st[8];
        refStep(rt, r.init, dt, st);

        std::ostringstream want;
        if (r.reported) {
            want << " ICaLState= [";
            for (int k = 0; k < 8; ++k) want << (k ? "," : "") << st[k];
            want << "]\n alpha = " << rt.alpha << ", beta = " << rt.beta << ", x = " << rt.x << ", y = " << rt.y
                 << ", xs = " << rt.xs << ", ys = " << rt.ys << ", delta = " << rt.delta << ", theta = " << rt.theta
                 << ", delta_I = " << rt.delta_I << ", theta_I = " << rt.theta_I << "\n";
        }
        if (st[4] < 0) {
            st[6] += st[4];
            st[4] = 0;
        }
        if (st[5] < 0) {
            st[7] += st[5];
            st[5] = 0;
        }
        testing::internal::CaptureStdout();
        cell.v.Ion_Markov_CaL(0, 0, dt);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), want.str()) << r.why;
        // 1e-13: the printed reference and the cell differ only by grouping.
        for (int k = 0; k < 8; ++k) EXPECT_NEAR(mb.ICaLState[k], st[k], 1e-13) << r.why << ", state " << k;
        EXPECT_GE(mb.ICaLState[4], 0.0) << r.why;
        EXPECT_GE(mb.ICaLState[5], 0.0) << r.why;
        double sum = 0;
        for (double x : mb.ICaLState) sum += x;
        EXPECT_NEAR(sum, 1.0, 1e-12) << r.why << ": the repair keeps the total";
    }
}
