// Benchmark of a strand of default cells (50 x 18 domains) shared among the
// ranks of an MPI job, through the program's own time loop:
//
//   mpirun -np R --bind-to none -x OMP_NUM_THREADS=T mpi_strand_bench [--cells N] [--ms T]
//       [--rows BASE [--skip S]]
//
// N cells (default 64) for T simulated ms (default 5; the first 0.1 ms are
// not timed), deterministic release; no result files, or with --rows BASE
// the strand files (with the Endo, Mid and Epi files) under that base name,
// a row every S ms (default 0.5; 0: at every step).  Rank 0 prints one
// readable block, with every rank's time per step in its own work (the step
// of its cells), the halo wait, the reduction (both include waiting for the
// slowest rank) and between two steps (rows, gathers, the next step's size),
// and afterwards the halo exchange and the reduction measured alone, 2000
// times each with the ranks in step: what the network and MPI themselves
// cost per step.  Then one line
//   BENCH_MPI ranks=R threads=T cells=N steps=... us_per_step=... ...
// with the means over the ranks (work_max_us: the slowest rank's work).

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Virelo/Virelo.h"
#include "driver/mpi_strand.h"
#include "driver/run_sequence.h"
#include "driver/strand.h"
#include "driver/time_loop.h"
#include "parallel/mpi_job.h"
#include "parallel/mpi_settings.h"
#include "settings/Settings.h"
#include "settings/run_variables.h"
#include "settings/settings_check.h"
#include "settings/settings_keys.h"

namespace {

void key(const std::string& k, const std::string& v) { parseKeyValuePair(k, v); }

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// Work, halo exchange, reduction, between (MpiStrand::PhaseSeconds).
constexpr int kPhases = 4;

// Rows: the strand files under this base name (empty: none), a row every `skip` ms.
struct Rows {
    std::string base;
    double skip = 0.5;
};

// Simulated ms stepped before the timing starts.
constexpr double warmupMs = 0.1;

int run(int cells, double ms, const Rows& rows)
{
    assignRunVariableDefaults();
    resetSettingsGlobals();
    createRunRecords();
    runStrandSims = true;
    key("BCL", "1000");
    key("FT", std::to_string(ms));
    if (rows.base.empty()) {
        key("StartSave", std::to_string(ms)); // no row falls inside the run
    } else {
        key("StartSave", "0");
        key("SKIP", std::to_string(rows.skip));
        key("Output_EndoMidEpi", "True");
    }
    key("hideOutput", "True");
    key("RyRModelType", "2");
    key("StrandLength", std::to_string(cells));
    dt = settings->DT_MIN;
    numS2s = 0;
    bcl_s2s.assign(nrOfBCLs, 0.0);
    if (!strandFitsJob(cells)) return 2;

    std::vector<Virelo> strand(static_cast<std::size_t>(cells));
    StrandRun run;
    startStrandRun(run, tissueSizeX, tissueSizeY, *settings);
    MpiStrand mpi(run.sizeX, run.sizeY);
    run.mpi = mpiDistributed() ? &mpi : nullptr;
    for (int k = 0; k < cells; ++k)
        if (!run.mpi || mpi.initialises(k, run)) initStrandCell(run, strand, k);
    settings->currentBCL = bcls[0];
    if (!rows.base.empty() && mpiRoot()) {
        std::string failed;
        if (!openStrandFiles(run, rows.base, settings->currentBCL, failed)) {
            std::fprintf(stderr, "cannot open %s\n", failed.c_str());
            mpiAbortJob(2);
            return 2;
        }
    }
    const CycleProtocol protocol = cycleProtocol(0, settings->currentBCL);
    LoopFiles files;
    TimeLoopState state;

    // A first stretch untimed: the first messages between two ranks and the
    // first writes of a file cost milliseconds once.
    CycleProtocol warmup = protocol;
    warmup.tEnd = std::min(protocol.tEnd, warmupMs);
    if (runTimeLoop(strand, run, warmup, files, state) != 0) return 1;
    const long long warmupSteps = state.stepCount;
    const MpiStrand::PhaseSeconds before = mpi.phaseSeconds();

    double sync = 0;
    mpiMaxAll(&sync, 1); // every rank starts together
    const auto t0 = std::chrono::steady_clock::now();
    const int status = runTimeLoop(strand, run, protocol, files, state);
    const auto t1 = std::chrono::steady_clock::now();
    closeStrandFiles(run);
    if (status != 0) return status;

    // Every rank's phases, on rank 0.
    const int ranks = mpiRanks();
    const MpiStrand::PhaseSeconds& ph = mpi.phaseSeconds();
    // The rest of the run's time (from a reduction to the next exchange) as
    // what the other three leave: the first exchange of the timed run would
    // otherwise count the wait for the slowest rank's warm-up.
    double mine[kPhases] = {ph.work - before.work, ph.exchange - before.exchange, ph.reduction - before.reduction, 0};
    if (run.mpi) mine[3] = seconds(t0, t1) - mine[0] - mine[1] - mine[2];
    std::vector<double> phases(static_cast<std::size_t>(ranks) * kPhases);
    std::vector<int> counts(static_cast<std::size_t>(ranks), kPhases), displs(static_cast<std::size_t>(ranks));
    for (int r = 0; r < ranks; ++r) displs[static_cast<std::size_t>(r)] = r * kPhases;
    if (run.mpi) mpiGatherToRoot(mine, kPhases, phases.data(), counts.data(), displs.data());
    else std::copy(mine, mine + kPhases, phases.begin());
    const double steps = static_cast<double>(state.stepCount - warmupSteps);

    // The same two alone, with the ranks in step.
    constexpr int kAlone = 2000;
    mpiMaxAll(&sync, 1);
    const auto a0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kAlone && run.mpi; ++i) mpi.exchangePotentials(run, strand);
    const auto a1 = std::chrono::steady_clock::now();
    for (int i = 0; i < kAlone && run.mpi; ++i) mpi.agreeOnStep(1.0, -1, 0, false, [](int) {});
    const auto a2 = std::chrono::steady_clock::now();

