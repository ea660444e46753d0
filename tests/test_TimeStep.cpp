// The cell time step: beat start, clamps, stimulus, voltage clamp, coupling,
// whole-cell means and beat measures.

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "Virelo/Constants.h"
#include "Virelo/Virelo.h"
#include "settings/Settings.h"

#include "small_cell.h"

namespace {

struct Cell : testsupport::SmallCell {
    explicit Cell(int nSeg = 2, int nDom = 3) : SmallCell(nSeg, nDom) {}
};

} // namespace

TEST(TimeStep, BeatMeasuresResetOnlyAtTheFirstStepOfABeat)
{
    const struct {
        double t;
        bool resets;
        const char* why;
    } rows[] = {
        {0.0, true, "beat start"},
        {0.0025, true, "t <= dt"},
        {0.005, true, "t == dt"},
        {0.01, false, "second step"},
    };
    for (const auto& r : rows) {
        Cell c;
        c.v.update(0.0, 0.005);
        c.v.APD = 123.0;
        c.v.dVdt_max = 1e6; // no step can exceed it
        c.v.t_dVdt_max = -100.0;
        c.v.Vm_max = 50.0;
        c.v.Vm_rest = -10.0;
        const double V0 = c.v.Vm;
        c.v.update(r.t, 0.005);
        if (r.resets) {
            EXPECT_EQ(c.v.Vm_rest, V0) << r.why;
            EXPECT_LT(c.v.dVdt_max, 1e6) << r.why;
            EXPECT_LT(c.v.Vm_max, 0.0) << r.why;
        } else {
            EXPECT_EQ(c.v.Vm_rest, -10.0) << r.why;
            EXPECT_EQ(c.v.dVdt_max, 1e6) << r.why;
            EXPECT_EQ(c.v.APD, 123.0) << r.why;
        }
    }
}

// Every block's gate rates count towards the step's largest derivative: a
// sodium activation gate far from its steady state in any one block gives
// the same largest derivative as in block (0, 0) (the blocks share Vm, so
// its rate is the same), and more than the step without it.
TEST(TimeStep, EveryMembraneBlockReportsItsGateRates)
{
    const int nSeg = 3;
    Cell plain(nSeg, 3);
    plain.v.update(0.01, 0.005);
    double reference = -1.0;
    for (int s = 0; s < nSeg; ++s)
        for (int m = 0; m < 2; ++m) {
            Cell c(nSeg, 3);
            c.v.segments[s].mem[m].INa_m = 1.0;
            c.v.update(0.01, 0.005);
            if (reference < 0) {
                reference = c.v.maxStateDerivative;
                EXPECT_GT(reference, 2.0 * plain.v.maxStateDerivative);
            } else {
                EXPECT_EQ(c.v.maxStateDerivative, reference) << "gate out of steady state in block (" << s << ", " << m << ")";
            }
        }
}

// Clamps act before the start-of-step copies: with sodium clamped everywhere
// the segment sodium has no gradient left and stays exactly at the clamp,
// however uneven it was before.
TEST(TimeStep, ClampsApplyBeforeTheNeighbourCopies)
{
    Cell c(3, 2);
    c.S.Clamp_Na_i = 10.0;
    c.S.Clamp_K_i = 130.0;
    c.S.Clamp_Ca_i = 0.0003;
    for (int s = 0; s < 3; ++s) {
        Segment& sg = c.v.segments[s];
        sg.Na_i = 8.0 + s;
        sg.K_i = 110.0 + 5 * s;
        for (MembraneBlock& mb : sg.mem) mb.Na_sl = mb.Na_j = 12.0 - s, mb.Ca_sl = 0.001;
        for (CaDomainRef d : c.v.domainsOf(sg)) d.Ca_i = d.Ca_srs = 0.002;
    }
    const double dt = 0.005;
    c.v.update(0.1, dt);
    const double bound = dt * c.v.maxStateDerivative; // no state moves further in one step
    for (const Segment& sg : c.v.segments) {
        EXPECT_EQ(sg.Na_i, 10.0);
        EXPECT_NEAR(sg.K_i, 130.0, bound);
        for (const MembraneBlock& mb : sg.mem) {
            EXPECT_NEAR(mb.Na_sl, 10.0, bound);
            EXPECT_NEAR(mb.Na_j, 10.0, bound);
        }
        for (const CaDomain d : c.v.domainsOf(sg)) EXPECT_NEAR(d.Ca_i, 0.0003, bound);
    }
}

