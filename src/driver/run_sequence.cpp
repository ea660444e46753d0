#include "driver/run_sequence.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <omp.h>

#include "Profiler/Profiler.h"
#include "Virelo/Virelo.h"
#include "digest/sha256.h"
#include "driver/checkpoint.h"
#include "driver/cycle_run.h"
#include "driver/parameter_report.h"
#include "driver/stop_request.h"
#include "settings/Settings.h"
#include "settings/run_variables.h"
#include "settings/settings_check.h"
#include "settings/settings_keys.h"
#include "settings/settings_reader.h"

namespace {

constexpr double kMostCellBytes = 256e9; // memory of all cells of a run

// Memory the cells would take, estimated from the sizes of their records: far
// more than a machine holds would only end in a failed allocation after the
// files of the run were created.
void checkCellMemory(std::vector<std::string>& out, bool strandMode)
{
    const Settings& s = *settings;
    if (s.N_Segments < 1 || s.N_CaDomains < 1) return; // reported on their own
    if (strandMode && (!strandSizeValid || s.StrandLength < 1)) return;
    const double cells = strandMode ? std::max(s.StrandLength, 1) : 1.0;
    const double domains = static_cast<double>(s.N_Segments) * s.N_CaDomains;
    // Per domain its record and three start-of-step copies; per segment its
    // record, five start-of-step copies and their array headers.
    const double perCell = sizeof(Virelo) + s.N_Segments * (sizeof(Segment) + 5 * (sizeof(double) + 24.0)) +
                           domains * (sizeof(CaDomain) + 3 * sizeof(double));
    const double bytes = cells * perCell;
    if (bytes <= kMostCellBytes) return;
    std::ostringstream gb;
    gb.setf(std::ios::fixed);
    gb.precision(0);
    gb << bytes / 1e9;
    out.push_back(std::string("Settings error: ") + std::to_string(static_cast<long long>(cells)) +
                  (cells == 1 ? " cell" : " cells") + " of " + std::to_string(s.N_Segments) + " x " +
                  std::to_string(s.N_CaDomains) + " calcium domains (\"N_Segments\" x \"N_CaDomains\"" +
                  (strandMode ? ", \"StrandLength\" / \"TissueSize\"" : "") + ") would need about " + gb.str() +
                  " GB of memory; at most " + std::to_string(static_cast<long long>(kMostCellBytes / 1e9)) +
                  " GB expected");
}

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
    id.answers = settingsRead.answers;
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

std::vector<std::string> checkRunSettings(bool strandMode)
{
    std::vector<std::string> out = checkSettings(strandMode);
    checkCellMemory(out, strandMode);
    return out;
}

namespace {

int runProgram(int argc, char** argv, const Checkpoint* resume, const std::string& resumeName)
{
    Profiler::init();
    assignRunVariableDefaults();

    createRunRecords();

    if (resume) {
        // The questions of the settings files get the answers the run was given.
        std::string words;
        for (const std::string& a : resume->identity.answers) words += a + "\n";
        std::istringstream answers(words);
        parseSettingsFile(argc, argv, std::string(argv[1]), answers);
    } else {
        parseSettingsFile(argc, argv, std::string(argv[1]));
    }
    Profiler::enabled = settings->Profiler;

    // Settings that the run would trip over hours later (missing list entries,
    // a zero cycle length, a geometry without domains, ...) stop it here.
    const std::vector<std::string> errors = checkRunSettings(runStrandSims);
    if (!errors.empty()) {
        for (const std::string& e : errors) std::cout << e << std::endl;
        return 2;
    }

    RunContinuation continuation;
    CheckpointIdentity identity;
    if (settings->Checkpoint_Interval > 0 || resume) {
        identity = runIdentity(argc, argv);
        continuation.identity = &identity;
        continuation.checkpointPath = checkpointFileName(argv[2]);
    }
    if (resume) {
        const std::string why = resumeRefusal(*resume, identity);
        if (!why.empty()) {
            std::cout << "Error: cannot resume from " << resumeName << ": " << why << std::endl;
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
    const int status = runAllCycleLengths(cells, std::string(argv[2]), continuation);
    if (status != 0) return status;
    // A completed run leaves no checkpoint behind.
    if (continuation.identity) std::remove(continuation.checkpointPath.c_str());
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

} // namespace

int singlecellsims(int argc, char** argv)
{
    return runProgram(argc, argv, nullptr, std::string());
}

int resumeFromCheckpoint(const std::string& fileName)
{
    const auto refuse = [&fileName](const std::string& why) {
        std::cout << "Error: cannot resume from " << fileName << ": " << why << std::endl;
        return 2;
    };
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return refuse("the file cannot be opened");
    std::ostringstream bytes;
    bytes << in.rdbuf();
    Checkpoint c;
    std::string why;
    if (!decodeCheckpoint(bytes.str(), c, why)) return refuse(why);

    CheckpointIdentity now;
    programIdentity(now.program, now.commit, now.mathLibrary);
    if (now.commit != c.identity.commit)
        return refuse("it was written by the program built from commit " + c.identity.commit + ", this one is " +
                      now.commit);
    if (now.program != c.identity.program)
        return refuse("it was written by another build of the program (the executables differ)");
    if (now.mathLibrary != c.identity.mathLibrary)
        return refuse("it was written with " + c.identity.mathLibrary + ", this program runs with " + now.mathLibrary);
    if (c.identity.arguments.size() < 3) return refuse("it records no complete command line");

    // The run goes on in its own folder with its own command line.
    std::error_code ec;
    std::filesystem::current_path(c.identity.folder, ec);
    if (ec) return refuse("the run's folder " + c.identity.folder + " cannot be entered (" + ec.message() + ")");
    std::vector<std::string> args = {"virelo"};
    args.insert(args.end(), c.identity.arguments.begin(), c.identity.arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const std::string& mode = args[3];
    if (mode == "CELL" || mode == "cell" || mode == "1") {
        std::cout << "Starting single cell simulations...\n";
        runStrandSims = false;
    } else if (mode == "STRAND" || mode == "strand" || mode == "2") {
        std::cout << "Starting strand simulations...\n";
        runStrandSims = true;
    } else {
        return refuse("it records the unknown run mode " + mode);
    }
    return runProgram(static_cast<int>(args.size()), argv.data(), &c, fileName);
}
