#pragma once

// Free Ca of a total T shared with two rapid buffers (capacities B1, B2,
// dissociation constants K1, K2): the largest root of
// x^3 + a x^2 + b x + c = 0 from T = x + B1 x/(x + K1) + B2 x/(x + K2), in
// closed trigonometric form.  The arccos argument is clamped to [-1, 1]
// (rounding can push it a hair past +-1 when two roots nearly coincide);
// Q <= 0 (all roots coincide) gives the limit -a/3.  Outside the model's
// domain (a negative or non-finite total, capacities or constants out of
// range) there is no physical root: NaN, which reaches the membrane
// potential and stops the run with its diagnostic.
//
// Written once over the lane type L (double or maths::Lanes4, whose
// overloads must be seen first); internal linkage, see domain_kernel.h.

#include <cmath>
#include <limits>

#include "maths/maths.h"

namespace {

// The closed form, for inputs within the model's domain.
template <class L> inline L freeCalciumRoot(L T, L B1, L B2, L K1, L K2)
{
    const L a = K1 + K2 + B1 + B2 - T;
    const L b = K1 * K2 - T * (K1 + K2) + B1 * K2 + B2 * K1;
    const L c = -T * K1 * K2;
    const L Q = a * a - L(3.0) * b;
    const auto spread = Q > L(0.0);
    const L R = maths::sqrt(Q);
    L arg = (L(9.0) * a * b - L(2.0) * a * a * a - L(27.0) * c) / (L(2.0) * Q * R);
    arg = maths::select(arg > L(1.0), L(1.0), arg);
    arg = maths::select(arg < L(-1.0), L(-1.0), arg);
    arg = maths::select(spread, arg, L(1.0)); // the limit needs no arccos
    const L theta = maths::acos(arg);
    const L third(1.0 / 3.0);
    const L a3 = a * third;
    const L x = maths::select(spread, R * L(2.0 / 3.0) * maths::cos(theta * third) - a3, -a3);
    return maths::select(T >= L(0.0) && T < L(HUGE_VAL), x, L(std::numeric_limits<double>::quiet_NaN()));
}

// The buffers shared by every lane.
template <class L> inline L freeCalcium(L T, double B1, double B2, double K1, double K2)
{
    if (!(B1 >= 0.0 && B1 < HUGE_VAL && B2 >= 0.0 && B2 < HUGE_VAL && K1 > 0.0 && K1 < HUGE_VAL && K2 > 0.0 &&
          K2 < HUGE_VAL))
        return L(std::numeric_limits<double>::quiet_NaN());
    return freeCalciumRoot<L>(T, L(B1), L(B2), L(K1), L(K2));
}

// Buffers of each lane's own (several pools in one call).
template <class L> inline L freeCalciumOfLanes(L T, L B1, L B2, L K1, L K2)
{
    const L zero(0.0), huge(HUGE_VAL);
    const auto valid = B1 >= zero && B1 < huge && B2 >= zero && B2 < huge && K1 > zero && K1 < huge && K2 > zero &&
                       K2 < huge;
    return maths::select(valid, freeCalciumRoot<L>(T, B1, B2, K1, K2), L(std::numeric_limits<double>::quiet_NaN()));
}

} // namespace
