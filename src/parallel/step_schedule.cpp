// The work schedule of a step (step_schedule.h).

#include "parallel/step_schedule.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Profiler/Profiler.h"
#include "Virelo/Virelo.h"
#include "parallel/step_team.h"

namespace {

// The costs are measured on one step in kSampleEvery, and the ranges cut
// anew from them every kStepsPerCut steps.
constexpr std::uint64_t kSampleEvery = 8;
constexpr long long kStepsPerCut = 256;
// Groups of four domains per piece of work: 32 domains, four cache lines of
// each field.  Smaller pieces balance the threads more finely but cost more
// in claims and checks than they win back (one cell on 15 threads was about
// 1 us per step faster with these than with pieces of eight domains).
constexpr int kGroupsPerPiece = 8;
// Until measured, the costs relative to a group of four domains, as in the
// deterministic default cell.
constexpr double kFirstMembrane = 2.0, kFirstGroup = 1.0, kFirstTail = 0.9, kFirstCopy = 0.1;

// A mark of a begin, copy or membrane: the step's mark (4 * its epoch) plus
// one of these; anything below the step's mark is unclaimed in that step.
constexpr std::uint64_t kClaimed = 1, kDone = 2;

double seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One cell's whole step on the calling thread: the domains of all its
// segments in one run.
void stepCell(const CellStep& cs, double t, double dt)
{
    cs.cell->stepPhasesInOrder(cs.index, t, dt, cs.vleft, cs.vright, cs.vup, cs.vdown);
}

} // namespace

#ifdef VIRELO_STEP_TIMING
// The phases of the steps on a team, per thread, summed over the steps
// (seconds); writeStepTiming prints the means per step.
namespace {
enum TimingPhase {
    kJoin,     // from the step's start to the thread's entry
    kBegin,    // beginStep
    kCopy,     // copySegment (and the release words)
    kMembrane, // stepMembranes
    kDomains,  // stepDomainSpan
    kTail,     // endSegment
    kEnd,      // endStep
    kWait,     // waiting for another thread's begin, copy, membrane or words
    kWhole,    // whole cells of a range, each stepped by one thread
    kStolen,   // pieces of other ranges (also in the work above)
    kOwnDone,  // from the step's start to the end of the thread's own range
    kExit,     // from the step's start to the thread's exit
    kPhases
};
const char* const kPhaseNames[kPhases] = {"join", "begin", "copy", "membrane", "domains", "tail",
                                          "end", "wait", "whole", "stolen", "own_done", "exit"};
struct alignas(64) TimingSlot {
    double phase[kPhases] = {};
    long long steps = 0;
};
TimingSlot timingSlots[StepTeam::maxThreads];
double timingStepStart = 0, timingCaller = 0;
long long timingSteps = 0;
thread_local TimingSlot* timingSlot = nullptr;
struct PhaseTimer {
    TimingPhase phase;
    double t0 = seconds();
    ~PhaseTimer()
    {
        if (timingSlot != nullptr) timingSlot->phase[phase] += seconds() - t0;
    }
};
} // namespace
#define STEP_TIMING(x) x
#define PHASE_TIMER(p) PhaseTimer phaseTimer_{p}

void writeStepTiming(std::FILE* out)
{
    if (timingSteps == 0) return;
    std::fprintf(out, "STEP_TIMING steps=%lld caller_us=%.3f\n", timingSteps, 1e6 * timingCaller / timingSteps);
    for (int r = 0; r < StepTeam::maxThreads; ++r) {
        const TimingSlot& ts = timingSlots[r];
        if (ts.steps == 0) continue;
        std::fprintf(out, "STEP_TIMING thread=%d joined=%.3f", r, static_cast<double>(ts.steps) / timingSteps);
        for (int p = 0; p < kPhases; ++p) std::fprintf(out, " %s=%.3f", kPhaseNames[p], 1e6 * ts.phase[p] / ts.steps);
        std::fprintf(out, "\n");
    }
    for (TimingSlot& ts : timingSlots) ts = TimingSlot{};
    timingCaller = 0;
    timingSteps = 0;
}
#else
#define STEP_TIMING(x)
#define PHASE_TIMER(p)
#endif

StepSchedule::StepSchedule() = default;
StepSchedule::~StepSchedule() = default;

