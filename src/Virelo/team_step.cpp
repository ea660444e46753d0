// One step of one or several cells on a team of threads.
//
// Within a step the segments are independent of each other: a segment reads
// its neighbours only through the start-of-step copies.  So the segments of
// all cells form one list of work, two parts per segment (the membrane with
// the face domains, and the interior domains), shared out in contiguous
// ranges, one per thread, the same at every step so that a segment's records
// stay in the cache of the thread that steps it.  A thread first begins
// cells that no other thread has claimed, then makes the copies of its own
// range, then steps its range, each part as soon as its segment and the
// neighbours are copied (no barrier for the whole team), then takes the parts
// of other ranges that their owners have not yet begun: a thread the machine
// holds up does not hold up the step.  The thread that finishes a segment's
// later part finishes the segment, and the thread that finishes a cell's last
// segment ends the cell's step.  Which thread steps a part changes nothing in
// its results, and everything that combines segments (sums, maxima,
// messages) is done per cell in segment order, so the results are those of
// the serial step bit for bit.
//
// The team is the one held for the run's time loop (StepTeam), or else an
// OpenMP team started for the step.

#include "Virelo/team_step.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "Profiler/Profiler.h"
#include "Virelo/Virelo.h"
#include "settings/Settings.h"

namespace {

// A thread's range of the work list: the next part not yet taken and the end.
struct alignas(64) RangeClaim {
    int next;
    int end;
};

inline void pauseInSpin()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_ia32_pause();
#endif
}

// One turn of a wait for another thread.  On a crowded machine (more threads
// than processors) the thread waited for may need this thread's processor,
// so the turn gives it up instead of spinning.
inline void waitTurn(bool crowded)
{
    if (crowded)
        std::this_thread::yield();
    else
        pauseInSpin();
}

// More threads than the processors this process may run on.
bool crowdedBy(int threads) { return threads > omp_get_num_procs(); }

struct WorkList {
    CellStep* cells;
    int nCells;
    int nSegments;        // per cell
    int total;            // parts of the segments of all cells (two per segment)
    int ranges;           // one per thread asked for
    RangeClaim* claims;   // [ranges]
    bool cellPhases;      // the team also begins and ends the cells' steps
    void (*enterCell)(int);
    double t, dt;
    bool crowded;              // set by runOnTeam
    bool copiesAfterBegin;     // set by share
    alignas(64) int nextBegin; // next cell to begin

    int rangeBegin(int r) const { return static_cast<int>(static_cast<long long>(total) * r / ranges); }
    // Item f of the list: part f % 2 of segment segmentOf(f) of cell cellOf(f).
    int cellOf(int f) const { return f / (2 * nSegments); }
    int segmentOf(int f) const { return f % (2 * nSegments) / 2; }

    void share(int threads, RangeClaim* storage)
    {
        nSegments = cells[0].cell->settings->N_Segments;
        total = 2 * nCells * nSegments;
        ranges = std::max(1, std::min({threads, total, kMaxTeamThreads}));
        claims = storage;
        for (int r = 0; r < ranges; ++r) claims[r] = {rangeBegin(r), rangeBegin(r + 1)};
        // The step's number for the copy marks, set before any thread reads it.
        for (int k = 0; k < nCells; ++k) ++cells[k].cell->stepEpoch;
        // Only a concentration clamp, applied as a cell begins, changes what
        // the copies take; without one a thread copies before the cells begin.
        const Settings& S = *cells[0].cell->settings;
        copiesAfterBegin = S.Clamp_K_i >= 0.0 || S.Clamp_Na_i >= 0.0 || S.Clamp_Ca_i >= 0.0;
        for (int k = 0; k < nCells; ++k) {
            cells[k].begun = cellPhases ? 0 : 1;
            cells[k].segmentsLeft = nSegments;
        }
        nextBegin = 0;
    }

    void enter(int k) const
    {
        if (enterCell != nullptr) enterCell(k);
    }

    // Waits until cell k has begun its step.
    void waitForBegin(int k) const
    {
        std::atomic_ref<int> begun(cells[k].begun);
        while (begun.load(std::memory_order_acquire) == 0) waitTurn(crowded);
    }

    // Start-of-step copies of the segment of item f (of its cell once begun).
    void copyItem(int f) const
    {
        const int k = cellOf(f), s = segmentOf(f);
        if (copiesAfterBegin) waitForBegin(k);
        Virelo& c = *cells[k].cell;
        c.copySegment(s);
        c.copied[s].epoch.store(c.stepEpoch, std::memory_order_release);
    }

