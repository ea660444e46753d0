#include "driver/run_sequence.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <omp.h>
#include <unistd.h>

#include "Profiler/Profiler.h"
#include "Virelo/Virelo.h"
#include "digest/sha256.h"
#include "driver/checkpoint.h"
#include "driver/cycle_run.h"
#include "driver/memory_ceiling.h"
#include "driver/parameter_report.h"
#include "driver/pre_run_checks.h"
#include "driver/progress_bar.h"
#include "driver/provenance.h"
#include "driver/stop_request.h"
#include "parallel/mpi_decomposition.h"
#include "parallel/mpi_job.h"
#include "parallel/mpi_settings.h"
#include "random/run_seed.h"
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
    long long cells = strandMode ? std::max(s.StrandLength, 1) : 1;
    // In an MPI job a process holds the cells of its block.
    if (strandMode && mpiDistributed() && static_cast<long long>(tissueSizeX) * tissueSizeY == s.StrandLength) {
        long long largest = 1;
        for (const CellBlock& b : cellBlocks(tissueSizeX, tissueSizeY, mpiRanks()))
            largest = std::max<long long>(largest, b.size());
        cells = largest;
    }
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

// The checkpoint identity of this run: the program, its folder and command
// line, and what its settings and initial states were read from.
CheckpointIdentity runIdentity(int argc, char** argv)
{
    CheckpointIdentity id;
    programIdentity(id.program, id.commit, id.mathLibrary);
    std::error_code ec;
    id.folder = std::filesystem::current_path(ec).string();
    for (int i = 1; i < argc; ++i) id.arguments.push_back(argv[i]);
    id.settingsDigest = settingsDigest(argc, argv);
    id.answers = settingsAnswersRead;
    id.loadsX0 = loadX0;
    if (loadX0 && !sha256OfFile(x0filename, id.x0Digest)) id.x0Digest.clear();
    return id;
}

// Why a run cannot continue from checkpoint c, or empty when it can: the
// settings or initial states differ, or a result file is not as recorded.
std::string resumeRefusal(const Checkpoint& c, const CheckpointIdentity& now)
{
    const CheckpointIdentity& then = c.identity;
    if (now.settingsDigest != then.settingsDigest)
        return "the settings differ from those the run was started with (a settings file, an included file or a "
               "command-line argument they refer to changed)";
    if (now.loadsX0 != then.loadsX0 || now.x0Digest != then.x0Digest)
        return "the initial-state file " + x0filename + " differs from the one the run was started with";
    std::string why;
    for (const RecordedFile& f : c.files)
        if (!fileMatchesRecord(f, why)) return why;
    return std::string();
}

