#include "driver/run_sequence.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <omp.h>
#include <unistd.h>

#include "Profiler/Profiler.h"
#include "Virelo/Virelo.h"
#include "random/run_seed.h"
#include "driver/cycle_run.h"
#include "driver/progress_bar.h"
#include "driver/provenance.h"
#include "driver/memory_ceiling.h"
#include "driver/parameter_report.h"
#include "driver/pre_run_checks.h"
#include "driver/stop_request.h"
#include "settings/Settings.h"
#include "settings/run_variables.h"
#include "settings/settings_check.h"
#include "settings/settings_keys.h"
#include "settings/settings_reader.h"

namespace {

// Memory the cells would take, estimated from the sizes of their records: more
// than the machine (or this process) may use would only end in a failed
// allocation after the files of the run were created.
void checkCellMemory(std::vector<std::string>& out, bool strandMode)
{
    const Settings& s = *settings;
    if (s.N_Segments < 1 || s.N_CaDomains < 1) return; // reported on their own
    if (strandMode && (!strandSizeValid || s.StrandLength < 1)) return;
    const long long cells = strandMode ? std::max(s.StrandLength, 1) : 1;
    const double bytes = estimatedCellBytes(cells, s.N_Segments, s.N_CaDomains);
    std::string limit;
    const double ceiling = memoryCeilingBytes(&limit);
    if (bytes <= ceiling) return;
    const auto gb = [](double b) {
        std::ostringstream t;
        t.setf(std::ios::fixed);
        t.precision(b < 10e9 ? 1 : 0);
        t << b / 1e9;
        return t.str();
    };
    out.push_back(std::string("Settings error: ") + std::to_string(cells) + (cells == 1 ? " cell" : " cells") + " of " +
                  std::to_string(s.N_Segments) + " x " + std::to_string(s.N_CaDomains) +
                  " calcium domains (\"N_Segments\" x \"N_CaDomains\"" +
                  (strandMode ? ", \"StrandLength\" / \"TissueSize\"" : "") + ") would need about " + gb(bytes) +
                  " GB of memory; " + limit + " allows at most " + gb(ceiling) + " GB");
}

} // namespace

void createRunRecords()
{
    settings = new Settings();
    dataEndo = new Constants();
    dataEpi = new Constants();
    dataEndo_AF = new Constants();
    dataEpi_AF = new Constants();
    setSinusRhythmConstants(*dataEndo);
    setSinusRhythmConstants(*dataEpi);
    setAFConstants(*dataEndo_AF);
    setAFConstants(*dataEpi_AF);
}

double estimatedCellBytes(long long cells, int nSegments, int nCaDomains)
{
    const double domains = static_cast<double>(nSegments) * nCaDomains;
    // Per domain its record and three start-of-step copies; per segment its
    // record, five start-of-step copies and their array headers.
    const double perCell = sizeof(Virelo) + nSegments * (sizeof(Segment) + 5 * (sizeof(double) + 24.0)) +
                           domains * (sizeof(CaDomain) + 3 * sizeof(double));
    return static_cast<double>(cells) * perCell;
}

std::vector<std::string> checkRunSettings(bool strandMode)
{
    std::vector<std::string> out = checkSettings(strandMode);
    checkCellMemory(out, strandMode);
    return out;
}

namespace {

// The folder the result files of OUTPUT_BASE go to.
std::string resultFolder(const std::string& base)
{
    const std::filesystem::path parent = std::filesystem::path(base).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

int runProgram(int argc, char** argv, bool checkOnly)
{
    Profiler::init();
    assignRunVariableDefaults();

    createRunRecords();

    // A settings file that cannot be read would run the defaults instead.
    if (!parseSettingsFile(argc, argv, std::string(argv[1]))) return 2;
    Profiler::enabled = settings->Profiler;

    // Settings that the run would trip over hours later (missing list entries,
    // a zero cycle length, a geometry without domains, ...) stop it here.
    const std::vector<std::string> errors = checkRunSettings(runStrandSims);
    if (!errors.empty()) {
        for (const std::string& e : errors) std::cout << e << std::endl;
        return 2;
    }
    // Inputs and outputs the run would trip over once it has begun writing.
    const std::vector<std::string> problems = preRunChecks(std::string(argv[2]), runStrandSims);
    if (!problems.empty()) {
        for (const std::string& e : problems) std::cout << e << std::endl;
        return 2;
    }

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

    if (checkOnly) {
        // The result files are opened only by the run; their folder can be checked.
        const std::string folder = resultFolder(argv[2]);
        if (access(folder.c_str(), W_OK | X_OK) != 0) {
            std::cout << "Error: result files " << argv[2] << "_... cannot be created: folder " << folder
                      << " does not exist or is not writable" << std::endl;
            return 2;
        }
        if (!hideOutput) printParameterReport();
        std::cout << "Settings check passed: a run would start (nothing was written)" << std::endl;
        return 0;
    }

    // A single-cell run simulates exactly one cell, whatever a strand-size key says.
    const int nCells = runStrandSims ? settings->StrandLength : 1;
    static std::vector<Virelo> cells; // lives until the process ends
    cells = std::vector<Virelo>(nCells);
    // Every cell's generator is reseeded from the run's seed and its index
    // alone, so the streams do not depend on construction or update order.  A
    // stochastic run without "RandomSeed" draws its seed and says which it is,
    // so that it can be repeated.
    recordRunProvenance(argc, argv);
    std::uint64_t seed = settings->RandomSeed;
    bool seeded = settings->RandomSeedGiven;
    if (seeded) {
        recordRunSeed(std::to_string(seed) + " (RandomSeed)");
    } else if (settings->RyRModelType == 3) {
        seed = drawRunSeed();
        seeded = true;
        std::cerr << "random seed " << seed << "; repeat with RandomSeed = " << seed << std::endl;
        recordRunSeed(std::to_string(seed) + " (drawn; repeat with RandomSeed = " + std::to_string(seed) + ")");
    } else {
        recordRunSeed("none (deterministic release draws no random numbers)");
    }
    if (seeded)
        for (int k = 0; k < nCells; ++k) cells[k].seedForRun(seed, k);

    if (!hideOutput) printParameterReport();

    // Elapsed wall-clock time: with several threads the process clock would
    // add up their CPU times; on one thread the two agree.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    // Files are written from here on: a stop signal now lets the step in
    // progress finish and closes the run like its normal end.
    installStopHandlers();
    progressBar().attach();
    const int status = runAllCycleLengths(cells, std::string(argv[2]));
    progressBar().detach();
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
    Profiler::log(0);
    return 0;
}

int runOrCheck(int argc, char** argv, bool checkOnly)
{
    try {
        return runProgram(argc, argv, checkOnly);
    } catch (const std::bad_alloc&) {
        // Open result files are flushed and closed as the process ends
        // normally; every row before the failed allocation is kept.
        std::cout << "Error: not enough memory for this run";
        if (settings != nullptr) {
            const int cells = runStrandSims ? settings->StrandLength : 1;
            std::cout << " (" << cells << (cells == 1 ? " cell of " : " cells of ") << settings->N_Segments << " x "
                      << settings->N_CaDomains << " calcium domains)";
        }
        std::cout << "; the files written so far are closed" << std::endl;
        return 2;
    }
}

} // namespace

int singlecellsims(int argc, char** argv) { return runOrCheck(argc, argv, false); }

int checkRun(int argc, char** argv) { return runOrCheck(argc, argv, true); }
