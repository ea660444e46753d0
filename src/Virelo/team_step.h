#pragma once

// Steps of cells on a team of threads, with results identical to those of
// stepping the cells one after another on one thread (team_step.cpp).

#include <atomic>
#include <chrono>

class Virelo;
struct Settings;

// Largest team for one step.
constexpr int kMaxTeamThreads = 256;

// Threads one cell's step uses given the threads available: one per segment
// at most, and one only for cells of fewer than 64 domains (the work of a
// step would not pay for the team).
int cellStepThreads(const Settings& s, int available);

// A team of threads held for a stretch of steps (a run's time loop): between
// steps its threads wait by watching a counter, so a step does not pay for
// starting and joining a team (several microseconds here, of a step of some
// tens); a thread left waiting for long sleeps until the next step.
class StepTeam {
public:
    // Runs fn(ctx) on the calling thread while a team of `threads` OpenMP
    // threads (the caller among them) stands by for the steps fn makes.
    // With threads <= 1, or on a thread already in a parallel region or
    // holding a team, just fn(ctx).
    static void hold(int threads, void (*fn)(void*), void* ctx);
    // The team the calling thread holds, or null.
    static StepTeam* held();
    // The threads a step may use: the held team's, or the runtime's default.
    static int available();

    int size() const { return size_; }
    // Runs body(ctx, me, size()) on every thread of the team, the caller as
    // thread 0, and returns when all are done.
    void run(void (*body)(void*, int, int), void* ctx);

private:
    void serve(int me);

    int size_ = 1;
    void (*body_)(void*, int, int) = nullptr;
    void* ctx_ = nullptr;
    bool stop_ = false;
    bool crowded_ = false; // more threads than processors
    std::chrono::microseconds watchBeforeSleep_{0};
    alignas(64) std::atomic<unsigned> epoch_{0}; // steps published (a futex word)
    alignas(64) std::atomic<int> remaining_{0};
    alignas(64) std::atomic<int> sleepers_{0};
};

// One cell's part of a step: the cell, its index in the strand and the
// start-of-step potentials of its neighbours.
struct alignas(64) CellStep {
    Virelo* cell;
    int index;
    double vleft, vright, vup, vdown;
    // Bookkeeping of the team step (set by it): the cell has begun its step
    // (read at every part), and its segments not yet stepped (counted down by
    // the threads as they finish them; on a cache line of its own, so that the
    // countdown does not slow down the reads).
    int begun = 0;
    alignas(64) int segmentsLeft = 0;
};

// The segment phase of one step for cells already begun (beginStep): every
// segment copied and stepped, on `threads` threads (those of the held team,
// if any).  The caller ends the cells' steps (endStep).
void stepSegmentsOnTeam(CellStep* cells, int n, double t, double dt, int threads);

// A whole step of n cells on `threads` threads (those of the held team, if
// any, else a new OpenMP team): begin, segments, end of every cell.
// enterCell(k) is called on the thread about to begin or end cell k, and
// enterCell(-1) after it, so that the caller can keep each cell's console
// text apart; may be null.
void stepCellsOnTeam(CellStep* cells, int n, double t, double dt, int threads, void (*enterCell)(int));
