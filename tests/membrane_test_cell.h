#pragma once

// A small hand-filled cell for the membrane-current, L-type channel and
// calcium transport tests: 2 segments x 3 domains by default, every block,
// segment and domain with its own concentrations and gates, so that a
// function reading the wrong block, segment or domain gives a different
// number.  The cell's K_i differs from the segments' K_i on purpose.

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "Virelo/Constants.h"
#include "Virelo/Virelo.h"
#include "settings/Settings.h"

namespace membranetest {

struct TestCell {
    Constants C;
    Settings S;
    Virelo v;

    explicit TestCell(bool af = false, int nSeg = 2, int nDom = 3, double V = -20.0)
    {
        if (af)
            setAFConstants(C);
        else
            setSinusRhythmConstants(C);
        S.N_Segments = nSeg;
        S.N_CaDomains = nDom;
        v.constants = &C;
        v.settings = &S;
        v.Vm = V;
        v.K_i = 120.0;
        v.ECl = -61.5074;
        v.maxStateDerivative = 0.0;
        v.segments.resize(nSeg);
        v.domains.resize(nSeg, nDom);
        for (int s = 0; s < nSeg; ++s) {
            Segment& sg = v.segments[s];
            sg.Na_i = 9.1366 + 0.05 * s;
            sg.K_i = 118.0 - 3.0 * s;
            for (int d = 0; d < nDom; ++d) {
                CaDomainRef dm = v.domain(s, d);
                dm.Ca_i = 2.0e-4 * (1.0 + 0.1 * d + 0.05 * s);
                dm.Ca_sr = 0.25 + 0.01 * d;
                dm.Ca_srs = 2.1e-4 * (1.0 + 0.7 * d + 0.4 * s);
            }
            for (int m = 0; m < 2; ++m) {
                MembraneBlock& mb = sg.mem[m];
                mb.Ca_j = 2.0e-4;
                mb.Ca_sl = 2.3e-4 * (1.0 + 0.3 * m + 0.2 * s);
                mb.Na_j = 9.1 + 0.4 * m + 0.2 * s;
                mb.Na_sl = 9.0 + 0.5 * m + 0.3 * s;
                mb.INa_m = 0.02 + 0.01 * m;
                mb.INa_h = 0.32 - 0.02 * s;
                mb.INa_j = 0.27 + 0.03 * m;
                mb.INaL_m = 0.011 + 0.002 * m;
                mb.INaL_h = 0.041 + 0.01 * s;
                mb.IKr_xr = 0.0015 + 0.01 * m;
                mb.Ito_r = 0.0014 + 0.02 * m;
                mb.Ito_s = 0.946 - 0.05 * s;
                mb.IKur_a = 0.39 + 0.05 * m;
                mb.IKur_i = 0.958 - 0.02 * s;
                mb.IKs_xs = 0.0075 + 0.01 * m;
                const double occ[8] = {0.70, 0.05, 0.10, 0.02, 0.08, 0.01, 0.03, 0.01};
                for (int k = 0; k < 8; ++k) mb.ICaLState[k] = occ[k];
                // Shift some weight between blocks so the two differ.
                mb.ICaLState[0] -= 0.1 * m;
                mb.ICaLState[1] += 0.1 * m;
            }
        }
    }
    TestCell(const TestCell&) = delete;
    TestCell& operator=(const TestCell&) = delete;

    MembraneBlock& mb(int s, int m) { return v.segments[s].mem[m]; }
    // The domain a block faces: 0 for block 0, the last one for block 1.
    CaDomainRef facing(int s, int m) { return v.domain(s, m == 0 ? 0 : S.N_CaDomains - 1); }
};

// |got - want| <= rel * |want| + abs.
inline ::testing::AssertionResult closeRel(double got, double want, double rel, double abs = 1e-300)
{
    const double err = std::fabs(got - want);
    if (err <= rel * std::fabs(want) + abs) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got << ", want " << want << " (|diff| " << err
                                         << ", rel " << (want != 0 ? err / std::fabs(want) : err) << ")";
}

} // namespace membranetest