void StepSchedule::step(CellStep* cells, int n, double t, double dt)
{
    if (n <= 0) return;
    StepTeam* team = StepTeam::held();
    const int threads = team != nullptr ? std::min(team->size(), StepTeam::maxThreads) : 1;
    const bool shared = team != nullptr && threads > 1;
    // Cells 0 ... whole - 1 are each stepped by one thread (plan).
    const int whole = shared ? wholeCellsPerThread(n, threads) * threads : n;
    for (int k = 0; k < n; ++k) {
        // The console text of the step waits in the cell's scratch; a
        // stochastic release runs in its phases where the cell's step is
        // shared among threads.
        StepScratch& scratch = cells[k].cell->step;
        scratch.bufferMessages = true;
        // (Read by every thread of the step: written only when it changes.)
        const bool phases = k >= whole;
        if (scratch.releaseInPhases != phases) scratch.releaseInPhases = phases;
    }

    // The profiler's update entry: one call per cell, the time of the whole
    // step (the phases of a cell may run on different threads).
    Profiler::startcall(1);
    if (!shared) {
        // One thread: the cells one after another.
        for (int k = 0; k < n; ++k) stepCell(cells[k], t, dt);
    } else {
        cells_ = cells;
        nCells_ = n;
        nSegments_ = cells[0].cell->settings->N_Segments;
        nDomains_ = cells[0].cell->settings->N_CaDomains;
        threads_ = threads;
        t_ = t;
        dt_ = dt;
        crowded_ = team->crowded();
        if (dirty_ || !planned()) {
            plan();
        } else if (stepsSinceCut_ >= kStepsPerCut) {
            // Ranges of equal cost by the costs measured since the last cut.
            previousCut_ = cut_;
            cutRanges();
            if (cut_ != previousCut_) plan();
            stepsSinceCut_ = 0;
        }
        ++epoch_;
        mark_ = 4 * epoch_;
        timing_ = epoch_ % kSampleEvery == 0;
        for (int r = 0; r < threads_; ++r) {
            const Range& R = ranges_[r];
            claims_[r].frontBack.store(static_cast<std::uint64_t>(R.p0) << 32 | static_cast<std::uint32_t>(R.p1),
                                       std::memory_order_relaxed);
            claims_[r].wholeFrontBack.store(static_cast<std::uint64_t>(R.c0) << 32 |
                                                static_cast<std::uint32_t>(R.c1),
                                            std::memory_order_relaxed);
        }
        dirty_ = true;
        if (timing_) stepStart_ = seconds();
        STEP_TIMING(timingStepStart = seconds());
        team->run([](void* self, int me, int) { static_cast<StepSchedule*>(self)->run(me); }, this);
        dirty_ = false;
        STEP_TIMING(timingCaller += seconds() - timingStepStart; ++timingSteps);
        ++stepsSinceCut_;
    }
    Profiler::countcalls(1, n - 1);
    Profiler::endcall(1);
}

bool StepSchedule::planned() const
{
    return plannedCells_ == nCells_ && plannedThreads_ == threads_ && plannedSegments_ == nSegments_ &&
           plannedDomains_ == nDomains_;
}

