// The deterministic release of a domain on its own (Ca_CICR): the release
// part of the domain update, whose formulas are written once for one and
// for four domains (domain_kernel.h, releaseStep; the rate laws in
// ryr_gating.h).

#include <sstream>

#include "Profiler/Profiler.h"
#include "Virelo/domain_kernel.h"

namespace {

// The warning about channel counts is followed by this wait (ms of process
// time), so that it stays readable before the run's output scrolls on.
constexpr long kCountsWarningWait = 2000;

} // namespace

void Virelo::warnCountsInDeterministicRun(int seg, int dom, double t, double dt)
{
    // Channel counts (e.g. from a stochastic initial state) in a run of fractions.
    std::ostringstream text;
    text << "Stochastic RyR state being used in deterministic simulations!! - t = " << t << ", dt = " << dt
         << ", seg_i = " << seg << ", cadom_i = " << dom << "\n";
    stepMessage(seg, dom, text.str(), kCountsWarningWait);
}

// One deterministic release step of a domain on its own: the release part
// of the domain update.
void Virelo::Ca_CICR(int seg, int dom, double dt, double t)
{
    Ca_CICR(seg, dom, dt, t, ryrStepParameters(*settings));
}

void Virelo::Ca_CICR(int seg, int dom, double dt, double t, const RyRStepParameters& q)
{
    const DomainStepConstants k = domainStepConstants(*constants, *settings, dt);
    DomainKernelInputs in = domainKernelInputs(*this, k, q, t, dt, true);
    in.release = true;
    double largest = 0.0;
    Profiler::startcall(14);
    releaseStep<double>(in, seg * domains.perSegment + dom, largest);
    Profiler::endcall(14);
    offerDerivative(derivativeRecord(seg, dom), largest);
}

