// The work schedule of a step (step_schedule.h).

#include "parallel/step_schedule.h"

#include <algorithm>

#include "Profiler/Profiler.h"
#include "Virelo/Virelo.h"
#include "parallel/step_team.h"

void StepSchedule::step(CellStep* cells, int n, double t, double dt)
{
    if (n <= 0) return;
    StepTeam* team = StepTeam::held();
    const int threads = team != nullptr ? team->size() : 1;

    cells_ = cells;
    nCells_ = n;
    nSegments_ = cells[0].cell->settings->N_Segments;
    total_ = 2 * n * nSegments_;
    ranges_ = std::max(1, std::min({threads, total_, StepTeam::maxThreads}));
    t_ = t;
    dt_ = dt;
    crowded_ = team != nullptr && team->crowded();
    if (marksFor_ != n * nSegments_ || static_cast<int>(claims_.size()) != ranges_) {
        // Made once for the cells of a run (the segment marks start at epoch 0).
        claims_.assign(static_cast<std::size_t>(ranges_), RangeClaim{});
        copyClaims_.assign(static_cast<std::size_t>(ranges_), CopyClaim{});
        cellMarks_ = std::make_unique<CellMarks[]>(static_cast<std::size_t>(n));
        segmentMarks_ = std::make_unique<SegmentMarks[]>(static_cast<std::size_t>(n) * nSegments_);
        marksFor_ = n * nSegments_;
    }
    // The step's copy epoch and the countdowns, set before any thread reads them.
    ++epoch_;
    for (int r = 0; r < ranges_; ++r) {
        const int b = rangeBegin(r), e = rangeBegin(r + 1);
        claims_[r] = {b, e};
        const int first = b + (b & 1), last = (e - 1) - ((e - 1) & 1);
        copyClaims_[r] = {0, first > last ? 0 : (last - first) / 2 + 1, first, last};
    }
    for (int k = 0; k < n; ++k) {
        CellMarks& m = cellMarks_[k];
        m.begun.store(0, std::memory_order_relaxed);
        m.drawn.store(0, std::memory_order_relaxed);
        m.copiesLeft.store(nSegments_, std::memory_order_relaxed);
        m.segmentsLeft.store(nSegments_, std::memory_order_relaxed);
        for (int s = 0; s < nSegments_; ++s)
            segmentMarks_[static_cast<std::size_t>(k) * nSegments_ + s].partsLeft.store(2, std::memory_order_relaxed);
        // The console text of the step waits in the cell's scratch; a
        // stochastic release runs in its phases on a team.
        cells[k].cell->step.bufferMessages = true;
        cells[k].cell->step.releaseInPhases = team != nullptr && ranges_ > 1;
    }
    nextBegin_.store(0, std::memory_order_relaxed);

    // The profiler's update entry: one call per cell, the time of the whole
    // step (the phases of a cell may run on different threads).
    Profiler::startcall(1);
    if (team != nullptr && ranges_ > 1) {
        team->run([](void* self, int me, int size) { static_cast<StepSchedule*>(self)->run(me, size); }, this);
    } else {
        // One thread: the cells one after another, each with the domains of
        // all its segments in one run.
        for (int k = 0; k < n; ++k) {
            Virelo& c = *cells[k].cell;
            c.beginStep(cells[k].index, t, dt);
            for (int s = 0; s < nSegments_; ++s) c.copySegment(s);
            if (c.needsReleaseWords()) c.takeReleaseWords();
            c.stepSegmentsInOrder(t, dt);
            c.endStep(cells[k].index, t, dt, cells[k].vleft, cells[k].vright, cells[k].vup, cells[k].vdown);
        }
    }
    Profiler::countcalls(1, n - 1);
    Profiler::endcall(1);
}

void StepSchedule::waitForBegin(int k) const
{
    for (SpinWait wait(crowded_); cellMarks_[k].begun.load(std::memory_order_acquire) == 0;) wait.turn();
}

void StepSchedule::copyItem(int f)
{
    const int k = cellOf(f), s = segmentOf(f);
    Virelo& c = *cells_[k].cell;
    if (c.copyNeedsBegin()) waitForBegin(k);
    c.copySegment(s);
    segmentMarks_[static_cast<std::size_t>(k) * nSegments_ + s].copied.store(epoch_, std::memory_order_release);
    // The last copy of a stochastic cell: every domain's rates are known,
    // its words can be taken.
    if (c.needsReleaseWords() && cellMarks_[k].copiesLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        c.takeReleaseWords();
        cellMarks_[k].drawn.store(1, std::memory_order_release);
    }
}

void StepSchedule::copyRange(int r)
{
    CopyClaim& claim = copyClaims_[r];
    std::atomic_ref<int> next(claim.next);
    if (next.load(std::memory_order_relaxed) >= claim.count) return; // only read a range used up
    for (int j; (j = next.fetch_add(1, std::memory_order_relaxed)) < claim.count;) copyItem(claim.item(j));
}

void StepSchedule::run(int me, int team)
{
    // 1. Begins.
    for (int k; (k = nextBegin_.fetch_add(1, std::memory_order_relaxed)) < nCells_;) {
        cells_[k].cell->beginStep(cells_[k].index, t_, dt_);
        cellMarks_[k].begun.store(1, std::memory_order_release);
    }
    // 2. Copies of the ranges this thread owns, then of the others: every
    // copy is claimed before this thread steps a part (a part may wait for a
    // copy, never the other way round).  A segment is copied with its first
    // part (an even item); the last segment of a range comes first.
    for (int r = me; r < ranges_; r += team) copyRange(r);
    for (int i = 1; i < ranges_; ++i) copyRange((me + i) % ranges_);
    // 3.-4. Own range first, then whatever the others have left.
    for (int i = 0; i < ranges_; ++i) {
        RangeClaim& claim = claims_[(me + i) % ranges_];
        std::atomic_ref<int> next(claim.next);
        // A range already used up is only read: a write would take its
        // cache line away from the thread still claiming from it.
        if (next.load(std::memory_order_relaxed) >= claim.end) continue;
        for (int f; (f = next.fetch_add(1, std::memory_order_relaxed)) < claim.end;) {
            const int k = cellOf(f), s = segmentOf(f);
            CellStep& cs = cells_[k];
            Virelo& c = *cs.cell;
            waitForBegin(k);
            if (c.needsReleaseWords())
                for (SpinWait wait(crowded_); cellMarks_[k].drawn.load(std::memory_order_acquire) == 0;)
                    wait.turn();
            SegmentMarks* marks = &segmentMarks_[static_cast<std::size_t>(k) * nSegments_];
            const int lo = s > 0 ? s - 1 : s, hi = s < nSegments_ - 1 ? s + 1 : s;
            for (int j = lo; j <= hi; ++j)
                for (SpinWait wait(crowded_); marks[j].copied.load(std::memory_order_acquire) != epoch_;)
                    wait.turn();
            c.stepSegmentPart(s, f % 2, t_, dt_);
            // The later of the two parts ends the segment, the last segment the cell's step.
            if (marks[s].partsLeft.fetch_sub(1, std::memory_order_acq_rel) != 1) continue;
            c.endSegment(s, t_, dt_);
            if (cellMarks_[k].segmentsLeft.fetch_sub(1, std::memory_order_acq_rel) == 1)
                c.endStep(cs.index, t_, dt_, cs.vleft, cs.vright, cs.vup, cs.vdown);
        }
    }
}
