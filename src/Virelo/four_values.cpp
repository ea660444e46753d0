/*
 * Replaces four doubles in place by their logarithms or exponentials, four lanes at once where
 * possible, else one by one.
 */
#include "Virelo/four_values.h"

#include "maths/maths.h"
#include "maths/processor.h"

#ifdef VIRELO_SIMD
void logOfFourLanes(double x[4]); // four_values_avx2.cpp
void expOfFourLanes(double x[4]);
#endif

void logOfFour(double x[4])
{
#ifdef VIRELO_SIMD
    // Being compiled in is not enough: when this run-time check fails, control falls through to
    // the scalar loop.
    if (maths::fourLanesAvailable()) return logOfFourLanes(x);
#endif
    for (int k = 0; k < 4; ++k) x[k] = maths::log(x[k]);
}

void expOfFour(double x[4])
{
#ifdef VIRELO_SIMD
    if (maths::fourLanesAvailable()) return expOfFourLanes(x);
#endif
    for (int k = 0; k < 4; ++k) x[k] = maths::exp(x[k]);
}
