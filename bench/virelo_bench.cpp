// Benchmark of whole runs through the program's own time loop: the default
// cell for one 1000 ms beat (deterministic and stochastic release), a strand
// of 16 default cells for 50 ms (both releases) and the small 2 x 3 cell for
// three beats.
//
//   virelo_bench [--threads N] [--profiler on|off] [--ms T] [--case NAME]...
//
// --ms T shortens (or lengthens) every chosen case to T simulated ms, for
// quick comparisons; the figures of record use the lengths above.
// NAME is one of cell_det, cell_stoch, strand16, strand16_stoch, small_cell
// (default: all, in that order).  Each case runs in a child process of its own, so that its peak
// memory is its own.  Per case it prints a readable block and one line
//   BENCH case=... threads=... cells=... domains_per_cell=... steps=... ...
// for scripts.  No result files are written (the saving window starts at the
// end of the run); the time loop, the cells and the pseudo-ECG are exactly
// those of a program run.  In a build with VIRELO_STEP_TIMING it also prints
// where the time of the steps shared among threads went, per thread
// ("STEP_TIMING ..." lines, microseconds per step).

#include <malloc.h>
#include <omp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "Profiler/Profiler.h"
#include "Virelo/Constants.h"
#include "Virelo/Virelo.h"
#include "driver/run_sequence.h"
#include "driver/strand.h"
#include "driver/time_loop.h"
#include "parallel/step_schedule.h"
#include "settings/Settings.h"
#include "settings/run_variables.h"
#include "settings/settings_check.h"
#include "settings/settings_keys.h"

namespace {

struct BenchCase {
    const char* name;
    const char* what;
    int cells;          // 1: single-cell mode
    int segments;
    int domains;
    int ryrModel;       // 2 deterministic, 3 stochastic
    double durationMs;  // FT
};

const BenchCase kCases[] = {
    {"cell_det", "default cell, one 1000 ms beat, deterministic release", 1, 50, 18, 2, 1000.0},
    {"cell_stoch", "default cell, one 1000 ms beat, stochastic release", 1, 50, 18, 3, 1000.0},
    {"strand16", "strand of 16 default cells, 50 ms, deterministic release", 16, 50, 18, 2, 50.0},
    {"strand16_stoch", "strand of 16 default cells, 50 ms, stochastic release", 16, 50, 18, 3, 50.0},
    {"small_cell", "2 x 3 cell, three 1000 ms beats, deterministic release", 1, 2, 3, 2, 3000.0},
};

// Resident set size now (VmRSS) and its peak (VmHWM) in kB, from the kernel.
long statusKb(const char* field)
{
    std::ifstream in("/proc/self/status");
    const std::size_t n = std::strlen(field);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::strtol(line.c_str() + n + 1, nullptr, 10);
    return -1;
}

// Bytes of heap in use (small blocks and mapped large ones).
double heapBytes()
{
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks) + static_cast<double>(m.hblkhd);
}

long peakKb()
{
    const long hwm = statusKb("VmHWM");
    if (hwm >= 0) return hwm;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss; // kB on Linux
}

void key(const std::string& k, const std::string& v) { parseKeyValuePair(k, v); }

