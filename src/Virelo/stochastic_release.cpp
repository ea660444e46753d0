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
    if (maths::fourLanesAvailable() && fourLaneDomains) i = stochasticReleaseRatesFourLanes(in, i0, i1, largest, rates + i0);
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
    RyRSampling::sampleChannelMoves(rng, x, RyRSampling::StepTransitions(r, dt), moved);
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
// them.  The counts depend only on a domain's channel counts and rates,
// except where a normal draw's polar attempts depend on the words; those
// domains are walked draw by draw while their words are taken.

void Virelo::stochasticReleaseRates(int group, double dt, const RyRStepParameters& q)
{
    Profiler::resumecall(14); // one call per domain and step, counted by the draws
    const int ND = domains.perSegment;
    const int i0 = step.releaseGroupBegin[group], i1 = step.releaseGroupBegin[group + 1];
    // The part without draws (flux, rates, slow variables, SERCA), four
    // domains at a time where possible; the rates go to step.releaseRates.
    const DomainKernelInputs in = domainKernelInputs(*this, step.constants, q, 0.0, dt, false);
    const double largest = releaseRatesOfRange(in, i0, i1, fourLaneDomains, step.releaseRates.data());
    // The record of the segment copied: the domain groups' records belong
    // to the domain update, which may run for a span of domains while a
    // segment is being copied.
    offerDerivative(segmentRecord(group), largest);
    int words = 0;
    for (int i = i0; i < i1; ++i) {
        double x[RyRSampling::nStates];
        channelCounts(*this, i / ND, i % ND, x);
        const int count = RyRSampling::channelMoveWords(x, RyRSampling::StepTransitions(step.releaseRates[i], dt));
        step.releaseWordCount[i] = count;
        step.releaseWordOffset[i] = words;
        words = count < 0 || words < 0 ? -1 : words + count;
    }
    step.releaseGroupWords[group] = words;
    Profiler::endcall(14);
}

void Virelo::stochasticReleaseRatesOneValue(int i, double dt, double& largest)
{
    const DomainKernelInputs in = domainKernelInputs(*this, step.constants, step.ryr, 0.0, dt, false);
    releaseRatesWithoutDraws<double>(in, i, largest, step.releaseRates.data() + i);
}

namespace {

// Uniforms read from a lookahead from index `next` on, formed further as
// the reading needs.
struct LookaheadUniforms {
    WordLookahead& words;
    const MTRand& rng;
    std::size_t next;
    double uniformClosed()
    {
        if (next >= words.size()) words.extend(rng, next + 1);
        return MTRand::toUniformClosed(MTRand::temper(words.data()[next++]));
    }
};

} // namespace

void Virelo::takeReleaseWords()
{
    const int ND = settings->N_CaDomains;
    // The words formed during the last step, unless the generator has moved
    // since (or there was no such step).
    WordLookahead& words = step.lookahead[1 - step.drawLookahead];
    if (!words.formedFrom(rng)) words.form(rng, step.releaseWordsEstimate);
    std::size_t next = 0;
    for (int g = 0; g < static_cast<int>(step.releaseGroupWords.size()); ++g) {
        step.releaseGroupStart[g] = next;
        if (step.releaseGroupWords[g] >= 0) {
            next += static_cast<std::size_t>(step.releaseGroupWords[g]);
            continue;
        }
        for (int i = step.releaseGroupBegin[g]; i < step.releaseGroupBegin[g + 1]; ++i) {
            step.releaseWordOffset[i] = static_cast<int>(next - step.releaseGroupStart[g]);
            if (step.releaseWordCount[i] >= 0) {
                next += static_cast<std::size_t>(step.releaseWordCount[i]);
            } else {
                double x[RyRSampling::nStates];
                channelCounts(*this, i / ND, i % ND, x);
                LookaheadUniforms u{words, rng, next};
                RyRSampling::readChannelMoveWords(u, x, RyRSampling::StepTransitions(step.releaseRates[i], step.dt));
                next = u.next;
            }
        }
    }
    words.extend(rng, next);
    words.advance(rng, next);
    step.drawLookahead = 1 - step.drawLookahead;
    step.releaseWordsEstimate = next + next / 4 + 64;
}

void Virelo::formNextReleaseWords()
{
    step.lookahead[1 - step.drawLookahead].form(rng, step.releaseWordsEstimate);
}

void Virelo::stochasticReleaseDraws(int seg, int dom, double dt)
{
    Profiler::startcall(14);
    const std::size_t i = static_cast<std::size_t>(seg) * settings->N_CaDomains + dom;
    double x[RyRSampling::nStates];
    channelCounts(*this, seg, dom, x);
    const std::size_t at = step.releaseGroupStart[step.releaseGroupOf[i]] + step.releaseWordOffset[i];
    RyRSampling::WordUniforms words{step.drawWords() + at};
    int moved[RyRSampling::nStates];
    RyRSampling::sampleChannelMoves(words, x, RyRSampling::StepTransitions(step.releaseRates[i], dt), moved);
    finishRelease(*this, seg, dom, moved);
    Profiler::endcall(14);
}
