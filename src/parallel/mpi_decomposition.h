#pragma once

#include <vector>

#include "parallel/mpi_job.h"

// Which rank of an MPI job steps which cells of a strand or sheet, and which
// start-of-step potentials the ranks must send each other.  Each rank owns a
// block of consecutive cells in index order (cell k = x + y * sizeX), rank 0
// the first: whole rows of a sheet when it has at least as many rows as the
// job has ranks, otherwise the cells themselves shared out.  Blocks differ by
// at most one row (or one cell).

struct CellBlock {
    int first = 0; // first cell of the block
    int last = 0;  // one past its last cell
    int size() const { return last - first; }
    bool holds(int k) const { return first <= k && k < last; }
};

// The blocks of ranks 0 ... ranks-1 of a sizeX x sizeY sheet (a strand has
// sizeY = 1).
std::vector<CellBlock> cellBlocks(int sizeX, int sizeY, int ranks);

// Rank whose block holds cell k.
int blockOwner(const std::vector<CellBlock>& blocks, int k);

// The coupling of a cell reaches one cell along the strand and, in a sheet,
// one row across it: the potentials a block needs from others are the
// `reach` cells before and after it (reach 1 in a strand, sizeX in a sheet).
int couplingReach(int sizeX, int sizeY);

// The pieces of the previous-step array that `rank` receives (the cells its
// block couples to, from the ranks that own them) and sends (its cells that
// other blocks couple to), for a sheet of `nCells` cells.
struct HaloPlan {
    std::vector<MpiPiece> receives;
    std::vector<MpiPiece> sends;
};
HaloPlan haloPlan(const std::vector<CellBlock>& blocks, int rank, int reach, int nCells);