TEST(TimeStep, StimulusFlowsInItsWindowForPacedCellsOnly)
{
    const struct {
        double t;
        int cellIndex;
        double expected;
        const char* why;
    } rows[] = {
        {0.0, 0, 0.0, "not at t = 0"},
        {0.0025, 0, -12.5, "first instant of the window"},
        {5.0, 0, -12.5, "up to and including stimdur"},
        {5.005, 0, 0.0, "after the window"},
        {2.0, 1, 0.0, "cell without pacing flag"},
        {2.0, 2, -12.5, "flagged cell"},
        {2.0, 7, 0.0, "cell beyond the pacing list"},
    };
    for (const auto& r : rows) {
        Cell c(1, 1);
        c.S.pacingLocation = {true, false, true};
        c.v.update(r.cellIndex, r.t, 0.005, c.v.Vm, c.v.Vm);
        EXPECT_EQ(c.v.Istim, r.expected) << r.why;
    }
}

// The clamp current moves Vm a quarter of the way to the clamp potential per
// step; passing a clamp time advances VC_Index and reports the derivative 100.
TEST(TimeStep, VoltageClampFollowsItsProtocol)
{
    Cell c(1, 2);
    c.S.applyVoltageClamp = true;
    c.S.VC_Times = {0.0, 100.0};
    c.S.VC_Values = {-80.0, 0.0};
    const double dt = 0.01;
    const double V0 = c.v.Vm;
    c.v.update(0.0, dt);
    EXPECT_EQ(c.S.VC_Index, 1);
    EXPECT_DOUBLE_EQ(c.v.Istim, (0.005 / dt) * (-50.0) * (-80.0 - V0));
    int k = 1;
    for (; k * dt < 99.995; ++k) c.v.update(k * dt, dt);
    EXPECT_EQ(c.S.VC_Index, 1);
    EXPECT_NEAR(c.v.Vm, -80.0, 1.0); // ionic currents offset the clamp by ~0.02 * I mV
    for (; k * dt < 200.0; ++k) c.v.update(k * dt, dt);
    EXPECT_EQ(c.S.VC_Index, 2); // stays at the number of entries
    EXPECT_NEAR(c.v.Vm, 0.0, 1.0);
}

TEST(TimeStep, PassingAClampTimeForcesTheSmallestStep)
{
    Cell c(1, 2);
    c.S.applyVoltageClamp = true;
    c.S.VC_Times = {0.0, 20.0};
    c.S.VC_Values = {-75.0, -75.0};
    const double dt = 0.01;
    int k = 0;
    for (; k * dt < 19.995; ++k) c.v.update(k * dt, dt);
    EXPECT_LT(c.v.maxStateDerivative, 100.0); // clamped at rest: everything slow
    c.v.update(k * dt, dt);
    EXPECT_EQ(c.S.VC_Index, 2);
    EXPECT_EQ(c.v.maxStateDerivative, 100.0);
    c.v.update((k + 1) * dt, dt);
    EXPECT_LT(c.v.maxStateDerivative, 100.0);
}

TEST(TimeStep, OrdinaryStimulusAppliesBeforeTheFirstClampTime)
{
    Cell c(1, 1);
    c.S.applyVoltageClamp = true;
    c.S.VC_Times = {50.0};
    c.S.VC_Values = {-80.0};
    c.v.update(2.0, 0.005);
    EXPECT_EQ(c.S.VC_Index, 0);
    EXPECT_EQ(c.v.Istim, -12.5);
}

// The coupling terms add 1000 (Ix + Iy) dt to Vm; inside the low-conduction
// zone the gap-junction resistance is multiplied by LowConductionFactor.
// Tolerance 1e-12 mV: the membrane part of both steps is identical.
TEST(TimeStep, CouplingCurrentsScaleWithNeighbourGradientsAndZone)
{
    const double dt = 0.005;
    auto stepped = [&](int cellIndex, double dl, double dr, double du, double dd) {
        Cell c(1, 1);
        const double V = c.v.Vm;
        c.v.update(cellIndex, 1.0, dt, V + dl, V + dr, V + du, V + dd);
        return c.v.Vm;
    };
    const double L = 0.01, r = 10.25e-4, R = 150.0, g = 2.6; // cm, cm, Ohm cm, gap junction
    const double base = stepped(0, 0, 0, 0, 0);
    {
        Cell c(1, 1);
        c.v.update(1.0, dt); // the two-argument form has no coupling
        EXPECT_EQ(c.v.Vm, base);
    }
    const double Ix = 20.0 * r / (4.0 * L * L * (R + g / L));
    EXPECT_NEAR(stepped(0, 10, 10, 0, 0) - base, 1000.0 * Ix * dt, 1e-12);
    EXPECT_NEAR(stepped(0, 30, -10, 0, 0) - base, 1000.0 * Ix * dt, 1e-12); // only the sum matters
    const double IxLow = 20.0 * r / (4.0 * L * L * (R + 5.0 * g / L));
    EXPECT_NEAR(stepped(100, 10, 10, 0, 0) - stepped(100, 0, 0, 0, 0), 1000.0 * IxLow * dt, 1e-12);
    const double Iy = 20.0 / (8.0 * 1.77245 * r * (R + g * 5.0 / (2.0 * r)));
    EXPECT_NEAR(stepped(0, 0, 0, 10, 10) - base, 1000.0 * Iy * dt, 1e-12);
}

