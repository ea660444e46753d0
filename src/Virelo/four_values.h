#pragma once

// log and exp of four values at once, in place: one four-lane call where the
// build has the four-lane forms (VIRELO_SIMD) and the processor AVX2, four
// one-value calls otherwise.  Both give the same bits (maths/lanes4.h), so a
// caller may group any four independent arguments, for example those of the
// two membrane blocks of a segment.

void logOfFour(double x[4]);
void expOfFour(double x[4]);
