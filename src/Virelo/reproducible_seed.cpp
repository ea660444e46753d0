// Seeding a cell's generator from the run's "RandomSeed" and the cell's index,
// so that a stochastic run can be repeated exactly and every cell of a strand
// still draws a stream of its own.

#include "Virelo/Virelo.h"

void Virelo::seedForRun(MTRand::uint32 seed, int cellIndex)
{
    seedKey = {seed, static_cast<MTRand::uint32>(cellIndex)};
    clonesMade = 0;
    rng.seedFromArray(seedKey.data(), static_cast<int>(seedKey.size()));
}