void StepSchedule::plan()
{
    // Made for the cells of a run (the marks start below every step's mark);
    // made anew only when the cut moves or a step did not finish.
    const std::size_t segments = static_cast<std::size_t>(nCells_) * nSegments_;
    if (!planned()) {
        groupsPerCell_ = (nSegments_ * nDomains_ + 3) / 4;
        claims_ = std::make_unique<Claim[]>(static_cast<std::size_t>(threads_));
        cellMarks_ = std::make_unique<CellMarks[]>(static_cast<std::size_t>(nCells_));
        segmentMarks_ = std::make_unique<SegmentMarks[]>(segments);
        times_ = std::make_unique<ThreadTimes[]>(static_cast<std::size_t>(threads_));
        ranges_.assign(static_cast<std::size_t>(threads_), Range{});
        pieces_.clear();
        pieces_.reserve(static_cast<std::size_t>(nCells_) * groupsPerCell_);
        if (costs_.group <= 0) costs_ = {kFirstMembrane, kFirstGroup, kFirstTail, kFirstCopy};
        plannedCells_ = nCells_;
        plannedThreads_ = threads_;
        plannedSegments_ = nSegments_;
        plannedDomains_ = nDomains_;
        cut_.clear();
        share_.assign(static_cast<std::size_t>(threads_), 1.0 / threads_);
        stepsSinceCut_ = 0;
    }
    if (cut_.empty()) cutRanges();

    // The pieces of each range's part of the shared cells: kGroupsPerPiece
    // groups of four domains (whole cache lines of every domain field), or
    // fewer at the end of a part or a cell.  Small pieces let the threads
    // that are done take over the end of a part that is late.
    const int NS = nSegments_, ND = nDomains_, G = groupsPerCell_;
    const int count = NS * ND;
    // The first segment (cell * NS + s) whose first domain lies at or after
    // group x of the row.
    auto segmentFrom = [&](int x) {
        const int k = x / G, q = x % G;
        return k * NS + std::min(NS, (4 * q + ND - 1) / ND);
    };
    pieces_.clear();
    const int wholeCells = wholeCellsPerThread(nCells_, threads_);
    for (int r = 0; r < threads_; ++r) {
        Range& R = ranges_[r];
        R.c0 = r * wholeCells;
        R.c1 = (r + 1) * wholeCells;
        R.p0 = static_cast<int>(pieces_.size());
        const int x0 = cut_[r], x1 = cut_[r + 1];
        for (int x = x0; x < x1;) {
            const int k = x / G, q0 = x % G;
            const int q1 = std::min({q0 + kGroupsPerPiece, G, x1 - k * G});
            Piece p;
            p.cell = k;
            p.i0 = 4 * q0;
            p.i1 = std::min(4 * q1, count);
            p.s0 = p.i0 / ND;
            p.s1 = (p.i1 - 1) / ND + 1;
            pieces_.push_back(p);
            x = k * G + q1;
        }
        R.p1 = static_cast<int>(pieces_.size());
        R.k0 = (x0 + G - 1) / G;
        R.k1 = (x1 + G - 1) / G;
        // The segments whose first domain lies in the part.
        R.g0 = segmentFrom(x0);
        R.g1 = segmentFrom(x1);
        R.early = -1;
        if (R.g1 > R.g0) {
            const int last = R.g1 - 1, k = last / NS, s = last % NS;
            if (k * G + ((s + 1) * ND - 1) / 4 >= x1) R.early = last;
        }
    }
    for (std::size_t i = 0; i < segments; ++i) segmentMarks_[i].pieces = 0;
    for (const Piece& p : pieces_)
        for (int s = p.s0; s < p.s1; ++s) ++segmentMarks_[static_cast<std::size_t>(p.cell) * NS + s].pieces;
    for (std::size_t i = 0; i < segments; ++i)
        segmentMarks_[i].piecesLeft.store(segmentMarks_[i].pieces, std::memory_order_relaxed);
    for (int k = 0; k < nCells_; ++k) {
        cellMarks_[k].copiesLeft.store(NS, std::memory_order_relaxed);
        cellMarks_[k].tailsLeft.store(NS, std::memory_order_relaxed);
    }
}

