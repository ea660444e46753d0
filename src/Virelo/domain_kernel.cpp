// The one-value instantiation of the domain update (domain_kernel.h) and the
// cell's entry to it; the four-lane one is in domain_kernel_avx2.cpp.

#include "Virelo/domain_kernel.h"

#include "Profiler/Profiler.h"
#include "maths/processor.h"

DomainKernelInputs domainKernelInputs(Virelo& cell, const DomainStepConstants& k, const RyRStepParameters& q,
                                      double t, double dt, bool release)
{
    const Settings& S = *cell.settings;
    DomainKernelInputs in;
    in.cell = &cell;
    in.a = &cell.domains;
    in.k = &k;
    in.q = &q;
    in.C = cell.constants;
    in.S = &S;
    in.hill = maths::Exponent::of(cell.constants->hillSRCaP);
    in.dt = dt;
    in.t = t;
    in.release = release && S.RyRModelType == 2;
    in.clampActive = S.RyRPo_Clamp >= -0.1 && S.RyRPo_Clamp <= 1.0;
    return in;
}

void Virelo::stepDomainRange(int i0, int i1, double t, double dt)
{
    if (i0 >= i1) return;
    const int first = i0;
    // The range's largest rate goes to the record of its first domain's
    // part: a range shared out on its own lies within one part.
    double& record = derivativeRecord(i0 / domains.perSegment, i0 % domains.perSegment);
    const DomainKernelInputs in = domainKernelInputs(*this, step.constants, step.ryr, t, dt, !step.stochastic);
    double largest = 0.0;
    // One timed section for the range (a counter read per domain would cost
    // more than a good part of its update); every domain counts as a call of
    // updateCaDomain (10), of the release (14) when the kernel runs it, and
    // of the closed-form buffer (15) per sub-step.
    Profiler::startcall(10);
    formMembraneCoupling(in, i0, i1);
#ifdef VIRELO_SIMD
    if (maths::fourLanesAvailable() && fourLaneDomains) i0 = stepDomainsFourLanes(in, i0, i1, largest);
#endif
    for (int i = i0; i < i1; ++i) stepDomains<double>(in, i, largest);
    Profiler::endcall(10);
    const int n = i1 - first;
    Profiler::countcalls(10, n - 1);
    if (in.release) Profiler::countcalls(14, n);
    Profiler::countcalls(15, static_cast<std::int64_t>(n) * step.constants.n);
    offerDerivative(record, largest);
}

void Virelo::stepDomainOneValue(int i, double t, double dt)
{
    const DomainKernelInputs in = domainKernelInputs(*this, step.constants, step.ryr, t, dt, !step.stochastic);
    double largest = 0.0;
    formMembraneCoupling(in, i, i + 1);
    stepDomains<double>(in, i, largest);
    offerDerivative(derivativeRecord(i / domains.perSegment, i % domains.perSegment), largest);
}

