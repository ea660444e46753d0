#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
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
// (plan, claims, marks, countdowns, costs) from step to step; the cells keep
// none.
//
// Each thread has a range of the work, the same at every step so that a
// cell's or a segment's records stay in the cache of the thread that steps
// it:
//   - whole cells, as many as every thread can have (none with fewer cells
//     than threads): each is stepped by one thread as on one thread, with
//     the domains of all its segments in one run, and hands nothing to
//     another thread within the step;
//   - a part of the cells left over (the shared cells): their domains, in
//     groups of four from each cell's first domain (the domain update's
//     lanes), form one row of work, cut into contiguous parts of equal cost,
//     one per thread; each segment's membrane and tail go with the group
//     that holds its first domain.
// The costs per membrane, per group, per tail and per copy, and the time
// each thread takes for its range, are measured on some steps, and the cut
// made anew from them now and then, so that the threads finish their ranges
// together.
// A part is a list of pieces of eight groups each (four cache lines of
// every domain field; fewer at the end of a part or a cell).  Each thread,
// in this order:
//   0. steps its whole cells one after another, each claimed as it comes
//      (the others may take over the last of them, below);
//   1. begins the shared cells that start in its part (beginStep);
//   2. copies the segments whose membranes it steps (copySegment); the
//      thread that copies a stochastic cell's last segment takes the cell's
//      release words (takeReleaseWords);
//   3. steps the membrane of its range's last segment when the next range
//      holds domains of that segment (so the next thread need not wait),
//      then the other membranes of its segments, four blocks at a time;
//   4. claims a quarter of the pieces of its part it has not claimed yet (at
//      least one), and steps them, one cell's at a time, as one run of
//      domains (stepDomainSpan), once the cell has begun, the segments they
//      touch and their neighbours are copied and those segments' membranes
//      stepped; the pieces that finish the last domains of a segment end it
//      (endSegment), and the thread that ends a cell's last segment ends the
//      cell's step (endStep); again until its part is claimed;
//   5. takes whole cells, then pieces, from the back of other ranges whose
//      owners have not started them or have two or more left: a thread the
//      machine holds up does not hold up the step, and a thread nearly done
//      keeps its last one.
// Every whole cell, begin, copy and membrane is claimed by whoever reaches
// it first, so a step is complete even when some threads of the team do not
// join it (step_team.h): a thread that needs one nobody has claimed does it
// itself, and the others take over the whole cells and pieces of a range
// whose owner has not started.
// Which thread runs a phase changes nothing in its results, and everything
// that combines segments (sums, maxima, messages) is done per cell in
// segment order.
//
// Nothing waits for a thread that could itself be waiting: begins wait for
// nothing, copies and membranes only for begins and copies, pieces for
// begins, copies and membranes.  The console text of the steps is kept in
// the cells' scratch, for the caller to write in cell order
// (ordered_output.h).
class StepSchedule {
public:
    StepSchedule();
    ~StepSchedule();
    // One step of cells[0 .. n-1].  The cells' geometry must not change
    // between the steps of one schedule.
    void step(CellStep* cells, int n, double t, double dt);

private:
    // Measured cost of the parts of a step (seconds per membrane, per group
    // of four domains, per tail, per copy).
    struct Costs {
        double membrane = 0, group = 0, tail = 0, copy = 0;
    };
    struct Piece {
        int cell;
        int i0, i1; // domains of the cell (s * N_CaDomains + d)
        int s0, s1; // the segments it touches
    };
    // A thread's range: whole cells, and a part of the row of the shared
    // cells' groups.
    struct Range {
        int c0 = 0, c1 = 0; // the whole cells, each stepped by one thread
        int p0 = 0, p1 = 0; // the pieces of its part
        int k0 = 0, k1 = 0; // the shared cells it begins
        int g0 = 0, g1 = 0; // the segments it copies (cell * N_Segments + s)
        int early = -1;     // the membrane stepped first, or -1
    };
    struct alignas(64) Claim {
        std::atomic<std::uint64_t> frontBack{0}; // next piece (high 32 bits), end (low 32 bits)
        std::atomic<std::uint64_t> wholeFrontBack{0}; // the same for its whole cells
    };
    struct alignas(64) CellMarks {
        std::atomic<std::uint64_t> begun{0};
        std::atomic<std::uint64_t> drawn{0}; // the release words are taken
        std::atomic<int> copiesLeft{0};
        std::atomic<int> tailsLeft{0};
    };
    struct alignas(64) SegmentMarks {
        std::atomic<std::uint64_t> copied{0};
        std::atomic<std::uint64_t> membrane{0};
        std::atomic<int> piecesLeft{0};
        int pieces = 0; // pieces that touch the segment
    };
    struct alignas(64) ThreadTimes {
        double membrane = 0, group = 0, tail = 0, copy = 0;
        long long membranes = 0, groups = 0, tails = 0, copies = 0;
        double finish = 0; // from the step's start to the end of the thread's own range
        long long finishes = 0;
    };

