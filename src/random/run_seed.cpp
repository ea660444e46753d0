/*
 * Falls through to a clock and process-id mix when the path is null, the open fails or fewer than
 * eight bytes arrive; the caller is not told which source gave the seed.
 */
#include "random/run_seed.h"

#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace {

// splitmix64's finaliser: spreads every input bit over the whole word.
std::uint64_t mix(std::uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace

std::uint64_t drawRunSeedFrom(const char* device)
{
    if (device != nullptr) {
        if (FILE* f = std::fopen(device, "rb")) {
            std::uint64_t seed = 0;
            const bool read = std::fread(&seed, sizeof seed, 1, f) == 1;
            std::fclose(f);
            if (read) return seed;
        }
    }
    const auto wall = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    const auto steady = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // The inner mix scatters the wall time first, so two close clock values cannot simply cancel
    // in the xor.
    return mix(mix(wall) ^ steady ^ (static_cast<std::uint64_t>(getpid()) << 32));
}

std::uint64_t drawRunSeed() { return drawRunSeedFrom("/dev/urandom"); }