    // Waits until segment s of cell c and its neighbours hold this step's copies.
    void waitForCopies(const Virelo& c, int s) const
    {
        const std::uint64_t epoch = c.stepEpoch;
        const int lo = s > 0 ? s - 1 : s, hi = s < nSegments - 1 ? s + 1 : s;
        for (int j = lo; j <= hi; ++j)
            while (c.copied[j].epoch.load(std::memory_order_acquire) != epoch) waitTurn(crowded);
    }

    // The step as one thread of the team runs it.  Nothing here waits for a
    // thread that could itself be waiting: begins wait for nothing, every
    // thread claims begins until none is left before it copies, and copies
    // wait only for begins (and for them only under a concentration clamp).
    void run(int me, int team)
    {
        if (cellPhases) {
            std::atomic_ref<int> next(nextBegin);
            for (int k; (k = next.fetch_add(1, std::memory_order_relaxed)) < nCells;) {
                enter(k);
                cells[k].cell->beginStep(cells[k].index, t, dt);
                cells[k].cell->bufferStepMessages = true;
                enter(-1);
                std::atomic_ref<int>(cells[k].begun).store(1, std::memory_order_release);
            }
        }
        // Copies of the ranges this thread owns (all of them, even segments
        // another thread takes: their owner copies them in any case).  A
        // segment is copied by the owner of its first part (an even item).
        // The last segment of a range comes first: the next range's owner
        // needs it for its first segment, and would otherwise wait for the
        // whole range to be copied.
        for (int r = me; r < ranges; r += team) {
            const int b = rangeBegin(r), e = rangeBegin(r + 1);
            const int first = b + (b & 1), last = (e - 1) - ((e - 1) & 1);
            if (first > last) continue;
            copyItem(last);
            for (int f = first; f < last; f += 2) copyItem(f);
        }
        // Own range first, then whatever the others have left.  The thread
        // that steps the last segment of a cell ends that cell's step.
        for (int i = 0; i < ranges; ++i) {
            RangeClaim& claim = claims[(me + i) % ranges];
            std::atomic_ref<int> next(claim.next);
            // A range already used up is only read: a write would take its
            // cache line away from the thread still claiming from it.
            if (next.load(std::memory_order_relaxed) >= claim.end) continue;
            for (int f; (f = next.fetch_add(1, std::memory_order_relaxed)) < claim.end;) {
                const int k = cellOf(f), s = segmentOf(f);
                waitForBegin(k);
                CellStep& cs = cells[k];
                Virelo& c = *cs.cell;
                waitForCopies(c, s);
                if (c.stepSegmentPart(s, f % 2, t, dt) && cellPhases &&
                    std::atomic_ref<int>(cs.segmentsLeft).fetch_sub(1, std::memory_order_acq_rel) == 1) {
                    enter(k);
                    c.endStep(cs.index, t, dt, cs.vleft, cs.vright, cs.vup, cs.vdown);
                    enter(-1);
                }
            }
        }
    }
};

// The team this thread holds (StepTeam::hold), if any.
thread_local StepTeam* heldTeam = nullptr;

// A waiting thread of a held team watches the step counter for this long
// before it sleeps: longer than the driver's work between two steps of a
// big strand, so that the threads are awake when the next step comes.  With
// OMP_WAIT_POLICY=passive it sleeps at once, as the runtime's own threads do.
constexpr std::chrono::microseconds kWatchBeforeSleep{5000};
std::chrono::microseconds watchBeforeSleep()
{
    const char* policy = std::getenv("OMP_WAIT_POLICY");
    if (policy == nullptr) return kWatchBeforeSleep;
    std::string p(policy);
    for (char& ch : p) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return p == "passive" ? std::chrono::microseconds{0} : kWatchBeforeSleep;
}

// Runs the work list on the held team, or on a new OpenMP team.
void runOnTeam(WorkList& work)
{
    if (StepTeam* team = heldTeam) {
        work.crowded = crowdedBy(team->size());
        team->run([](void* w, int me, int size) { static_cast<WorkList*>(w)->run(me, size); }, &work);
        return;
    }
    work.crowded = crowdedBy(work.ranges);
#pragma omp parallel num_threads(work.ranges)
    work.run(omp_get_thread_num(), omp_get_num_threads());
}

} // namespace