// The background chloride current of every block, with its block factor.
TEST(TimeStep, BackgroundChlorideCurrentFollowsItsBlockFactor)
{
    for (double B : {0.0, 0.25, 1.0, -1.0}) {
        Cell c(2, 1);
        c.S.IClbB = B;
        const double V0 = c.v.Vm;
        c.v.update(1.0, 0.005);
        const double expected = (1.0 - B) * 0.009 * (V0 - c.v.ECl);
        for (const Segment& sg : c.v.segments)
            for (const MembraneBlock& mb : sg.mem) {
                EXPECT_DOUBLE_EQ(mb.IClb, expected) << B;
            }
        EXPECT_DOUBLE_EQ(c.v.IClb, expected) << B;
    }
}

// Whole-cell fields are means over blocks and domains, and Vm moves by the
// total ionic current.
TEST(TimeStep, WholeCellMeansAndMembranePotential)
{
    Cell c(3, 2);
    for (int k = 0; k < 500; ++k) c.v.update(k * 0.005, 0.005); // into the upstroke: blocks differ
    const double V0 = c.v.Vm;
    c.v.update(2.5, 0.005);
    double IK1 = 0, ICaL = 0, Ca_sl = 0, Na_i = 0, Ca_i = 0, J_SERCA = 0;
    for (const Segment& sg : c.v.segments) {
        for (const MembraneBlock& mb : sg.mem) IK1 += mb.IK1, ICaL += mb.ICaL_junc, Ca_sl += mb.Ca_sl;
        for (const CaDomain d : c.v.domainsOf(sg)) Ca_i += d.Ca_i, J_SERCA += d.J_SERCA;
        Na_i += sg.Na_i;
    }
    // Relative 1e-14: the same sums, possibly in a different grouping.
    EXPECT_NEAR(c.v.IK1, IK1 / 6, 1e-14 * std::fabs(IK1));
    EXPECT_NEAR(c.v.ICaL_junc, ICaL / 6, 1e-14 * std::fabs(ICaL));
    EXPECT_NEAR(c.v.Ca_sl, Ca_sl / 6, 1e-14 * Ca_sl);
    EXPECT_NEAR(c.v.Na_i, Na_i / 3, 1e-14 * Na_i);
    EXPECT_NEAR(c.v.Ca_i, Ca_i / 6, 1e-14 * Ca_i);
    EXPECT_NEAR(c.v.J_SERCA, J_SERCA / 6, 1e-14 * std::fabs(J_SERCA));
    const double Iion = c.v.caiont + c.v.kiont + c.v.naiont + c.v.clont;
    EXPECT_NEAR((c.v.Vm - V0) / 0.005, -Iion, 1e-9 * std::fabs(Iion));
    EXPECT_GE(c.v.maxStateDerivative, std::fabs(Iion));
}

