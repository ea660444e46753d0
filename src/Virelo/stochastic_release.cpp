// Stochastic RyR release: every domain holds whole channels that move between
// the eight RyR states by random draws, with the rate laws and the open-
// probability clamp shared with the deterministic model (ryr_gating.h).

#include <cmath>

#include "Profiler/Profiler.h"
#include "Virelo/domain_kernel.h"
#include "maths/processor.h"
#include "Virelo/ryr_sampling.h"

// One stochastic release step of a domain with the full step dt: release flux
// (mM/ms) of the channels open at entry, one sampled transition of every
// channel, imposed states of a timed intervention, the slow release variables
// and SERCA uptake.  t is not used.
void Virelo::Ca_CICR_Stoch(int seg, int dom, double dt, double t)
{
    Ca_CICR_Stoch(seg, dom, dt, t, ryrStepParameters(*settings));
}

void Virelo::Ca_CICR_Stoch(int seg, int dom, double dt, double t, const RyRStepParameters& q)
{
    const DomainStepConstants k = domainStepConstants(*constants, *settings, dt);
    const DomainKernelInputs in = domainKernelInputs(*this, k, q, t, dt, false);
    const int i = seg * domains.perSegment + dom;
    stochRates.resize(static_cast<std::size_t>(domains.count));
    double largest = 0.0;
    Profiler::startcall(14);
    stochasticReleaseRates<double>(in, i, largest, stochRates.data());
    sampleRyRMoves(i, dt);
    Profiler::endcall(14);
    double& target = derivativeSink != nullptr ? *derivativeSink : maxStateDerivative;
    if (largest > target) target = largest;
}

void Virelo::stochasticRelease(double t, double dt)
{
    const DomainKernelInputs in = domainKernelInputs(*this, stepConstants, stepRyR, t, dt, false);
    const int n = domains.count;
    stochRates.resize(static_cast<std::size_t>(n));
    double largest = 0.0;
    Profiler::startcall(14);
    int i = 0;
#ifdef VIRELO_SIMD
    static const bool fourLanes = maths::processorHasAvx2();
    if (fourLanes && fourLaneDomains) i = stochasticReleaseRatesFourLanes(in, 0, n, largest, stochRates.data());
#endif
    for (; i < n; ++i) stochasticReleaseRates<double>(in, i, largest, stochRates.data());
    // The draws, domain by domain in order.
    for (i = 0; i < n; ++i) sampleRyRMoves(i, dt);
    Profiler::endcall(14);
    Profiler::countcalls(14, n - 1);
    double& target = derivativeSink != nullptr ? *derivativeSink : maxStateDerivative;
    if (largest > target) target = largest;
}

void Virelo::stochasticReleaseRatesOneValue(int i, double t, double dt)
{
    const DomainKernelInputs in = domainKernelInputs(*this, stepConstants, stepRyR, t, dt, false);
    double largest = 0.0;
    stochasticReleaseRates<double>(in, i, largest, stochRates.data());
    double& target = derivativeSink != nullptr ? *derivativeSink : maxStateDerivative;
    if (largest > target) target = largest;
}

// The random part of a domain's stochastic release: one sampled transition
// of every channel with the rates formed for the step, then the imposed
// counts of a timed intervention.
void Virelo::sampleRyRMoves(int i, double dt)
{
    const Settings& S = *settings;
    const CaDomainRef D = domains.at(i);
    const RyRRates& r = stochRates[static_cast<std::size_t>(i)];
    double x[8];
    for (int k = 0; k < 8; ++k) x[k] = D.RyR_State[k];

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
        const std::size_t row = static_cast<std::size_t>(i);
        if (row < S.RyR_State_Clamp.size() && S.RyR_State_Clamp[row][0] >= 0.0)
            for (int k = 0; k < 4; ++k) x[k] = std::trunc(S.RyR_State_Clamp[row][k]);
    }
    for (int k = 0; k < 8; ++k) D.RyR_State[k] = x[k];
}