// The folder the result files of OUTPUT_BASE go to.
std::string resultFolder(const std::string& base)
{
    const std::filesystem::path parent = std::filesystem::path(base).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// A run (or with checkOnly its preparation only), from its start or resumed
// from checkpoint `resume` (read from the file resumeName).
int runProgram(int argc, char** argv, bool checkOnly, const Checkpoint* resume = nullptr,
               const std::string& resumeName = std::string())
{
    Profiler::init();
    assignRunVariableDefaults();

    createRunRecords();

    // A settings file that cannot be read would run the defaults instead.  In an
    // MPI job rank 0 reads it and sends the pairs to the others.
    if (resume) {
        // The questions of the settings files get the answers the run was given.
        std::string words;
        for (const std::string& a : resume->identity.answers) words += a + "\n";
        std::istringstream answers(words);
        if (!readSettingsOnce(argc, argv, std::string(argv[1]), &answers)) return 2;
    } else if (!readSettingsOnce(argc, argv, std::string(argv[1]))) {
        return 2;
    }
    Profiler::enabled = settings->Profiler;

    // Settings that the run would trip over hours later (missing list entries,
    // a zero cycle length, a geometry without domains, ...) stop it here.
    // (In an MPI job rank 0's findings decide for every rank.)
    const std::vector<std::string> errors = checkRunSettings(runStrandSims);
    if (!errors.empty())
        for (const std::string& e : errors) std::cout << e << std::endl;
    if (!mpiAgreeOnRoot(errors.empty())) return 2;
    if (runStrandSims && !strandFitsJob(settings->StrandLength)) return 2;
    // Inputs and outputs the run would trip over once it has begun writing.
    std::vector<std::string> problems;
    if (mpiRoot()) problems = preRunChecks(std::string(argv[2]), runStrandSims, checkOnly);
    for (const std::string& e : problems) std::cout << e << std::endl;
    if (!mpiAgreeOnRoot(problems.empty())) return 2;

    RunContinuation continuation;
    CheckpointIdentity identity;
    if (!checkOnly && (settings->Checkpoint_Interval > 0 || resume)) {
        identity = runIdentity(argc, argv);
        continuation.identity = &identity;
        continuation.checkpointPath = checkpointFileName(argv[2]);
    }
    if (resume) {
        // The files are checked by rank 0, which alone writes them.
        const std::string why = mpiRoot() ? resumeRefusal(*resume, identity) : std::string();
        if (!mpiAgreeOnRoot(why.empty())) {
            if (mpiRoot()) std::cout << "Error: cannot resume from " << resumeName << ": " << why << std::endl;
            return 2;
        }
        continuation.resumeFrom = resume;
        continuation.resumeName = resumeName;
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
    } else if (resume) {
        // The generators continue from the words the checkpoint holds.
        recordRunSeed("continued from the checkpoint " + resumeName);
    } else if (settings->RyRModelType == 3) {
        seed = drawRunSeed();
        mpiBroadcast(&seed, sizeof seed); // every rank of an MPI job seeds its cells from rank 0's draw
        seeded = true;
        if (mpiRoot()) std::cerr << "random seed " << seed << "; repeat with RandomSeed = " << seed << std::endl;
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
    if (mpiRoot()) progressBar().attach(); // one bar for an MPI job
    const int status = runAllCycleLengths(cells, std::string(argv[2]), continuation);
    progressBar().detach();
    if (status != 0) return status;
    // A completed run leaves no checkpoint behind (nor the temporary file of
    // a write a kill interrupted earlier).
    if (continuation.identity) {
        std::remove(continuation.checkpointPath.c_str());
        std::remove((continuation.checkpointPath + ".tmp").c_str());
    }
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

int runOrCheck(int argc, char** argv, bool checkOnly, const Checkpoint* resume = nullptr,
               const std::string& resumeName = std::string())
{
    try {
        return runProgram(argc, argv, checkOnly, resume, resumeName);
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
        // The other ranks of an MPI job would wait for this one for ever.
        mpiAbortJob(2);
        return 2;
    }
}

} // namespace

int singlecellsims(int argc, char** argv) { return runOrCheck(argc, argv, false); }

int checkRun(int argc, char** argv) { return runOrCheck(argc, argv, true); }

namespace {

// Reads checkpoint c from fileName; why it cannot be resumed by this program, or empty.
std::string readCheckpointToResume(const std::string& fileName, Checkpoint& c)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return "the file cannot be opened";
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string why;
    if (!decodeCheckpoint(bytes.str(), c, why)) return why;

    CheckpointIdentity now;
    programIdentity(now.program, now.commit, now.mathLibrary);
    if (now.commit != c.identity.commit)
        return "it was written by the program built from commit " + c.identity.commit + ", this one is " + now.commit;
    if (now.program != c.identity.program) return "it was written by another build of the program (the executables differ)";
    if (now.mathLibrary != c.identity.mathLibrary)
        return "it was written with " + c.identity.mathLibrary + ", this program runs with " + now.mathLibrary;
    if (c.identity.arguments.size() < 3) return "it records no complete command line";
    return std::string();
}

// Rank 0's checkpoint on every rank, without the cells' blocks.
void shareCheckpointWithoutCells(Checkpoint& c)
{
    std::string bytes;
    if (mpiRoot()) {
        Checkpoint shared = c;
        shared.cellStates.clear();
        bytes = encodeCheckpoint(shared);
    }
    std::uint64_t size = bytes.size();
    mpiBroadcast(&size, sizeof size);
    bytes.resize(static_cast<std::size_t>(size));
    mpiBroadcast(bytes.data(), bytes.size());
    std::string why;
    if (!mpiRoot()) decodeCheckpoint(bytes, c, why);
}

} // namespace

int resumeFromCheckpoint(const std::string& fileName)
{
    const auto refuse = [&fileName](const std::string& why) {
        std::cout << "Error: cannot resume from " << fileName << ": " << why << std::endl;
        return 2;
    };
    // In an MPI job rank 0 reads and checks the file; the others get all of
    // it but the cells' blocks, which reach them with their cycle length.
    Checkpoint c;
    const std::string why = mpiRoot() ? readCheckpointToResume(fileName, c) : std::string();
    if (!mpiAgreeOnRoot(why.empty())) return mpiRoot() ? refuse(why) : 2;
    if (mpiDistributed()) shareCheckpointWithoutCells(c);

    // The run goes on in its own folder with its own command line.
    std::error_code ec;
    std::filesystem::current_path(c.identity.folder, ec);
    if (mpiAgreeOnLargest(ec ? 1 : 0) != 0)
        return ec ? refuse("the run's folder " + c.identity.folder + " cannot be entered (" + ec.message() + ")") : 2;
    std::vector<std::string> args = {"virelo"};
    args.insert(args.end(), c.identity.arguments.begin(), c.identity.arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const std::string& mode = args[3];
    if (mode == "CELL" || mode == "cell" || mode == "1") {
        // One cell is not shared among processes (as for a start without --resume).
        if (mpiDistributed())
            return refuse("it is a single-cell run, which runs on one process, not on the " +
                          std::to_string(mpiRanks()) + " mpirun started");
        std::cout << "Starting single cell simulations...\n";
        runStrandSims = false;
    } else if (mode == "STRAND" || mode == "strand" || mode == "2") {
        std::cout << "Starting strand simulations...\n";
        runStrandSims = true;
    } else {
        return refuse("it records the unknown run mode " + mode);
    }
    return runOrCheck(static_cast<int>(args.size()), argv.data(), false, &c, fileName);
}
