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

namespace {

// The part of the release without draws (flux, rates, slow variables, SERCA)
// for the domains [i0, i1), four at a time where the processor allows; the
// rates go to rates[i].  Returns the largest rate of change.
double releaseRatesOfRange(const DomainKernelInputs& in, int i0, int i1, [[maybe_unused]] bool fourLaneDomains,
                           RyRRates* rates)
{
    double largest = 0.0;
    int i = i0;
#ifdef VIRELO_SIMD
    static const bool fourLanes = maths::processorHasAvx2();
    if (fourLanes && fourLaneDomains) i = stochasticReleaseRatesFourLanes(in, i0, i1, largest, rates + i0);
#endif
    for (; i < i1; ++i) releaseRatesWithoutDraws<double>(in, i, largest, rates + i);
    return largest;
}

// The channel counts of domain (seg, dom), as the sampling reads them
// (straight from the field arrays: this runs for every domain and step).
void channelCounts(const Virelo& v, int seg, int dom, double x[RyRSampling::nStates])
{
    const int i = seg * v.domains.perSegment + dom;
    for (int k = 0; k < RyRSampling::nStates; ++k) x[k] = v.domains.field(kRyR_State0 + k)[i];
}

// The new counts and the imposed states of a timed intervention (the
// drug-free states only; the drug-bound ones keep their draws).
void finishRelease(Virelo& v, int seg, int dom, const int moved[RyRSampling::nStates])
{
    const Settings& S = *v.settings;
    double x[RyRSampling::nStates];
    for (int k = 0; k < RyRSampling::nStates; ++k) x[k] = moved[k];
    if (!S.RyR_State_Clamp.empty()) {
        const std::size_t row = static_cast<std::size_t>(seg) * S.N_CaDomains + dom;
        if (row < S.RyR_State_Clamp.size() && S.RyR_State_Clamp[row][0] >= 0.0)
            for (int k = 0; k < 4; ++k) x[k] = std::trunc(S.RyR_State_Clamp[row][k]);
    }
    const int i = seg * v.domains.perSegment + dom;
    for (int k = 0; k < RyRSampling::nStates; ++k) v.domains.field(kRyR_State0 + k)[i] = x[k];
}

} // namespace

void Virelo::Ca_CICR_Stoch(int seg, int dom, double dt, double t, const RyRStepParameters& q)
{
    Profiler::startcall(14);
    const DomainStepConstants k = domainStepConstants(*constants, *settings, dt);
    const DomainKernelInputs in = domainKernelInputs(*this, k, q, t, dt, false);
    const int i = seg * domains.perSegment + dom;
    RyRRates r;
    double largest = 0.0;
    releaseRatesWithoutDraws<double>(in, i, largest, &r);
    offerDerivative(derivativeRecord(seg, dom), largest);
    drawFromGenerator(seg, dom, r, dt);
    Profiler::endcall(14);
}

void Virelo::drawFromGenerator(int seg, int dom, const RyRRates& r, double dt)
{
    double x[RyRSampling::nStates];
    channelCounts(*this, seg, dom, x);
    int moved[RyRSampling::nStates];
    RyRSampling::sampleChannelMoves(rng, x, RyRSampling::StepTransitions{r, dt}, moved);
    finishRelease(*this, seg, dom, moved);
}

void Virelo::stochasticReleaseInOrder(int i0, int i1, double t, double dt)
{
    if (i0 >= i1) return;
    Profiler::startcall(14);
    const int ND = domains.perSegment;
    // The rates of every domain of the range first: a domain's release reads
    // only its own state, which the draws of the others do not touch.
    const DomainKernelInputs in = domainKernelInputs(*this, step.constants, step.ryr, t, dt, false);
    const double largest = releaseRatesOfRange(in, i0, i1, fourLaneDomains, step.releaseRates.data());
    offerDerivative(derivativeRecord(i0 / ND, i0 % ND), largest);
    // The draws from the generator, domain by domain in order.
    for (int i = i0; i < i1; ++i) drawFromGenerator(i / ND, i % ND, step.releaseRates[static_cast<std::size_t>(i)], dt);
    Profiler::endcall(14);
    Profiler::countcalls(14, i1 - i0 - 1);
}

// The same release within a step, in three phases.  Only the middle one is
// serial: the generator's words for every domain of the cell, in domain
// order, the order in which Ca_CICR_Stoch domain after domain would take
// them.  The counts depend only on a domain's channel counts and matrix,
// except where a normal draw's polar attempts depend on the words; those
// domains are walked draw by draw while their words are taken.

void Virelo::stochasticReleaseRates(int seg, double dt, const RyRStepParameters& q)
{
    Profiler::resumecall(14); // one call per domain and step, counted by the draws
    const int ND = domains.perSegment;
    const int i0 = seg * ND, i1 = i0 + ND;
    // The part without draws (flux, rates, slow variables, SERCA), four
    // domains at a time where possible; the rates go to step.releaseRates.
    const DomainKernelInputs in = domainKernelInputs(*this, step.constants, q, 0.0, dt, false);
    const double largest = releaseRatesOfRange(in, i0, i1, fourLaneDomains, step.releaseRates.data());
    // The segment's record: the domain groups' records belong to the domain
    // update, which may run for a group of two segments while the other is
    // being copied.
    offerDerivative(segmentRecord(seg), largest);
    for (int d = 0; d < ND; ++d) {
        const std::size_t j = static_cast<std::size_t>(i0 + d);
        double x[RyRSampling::nStates];
        channelCounts(*this, seg, d, x);
        step.releaseWordCount[j] = RyRSampling::channelMoveWords(x, RyRSampling::StepTransitions{step.releaseRates[j], dt});
    }
    Profiler::endcall(14);
}

void Virelo::stochasticReleaseRatesOneValue(int i, double /*t*/, double dt)
{
    const DomainKernelInputs in = domainKernelInputs(*this, step.constants, step.ryr, 0.0, dt, false);
    double largest = 0.0;
    releaseRatesWithoutDraws<double>(in, i, largest, step.releaseRates.data() + i);
    // The segment's record, as for the rates of the whole segment (this runs
    // within them, or within the in-order release of one thread).
    offerDerivative(segmentRecord(i / domains.perSegment), largest);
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
                double x[RyRSampling::nStates];
                channelCounts(*this, s, d, x);
                next += static_cast<std::size_t>(RyRSampling::takeChannelMoveWords(
                    rng, x, RyRSampling::StepTransitions{step.releaseRates[i], step.dt}, step.words, next));
            }
        }
}

void Virelo::stochasticReleaseDraws(int seg, int dom, double dt)
{
    Profiler::startcall(14);
    const std::size_t i = static_cast<std::size_t>(seg) * settings->N_CaDomains + dom;
    double x[RyRSampling::nStates];
    channelCounts(*this, seg, dom, x);
    RyRSampling::WordUniforms words{step.words.data() + step.releaseWordOffset[i]};
    int moved[RyRSampling::nStates];
    RyRSampling::sampleChannelMoves(words, x, RyRSampling::StepTransitions{step.releaseRates[i], dt}, moved);
    finishRelease(*this, seg, dom, moved);
    Profiler::endcall(14);
}
