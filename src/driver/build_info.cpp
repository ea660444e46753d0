/*
 * Describes the build as short strings: commit, compiler, OpenMP, vector path and maths library.
 * Preprocessor macros settle nearly all of it at compile time; only vectorPath also asks the
 * processor at run time.
 */
#include "driver/build_info.h"

#include <sleef.h>

#include "maths/processor.h"

#include "build_commit.h" // written at every build from the git checkout

const char* buildCommit() { return VIRELO_BUILD_COMMIT; }

// Clang also defines __GNUC__, so it has to be tested first or it would be reported as GCC.
std::string compilerName()
{
#if defined(__clang__)
    return "Clang " __clang_version__;
#elif defined(__GNUC__)
    return "GCC " __VERSION__;
#else
    return "unknown compiler";
#endif
}

std::string openmpVersion()
{
#ifdef _OPENMP
    const long date = _OPENMP;
    // Tested from newest to oldest, so the first match wins: 201811 gives "5.0 (201811)".
    const char* version = date >= 202011 ? "5.1" : date >= 201811 ? "5.0" : date >= 201511 ? "4.5" : date >= 201307 ? "4.0" : "3.x";
    return std::string(version) + " (" + std::to_string(date) + ")";
#else
    return "off";
#endif
}

std::string vectorPath()
{
#ifdef VIRELO_SIMD_BUILT
    return maths::processorHasAvx2() ? "on (four-lane AVX2 domain update)"
                                     : "off (built in, but this processor lacks AVX2 and FMA)";
#else
    return "off (built without VIRELO_SIMD)";
#endif
}

std::string mathsLibraryVersion()
{
    // Every exp, log, pow, acos and cos of a run comes from SLEEF (maths/maths.h).
    return "SLEEF " + std::to_string(SLEEF_VERSION_MAJOR) + "." + std::to_string(SLEEF_VERSION_MINOR) + "." +
           std::to_string(SLEEF_VERSION_PATCHLEVEL);
}
