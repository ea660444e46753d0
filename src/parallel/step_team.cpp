// The held team (step_team.h): its threads and how they wait between steps.

#include "parallel/step_team.h"

#include <omp.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

namespace {

inline void pauseInSpin()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_ia32_pause();
#endif
}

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

} // namespace

void SpinWait::turn()
{
    // About 50 us of pauses, then a yield at every turn.
    constexpr int kPausesBeforeYield = 1000;
    if (yieldAtOnce_ || turns_ >= kPausesBeforeYield) {
        std::this_thread::yield();
        return;
    }
    ++turns_;
    pauseInSpin();
}

namespace {
// Processes running teams on the processors this one may use, and how many
// processors those are (0: the ones this process may use).
int sharingProcesses = 1;
int sharedProcessors = 0;
} // namespace

bool StepTeam::crowdedBy(int threads)
{
    const int processors = sharedProcessors > 0 ? sharedProcessors : omp_get_num_procs();
    return static_cast<long long>(threads) * sharingProcesses > processors;
}

void StepTeam::shareProcessors(int processes, int processors)
{
    sharingProcesses = processes < 1 ? 1 : processes;
    sharedProcessors = processors < 0 ? 0 : processors;
}

void StepTeam::hold(int threads, void (*fn)(void*), void* ctx)
{
    if (threads <= 1 || heldTeam != nullptr || omp_in_parallel()) {
        fn(ctx);
        return;
    }
    threads = std::min(threads, maxThreads);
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
    const std::uint32_t step = ++steps_;
    epoch_.store(step, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0) epoch_.notify_all();
    // The other threads use what body and ctx point to until they are done,
    // so a failure here waits for them before it leaves.
    std::exception_ptr failure;
    try {
        body(ctx, 0, size_);
    } catch (...) {
        failure = std::current_exception();
    }
    // Closed: the threads that joined are all the step waits for.
    closed_.store(step, std::memory_order_seq_cst);
    for (int i = 1; i < size_; ++i) {
        if (slots_[i].joined.load(std::memory_order_seq_cst) != step) continue;
        for (SpinWait wait(crowded_); slots_[i].finished.load(std::memory_order_acquire) != step;) wait.turn();
    }
    if (failure) std::rethrow_exception(failure);
}

void StepTeam::serve(int me)
{
    std::uint32_t seen = 0;
    Slot& slot = slots_[me];
    for (;;) {
        std::uint32_t now;
        // The clock is read only every so many checks (a read costs more than a check).
        auto since = std::chrono::steady_clock::now();
        int checks = 0;
        while ((now = epoch_.load(std::memory_order_acquire)) == seen) {
            const bool watch = watchBeforeSleep_.count() > 0 &&
                               (++checks % 256 != 0 || std::chrono::steady_clock::now() - since < watchBeforeSleep_);
            if (watch) {
                // Pauses at first, then yields, so that a loaded machine can
                // run another thread (of this team, maybe) meanwhile.
                if (checks > 1000)
                    std::this_thread::yield();
                else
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
        // Join step `now` unless it is closed already (or a later one is:
        // this thread was held up for longer than a step); the caller waits
        // for this thread only if it saw the join, and then also when the
        // thread leaves the step out.
        slot.joined.store(now, std::memory_order_seq_cst);
        const auto closedSince = static_cast<std::int32_t>(closed_.load(std::memory_order_seq_cst) - now);
        if (closedSince < 0) body_(ctx_, me, size_);
        slot.finished.store(now, std::memory_order_release);
    }
}
