#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

// A team of threads held for a stretch of steps (a run's time loop): between
// steps its threads wait by watching a counter, so a step does not pay for
// starting and joining a team (several microseconds here, of a step of some
// tens); a thread left waiting for long sleeps until the next step.
//
// One step on the team (run):
//   1. the caller publishes the work (body, ctx) and opens the step;
//   2. the waiting threads see the step (or are woken from their sleep),
//      join it while it is open, and run body(ctx, me, size); the caller
//      runs body(ctx, 0, size) at once;
//   3. once the caller's share is done it closes the step: a thread that
//      has not joined by then (held up by the machine, not yet awake) leaves
//      this step out, so the work must not depend on every thread joining;
//   4. the caller returns once every thread that joined is done, also when
//      its own share failed (they still use what ctx points to).
// A waiting thread watches for 5 ms by the clock before it sleeps (pausing
// between looks at first, then yielding its processor at every look), and
// sleeps at once on a crowded machine (more threads than processors) or with
// OMP_WAIT_POLICY=passive.
class StepTeam {
public:
    // Largest team.
    static constexpr int maxThreads = 256;

    // Runs fn(ctx) on the calling thread while a team of `threads` OpenMP
    // threads (the caller among them) stands by for the steps fn makes.
    // With threads <= 1, or on a thread already in a parallel region or
    // holding a team, just fn(ctx).
    static void hold(int threads, void (*fn)(void*), void* ctx);
    // The team the calling thread holds, or null.
    static StepTeam* held();
    // The threads a step may use: the held team's, or the runtime's default.
    static int available();
    // More threads than the processors this process may run on, counting
    // the teams of the processes it shares them with (shareProcessors).
    static bool crowdedBy(int threads);
    // From now on this process shares `processors` processors with
    // processes - 1 others that run teams of the same size (the ranks of an
    // MPI job on one machine); (1, 0): it has the processors it may use to
    // itself.
    static void shareProcessors(int processes, int processors);

    int size() const { return size_; }
    bool crowded() const { return crowded_; }
    // Runs body(ctx, me, size()) on the caller (me 0) and on every other
    // thread of the team that joins the step before the caller's share is
    // done, and returns when all of them are done.
    void run(void (*body)(void*, int, int), void* ctx);

private:
    void serve(int me);

    int size_ = 1;
    void (*body_)(void*, int, int) = nullptr;
    void* ctx_ = nullptr;
    bool stop_ = false;
    bool crowded_ = false; // more threads than processors
    std::chrono::microseconds watchBeforeSleep_{0};
    std::uint32_t steps_ = 0; // steps run (the caller's)
    // The step published (its number; a futex word).
    alignas(64) std::atomic<std::uint32_t> epoch_{0};
    // The last step closed: a thread that has not joined a step by then
    // leaves it out.
    alignas(64) std::atomic<std::uint32_t> closed_{0};
    alignas(64) std::atomic<int> sleepers_{0};
    // Each thread's own line: the last step it joined and the last it is
    // done with.  Joining and closing are each a store then a load on their
    // side (sequentially consistent), so at least one side sees the other:
    // the caller waits for a thread it saw join, and a thread that sees the
    // step closed leaves it out.  No line is written by more than one
    // thread, so a step's start and end cost one line transfer per thread,
    // not a chain of them on one shared counter.
    struct alignas(64) Slot {
        std::atomic<std::uint32_t> joined{0};
        std::atomic<std::uint32_t> finished{0};
    };
    Slot slots_[maxThreads];
};

// The turns of one wait for another thread of a team: pauses at first; on a
// crowded machine (more threads than processors), or once the wait has gone
// on for some tens of microseconds (another process may hold the processor
// the thread waited for needs), yields.
class SpinWait {
public:
    explicit SpinWait(bool crowded) : yieldAtOnce_(crowded) {}
    void turn();

private:
    bool yieldAtOnce_;
    int turns_ = 0;
};
