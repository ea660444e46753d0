#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class Virelo;

// One cell's part of a step: the cell, its index in the strand and the
// start-of-step potentials of its neighbours.
struct CellStep {
    Virelo* cell;
    int index;
    double vleft, vright, vup, vdown;
};

// The work schedule of the steps of a run: the phases of every cell's step
// (Virelo.h) shared out among the threads of the held team, or run on the
// calling thread when none is held, with results identical bit for bit to
// those of stepping the cells one after another.  It keeps its bookkeeping
// (claims, copy epochs, countdowns) from step to step; the cells keep none.
//
// Within a step the segments are independent (a segment reads its
// neighbours only through the start-of-step copies), so the segments of all
// cells form one list of work, two parts per segment (the membrane with the
// face domains, and the interior domains), shared out in contiguous ranges,
// one per thread, the same at every step so that a segment's records stay in
// the cache of the thread that steps it.  Each thread, in this order:
//   1. begins the cells no other thread has claimed (beginStep);
//   2. copies the segments of its own ranges (copySegment), the last segment
//      of a range first (the next range's first segment needs it), marking
//      each with the step's copy epoch, then the copies of other ranges that
//      their owners have not begun; the thread that copies a cell's last
//      segment takes the cell's release words (takeReleaseWords);
//   3. steps the parts of its own ranges, each as soon as its cell has begun
//      and drawn its words and its segment and the neighbours are copied --
//      no barrier for the whole team;
//   4. takes the parts of other ranges that their owners have not begun: a
//      thread the machine holds up does not hold up the step.
// The thread that finishes a segment's second part ends the segment, and the
// thread that ends a cell's last segment ends the cell's step.  Every piece
// of work is claimed, none belongs to a thread, so a step is complete even
// when some threads of the team do not join it (step_team.h).  Which thread
// runs a phase changes nothing in its results, and everything that combines
// segments (sums, maxima, messages) is done per cell in segment order.
//
// Nothing waits for a thread that could itself be waiting: begins wait for
// nothing, every thread claims begins until none is left before it copies,
// copies wait only for begins, and the release words only for copies.  The
// console text of the steps is kept in the cells' scratch, for the caller to
// write in cell order (ordered_output.h).
class StepSchedule {
public:
    // One step of cells[0 .. n-1].  The cells' geometry must not change
    // between the steps of one schedule.
    void step(CellStep* cells, int n, double t, double dt);

private:
    struct alignas(64) RangeClaim {
        int next;
        int end;
    };
    // The copies of a range: the segments of its even items, its last one first.
    struct alignas(64) CopyClaim {
        int next;
        int count;
        int first, last; // even items
        int item(int j) const { return j == 0 ? last : first + 2 * (j - 1); }
    };
    struct alignas(64) CellMarks {
        std::atomic<int> begun{0};
        std::atomic<int> drawn{0};         // the release words are taken
        alignas(64) std::atomic<int> copiesLeft{0};
        alignas(64) std::atomic<int> segmentsLeft{0};
    };
    struct alignas(64) SegmentMarks {
        std::atomic<std::uint64_t> copied{0}; // epoch of the step whose copies the segment holds
        std::atomic<int> partsLeft{0};
    };

    void run(int me, int team);
    void copyItem(int f);
    void copyRange(int r);
    void waitForBegin(int k) const;
    int rangeBegin(int r) const { return static_cast<int>(static_cast<long long>(total_) * r / ranges_); }
    int cellOf(int f) const { return f / (2 * nSegments_); }
    int segmentOf(int f) const { return f % (2 * nSegments_) / 2; }

    CellStep* cells_ = nullptr;
    int nCells_ = 0;
    int nSegments_ = 0;
    int total_ = 0;  // parts of all segments (two per segment)
    int ranges_ = 1; // one per thread
    double t_ = 0, dt_ = 0;
    bool crowded_ = false;
    std::uint64_t epoch_ = 0; // steps taken
    std::vector<RangeClaim> claims_;
    std::vector<CopyClaim> copyClaims_;
    std::unique_ptr<CellMarks[]> cellMarks_;       // [cell]
    std::unique_ptr<SegmentMarks[]> segmentMarks_; // [cell * nSegments + segment]
    int marksFor_ = 0;                             // cells * segments the marks were made for
    alignas(64) std::atomic<int> nextBegin_{0};
};
