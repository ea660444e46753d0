#include "Profiler/Profiler.h"

#include <chrono>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The main thread's table and the tables of every other thread that has
// recorded, in the order they first did.  Tables are never freed: a thread
// that has ended still counts in the log.
Profiler::Table mainTable;
std::mutex tablesLock;
std::vector<Profiler::Table*>& otherTables()
{
    static std::vector<Profiler::Table*> tables;
    return tables;
}

// Taken while the program's static objects are built, that is on the main thread.
const std::thread::id mainThread = std::this_thread::get_id();

} // namespace

bool Profiler::enabled = true;
// Nonzero before init so that an endcall made before it never divides by zero;
// init, the first call of every run, replaces it with the measured rate.
std::int64_t Profiler::frequency = 1;
std::int64_t& Profiler::timer = mainTable.timer;
std::int64_t (&Profiler::lastStartTime)[Profiler::maxIds] = mainTable.lastStartTime;
double (&Profiler::totaltime)[Profiler::maxIds] = mainTable.totaltime;
std::int64_t (&Profiler::numcalls)[Profiler::maxIds] = mainTable.numcalls;

Profiler::Table* Profiler::attachThread()
{
    if (std::this_thread::get_id() == mainThread) {
        current = &mainTable;
        return current;
    }
    Table* t = new Table();
    {
        const std::lock_guard<std::mutex> guard(tablesLock);
        otherTables().push_back(t);
    }
    current = t;
    return t;
}

namespace {

#ifdef VIRELO_PROFILER_TSC
using Clock = std::chrono::steady_clock;

// A counter reading and a clock reading taken as close together as possible:
// the clock read is bracketed by two counter reads and the tightest of a few
// tries is kept, so a preemption during one try does not skew the pair.
struct ClockPair {
    double ticks;
    Clock::time_point time;
};

ClockPair readPair() {
    ClockPair best{0.0, Clock::now()};
    std::int64_t bestGap = -1;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::int64_t before = Profiler::readCounter();
        const Clock::time_point now = Clock::now();
        const std::int64_t after = Profiler::readCounter();
        const std::int64_t gap = after - before;
        if (bestGap < 0 || gap < bestGap) {
            bestGap = gap;
            best.ticks = static_cast<double>(before) + 0.5 * static_cast<double>(gap);
            best.time = now;
        }
    }
    return best;
}

// Time-stamp counter ticks per second, measured against the monotonic clock
// over a 15 ms window (relative error well below 1e-4 on an invariant TSC).
std::int64_t counterFrequency() {
    const ClockPair start = readPair();
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    const ClockPair stop = readPair();
    const double seconds = std::chrono::duration<double>(stop.time - start.time).count();
    const double rate = (stop.ticks - start.ticks) / seconds;
    return rate >= 1.0 ? static_cast<std::int64_t>(rate + 0.5) : 1;
}
#else
std::int64_t counterFrequency() { return 1000000000; } // readCounter counts nanoseconds
#endif

} // namespace

void Profiler::init() {
    frequency = counterFrequency();
    const std::lock_guard<std::mutex> guard(tablesLock);
    std::vector<Table*> all = otherTables();
    all.push_back(&mainTable);
    for (Table* t : all) {
        t->timer = 0;
        for (int id = 0; id < maxIds; ++id) {
            t->numcalls[id] = 0;
            t->totaltime[id] = 0.0;
        }
    }
}

std::int64_t Profiler::callsOverThreads(int id) {
    const std::lock_guard<std::mutex> guard(tablesLock);
    std::int64_t n = mainTable.numcalls[id];
    for (const Table* t : otherTables()) n += t->numcalls[id];
    return n;
}

double Profiler::timeOverThreads(int id) {
    const std::lock_guard<std::mutex> guard(tablesLock);
    double seconds = mainTable.totaltime[id];
    for (const Table* t : otherTables()) seconds += t->totaltime[id];
    return seconds;
}

void Profiler::log(int) {
    if (!enabled) return;
    const char* rule = "==================================================";
    std::ostream& out = std::cout;
    // Times in the stream's default double format, whatever an earlier
    // message left set on std::cout; restored afterwards.
    const std::ios_base::fmtflags flags = out.flags();
    const std::streamsize precision = out.precision();
    out.flags(std::ios_base::dec | std::ios_base::skipws);
    out.precision(6);
    out.width(0);

    out << rule << std::endl;
    out << "== Profiler Log:                               ==" << std::endl;
    out << rule << std::endl;
    for (int id = 0; id < maxIds; ++id) {
        const std::int64_t calls = callsOverThreads(id);
        if (calls < 1) continue;
        out << (id < 10 ? "==   Function 0" : "==   Function ") << id
            << "             = " << calls << " --> " << timeOverThreads(id) << std::endl;
    }
    out << rule << std::endl;

    out.flags(flags);
    out.precision(precision);
}
