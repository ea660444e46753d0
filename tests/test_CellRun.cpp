// A small cell stepped through paced beats: invariants of every step and the
// shape of the action potential.

#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "Virelo/Constants.h"
#include "Virelo/Virelo.h"
#include "settings/Settings.h"

#include "small_cell.h"

namespace {

using Cell = testsupport::SmallCell;

} // namespace

// Over the first 500 steps of a beat (upstroke, release, drug binding):
// RyR and L-type occupancies sum to 1 (1e-13: rounding of the 8-term
// sums), RyR states 0, 1, 5, 7 stay non-negative, and the junctional
// calcium total of every block changes by at most a few ulp per step.
TEST(CellRun, StateInvariantsHoldEveryStep)
{
    Cell c(2, 3);
    c.S.Flec = 20.0;
    const double dt = 0.01;
    const double eps = std::numeric_limits<double>::epsilon();
    double Vpeak = -1e9;
    for (int k = 0; k < 500; ++k) {
        double Tj[2][2];
        for (int s = 0; s < 2; ++s)
            for (int m = 0; m < 2; ++m) {
                const MembraneBlock& mb = c.v.segments[s].mem[m];
                Tj[s][m] = mb.Ca_j + mb.SLLj + mb.SLHj;
            }
        c.v.update(k * dt, dt);
        Vpeak = std::max(Vpeak, c.v.Vm);
        for (int s = 0; s < 2; ++s) {
            const Segment& sg = c.v.segments[s];
            for (int m = 0; m < 2; ++m) {
                const MembraneBlock& mb = sg.mem[m];
                double sumL = 0.0;
                for (double x : mb.ICaLState) sumL += x;
                ASSERT_NEAR(sumL, 1.0, 1e-13) << "step " << k;
                ASSERT_NEAR(mb.Ca_j + mb.SLLj + mb.SLHj, Tj[s][m], 4 * eps * Tj[s][m]) << "step " << k;
            }
            for (const CaDomain d : c.v.domainsOf(sg)) {
                double sumR = 0.0;
                for (double x : d.RyR_State) sumR += x;
                ASSERT_NEAR(sumR, 1.0, 1e-13) << "step " << k;
                for (int i : {0, 1, 5, 7}) {
                    ASSERT_GE(d.RyR_State[i], 0.0) << "step " << k << " state " << i;
                }
            }
        }
    }
    EXPECT_GT(Vpeak, -20.0);                                 // through the upstroke
    EXPECT_GT(c.v.domain(0, 0).RyR_State[5], 0.0); // drug-bound open state reached
}

// Three beats at 1000 ms of a 2 x 3 cell with a fixed step: a complete action
// potential every beat.  Sanity bounds only, not fitted values.
TEST(CellRun, PacedSmallCellShowsCompleteActionPotentials)
{
    Cell c(2, 3);
    const double dt = 0.01, bcl = 1000.0;
    const int stepsPerBeat = static_cast<int>(bcl / dt + 0.5);
    for (int beat = 0; beat < 3; ++beat) {
        const double Vrest = c.v.Vm;
        double Vpeak = -1e9, CaMin = 1e9, CaMax = -1e9;
        for (int k = 0; k < stepsPerBeat; ++k) {
            c.v.update(k * dt, dt);
            ASSERT_TRUE(std::isfinite(c.v.Vm)) << "beat " << beat << " step " << k;
            Vpeak = std::max(Vpeak, c.v.Vm);
            if (k * dt <= dt) {
                // t <= dt: the cell (re)starts its beat measures at this step
                CaMin = CaMax = c.v.Ca_i;
                continue;
            }
            CaMin = std::min(CaMin, c.v.Ca_i);
            CaMax = std::max(CaMax, c.v.Ca_i);
        }
        EXPECT_LT(Vrest, -60.0) << "beat " << beat;
        EXPECT_GT(Vpeak, 0.0) << "beat " << beat;
        EXPECT_NEAR(c.v.Vm, Vrest, 5.0) << "beat " << beat; // back to rest before the next stimulus
        EXPECT_GT(c.v.APD, 20.0) << "beat " << beat;
        EXPECT_LT(c.v.APD, 500.0) << "beat " << beat;
        EXPECT_GT(c.v.dVdt_max, 10.0) << "beat " << beat;
        EXPECT_GT(CaMax - CaMin, 1e-6) << "beat " << beat; // a calcium transient
        EXPECT_EQ(c.v.Ca_i_max, CaMax) << "beat " << beat;
        EXPECT_EQ(c.v.Ca_i_min, CaMin) << "beat " << beat;
    }
}
