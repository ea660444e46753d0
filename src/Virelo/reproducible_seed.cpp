// Seeding a cell's generator from the run's "RandomSeed" and the cell's index,
// so that a stochastic run can be repeated exactly and every cell of a strand
// still draws a stream of its own.

#include "Virelo/Virelo.h"

void Virelo::seedForRun(std::uint64_t seed, int cellIndex)
{
    const auto k = static_cast<MTRand::uint32>(cellIndex);
    // Seeds below 2^32 keep their two-word key; a larger seed takes both its
    // halves and a marker word no 32-bit seed's key has in that place.
    if (seed <= 0xFFFFFFFFull)
        seedKey = {static_cast<MTRand::uint32>(seed), k};
    else
        seedKey = {static_cast<MTRand::uint32>(seed & 0xFFFFFFFFull), static_cast<MTRand::uint32>(seed >> 32),
                   0xFFFFFFFFu, k};
    clonesMade = 0;
    rng.seedFromArray(seedKey.data(), static_cast<int>(seedKey.size()));
}
