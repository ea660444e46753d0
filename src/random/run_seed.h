#pragma once

#include <cstdint>

// One 64-bit seed for a whole stochastic run that names no "RandomSeed": eight
// bytes from the system's random-byte device, or, when it cannot be read, a
// mix of the clocks and the process id.  With 32 bits two of 100,000 such runs
// would draw the same seed with probability 0.69; with 64 bits about 3e-10.
std::uint64_t drawRunSeed();

// The same from the given device (nullptr: none, so the clock mix).
std::uint64_t drawRunSeedFrom(const char* device);
