#pragma once

#include <string>

// What a run reports about the program that made it: --version and the
// provenance lines of the result files' sidecars.

// The model version shown in the parameter report.
constexpr int kProgramVersion = 131018;

// The git commit the program was built from ("-dirty" with uncommitted
// changes, "unknown" outside a git checkout).
const char* buildCommit();

// "GCC 12.2.0", "Clang 16.0.6", ...
std::string compilerName();

// The OpenMP version the compiler implements, e.g. "5.0 (201811)".
std::string openmpVersion();

// Whether the calcium domains take the four-lane vector path: built in
// (option VIRELO_SIMD) and the processor has AVX2; "on (...)" or "off (why)".
std::string vectorPath();

// The maths library the model's exp, pow and log come from, with its version
// ("SLEEF 3.5.1").
std::string mathsLibraryVersion();
