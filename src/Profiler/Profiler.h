#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#define VIRELO_PROFILER_TSC 1
#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <x86intrin.h>
#endif
#else
#include <chrono>
#endif

// Call counts and accumulated wall-clock time per function id (0 ... 99).
// The instrumented functions sit in the innermost loop of the cell model, so
// a start/end pair is two reads of the CPU time-stamp counter (x86_64; its
// rate is calibrated once in init) or of the monotonic clock elsewhere, with
// no system call, no lock and no allocation.
//
// Threads: every thread records into its own table (its own start times,
// counts and times, on cache lines of its own), so cells or domains stepped
// in parallel neither race nor slow each other down.  The program's main
// thread records into the tables named below (numcalls, totaltime, ...); any
// other thread gets a table of its own at its first call.  The log shows, per
// id, the calls and times summed over all threads: with several threads a
// time is the CPU time spent in the function, which can exceed the elapsed
// time.  init and log must not run while other threads are recording.
struct Profiler {
    static constexpr int maxIds = 100;

    // One thread's record.
    struct alignas(64) Table {
        std::int64_t timer = 0;                  // last counter reading
        std::int64_t lastStartTime[maxIds] = {}; // reading at the last entry per id
        std::int64_t numcalls[maxIds] = {};      // entries per id (64-bit: billions per run)
        double totaltime[maxIds] = {};           // accumulated seconds per id
    };

    static bool enabled;           // false: record and print nothing
    static std::int64_t frequency; // counter ticks per second

    // The main thread's table, by its fields.
    static std::int64_t& timer;
    static std::int64_t (&lastStartTime)[maxIds];
    static double (&totaltime)[maxIds];
    static std::int64_t (&numcalls)[maxIds];

    // Zeroes counts and times of every thread and calibrates the counter
    // frequency (~15 ms).
    static void init();

    static void startcall(int id) {
        if (!enabled) return;
        resumecall(id);
        threadTable()->numcalls[id] += 1;
    }

    // startcall without an entry: for a call done in two parts (with other
    // work between them), the first part timed but the call counted once.
    static void resumecall(int id) {
        if (!enabled) return;
        Table* t = threadTable();
        const std::int64_t now = readCounter();
        t->timer = now;
        t->lastStartTime[id] = now;
    }

    static void endcall(int id) {
        if (!enabled) return;
        Table* t = threadTable();
        const std::int64_t now = readCounter();
        t->timer = now;
        t->totaltime[id] += static_cast<double>(now - t->lastStartTime[id]) / static_cast<double>(frequency);
    }

    // Adds n entries to numcalls[id] without reading the counter: for calls
    // done together in one instrumented section (four calcium domains in one
    // vector update), whose time that section's own start/end pair measures.
    // Two counter reads per lane would cost more than the lane's arithmetic.
    static void countcalls(int id, std::int64_t n) {
        if (!enabled || n <= 0) return;
        threadTable()->numcalls[id] += n;
    }

    // Calls and seconds of one id summed over all threads.
    static std::int64_t callsOverThreads(int id);
    static double timeOverThreads(int id);

    // Prints the table of every id entered at least once (summed over threads)
    // to standard output.
    static void log(int unused);

    static std::int64_t readCounter() {
#ifdef VIRELO_PROFILER_TSC
        return static_cast<std::int64_t>(__rdtsc());
#else
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch()).count();
#endif
    }

private:
    inline static thread_local Table* current = nullptr;
    static Table* attachThread();
    static Table* threadTable() {
        Table* t = current;
        return t != nullptr ? t : attachThread();
    }
};
