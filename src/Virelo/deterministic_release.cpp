#include <sstream>

#include "Profiler/Profiler.h"
#include "Virelo/Virelo.h"
#include "Virelo/calcium_transport.h"
#include "Virelo/ryr_gating.h"

namespace {

// The warning about channel counts is followed by this wait (ms of process
// time), so that it stays readable before the run's output scrolls on.
constexpr long kCountsWarningWait = 2000;

} // namespace

// One deterministic release step of a domain: RyR release flux (mM/ms), the
// eight state fractions advanced by explicit Euler with all rates from the
// values at entry, repairs that keep the fractions non-negative and summing
// to 1, the slow release variables and SERCA uptake.
void Virelo::Ca_CICR(int seg, int dom, double dt, double t)
{
    Ca_CICR(seg, dom, dt, t, ryrStepParameters(*settings));
}

void Virelo::Ca_CICR(int seg, int dom, double dt, double t, const RyRStepParameters& q)
{
    Profiler::startcall(14);
    CaDomain& D = segments[seg].domains[dom];
    double* x = D.RyR_State;

    if (x[1] > 2.0 || x[0] > 2.0) {
        // Channel counts (e.g. from a stochastic initial state) in a run of fractions.
        std::ostringstream text;
        text << "Stochastic RyR state being used in deterministic simulations!! - t = " << t << ", dt = " << dt
             << ", seg_i = " << seg << ", cadom_i = " << dom << "\n";
        stepMessage(seg, dom, text.str(), kCountsWarningWait);
    }

    const double c = D.Ca_srs;
    const double S = D.Ca_sr;
    const double* p = q.p;

    D.J_rel = (S - c) * (1.0 - settings->IrelB) * p[11] * settings->N_CaDomains * x[1];
    D.J_leak = srLeakFlux();

    const RyRRates r = ryrRatesForDomain(*settings, q, seg, dom, c, S, D.Jrel_integral, D.J_rel);

    // Net fluxes of the drug-free cycle 0-1-2-3-0, the drug-bound cycle
    // 4-5-6-7-4 and drug binding through the open state.
    const double A = r.a * x[0] - r.b * x[1];
    const double B = r.e * x[1] - r.f * x[2];
    const double C = r.d * x[2] - r.c2 * x[3];
    const double Dn = r.g * x[3] - r.h * x[0];
    const double A2 = r.a * x[4] - r.b * x[5];
    const double B2 = r.e * x[5] - r.f * x[6];
    const double C2 = r.d * x[6] - r.c2 * x[7];
    const double D2 = r.g * x[7] - r.h * x[4];
    const double Fb = r.kon * x[1] - r.koff * x[5];

    const double dx[7] = {
        Dn - A, A - B - Fb, B - C, C - Dn, D2 - A2, A2 - B2 + Fb, B2 - C2,
    };
    for (int k = 0; k < 7; ++k) x[k] = check_State_Change(seg, dom, x[k], dx[k], dt);

    // State 7 takes what the others leave; deficits go to the neighbouring state.
    if (x[0] < 0.0) {
        x[3] += x[0];
        x[0] = 0.0;
    }
    if (x[1] < 0.0) {
        x[2] += x[1];
        x[1] = 0.0;
    }
    if (x[5] < 0.0) {
        x[6] += x[5];
        x[5] = 0.0;
    }
    x[7] = 1.0 - (x[0] + x[1] + x[2] + x[3] + x[4] + x[5] + x[6]);
    if (x[7] < 0.0) {
        x[3] += x[7];
        x[7] = 0.0;
    }

    advanceRyRSlowVariables(*this, seg, dom, D, c, dt);
    D.J_SERCA = sercaFlux(*constants, *settings, D.Ca_i, D.Ca_sr);
    Profiler::endcall(14);
}
