// The four-lane instantiation of the domain update (domain_kernel.h),
// compiled for AVX2 and FMA; called only where the processor has them.

#include "maths/lanes8.h" // first: the formulas below see the four- and eight-lane overloads

#include "Virelo/domain_kernel.h"

using maths::Lanes4;
using maths::Lanes8;

namespace {

// The cases with their own handling go the one-value way: a clamp of the
// open probability, or channel counts in a run of fractions.
bool needsOneValue(const DomainKernelInputs& in, int i, int lanes)
{
    if (!in.release) return false;
    if (in.clampActive) return true;
    const DomainArrays& A = *in.a;
    const Lanes4 two(2.0);
    for (int j = i; j < i + lanes; j += 4) {
        const maths::Mask4 counts =
            Lanes4::load(A.field(kRyR_State0 + 1) + j) > two || Lanes4::load(A.field(kRyR_State0) + j) > two;
        if (counts.bits() != 0) return true;
    }
    return false;
}

} // namespace

int stepDomainsFourLanes(const DomainKernelInputs& in, int i0, int i1, double& largest)
{
    // Eight domains at a time (two four-lane halves whose elementary
    // functions overlap), then four.
    Lanes8 most8(0.0);
    Lanes4 most(0.0);
    int i = i0;
    for (; i + 8 <= i1; i += 8) {
        if (needsOneValue(in, i, 8)) {
            for (int j = i; j < i + 8; ++j) in.cell->stepDomainOneValue(j, in.t, in.dt);
            continue;
        }
        stepDomains<Lanes8>(in, i, most8);
    }
    for (; i + 4 <= i1; i += 4) {
        if (needsOneValue(in, i, 4)) {
            for (int j = i; j < i + 4; ++j) in.cell->stepDomainOneValue(j, in.t, in.dt);
            continue;
        }
        stepDomains<Lanes4>(in, i, most);
    }
    most = maths::larger(most, maths::larger(most8.lo, most8.hi));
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
