// The team held for a run's steps: every thread takes part in every step,
// a step after a long pause (its threads asleep) still runs on all of them,
// nothing runs after the holder returns, a failure in the holder's work
// leaves the team, a holder that cannot start a team just does the work, and
// a machine counts as crowded with the teams of the processes sharing it.

#include <omp.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "parallel/step_team.h"

namespace {

constexpr int kTeam = 4;

// Waits (at most 10 s) until n threads have arrived; false on the timeout.
bool awaitArrivals(const std::atomic<int>& arrived, int n)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (arrived.load() < n)
        if (std::chrono::steady_clock::now() > deadline) return false;
    return true;
}

// Steps whose caller's share lasts until every other thread of the team has
// joined, so that every thread can take part in every step.
struct Steps {
    int steps = 0;
    int pauseAfter = -1; // the holder waits 50 ms after this step
    int teamSize = 0;
    std::vector<int> runs = std::vector<int>(kTeam, 0);     // steps each thread took part in
    std::vector<long> sums = std::vector<long>(kTeam, 0);   // of the step numbers it saw
    int step = 0;
    std::atomic<int> arrived{0}; // other threads in the step
    bool allArrived = true;

    void hold()
    {
        StepTeam::hold(kTeam, [](void* p) { static_cast<Steps*>(p)->runAll(); }, this);
    }
    void runAll()
    {
        StepTeam* team = StepTeam::held();
        ASSERT_NE(team, nullptr);
        teamSize = team->size();
        for (step = 1; step <= steps; ++step) {
            arrived.store(0);
            team->run(
                [](void* p, int me, int size) {
                    Steps& s = *static_cast<Steps*>(p);
                    if (me < kTeam && size == s.teamSize) {
                        ++s.runs[me];
                        s.sums[me] += s.step;
                    }
                    if (me != 0)
                        s.arrived.fetch_add(1);
                    else if (!awaitArrivals(s.arrived, s.teamSize - 1))
                        s.allArrived = false;
                },
                this);
            if (step == pauseAfter) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
};

} // namespace

TEST(StepTeam, EveryThreadTakesPartInEveryStepAlsoAfterSleeping)
{
    struct Row {
        const char* waitPolicy; // OMP_WAIT_POLICY, or null
        const char* why;
    } rows[] = {
        {nullptr, "threads watch for the next step, and sleep during the pause"},
        {"PASSIVE", "threads sleep between all steps"},
    };
    for (const Row& r : rows) {
        if (r.waitPolicy != nullptr) setenv("OMP_WAIT_POLICY", r.waitPolicy, 1);
        Steps s;
        s.steps = 2000;
        s.pauseAfter = 1000; // long enough for the waiting threads to fall asleep
        s.hold();
        unsetenv("OMP_WAIT_POLICY");
        ASSERT_EQ(s.teamSize, kTeam) << r.why;
        EXPECT_TRUE(s.allArrived) << r.why << ": a thread did not come to a step within 10 s";
        // Each exactly once per step: a thread joins a step only once.
        for (int me = 0; me < kTeam; ++me) {
            EXPECT_EQ(s.runs[me], s.steps) << r.why << ", thread " << me;
            EXPECT_EQ(s.sums[me], 2000L * 2001 / 2) << r.why << ", thread " << me;
        }
        EXPECT_EQ(StepTeam::held(), nullptr) << r.why;
    }
}

TEST(StepTeam, AvailableThreadsAreTheHeldTeamsOrTheRuntimes)
{
    EXPECT_EQ(StepTeam::available(), omp_get_max_threads());
    int inside = 0;
    StepTeam::hold(3, [](void* p) { *static_cast<int*>(p) = StepTeam::available(); }, &inside);
    EXPECT_EQ(inside, 3);
}

TEST(StepTeam, CrowdedCountsTheTeamsOfTheProcessesSharingTheProcessors)
{
    const int own = omp_get_num_procs();
    struct Row {
        int processes, processors, threads;
        bool crowded;
        const char* why;
    } rows[] = {
        {1, 0, own, false, "alone: as many threads as processors"},
        {1, 0, own + 1, true, "alone: one thread more than processors"},
        {4, 4, 1, false, "4 ranks of one thread on 4 processors"},
        {4, 4, 2, true, "4 ranks of two threads on 4 processors"},
        {2, 4, 2, false, "2 ranks of two threads, each on its own 2 of 4 processors"},
        {4, 15, 3, false, "4 ranks of three threads on 15 processors"},
        {4, 15, 4, true, "4 ranks of four threads on 15 processors"},
    };
    for (const Row& r : rows) {
        StepTeam::shareProcessors(r.processes, r.processors);
        EXPECT_EQ(StepTeam::crowdedBy(r.threads), r.crowded) << r.why;
    }
    StepTeam::shareProcessors(1, 0);
}

TEST(StepTeam, WithoutATeamTheWorkRunsOnTheCallingThread)
{
    struct Row {
        int threads;
        bool nested;
        const char* why;
    } rows[] = {
        {1, false, "one thread asked for"},
        {4, true, "called from inside a parallel region"},
    };
    for (const Row& r : rows) {
        struct Seen {
            std::thread::id id;
            bool held = true;
        } seen;
        auto body = [](void* p) {
            Seen& s = *static_cast<Seen*>(p);
            s.id = std::this_thread::get_id();
            s.held = StepTeam::held() != nullptr;
        };
        std::thread::id caller;
        if (r.nested) {
#pragma omp parallel num_threads(2)
            if (omp_get_thread_num() == 0) {
                caller = std::this_thread::get_id();
                StepTeam::hold(r.threads, body, &seen);
            }
        } else {
            caller = std::this_thread::get_id();
            StepTeam::hold(r.threads, body, &seen);
        }
        EXPECT_EQ(seen.id, caller) << r.why;
        EXPECT_FALSE(seen.held) << r.why;
    }
}

TEST(StepTeam, AFailureInTheCallersShareOfAStepWaitsForTheOtherThreads)
{
    // The threads that joined the step still use its data after the caller's
    // share failed: the failure may leave the step only once they are done.
    struct Shared {
        std::atomic<int> arrived{0};
        std::atomic<int> done{0};
        int doneWhenCaught = -1;
    } shared;
    StepTeam::hold(
        kTeam,
        [](void* p) {
            Shared& sh = *static_cast<Shared*>(p);
            try {
                StepTeam::held()->run(
                    [](void* q, int me, int) {
                        Shared& x = *static_cast<Shared*>(q);
                        if (me == 0) {
                            awaitArrivals(x.arrived, kTeam - 1); // all have joined
                            throw std::runtime_error("no memory");
                        }
                        x.arrived.fetch_add(1);
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        x.done.fetch_add(1);
                    },
                    p);
            } catch (const std::runtime_error&) {
                sh.doneWhenCaught = sh.done.load();
            }
        },
        &shared);
    EXPECT_EQ(shared.doneWhenCaught, kTeam - 1);
}

TEST(StepTeam, AFailureInTheHoldersWorkLeavesTheTeamAndReachesTheCaller)
{
    int stepsRun = 0;
    auto failing = [](void* p) {
        StepTeam::held()->run(
            [](void* q, int me, int) {
                if (me == 0) ++*static_cast<int*>(q);
            },
            p);
        throw std::runtime_error("disk full");
    };
    EXPECT_THROW(StepTeam::hold(kTeam, failing, &stepsRun), std::runtime_error);
    EXPECT_EQ(stepsRun, 1);
    EXPECT_EQ(StepTeam::held(), nullptr);
    // The program goes on: a new team works.
    Steps s;
    s.steps = 10;
    s.hold();
    EXPECT_EQ(s.runs[kTeam - 1], 10);
}
