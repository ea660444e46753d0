#include "driver/build_info.h"

#include <gnu/libc-version.h>

#include "build_commit.h" // written at every build from the git checkout

const char* buildCommit() { return VIRELO_BUILD_COMMIT; }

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
    const char* version = date >= 202011 ? "5.1" : date >= 201811 ? "5.0" : date >= 201511 ? "4.5" : date >= 201307 ? "4.0" : "3.x";
    return std::string(version) + " (" + std::to_string(date) + ")";
#else
    return "off";
#endif
}

bool vectorMathsPath()
{
#ifdef VIRELO_VECTOR_MATH
    return true;
#else
    return false;
#endif
}

std::string mathsLibraryVersion()
{
    // The scalar step calls the C library's libm; the vector path its libmvec,
    // both versioned with the C library.
    return std::string(vectorMathsPath() ? "glibc libm and libmvec " : "glibc libm ") + gnu_get_libc_version();
}
