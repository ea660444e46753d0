/*
 * Asks the processor at run time for its instruction sets and turns a missing FMA into a message
 * and an exit status.
 */
#include "maths/processor.h"

namespace maths {

bool processorHasFma()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    return __builtin_cpu_supports("fma");
#else
    // Other targets count as lacking FMA, so the start-up check ends the program there.
    return false;
#endif
}

bool processorHasAvx2()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

int checkProcessor(bool hasFma, std::ostream& err)
{
    if (hasFma) return 0;
    err << "virelo: this processor has no fused multiply-add (FMA) instructions, which the program's "
           "maths library needs (an x86-64 processor from about 2013 on has them)\n";
    return 2;
}

} // namespace maths
