// Stochastic RyR release: every domain holds whole channels that move between
// the eight RyR states by random draws, with the rate laws and the open-
// probability clamp shared with the deterministic model (ryr_gating.h).

#include <cmath>

#include "Profiler/Profiler.h"
#include "Virelo/Virelo.h"
#include "Virelo/calcium_transport.h"
#include "Virelo/ryr_gating.h"
#include "Virelo/ryr_sampling.h"

// One stochastic release step of a domain with the full step dt: release flux
// (mM/ms) of the channels open at entry, one sampled transition of every
// channel, imposed states of a timed intervention, the slow release variables
// and SERCA uptake.  t is not used.
void Virelo::Ca_CICR_Stoch(int seg, int dom, double dt, double t)
{
    Ca_CICR_Stoch(seg, dom, dt, t, ryrStepParameters(*settings));
}

void Virelo::Ca_CICR_Stoch(int seg, int dom, double dt, double /*t*/, const RyRStepParameters& q)
{
    Profiler::startcall(14);
    const CaDomainRef D = domain(seg, dom);
    double x[8];
    for (int k = 0; k < 8; ++k) x[k] = D.RyR_State[k];
    const Settings& S = *settings;
    const double c = D.Ca_srs;
    const double Ca_sr = D.Ca_sr;

    // With x1 of the domain's channels open the flux equals the deterministic
    // one for the open fraction x1 / (channels per domain).
    const double channelsPerDomain = static_cast<double>(S.numRyRs) / (S.N_CaDomains * S.N_Segments);
    D.J_rel = channelsPerDomain > 0.0
                  ? (1.0 - S.IrelB) * S.RyR_NP_Params[11] * S.N_CaDomains * x[1] / channelsPerDomain * (Ca_sr - c)
                  : 0.0;
    D.J_leak = srLeakFlux();

    const RyRRates r = ryrRatesForDomain(S, q, seg, dom, c, Ca_sr, D.Jrel_integral, D.J_rel);

    // Expected relative rates of states 0, 1 and 2 for the adaptive step.
    const double sum = x[0] + x[1] + x[2] + x[3];
    if (sum != 0.0) {
        const double A = r.a * x[0] - r.b * x[1];
        const double B = r.e * x[1] - r.f * x[2];
        const double C = r.d * x[2] - r.c2 * x[3];
        const double rates[3] = {(r.g * x[3] - r.h * x[0] - A) / sum, (A - B) / sum, (B - C) / sum};
        for (double rate : rates) {
            const double m = std::fabs(rate);
            if (m > maxStateDerivative) maxStateDerivative = m;
        }
    }

    RyRSampling::TransitionMatrix T;
    RyRSampling::buildTransitionMatrix(r, dt, T);
    int moved[RyRSampling::nStates];
    RyRSampling::sampleChannelMoves(rng, x, T, moved);
    for (int k = 0; k < RyRSampling::nStates; ++k) x[k] = moved[k];

    // Imposed counts of the drug-free states; the drug-bound ones keep their draws.
    if (!S.RyR_State_Clamp.empty()) {
        const std::size_t row = static_cast<std::size_t>(seg) * S.N_CaDomains + dom;
        if (row < S.RyR_State_Clamp.size() && S.RyR_State_Clamp[row][0] >= 0.0)
            for (int k = 0; k < 4; ++k) x[k] = std::trunc(S.RyR_State_Clamp[row][k]);
    }

    for (int k = 0; k < 8; ++k) D.RyR_State[k] = x[k];
    advanceRyRSlowVariables(*this, D, c, dt);
    D.J_SERCA = sercaFlux(*constants, S, D.Ca_i, D.Ca_sr);
    Profiler::endcall(14);
}
