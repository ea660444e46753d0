#pragma once

#include <ostream>

// The deterministic maths (maths.h) run fused multiply-add instructions; a
// processor without them would stop at the first call with an illegal
// instruction.  The program checks once, at start-up.

namespace maths {

// Whether this processor has FMA (x86-64 from about 2013 on).
bool processorHasFma();
// Whether it also has AVX2, for the four-lane forms.
bool processorHasAvx2();
// processorHasAvx2, asked once: whether the four-lane forms run here.
inline bool fourLanesAvailable()
{
    static const bool available = processorHasAvx2();
    return available;
}

// With FMA: 0.  Without: writes one line naming what is missing to `err`
// and returns the exit status 2.
int checkProcessor(bool hasFma, std::ostream& err);

} // namespace maths