void StepSchedule::cutRanges()
{
    // The costs measured since the last cut, half and half with the older
    // ones (those of a whole kind of work: all of a run's cells alike).
    ThreadTimes sum;
    // Shares towards equal finishing times: a range that took longer than
    // the mean gets less, by the square root of the ratio (halfway, in a
    // sense, so that noise does not swing the cut), within a factor of four
    // of an equal share.
    bool allFinished = true;
    double meanFinish = 0;
    for (int r = 0; r < plannedThreads_; ++r) {
        allFinished = allFinished && times_[r].finishes > 0;
        if (times_[r].finishes > 0) meanFinish += times_[r].finish / times_[r].finishes / plannedThreads_;
    }
    if (allFinished && meanFinish > 0) {
        double total = 0;
        for (int r = 0; r < plannedThreads_; ++r) {
            const double f = times_[r].finish / times_[r].finishes;
            share_[r] = std::clamp(share_[r] * std::sqrt(meanFinish / std::max(f, 1e-12)), 0.25 / plannedThreads_,
                                   4.0 / plannedThreads_);
            total += share_[r];
        }
        for (double& sh : share_) sh /= total;
    }
    for (int r = 0; r < plannedThreads_; ++r) {
        ThreadTimes& tt = times_[r];
        sum.membrane += tt.membrane;
        sum.group += tt.group;
        sum.tail += tt.tail;
        sum.copy += tt.copy;
        sum.membranes += tt.membranes;
        sum.groups += tt.groups;
        sum.tails += tt.tails;
        sum.copies += tt.copies;
        tt = ThreadTimes{};
    }
    auto blend = [this](double& cost, double time, long long n) {
        if (n > 0) cost = costsMeasured_ ? 0.5 * cost + 0.5 * time / static_cast<double>(n) : time / static_cast<double>(n);
    };
    if (sum.membranes > 0 && sum.groups > 0 && sum.tails > 0) {
        // The first measurement replaces the relative costs outright.
        blend(costs_.membrane, sum.membrane, sum.membranes);
        blend(costs_.group, sum.group, sum.groups);
        blend(costs_.tail, sum.tail, sum.tails);
        if (!costsMeasured_) costs_.copy = 0;
        blend(costs_.copy, sum.copy, sum.copies);
        costsMeasured_ = true;
    }

    // Cost of each group: its domains, and the membrane, tail and copy of
    // every segment whose first domain it holds.
    const int NS = nSegments_, ND = nDomains_, G = groupsPerCell_;
    const int total = nCells_ * G;
    const double perSegment = costs_.membrane + costs_.tail + costs_.copy;
    auto groupCost = [&](int q) {
        const int first = (4 * q + ND - 1) / ND, next = std::min(NS, (4 * q + 4 + ND - 1) / ND);
        const int domains = std::min(4, NS * ND - 4 * q);
        return costs_.group * domains / 4.0 + perSegment * std::max(0, next - first);
    };
    // The row of the shared cells, after the whole cells (which are not
    // cut), is cut into one part per thread by the shares, at the start of a
    // cache line of the domain fields (two groups of four domains), so that
    // two threads never write the same line.
    const int xBegin = wholeCellsPerThread(nCells_, threads_) * threads_ * G;
    double whole = 0;
    for (int q = 0; q < G; ++q) whole += groupCost(q);
    whole *= (total - xBegin) / G;
    cut_.assign(static_cast<std::size_t>(threads_) + 1, total);
    cut_[0] = xBegin;
    double before = 0; // cost of the groups from xBegin to x
    double target = 0;
    int x = xBegin;
    for (int r = 1; r < threads_; ++r) {
        target += whole * share_[r - 1];
        // The cut nearest the target.
        while (x < total) {
            const int q = x % G, n = q + 1 < G ? 2 : 1;
            const double cost = groupCost(q) + (n == 2 ? groupCost(q + 1) : 0.0);
            if (before + cost > target) {
                if (before + cost - target < target - before) {
                    before += cost;
                    x += n;
                }
                break;
            }
            before += cost;
            x += n;
        }
        cut_[r] = x;
    }
}

bool StepSchedule::tryClaim(std::atomic<std::uint64_t>& item) const
{
    std::uint64_t s = item.load(std::memory_order_relaxed);
    return s < mark_ && item.compare_exchange_strong(s, mark_ + kClaimed, std::memory_order_acq_rel,
                                                     std::memory_order_relaxed);
}

template <class F>
void StepSchedule::once(std::atomic<std::uint64_t>& item, F&& f) const
{
    // Done, or ours to do, or another thread's to finish.
    if (item.load(std::memory_order_acquire) == mark_ + kDone) return;
    if (tryClaim(item)) {
        f();
        item.store(mark_ + kDone, std::memory_order_release);
        return;
    }
    PHASE_TIMER(kWait);
    for (SpinWait wait(crowded_); item.load(std::memory_order_acquire) != mark_ + kDone;) wait.turn();
}

int StepSchedule::claimFront(std::atomic<std::uint64_t>& a, int& n, bool byQuarter)
{
    // Pieces: a quarter of what is left at a time (at least one): long runs
    // for the owner's domain update, and most of the range's end left in
    // small pieces for the others to take while it is busy (a thread slowed
    // down by the machine then holds up the step by little).  Whole cells:
    // one at a time.
    std::uint64_t v = a.load(std::memory_order_relaxed);
    for (;;) {
        const std::uint32_t f = static_cast<std::uint32_t>(v >> 32), b = static_cast<std::uint32_t>(v);
        if (f >= b) return -1;
        const std::uint32_t take = byQuarter ? std::max<std::uint32_t>(1, (b - f) / 4) : 1;
        if (a.compare_exchange_weak(v, v + (std::uint64_t{take} << 32), std::memory_order_relaxed)) {
            n = static_cast<int>(take);
            return static_cast<int>(f);
        }
    }
}

int StepSchedule::claimBack(std::atomic<std::uint64_t>& a, int first)
{
    // Only from an owner that has not started (its front is still at
    // `first`), or that has two or more unclaimed items left (it keeps the
    // last one).
    std::uint64_t v = a.load(std::memory_order_relaxed);
    for (;;) {
        const std::uint32_t f = static_cast<std::uint32_t>(v >> 32), b = static_cast<std::uint32_t>(v);
        if (f >= b) return -1;
        if (b - f < 2 && static_cast<int>(f) != first) return -1;
        if (a.compare_exchange_weak(v, v - 1, std::memory_order_relaxed)) return static_cast<int>(b - 1);
    }
}

