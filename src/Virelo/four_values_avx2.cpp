// The four-lane forms of four_values.h, compiled for AVX2 and FMA; called
// only where the processor has them.

#include "maths/lanes4.h"

using maths::Lanes4;

void logOfFourLanes(double x[4]) { maths::log(Lanes4::load(x)).store(x); }
void expOfFourLanes(double x[4]) { maths::exp(Lanes4::load(x)).store(x); }
