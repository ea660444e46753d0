/*
 * Cuts the cell index range into consecutive blocks, one per rank, and derives from them what each
 * rank exchanges. haloPlan intersects the cells within reach of a block with the other blocks.
 * Ranks that pass the same blocks and reach get matching plans.
 */
#include "parallel/mpi_decomposition.h"

#include <algorithm>

namespace {

// n items shared out over `ranks` blocks in order, the first n % ranks blocks
// one larger.
std::vector<CellBlock> evenBlocks(int n, int ranks, int itemSize)
{
    std::vector<CellBlock> blocks(static_cast<std::size_t>(ranks));
    const int base = n / ranks, extra = n % ranks;
    int next = 0;
    for (int r = 0; r < ranks; ++r) {
        // 10 items over 4 ranks: base 2 and extra 2 give 3, 3, 2, 2.
        const int items = base + (r < extra ? 1 : 0);
        blocks[static_cast<std::size_t>(r)] = {next * itemSize, (next + items) * itemSize};
        next += items;
    }
    return blocks;
}

// Cells [a, b) clipped to `block`, as a piece exchanged with `peer`.
void addOverlap(std::vector<MpiPiece>& pieces, int peer, int a, int b, const CellBlock& block)
{
    const int first = std::max(a, block.first), last = std::min(b, block.last);
    if (first < last) pieces.push_back({peer, first, last - first});
}

} // namespace

std::vector<CellBlock> cellBlocks(int sizeX, int sizeY, int ranks)
{
    if (ranks < 1) ranks = 1;
    if (sizeY > 1 && sizeY >= ranks) return evenBlocks(sizeY, ranks, sizeX);
    // With more ranks than cells the last blocks are empty (first == last).
    return evenBlocks(sizeX * sizeY, ranks, 1);
}

int blockOwner(const std::vector<CellBlock>& blocks, int k)
{
    for (std::size_t r = 0; r < blocks.size(); ++r)
        if (blocks[r].holds(k)) return static_cast<int>(r);
    return 0;
}

int couplingReach(int sizeX, int sizeY) { return sizeY > 1 ? sizeX : 1; }

HaloPlan haloPlan(const std::vector<CellBlock>& blocks, int rank, int reach, int nCells)
{
    HaloPlan plan;
    const CellBlock& mine = blocks[static_cast<std::size_t>(rank)];
    const auto before = [&](const CellBlock& b) { return std::max(0, b.first - reach); };
    const auto after = [&](const CellBlock& b) { return std::min(nCells, b.last + reach); };
    // The reach can span several blocks: with 4 x 2 cells on 4 ranks, rank 0 receives cells 2-3
    // from rank 1 and 4-5 from rank 2.
    for (std::size_t q = 0; q < blocks.size(); ++q) {
        const int peer = static_cast<int>(q);
        if (peer == rank) continue;
        const CellBlock& other = blocks[q];
        // Without this test an empty block would still ask for its neighbours' cells.
        if (mine.size() > 0) {
            addOverlap(plan.receives, peer, before(mine), mine.first, other);
            addOverlap(plan.receives, peer, mine.last, after(mine), other);
        }
        if (other.size() > 0) {
            // The peer's own receive ranges clipped to this block, so every send has a receive of
            // equal length.
            addOverlap(plan.sends, peer, before(other), other.first, mine);
            addOverlap(plan.sends, peer, other.last, after(other), mine);
        }
    }
    return plan;
}