// One case, the way singlecellsims and runAllCycleLengths set up a run: the
// defaults, the keys, the cells, then the time loop of the one cycle length.
int runCase(BenchCase c, bool profiler, double durationMs)
{
    if (durationMs > 0) c.durationMs = durationMs;
    Profiler::init();
    assignRunVariableDefaults();
    resetSettingsGlobals();
    createRunRecords();

    runStrandSims = c.cells > 1;
    key("BCL", "1000");
    key("FT", std::to_string(c.durationMs));
    key("StartSave", std::to_string(c.durationMs)); // no row falls inside the run
    key("hideOutput", "True");
    key("N_Segments", std::to_string(c.segments));
    key("N_CaDomains", std::to_string(c.domains));
    key("RyRModelType", std::to_string(c.ryrModel));
    key("RandomSeed", "20240611");
    if (runStrandSims) key("StrandLength", std::to_string(c.cells));
    settings->Profiler = profiler;
    Profiler::enabled = profiler;
    const std::vector<std::string> errors = checkRunSettings(runStrandSims);
    for (const std::string& e : errors) std::cout << e << std::endl;
    if (!errors.empty()) return 2;

    dt = settings->DT_MIN;
    numS2s = 0;
    bcl_s2s.assign(nrOfBCLs, 0.0);

    const double heapBefore = heapBytes();
    std::vector<Virelo> cells(static_cast<std::size_t>(c.cells));
    for (int k = 0; k < c.cells; ++k) cells[k].seedForRun(settings->RandomSeed, k);
    StrandRun run;
    if (runStrandSims) {
        startStrandRun(run, tissueSizeX, tissueSizeY, *settings);
        initStrandCells(run, cells);
    } else {
        startStrandRun(run, 1, 1, *settings);
        cells[0].init(dataEpi, settings);
        run.previousVm[0] = cells[0].Vm;
    }
    const double heapCells = heapBytes();
    settings->currentBCL = bcls[0];
    const CycleProtocol protocol = cycleProtocol(0, settings->currentBCL);
    LoopFiles files;
    TimeLoopState state;

    const auto t0 = std::chrono::steady_clock::now();
    const int status = runTimeLoop(cells, run, protocol, files, state);
    const auto t1 = std::chrono::steady_clock::now();
    if (status != 0) {
        std::cout << c.name << ": the run stopped (status " << status << ")" << std::endl;
        return status;
    }

    const double wall = std::chrono::duration<double>(t1 - t0).count();
    const double steps = static_cast<double>(state.stepCount);
    const double domainSteps = steps * c.cells * c.segments * c.domains;
    const double usPerStep = 1e6 * wall / steps;
    const double nsPerDomainStep = 1e9 * wall / domainSteps;
    const double simMsPerWallS = state.t / wall;
    const long peak = peakKb();
    const double kbPerCell = (heapCells - heapBefore) / 1024.0 / c.cells;
    const int threads = omp_get_max_threads();
    double check = 0; // the final potentials, so a changed result shows
    for (const Virelo& cell : cells) check += cell.Vm;

    std::printf("%s: %s%s\n", c.name, c.what, durationMs > 0 ? " (shortened or lengthened by --ms)" : "");
    std::printf("  steps                 %lld\n", state.stepCount);
    std::printf("  wall time             %.3f s\n", wall);
    std::printf("  per step              %.2f us\n", usPerStep);
    std::printf("  per domain-step       %.2f ns\n", nsPerDomainStep);
    std::printf("  simulated per wall s  %.3f ms\n", simMsPerWallS);
    std::printf("  peak memory           %ld kB (cell records: %.0f kB each)\n", peak, kbPerCell);
    std::printf("  threads               %d\n", threads);
    std::printf("  profiler              %s\n", profiler ? "on" : "off");
    std::printf("BENCH case=%s sim_ms=%g threads=%d profiler=%s cells=%d domains_per_cell=%d steps=%lld wall_s=%.6f "
                "us_per_step=%.3f ns_per_domain_step=%.3f sim_ms_per_wall_s=%.4f peak_kb=%ld kb_per_cell=%.1f "
                "sum_final_vm=%.17g\n",
                c.name, c.durationMs, threads, profiler ? "on" : "off", c.cells, c.segments * c.domains, state.stepCount, wall,
                usPerStep, nsPerDomainStep, simMsPerWallS, peak, kbPerCell, check);
#ifdef VIRELO_STEP_TIMING
    writeStepTiming(stdout);
#endif
    std::fflush(stdout);
    return 0;
}

void usage(const char* program)
{
    std::fprintf(stderr, "Usage: %s [--threads N] [--profiler on|off] [--ms T] [--case NAME]...\n  cases:", program);
    for (const BenchCase& c : kCases) std::fprintf(stderr, " %s", c.name);
    std::fprintf(stderr, "\n");
}

} // namespace

int main(int argc, char** argv)
{
    int threads = 0; // 0: the OpenMP runtime's default
    bool profiler = true;
    double durationMs = 0; // 0: each case's own length
    std::vector<const BenchCase*> chosen;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--threads" && i + 1 < argc) {
            threads = std::atoi(argv[++i]);
            if (threads < 1) {
                usage(argv[0]);
                return 2;
            }
        } else if (a == "--profiler" && i + 1 < argc) {
            const std::string v = argv[++i];
            if (v != "on" && v != "off") {
                usage(argv[0]);
                return 2;
            }
            profiler = v == "on";
        } else if (a == "--ms" && i + 1 < argc) {
            durationMs = std::atof(argv[++i]);
            if (!(durationMs > 0)) {
                usage(argv[0]);
                return 2;
            }
        } else if (a == "--case" && i + 1 < argc) {
            const std::string name = argv[++i];
            const BenchCase* found = nullptr;
            for (const BenchCase& c : kCases)
                if (name == c.name) found = &c;
            if (!found) {
                usage(argv[0]);
                return 2;
            }
            chosen.push_back(found);
        } else {
            usage(argv[0]);
            return 2;
        }
    }
    if (chosen.empty())
        for (const BenchCase& c : kCases) chosen.push_back(&c);

    // The parent starts no OpenMP team, so every child begins with a fresh runtime.
    int worst = 0;
    for (const BenchCase* c : chosen) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child < 0) {
            std::perror("fork");
            return 2;
        }
        if (child == 0) {
            if (threads > 0) omp_set_num_threads(threads);
            const int status = runCase(*c, profiler, durationMs);
            std::fflush(stdout);
            std::_Exit(status);
        }
        int raw = 0;
        if (waitpid(child, &raw, 0) < 0 || !WIFEXITED(raw) || WEXITSTATUS(raw) != 0) {
            std::printf("%s: failed\n", c->name);
            worst = 1;
        }
    }
    return worst;
}