int cellStepThreads(const Settings& s, int available)
{
    constexpr int kMinDomainsForThreads = 64;
    if (static_cast<long long>(s.N_Segments) * s.N_CaDomains < kMinDomainsForThreads) return 1;
    return std::max(1, std::min({available, s.N_Segments, kMaxTeamThreads}));
}

void StepTeam::hold(int threads, void (*fn)(void*), void* ctx)
{
    if (threads <= 1 || heldTeam != nullptr || omp_in_parallel()) {
        fn(ctx);
        return;
    }
    threads = std::min(threads, kMaxTeamThreads);
    StepTeam team;
    // On a crowded machine a waiting thread sleeps at once.
    team.crowded_ = crowdedBy(threads);
    team.watchBeforeSleep_ = team.crowded_ ? std::chrono::microseconds{0} : watchBeforeSleep();
    std::exception_ptr failure;
#pragma omp parallel num_threads(threads)
    {
        if (omp_get_thread_num() == 0) {
            team.size_ = omp_get_num_threads();
            heldTeam = &team;
            try {
                fn(ctx);
            } catch (...) {
                failure = std::current_exception();
            }
            heldTeam = nullptr;
            team.stop_ = true;
            team.epoch_.fetch_add(1, std::memory_order_seq_cst);
            team.epoch_.notify_all();
        } else {
            team.serve(omp_get_thread_num());
        }
    }
    if (failure) std::rethrow_exception(failure);
}

StepTeam* StepTeam::held() { return heldTeam; }

int StepTeam::available() { return heldTeam != nullptr ? heldTeam->size_ : omp_get_max_threads(); }

void StepTeam::run(void (*body)(void*, int, int), void* ctx)
{
    body_ = body;
    ctx_ = ctx;
    remaining_.store(size_ - 1, std::memory_order_relaxed);
    epoch_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0) epoch_.notify_all();
    // The other threads use what body and ctx point to until they are done,
    // so a failure here waits for them before it leaves.
    std::exception_ptr failure;
    try {
        body(ctx, 0, size_);
    } catch (...) {
        failure = std::current_exception();
    }
    while (remaining_.load(std::memory_order_acquire) != 0) waitTurn(crowded_);
    if (failure) std::rethrow_exception(failure);
}

void StepTeam::serve(int me)
{
    unsigned seen = 0;
    for (;;) {
        unsigned now;
        // The clock is read only every so many checks (a read costs more than a check).
        auto since = std::chrono::steady_clock::now();
        int checks = 0;
        while ((now = epoch_.load(std::memory_order_acquire)) == seen) {
            const bool watch = watchBeforeSleep_.count() > 0 &&
                               (++checks % 256 != 0 || std::chrono::steady_clock::now() - since < watchBeforeSleep_);
            if (watch) {
                pauseInSpin();
                continue;
            }
            sleepers_.fetch_add(1, std::memory_order_seq_cst);
            epoch_.wait(seen, std::memory_order_seq_cst);
            sleepers_.fetch_sub(1, std::memory_order_seq_cst);
            since = std::chrono::steady_clock::now();
            checks = 0;
        }
        seen = now;
        if (stop_) return;
        body_(ctx_, me, size_);
        remaining_.fetch_sub(1, std::memory_order_release);
    }
}

void stepSegmentsOnTeam(CellStep* cells, int n, double t, double dt, int threads)
{
    if (n <= 0) return;
    RangeClaim storage[kMaxTeamThreads];
    WorkList work{cells, n, 0, 0, 0, nullptr, false, nullptr, t, dt, false, false, 0};
    work.share(threads, storage);
    for (int k = 0; k < n; ++k) cells[k].cell->bufferStepMessages = true;
    runOnTeam(work);
}

void stepCellsOnTeam(CellStep* cells, int n, double t, double dt, int threads, void (*enterCell)(int))
{
    if (n <= 0) return;
    RangeClaim storage[kMaxTeamThreads];
    // The profiler's update entry: one call per cell, the time of the whole
    // team step (the phases of a cell run on different threads).
    Profiler::startcall(1);
    WorkList work{cells, n, 0, 0, 0, nullptr, true, enterCell, t, dt, false, false, 0};
    work.share(threads, storage);
    runOnTeam(work);
    Profiler::countcalls(1, n - 1);
    Profiler::endcall(1);
}
