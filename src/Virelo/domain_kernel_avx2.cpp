// The four-lane instantiation of the domain update (domain_kernel.h),
// compiled for AVX2 and FMA; called only where the processor has them.

#include "maths/lanes4.h" // first: the formulas below see the four-lane overloads

#include "Virelo/domain_kernel.h"

using maths::Lanes4;

int stepDomainsFourLanes(const DomainKernelInputs& in, int i0, int i1, double& largest)
{
    const DomainArrays& A = *in.a;
    Lanes4 most(0.0);
    int i = i0;
    for (; i + 4 <= i1; i += 4) {
        // The cases with their own handling go the one-value way: a clamp of
        // the open probability, or channel counts in a run of fractions.
        bool oneValue = in.release && in.clampActive;
        if (in.release && !oneValue) {
            const Lanes4 two(2.0);
            const maths::Mask4 counts = Lanes4::load(A.field(kRyR_State0 + 1) + i) > two ||
                                        Lanes4::load(A.field(kRyR_State0) + i) > two;
            oneValue = counts.bits() != 0;
        }
        if (oneValue) {
            for (int j = i; j < i + 4; ++j) in.cell->stepDomainOneValue(j, in.t, in.dt);
            continue;
        }
        stepDomains<Lanes4>(in, i, most);
    }
    alignas(32) double lane[4];
    most.store(lane);
    for (double m : lane)
        if (m > largest) largest = m;
    return i;
}

int stochasticReleaseRatesFourLanes(const DomainKernelInputs& in, int i0, int i1, double& largest,
                                    RyRRates* rates)
{
    Lanes4 most(0.0);
    int i = i0;
    for (; i + 4 <= i1; i += 4) {
        if (in.clampActive) {
            for (int j = i; j < i + 4; ++j) in.cell->stochasticReleaseRatesOneValue(j, in.dt, largest);
            continue;
        }
        releaseRatesWithoutDraws<Lanes4>(in, i, most, rates + (i - i0));
    }
    alignas(32) double lane[4];
    most.store(lane);
    for (double m : lane)
        if (m > largest) largest = m;
    return i;
}