void StepSchedule::beginItem(int k)
{
    once(cellMarks_[k].begun, [&] {
        PHASE_TIMER(kBegin);
        cells_[k].cell->beginStep(cells_[k].index, t_, dt_);
    });
}

void StepSchedule::copyItem(int g, int me)
{
    const int k = g / nSegments_, s = g % nSegments_;
    Virelo& c = *cells_[k].cell;
    once(segmentMarks_[g].copied, [&] {
        if (c.copyNeedsBegin())
            beginItem(k);
        const double t0 = timing_ ? seconds() : 0.0;
        PHASE_TIMER(kCopy);
        c.copySegment(s);
        // The last copy of a stochastic cell: every domain's rates are known,
        // its words can be taken.
        if (c.needsReleaseWords() && cellMarks_[k].copiesLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            cellMarks_[k].copiesLeft.store(nSegments_, std::memory_order_relaxed);
            c.takeReleaseWords();
            cellMarks_[k].drawn.store(epoch_, std::memory_order_release);
        }
        if (timing_) {
            times_[me].copy += seconds() - t0;
            ++times_[me].copies;
        }
    });
}

void StepSchedule::membraneItem(int g, int me)
{
    const int k = g / nSegments_, s = g % nSegments_;
    once(segmentMarks_[g].membrane, [&] {
        beginItem(k);
        copyItem(g, me);
        stepMembraneRun(k, s, s + 1, me);
    });
}

void StepSchedule::stepMembraneRun(int k, int s0, int s1, int me)
{
    const double t0 = timing_ ? seconds() : 0.0;
    PHASE_TIMER(kMembrane);
    cells_[k].cell->stepMembranes(s0, s1, dt_);
    if (timing_) {
        times_[me].membrane += seconds() - t0;
        times_[me].membranes += s1 - s0;
    }
}

void StepSchedule::membraneBatch(int g0, int g1, int me)
{
    // The membranes of segments g0 ... g1 - 1 nobody has claimed, in runs of
    // one cell's segments (their blocks four at a time), each run marked
    // done once stepped.
    for (int g = g0; g < g1;) {
        if (!tryClaim(segmentMarks_[g].membrane)) {
            ++g;
            continue;
        }
        const int k = g / nSegments_;
        int e = g + 1;
        while (e < g1 && e / nSegments_ == k && tryClaim(segmentMarks_[e].membrane)) ++e;
        beginItem(k);
        for (int h = g; h < e; ++h) copyItem(h, me);
        stepMembraneRun(k, g % nSegments_, (e - 1) % nSegments_ + 1, me);
        for (int h = g; h < e; ++h) segmentMarks_[h].membrane.store(mark_ + kDone, std::memory_order_release);
        g = e;
    }
}

void StepSchedule::waitForWords(int k, int me)
{
    // The words follow the cell's last copy; copies nobody has claimed
    // (their owner has not joined the step) are done here.
    const int base = k * nSegments_;
    PHASE_TIMER(kWait);
    SpinWait wait(crowded_);
    for (int turn = 0; cellMarks_[k].drawn.load(std::memory_order_acquire) != epoch_; ++turn) {
        if (turn % 64 == 0)
            for (int s = 0; s < nSegments_; ++s)
                if (segmentMarks_[base + s].copied.load(std::memory_order_relaxed) < mark_) copyItem(base + s, me);
        wait.turn();
    }
}

void StepSchedule::flushTails(int k, int count)
{
    // The thread that ends a cell's last segment ends the cell's step.
    if (count <= 0 || k < 0) return;
    CellMarks& m = cellMarks_[k];
    if (m.tailsLeft.fetch_sub(count, std::memory_order_acq_rel) != count) return;
    m.tailsLeft.store(nSegments_, std::memory_order_relaxed);
    const CellStep& cs = cells_[k];
    PHASE_TIMER(kEnd);
    cs.cell->endStep(cs.index, t_, dt_, cs.vleft, cs.vright, cs.vup, cs.vdown);
}