    // As many whole cells as every thread can have (none with fewer cells
    // than threads); the others are shared.
    static int wholeCellsPerThread(int cells, int threads) { return cells / threads; }
    bool planned() const; // the plan is for the cells, threads and sizes of this step
    void plan();
    void cutRanges();
    void run(int me);
    void stepOwnCells(int me);
    int stepPieces(int p0, int p1, int me); // returns the segments they ended
    void beginItem(int k);
    void copyItem(int g, int me);
    void membraneItem(int g, int me);
    void membraneBatch(int g0, int g1, int me);
    void stepMembraneRun(int k, int s0, int s1, int me);
    void waitForWords(int k, int me);
    void flushTails(int k, int count);
    bool tryClaim(std::atomic<std::uint64_t>& item) const;
    template <class F>
    void once(std::atomic<std::uint64_t>& item, F&& f) const;
    // The first of n items (pieces or whole cells) claimed from the front
    // of a counter, or -1; the last one from its back, or -1.
    int claimFront(std::atomic<std::uint64_t>& a, int& n, bool byQuarter);
    int claimBack(std::atomic<std::uint64_t>& a, int first);

    CellStep* cells_ = nullptr;
    int nCells_ = 0, nSegments_ = 0, nDomains_ = 0, groupsPerCell_ = 0;
    int threads_ = 1;
    double t_ = 0, dt_ = 0;
    bool crowded_ = false;
    bool timing_ = false;  // this step measures the costs
    bool dirty_ = false;   // a step did not finish: the countdowns are reset
    std::uint64_t epoch_ = 0; // steps taken
    std::uint64_t mark_ = 0;  // epoch_ * 4: a mark below it is unclaimed in this step
    long long stepsSinceCut_ = 0;
    Costs costs_;
    bool costsMeasured_ = false;
    // The groups of the shared cells' row where each range's part begins,
    // and the row's end.
    std::vector<int> cut_, previousCut_;
    // Each range's share of the whole cost: equal at first, then moved
    // towards equal finishing times (a thread that also begins the cell, or
    // runs on a slower processor, gets less).
    std::vector<double> share_;
    double stepStart_ = 0; // on a measured step
    std::vector<Range> ranges_;
    std::vector<Piece> pieces_;
    std::unique_ptr<Claim[]> claims_;
    std::unique_ptr<CellMarks[]> cellMarks_;
    std::unique_ptr<SegmentMarks[]> segmentMarks_;
    std::unique_ptr<ThreadTimes[]> times_;
    int plannedCells_ = 0, plannedThreads_ = 0, plannedSegments_ = 0, plannedDomains_ = 0;
};

#ifdef VIRELO_STEP_TIMING
// Builds with VIRELO_STEP_TIMING: the mean time per step of each phase of
// the steps shared among threads since the last call, per thread, as lines
// "STEP_TIMING thread=... join=... begin=..." (microseconds).
void writeStepTiming(std::FILE* out);
#endif
