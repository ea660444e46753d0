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
// no system call and no allocation.  Not thread-safe: one start time per id.
struct Profiler {
    static constexpr int maxIds = 100;

    static bool enabled;                          // false: record and print nothing
    static std::int64_t frequency;                // counter ticks per second
    static std::int64_t timer;                    // last counter reading
    static std::int64_t lastStartTime[maxIds];    // reading at the last entry per id
    static double totaltime[maxIds];              // accumulated seconds per id
    static std::int64_t numcalls[maxIds];         // entries per id (64-bit: billions per run)

    // Zeroes counts and times and calibrates the counter frequency (~15 ms).
    static void init();

    static void startcall(int id) {
        if (!enabled) return;
        timer = readCounter();
        lastStartTime[id] = timer;
        numcalls[id] += 1;
    }

    static void endcall(int id) {
        if (!enabled) return;
        timer = readCounter();
        totaltime[id] += static_cast<double>(timer - lastStartTime[id]) / static_cast<double>(frequency);
    }

    // Prints the table of every id entered at least once to standard output.
    static void log(int unused);

    static std::int64_t readCounter() {
#ifdef VIRELO_PROFILER_TSC
        return static_cast<std::int64_t>(__rdtsc());
#else
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch()).count();
#endif
    }
};