int StepSchedule::stepPieces(int p0, int p1, int me)
{
    // Pieces p0 ... p1 - 1 follow each other in one cell: their domains are
    // one run of the domain update.
    const Piece& first = pieces_[p0];
    const Piece& last = pieces_[p1 - 1];
    const int k = first.cell, base = k * nSegments_;
    const int s0 = first.s0, s1 = last.s1;
    Virelo& c = *cells_[k].cell;
    beginItem(k);
    for (int s = std::max(s0 - 1, 0); s < std::min(s1 + 1, nSegments_); ++s) copyItem(base + s, me);
    // The membranes of the segments they touch: those of earlier ranges
    // first, then their own.
    for (int s = s0; s < s1; ++s) membraneItem(base + s, me);
    if (c.needsReleaseWords()) waitForWords(k, me);
    const double t0 = timing_ ? seconds() : 0.0;
    STEP_TIMING(const double d0 = seconds());
    c.stepDomainSpan(first.i0, last.i1, t_, dt_);
    const double t1 = timing_ ? seconds() : 0.0;
    STEP_TIMING(const double d1 = seconds(); timingSlot->phase[kDomains] += d1 - d0);
    // The pieces that finish a segment's domains end the segment.
    int tails = 0;
    for (int s = s0; s < s1; ++s) {
        int touching = 0;
        for (int p = p0; p < p1; ++p) touching += pieces_[p].s0 <= s && s < pieces_[p].s1;
        SegmentMarks& m = segmentMarks_[base + s];
        if (m.piecesLeft.fetch_sub(touching, std::memory_order_acq_rel) != touching) continue;
        m.piecesLeft.store(m.pieces, std::memory_order_relaxed);
        {
            PHASE_TIMER(kTail);
            c.endSegment(s, t_, dt_);
        }
        ++tails;
    }
    if (timing_) {
        ThreadTimes& tt = times_[me];
        tt.group += t1 - t0;
        tt.groups += (last.i1 - first.i0 + 3) / 4;
        tt.tail += seconds() - t1;
        tt.tails += tails;
    }
    return tails;
}

void StepSchedule::stepOwnCells(int me)
{
    // The range's whole cells, each as on one thread: nothing in them waits
    // for another thread or is handed to one within the step.
    PHASE_TIMER(kWhole);
    for (int k, n; (k = claimFront(claims_[me].wholeFrontBack, n, false)) >= 0;) stepCell(cells_[k], t_, dt_);
}

void StepSchedule::run(int me)
{
    const Range& R = ranges_[me];
    STEP_TIMING(timingSlot = &timingSlots[me]; ++timingSlot->steps;
                timingSlot->phase[kJoin] += seconds() - timingStepStart);
    // 0. Its whole cells.
    stepOwnCells(me);
    // 1. The shared cells that start in its part.
    for (int k = R.k0; k < R.k1; ++k) beginItem(k);
    // 2. The copies of its segments; 3. the membrane the next range needs,
    // then the others.
    for (int g = R.g0; g < R.g1; ++g) copyItem(g, me);
    if (R.early >= 0) membraneItem(R.early, me);
    membraneBatch(R.g0, R.early >= 0 ? R.early : R.g1, me);
    // 4. Its pieces, then 5. those other ranges can spare.
    // The segments ended are counted down per cell once the thread moves
    // on to another cell or is done with its range: one count on the cell's
    // shared line per thread, not one per piece.
    int cell = -1, tails = 0;
    for (int p, n; (p = claimFront(claims_[me].frontBack, n, true)) >= 0;)
        for (const int end = p + n; p < end;) {
            // The claimed pieces of one cell at a time.
            int q = p + 1;
            while (q < end && pieces_[q].cell == pieces_[p].cell) ++q;
            if (pieces_[p].cell != cell) {
                flushTails(cell, tails);
                cell = pieces_[p].cell;
                tails = 0;
            }
            tails += stepPieces(p, q, me);
            p = q;
        }
    flushTails(cell, tails);
    if (timing_) {
        times_[me].finish += seconds() - stepStart_;
        ++times_[me].finishes;
    }
    STEP_TIMING(timingSlot->phase[kOwnDone] += seconds() - timingStepStart);
    for (int i = 1; i < threads_; ++i) {
        const int r = (me + i) % threads_;
        for (int k; (k = claimBack(claims_[r].wholeFrontBack, ranges_[r].c0)) >= 0;) {
            PHASE_TIMER(kStolen);
            stepCell(cells_[k], t_, dt_);
        }
        for (int p; (p = claimBack(claims_[r].frontBack, ranges_[r].p0)) >= 0;) {
            PHASE_TIMER(kStolen);
            flushTails(pieces_[p].cell, stepPieces(p, p + 1, me));
        }
    }
    STEP_TIMING(timingSlot->phase[kExit] += seconds() - timingStepStart; timingSlot = nullptr);
}