// Beat measures on a voltage-clamp waveform: an upstroke at 10 ms, a further
// rise to +40 mV within 4 ms of it and one to +60 mV after the window (which
// must not count as the peak), and repolarisation at 50 ms.
TEST(TimeStep, BeatMeasuresTakePeakWithinFourMillisecondsAndAPDAtThreshold)
{
    const struct {
        double APD_Fraction;
        std::vector<double> values;
        bool hasAPD;
        const char* why;
    } rows[] = {
        {0.9, {-80, 20, 40, 60, -80}, true, "APD90"},
        {0.5, {-80, 20, 40, 60, -80}, true, "APD50"},
        {0.9, {-80, -60, -55, -52, -80}, false, "peak below -50 mV: no APD"},
    };
    for (const auto& r : rows) {
        Cell c(1, 2);
        c.S.APD_Fraction = r.APD_Fraction;
        c.S.applyVoltageClamp = true;
        c.S.VC_Times = {0.0, 10.0, 12.0, 20.0, 50.0};
        c.S.VC_Values = r.values;
        const double dt = 0.01;
        std::vector<double> t, Vbefore, V, dV;
        for (int k = 0; k * dt < 100.0; ++k) {
            Vbefore.push_back(c.v.Vm);
            c.v.update(k * dt, dt);
            t.push_back(k * dt);
            V.push_back(c.v.Vm);
            dV.push_back((c.v.Vm - Vbefore.back()) / dt);
        }
        // The rules, applied to the recorded trajectory; every step with
        // t <= dt (here the first two) starts the beat anew.
        double Vrest = 0, dVmax = 0, tUp = 0, Vmax = 0, apd = 0;
        for (std::size_t k = 0; k < t.size(); ++k) {
            if (t[k] <= dt) Vrest = Vmax = Vbefore[k], dVmax = tUp = apd = 0;
            if (dV[k] > dVmax) dVmax = dV[k], tUp = t[k];
            else if (t[k] < tUp + 4 && V[k] > Vmax) Vmax = V[k];
            if (apd == 0 && Vmax > -50 && t[k] > tUp + 4 && V[k] < Vrest + (1 - r.APD_Fraction) * (Vmax - Vrest))
                apd = t[k] - tUp;
        }
        EXPECT_EQ(c.v.Vm_rest, Vrest) << r.why;
        EXPECT_NEAR(c.v.t_dVdt_max, tUp, 1e-12) << r.why;
        EXPECT_NEAR(c.v.dVdt_max, dVmax, 1e-9 * dVmax) << r.why;
        EXPECT_EQ(c.v.Vm_max, Vmax) << r.why;
        EXPECT_NEAR(c.v.APD, apd, 1e-12) << r.why;
        if (r.hasAPD) {
            EXPECT_NEAR(tUp, 10.0, 0.05) << r.why;
            EXPECT_GT(c.v.Vm_max, 35.0) << r.why;
            EXPECT_LT(c.v.Vm_max, 45.0) << r.why; // +60 came after the window
            EXPECT_GT(c.v.APD, 40.0) << r.why;    // repolarised after 50 ms
            EXPECT_LT(c.v.APD, 40.5) << r.why;
        } else {
            EXPECT_EQ(c.v.APD, 0.0) << r.why;
        }
    }
}

// The integrator is explicit Euler, first order in the step: with a fixed
// step below the 0.075 ms domain sub-step, the RMS error of Vm against a
// 0.0025 ms run halves when the step halves.  A 2 x 3 cell, stimulated from
// rest, Vm sampled every 0.04 ms over the upstroke and the early plateau.
// The reference has a first-order error of its own, so the measured error of
// step h is proportional to h - 0.0025, and successive errors have the ratio
// (2h - 0.0025) / (h - 0.0025) (2.14 and 2.33 here) instead of 2; with that
// known factor taken out the ratios must lie in 2 +- 0.3 (seen: 2.01 and
// 1.99, raw 2.16 and 2.33; a second-order error would give about 4, an error
// that does not shrink about 1).  About 0.1 s.
TEST(TimeStep, VmErrorHalvesWhenTheFixedStepHalves)
{
    constexpr double kSpan = 20.0;        // ms
    constexpr double kSampleEvery = 0.04; // ms, a multiple of every step
    constexpr double kReferenceStep = 0.0025;
    auto run = [&](double dt) {
        testsupport::SmallCell c(2, 3, testsupport::SmallCell::Init::Later);
        c.S.pacingLocation.assign(1, true);
        c.S.DT_MIN = c.S.DT_MAX = dt;
        c.v.init(&c.C, &c.S);
        const long steps = std::lround(kSpan / dt), every = std::lround(kSampleEvery / dt);
        std::vector<double> Vm;
        for (long k = 0; k < steps; ++k) {
            c.v.update(k * dt, dt);
            if ((k + 1) % every == 0) Vm.push_back(c.v.Vm);
        }
        return Vm;
    };
    const std::vector<double> reference = run(kReferenceStep);
    const double steps[3] = {0.04, 0.02, 0.01};
    double error[3];
    for (int r = 0; r < 3; ++r) {
        const std::vector<double> v = run(steps[r]);
        ASSERT_EQ(v.size(), reference.size());
        double sum = 0.0;
        for (std::size_t i = 0; i < v.size(); ++i) sum += (v[i] - reference[i]) * (v[i] - reference[i]);
        error[r] = std::sqrt(sum / v.size());
    }
    EXPECT_GT(*std::max_element(reference.begin(), reference.end()), 0.0) << "the cell fires";
    for (int r = 0; r < 2; ++r) {
        const double referenceFactor = (steps[r] - kReferenceStep) / (steps[r + 1] - kReferenceStep) / 2.0;
        EXPECT_NEAR(error[r] / error[r + 1] / referenceFactor, 2.0, 0.3)
            << "steps " << steps[r] << " and " << steps[r + 1] << ": errors " << error[r] << ", " << error[r + 1];
    }
}