    if (mpiRoot()) {
        const double wall = seconds(t0, t1);
        const double usStep = 1e6 * wall / steps;
        // Per step: the mean over the ranks of each phase, and the largest work.
        double mean[kPhases] = {}, workMax = 0;
        for (int r = 0; r < ranks; ++r) {
            for (int p = 0; p < kPhases; ++p) mean[p] += 1e6 * phases[r * kPhases + p] / steps / ranks;
            workMax = std::max(workMax, 1e6 * phases[r * kPhases] / steps);
        }
        const double usHaloAlone = 1e6 * seconds(a0, a1) / kAlone, usReduceAlone = 1e6 * seconds(a1, a2) / kAlone;
        std::printf("strand of %d default cells, %g ms, on %d ranks x %d threads\n", cells, ms, ranks,
                    omp_get_max_threads());
        std::printf("  steps                     %lld (after %lld untimed)\n", state.stepCount - warmupSteps, warmupSteps);
        std::printf("  per step                  %.1f us\n", usStep);
        if (ranks > 1) std::printf("  per step and rank (us)    work      halo  reduction  between\n");
        for (int r = 0; r < ranks && ranks > 1; ++r) {
            const double* v = &phases[static_cast<std::size_t>(r) * kPhases];
            std::printf("    rank %-3d            %9.1f %9.2f %9.2f %9.2f\n", r, 1e6 * v[0] / steps, 1e6 * v[1] / steps,
                        1e6 * v[2] / steps, 1e6 * v[3] / steps);
        }
        std::printf("  halo exchange alone       %.2f us\n", usHaloAlone);
        std::printf("  reduction alone           %.2f us\n", usReduceAlone);
        std::printf("BENCH_MPI ranks=%d threads=%d cells=%d sim_ms=%g steps=%lld wall_s=%.4f us_per_step=%.2f "
                    "work_us=%.2f work_max_us=%.2f halo_us=%.3f reduce_us=%.3f between_us=%.3f "
                    "between_root_us=%.3f halo_alone_us=%.3f reduce_alone_us=%.3f final_vm_cell0=%.17g\n",
                    ranks, omp_get_max_threads(), cells, ms, state.stepCount - warmupSteps, wall, usStep, mean[0], workMax,
                    mean[1], mean[2], mean[3], 1e6 * phases[3] / steps, usHaloAlone, usReduceAlone, strand[0].Vm);
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    MpiJob job(argc, argv);
    if (!job.usable()) return 2;
    int cells = 64;
    double ms = 5;
    Rows rows;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--cells") cells = std::atoi(argv[i + 1]);
        else if (a == "--ms") ms = std::atof(argv[i + 1]);
        else if (a == "--rows") rows.base = argv[i + 1];
        else if (a == "--skip") rows.skip = std::atof(argv[i + 1]);
    }
    if (cells < 1 || !(ms > 0) || !(rows.skip >= 0)) {
        if (mpiRoot()) std::fprintf(stderr, "Usage: %s [--cells N] [--ms T] [--rows BASE [--skip S]]\n", argv[0]);
        return 2;
    }
    return run(cells, ms, rows);
}
