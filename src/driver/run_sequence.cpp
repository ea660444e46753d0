#include "driver/run_sequence.h"

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include <omp.h>

#include "Profiler/Profiler.h"
#include "Virelo/Virelo.h"
#include "driver/cycle_run.h"
#include "driver/parameter_report.h"
#include "driver/run_variables.h"
#include "driver/stop_request.h"
#include "parallel/mpi_job.h"
#include "parallel/mpi_settings.h"
#include "settings/settings_check.h"
#include "settings/settings_reader.h"

int singlecellsims(int argc, char** argv)
{
    Profiler::init();
    assignRunVariableDefaults();

    createRunRecords();

    // Read once (by rank 0 of an MPI job, which sends the pairs to the others).
    readSettingsOnce(argc, argv, std::string(argv[1]));
    Profiler::enabled = settings->Profiler;

    // Settings that the run would trip over hours later (missing list entries,
    // a zero cycle length, a geometry without domains, ...) stop it here.
    const std::vector<std::string> errors = checkSettings(runStrandSims);
    if (!errors.empty())
        for (const std::string& e : errors) std::cout << e << std::endl;
    if (!mpiAgreeOnRoot(errors.empty())) return 2;
    if (runStrandSims && !strandFitsJob(settings->StrandLength)) return 2;

    // Threads of the computation: the "Threads" key, otherwise the OpenMP
    // runtime's own default (all cores, or OMP_NUM_THREADS), taken before any
    // run of this process could change it.
    static const int runtimeThreads = omp_get_max_threads();
    omp_set_num_threads(settings->Threads > 0 ? settings->Threads : runtimeThreads);

    dt = settings->DT_MIN;
    if (bcl2sString.empty()) {
        numS2s = 0;
        bcl_s2s.assign(nrOfBCLs, 0.0);
    }

    // A single-cell run simulates exactly one cell, whatever a strand-size key says.
    const int nCells = runStrandSims ? settings->StrandLength : 1;
    static std::vector<Virelo> cells; // lives until the process ends
    cells = std::vector<Virelo>(nCells);
    // With "RandomSeed" every cell's generator is reseeded from the seed and its
    // index alone, so the streams do not depend on construction or update order.
    if (settings->RandomSeedGiven)
        for (int k = 0; k < nCells; ++k) cells[k].seedForRun(settings->RandomSeed, k);

    if (!hideOutput) printParameterReport();

    // Elapsed wall-clock time: with several threads the process clock would
    // add up their CPU times; on one thread the two agree.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    // Files are written from here on: a stop signal now lets the step in
    // progress finish and closes the run like its normal end.
    installStopHandlers();
    const int status = runAllCycleLengths(cells, std::string(argv[2]));
    if (status != 0) return status;
    const Clock::time_point end = Clock::now();

    if (!hideOutput) {
        // Whole seconds as the difference of the two readings, each truncated
        // from milliseconds to seconds.
        const auto ms = [](Clock::time_point p) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(p.time_since_epoch()).count();
        };
        std::cout << "Computations took " << (ms(end) / 1000 - ms(start) / 1000) << " seconds" << std::endl;
    }
    std::cout << std::endl;
    mpiAddProfilesOfAllRanks();
    Profiler::log(0);
    return 0;
}
