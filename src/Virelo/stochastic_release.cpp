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

namespace {

// The channel counts of a domain, as the sampling reads them.
void channelCounts(const CaDomainRef& D, double x[RyRSampling::nStates])
{
    for (int k = 0; k < RyRSampling::nStates; ++k) x[k] = D.RyR_State[k];
}

// Flux of the channels open at entry, leak, and the transition rates of
// domain (seg, dom), with the expected relative rates of states 0, 1 and 2
// offered to the adaptive step.
RyRRates releaseFluxesAndRates(Virelo& v, int seg, int dom, const RyRStepParameters& q)
{
    const CaDomainRef D = v.domain(seg, dom);
    double x[RyRSampling::nStates];
    channelCounts(D, x);
    const Settings& S = *v.settings;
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

    const double sum = x[0] + x[1] + x[2] + x[3];
    if (sum != 0.0) {
        const double A = r.a * x[0] - r.b * x[1];
        const double B = r.e * x[1] - r.f * x[2];
        const double C = r.d * x[2] - r.c2 * x[3];
        const double rates[3] = {(r.g * x[3] - r.h * x[0] - A) / sum, (A - B) / sum, (B - C) / sum};
        double& record = v.derivativeRecord(seg, dom);
        for (double rate : rates) Virelo::offerDerivative(record, rate);
    }
    return r;
}

// The new counts, the imposed states of a timed intervention (the drug-free
// states only; the drug-bound ones keep their draws), the slow release
// variables and SERCA uptake.
void finishRelease(Virelo& v, int seg, int dom, const int moved[RyRSampling::nStates], double dt)
{
    const CaDomainRef D = v.domain(seg, dom);
    const Settings& S = *v.settings;
    const double c = D.Ca_srs;
    double x[RyRSampling::nStates];
    for (int k = 0; k < RyRSampling::nStates; ++k) x[k] = moved[k];
    if (!S.RyR_State_Clamp.empty()) {
        const std::size_t row = static_cast<std::size_t>(seg) * S.N_CaDomains + dom;
        if (row < S.RyR_State_Clamp.size() && S.RyR_State_Clamp[row][0] >= 0.0)
            for (int k = 0; k < 4; ++k) x[k] = std::trunc(S.RyR_State_Clamp[row][k]);
    }
    for (int k = 0; k < RyRSampling::nStates; ++k) D.RyR_State[k] = x[k];
    advanceRyRSlowVariables(v, seg, dom, D, c, dt);
    D.J_SERCA = sercaFlux(*v.constants, S, D.Ca_i, D.Ca_sr);
}

} // namespace

void Virelo::Ca_CICR_Stoch(int seg, int dom, double dt, double /*t*/, const RyRStepParameters& q)
{
    Profiler::startcall(14);
    const RyRRates r = releaseFluxesAndRates(*this, seg, dom, q);
    RyRSampling::TransitionMatrix T;
    RyRSampling::buildTransitionMatrix(r, dt, T);
    double x[RyRSampling::nStates];
    channelCounts(domain(seg, dom), x);
    int moved[RyRSampling::nStates];
    RyRSampling::sampleChannelMoves(rng, x, T, moved);
    finishRelease(*this, seg, dom, moved, dt);
    Profiler::endcall(14);
}

// The same release within a step, in three phases.  Only the middle one is
// serial: the generator's words for every domain of the cell, in domain
// order, the order in which Ca_CICR_Stoch domain after domain would take
// them.  The counts depend only on a domain's channel counts and matrix,
// except where a normal draw's polar attempts depend on the words; those
// domains are walked draw by draw while their words are taken.

void Virelo::stochasticReleaseRates(int seg, int dom, double dt, const RyRStepParameters& q)
{
    Profiler::resumecall(14); // one call per domain and step, counted by the draws
    const std::size_t i = static_cast<std::size_t>(seg) * settings->N_CaDomains + dom;
    const RyRRates r = releaseFluxesAndRates(*this, seg, dom, q);
    step.releaseRates[i] = r;
    RyRSampling::TransitionMatrix T;
    RyRSampling::buildTransitionMatrix(r, dt, T);
    double x[RyRSampling::nStates];
    channelCounts(domain(seg, dom), x);
    step.releaseWordCount[i] = RyRSampling::channelMoveWords(x, T);
    Profiler::endcall(14);
}

void Virelo::takeReleaseWords()
{
    const int NS = settings->N_Segments, ND = settings->N_CaDomains;
    std::size_t next = 0;
    for (int s = 0; s < NS; ++s)
        for (int d = 0; d < ND; ++d) {
            const std::size_t i = static_cast<std::size_t>(s) * ND + d;
            step.releaseWordOffset[i] = static_cast<int>(next);
            const int count = step.releaseWordCount[i];
            if (count >= 0) {
                if (next + count > step.words.size()) step.words.resize(2 * (next + count));
                rng.takeRawWords(step.words.data() + next, count);
                next += static_cast<std::size_t>(count);
            } else {
                RyRSampling::TransitionMatrix T;
                RyRSampling::buildTransitionMatrix(step.releaseRates[i], step.dt, T);
                double x[RyRSampling::nStates];
                channelCounts(domain(s, d), x);
                next += static_cast<std::size_t>(RyRSampling::takeChannelMoveWords(rng, x, T, step.words, next));
            }
        }
}

void Virelo::stochasticReleaseDraws(int seg, int dom, double dt)
{
    Profiler::startcall(14);
    const std::size_t i = static_cast<std::size_t>(seg) * settings->N_CaDomains + dom;
    RyRSampling::TransitionMatrix T;
    RyRSampling::buildTransitionMatrix(step.releaseRates[i], dt, T);
    double x[RyRSampling::nStates];
    channelCounts(domain(seg, dom), x);
    RyRSampling::WordUniforms words{step.words.data() + step.releaseWordOffset[i]};
    int moved[RyRSampling::nStates];
    RyRSampling::sampleChannelMoves(words, x, T, moved);
    finishRelease(*this, seg, dom, moved, dt);
    Profiler::endcall(14);
}
