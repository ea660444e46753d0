// Strands and sheets shared among the processes of an MPI job: which rank
// steps which cells, and end-to-end runs under mpirun whose files and console
// must be those of the same run in one process, byte for byte.  The runs use
// cells of 2 segments x 3 domains for one 20 ms beat (the wave crosses the
// strand in a few ms) and the first step of the next, so that each takes well
// under a second; the start state is that of a single cell paced for one beat.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "parallel/mpi_decomposition.h"
#include "test_support.h"

using testsupport::runCommand;
using testsupport::runVirelo;
using testsupport::TempDir;

namespace {

// ---- which rank steps which cells ----

struct BlockCase {
    int sizeX, sizeY, ranks;
    std::vector<int> firsts; // first cell of every rank's block
    const char* why;
};

const BlockCase kBlockCases[] = {
    {7, 1, 1, {0}, "one rank steps the whole strand"},
    {7, 1, 2, {0, 4}, "the first ranks take the extra cell"},
    {7, 1, 3, {0, 3, 5}, "7 = 3 + 2 + 2"},
    {7, 1, 4, {0, 2, 4, 6}, "7 = 2 + 2 + 2 + 1"},
    {4, 3, 2, {0, 8}, "whole rows: 2 + 1"},
    {4, 3, 3, {0, 4, 8}, "one row each"},
    {4, 3, 4, {0, 3, 6, 9}, "fewer rows than ranks: the cells are shared out"},
    {16, 2, 3, {0, 11, 22}, "two rows on three ranks: 11 + 11 + 10 cells"},
};

TEST(MpiDecomposition, ConsecutiveBlocksInRankOrderCoverEveryCell)
{
    for (const BlockCase& c : kBlockCases) {
        const std::vector<CellBlock> blocks = cellBlocks(c.sizeX, c.sizeY, c.ranks);
        ASSERT_EQ(blocks.size(), c.firsts.size()) << c.why;
        for (std::size_t r = 0; r < blocks.size(); ++r) {
            EXPECT_EQ(blocks[r].first, c.firsts[r]) << c.why << ", rank " << r;
            const int next = r + 1 < blocks.size() ? c.firsts[r + 1] : c.sizeX * c.sizeY;
            EXPECT_EQ(blocks[r].last, next) << c.why << ", rank " << r;
            for (int k = blocks[r].first; k < blocks[r].last; ++k)
                EXPECT_EQ(blockOwner(blocks, k), static_cast<int>(r)) << c.why << ", cell " << k;
        }
    }
}

// Every rank receives exactly the potentials of the cells its block couples
// to and owns not (one cell on either side in a strand, one row in a sheet),
// each from the rank that owns it, and that rank sends the same piece.
TEST(MpiDecomposition, HaloHoldsEveryCoupledCellOnceFromItsOwner)
{
    for (const BlockCase& c : kBlockCases) {
        const int n = c.sizeX * c.sizeY;
        const int reach = couplingReach(c.sizeX, c.sizeY);
        EXPECT_EQ(reach, c.sizeY > 1 ? c.sizeX : 1) << c.why;
        const std::vector<CellBlock> blocks = cellBlocks(c.sizeX, c.sizeY, c.ranks);
        std::vector<HaloPlan> plans;
        for (int r = 0; r < c.ranks; ++r) plans.push_back(haloPlan(blocks, r, reach, n));
        for (int r = 0; r < c.ranks; ++r) {
            const CellBlock& b = blocks[static_cast<std::size_t>(r)];
            std::vector<int> received;
            for (const MpiPiece& p : plans[static_cast<std::size_t>(r)].receives) {
                for (int k = p.first; k < p.first + p.count; ++k) {
                    received.push_back(k);
                    EXPECT_EQ(blockOwner(blocks, k), p.peer) << c.why << ": rank " << r << ", cell " << k;
                }
                const auto& peerSends = plans[static_cast<std::size_t>(p.peer)].sends;
                const bool sent = std::any_of(peerSends.begin(), peerSends.end(), [&](const MpiPiece& s) {
                    return s.peer == r && s.first == p.first && s.count == p.count;
                });
                EXPECT_TRUE(sent) << c.why << ": rank " << p.peer << " does not send cells " << p.first << "+"
                                  << p.count << " to rank " << r;
            }
            std::vector<int> expected;
            for (int k = std::max(0, b.first - reach); k < std::min(n, b.last + reach); ++k)
                if (!b.holds(k)) expected.push_back(k);
            std::sort(received.begin(), received.end());
            EXPECT_EQ(received, expected) << c.why << ", rank " << r;
            std::size_t sends = 0;
            for (const HaloPlan& p : plans)
                for (const MpiPiece& piece : p.receives) sends += blockOwner(blocks, piece.first) == r;
            EXPECT_EQ(plans[static_cast<std::size_t>(r)].sends.size(), sends) << c.why << ", rank " << r;
        }
    }
}

// ---- runs under mpirun ----

#ifdef VIRELO_MPIRUN
// Shared memory only (no network in a sandbox), no single-copy mechanism that
// needs ptrace rights, no binding, and waiting ranks that give way: several
// jobs may run side by side on two cores (spinning ranks made one 80 times
// slower there).
const std::string kMpirunEnvironment =
    "OMPI_MCA_btl=self,vader OMPI_MCA_btl_vader_single_copy_mechanism=none OMPI_MCA_mpi_yield_when_idle=1";
const std::string kMpirunProgram =
    std::string("'") + VIRELO_MPIRUN + "' --allow-run-as-root --oversubscribe --bind-to none";
const std::string kMpirun = kMpirunEnvironment + " " + kMpirunProgram;
#define SKIP_WITHOUT_MPI() (void)0
#else
#define SKIP_WITHOUT_MPI() GTEST_SKIP() << "built without MPI (VIRELO_MPI=OFF, or Open MPI was not found): no mpirun runs"
#endif

const char* kGeometry = "N_Segments = 2\nN_CaDomains = 3\n";

// The state vector of a single cell paced for one 500 ms beat (its values
// after the cycle length of the X0 line), computed once per test process.
const std::vector<std::string>& pacedCellState()
{
    static const std::vector<std::string> values = [] {
        TempDir dir;
        dir.write("c.settings", std::string(kGeometry) +
                                    "BCL = 500\nFT = 500\nStartSave = 500\nX0_File = x0.txt\nUpdate_X0 = True\n"
                                    "hideOutput = True\n");
        std::vector<std::string> v;
        if (runVirelo(dir, "c.settings c cell").status != 0) return v;
        std::istringstream in(dir.read("x0.txt"));
        std::string field;
        std::getline(in, field, '\t'); // the cycle length
        while (std::getline(in, field, '\t'))
            if (field != "\n" && !field.empty()) v.push_back(field);
        return v;
    }();
    return values;
}

// An X0 line for cycle length 20: with nCells 0 the single cell's vector (every
// cell of the strand then starts from it), otherwise one vector per cell, cell
// k's potential raised by k / 100 mV, or set to `badVm` for the cells in `bad`.
std::string x0Line(int nCells, const std::set<int>& bad = {}, double badVm = 0)
{
    const std::vector<std::string>& v = pacedCellState();
    std::string line = "20\t";
    for (int k = 0; k < std::max(nCells, 1); ++k) {
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i == 0 && nCells > 0) {
                const double vm = bad.count(k) ? badVm : std::stod(v[0]) + 0.01 * k;
                std::ostringstream s;
                s.precision(17);
                s << vm;
                line += s.str() + "\t";
            } else {
                line += v[i] + "\t";
            }
        }
    }
    return line + "\n";
}

// Settings of a strand or sheet with every result file, X0 load and update.
std::string strandSettings(const std::string& size, const std::string& extra)
{
    return std::string(kGeometry) + size +
           "\nISTIM = -60\nGapJunction = 10\nBCL = 20\nFT = 21\nStartSave = 0\nSkip = 0.1\nThreads = 1\n"
           "Output_APD = True\nOutput_Cai = True\nOutput_IKs = True\nOutput_IKr = True\nOutput_ICaL = True\n"
           "Output_EndoMidEpi = True\nX0_File = x0.txt\nLoad_X0 = True\nUpdate_X0 = True\n" +
           extra;
}

testsupport::RunResult runJob(const TempDir& dir, int ranks, const std::string& args)
{
#ifdef VIRELO_MPIRUN
    return runCommand("cd '" + dir.path().string() + "' && " + kMpirun + " -np " + std::to_string(ranks) + " '" +
                      VIRELO_EXECUTABLE + "' " + args + " < /dev/null 2>/dev/null");
#else
    (void)dir;
    (void)ranks;
    (void)args;
    return {};
#endif
}

// The console with what differs from run to run removed: the whole seconds
// of the computing time and the profiler's times (its call counts stay).
std::string comparableConsole(const std::string& out)
{
    std::istringstream in(out);
    std::string line, kept;
    while (std::getline(in, line)) {
        if (line.rfind("Computations took ", 0) == 0) continue;
        const std::size_t times = line.find(" --> ");
        kept += (times == std::string::npos ? line : line.substr(0, times)) + "\n";
    }
    return kept;
}

// Every file of `a` has the same bytes in `b`, and `b` has no other file
// (the test's own standard-input file apart).
std::set<std::string> fileNames(const TempDir& d)
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(d.path()))
        if (e.path().filename() != ".stdin") names.insert(e.path().filename().string());
    return names;
}
void expectSameFiles(const TempDir& a, const TempDir& b, const std::string& what)
{
    const std::set<std::string> names = fileNames(a);
    for (const std::string& n : fileNames(b)) EXPECT_TRUE(names.count(n)) << what << ": extra file " << n;
    for (const std::string& n : names) {
        ASSERT_TRUE(b.exists(n)) << what << ": " << n << " missing";
        EXPECT_TRUE(testsupport::comparableContent(n, a.read(n)) == testsupport::comparableContent(n, b.read(n)))
            << what << ": " << n << " differs";
    }
}

struct JobCase {
    const char* name;
    const char* size;
    const char* extra;
    int x0Cells; // cells of the X0 line (0: one cell's vector for all)
    std::vector<int> ranks;
};

const JobCase kJobCases[] = {
    {"StrandDeterministicText", "StrandLength = 7", "", 0, {1, 2, 3, 4}},
    {"SheetSeededStochasticBinary", "Tissue_Size = 4,3",
     "RyRModelType = 3\nRandomSeed = 12345\nOutput_Binary_Data = True\n", 12, {1, 2, 3, 4}},
    {"StrandSeededStochasticBinary", "StrandLength = 7",
     "RyRModelType = 3\nRandomSeed = 777\nOutput_Binary_Data = True\n", 7, {2, 4}},
    // Two clamp times at 0: in one process cell 0 moves the clamp index past
    // the first and cell 1 past the second, then the next time (10 ms) is
    // ahead; every rank's index must follow that (and start again at 20 ms).
    {"StrandUnderVoltageClamp", "StrandLength = 7",
     "applyVoltageClamp = True\nVC_Times = 0,0,10,20\nVC_Values = -80,-70,0,-40\n", 7, {3}},
    // 32 cells: the only size here whose pseudo-ECG range (cells 16 ... N - 15) holds cells.
    {"SheetOfPartRowsWithPseudoEcg", "Tissue_Size = 16,2", "", 32, {3}},
    // Every second cell written: the ranks' blocks (rows 0, 1, 2) hold two, none and two of
    // the written cells; as a strand of 7 on 3 ranks, cells 0 and 2, 4, and 6.
    {"SheetWrittenEverySecondCell", "Tissue_Size = 3,3", "tissue_Output_Resolution = 2\n", 9, {3}},
    {"StrandWrittenEverySecondCellBinary", "StrandLength = 7",
     "tissue_Output_Resolution = 2\nOutput_Binary_Data = True\n", 7, {3}},
};

void PrintTo(const JobCase& c, std::ostream* os) { *os << c.name; }

class MpiStrandRuns : public ::testing::TestWithParam<JobCase> {};

TEST_P(MpiStrandRuns, FilesAndConsoleAsInOneProcess)
{
    SKIP_WITHOUT_MPI();
    const JobCase& c = GetParam();
    ASSERT_FALSE(pacedCellState().empty()) << "single-cell run for the start state failed";
    const std::string settings = strandSettings(c.size, c.extra);
    TempDir one;
    one.write("s.settings", settings);
    one.write("x0.txt", x0Line(c.x0Cells));
    const auto ref = runVirelo(one, "s.settings run strand");
    ASSERT_EQ(ref.status, 0) << ref.output;
    ASSERT_NE(ref.output.find("Start conditions successfully loaded from file"), std::string::npos) << ref.output;
    for (int ranks : c.ranks) {
        TempDir job;
        job.write("s.settings", settings);
        job.write("x0.txt", x0Line(c.x0Cells));
        const auto r = runJob(job, ranks, "s.settings run strand");
        const std::string what = std::string(c.name) + " on " + std::to_string(ranks) + " ranks";
        EXPECT_EQ(r.status, 0) << what << "\n" << r.output;
        EXPECT_EQ(comparableConsole(r.output), comparableConsole(ref.output)) << what;
        expectSameFiles(one, job, what);
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, MpiStrandRuns, ::testing::ValuesIn(kJobCases),
                         [](const ::testing::TestParamInfo<JobCase>& i) { return std::string(i.param.name); });

// Cells 3 and 5 of a 7-cell strand start far above the allowed range; on
// three ranks they are stepped by ranks 1 and 2.  Only the first, cell 3, is
// reported, once, every rank stops with status 1, and the files end where
// those of one process end.
TEST(MpiStrand, FirstFailingCellOnAnotherRankStopsEveryRank)
{
    SKIP_WITHOUT_MPI();
    ASSERT_FALSE(pacedCellState().empty());
    const std::string settings = strandSettings("StrandLength = 7", "");
    TempDir one, job;
    for (const TempDir* d : {&one, &job}) {
        d->write("s.settings", settings);
        d->write("x0.txt", x0Line(7, {3, 5}, 300.0));
    }
    const auto ref = runVirelo(one, "s.settings run strand");
    ASSERT_EQ(ref.status, 1) << ref.output;
    const auto r = runJob(job, 3, "s.settings run strand");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.output, ref.output);
    EXPECT_NE(r.output.find("t = 0 x = 3(3,0)"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("x = 5("), std::string::npos) << r.output;
    expectSameFiles(one, job, "failing strand on 3 ranks");
}

// A job of several processes refuses what it cannot share: one cell and a
// strand with fewer cells than processes.  One line each, status 2, no result file.
TEST(MpiStrand, WhatCannotBeSharedIsRefusedWithOneLine)
{
    SKIP_WITHOUT_MPI();
    struct Refusal {
        const char* settings;
        const char* mode;
        int ranks;
        const char* message;
    } const refusals[] = {
        {"BCL = 40\nFT = 40\n", "cell", 2, "Error: single-cell mode runs on one process, not on the 2"},
        {"StrandLength = 2\nBCL = 40\nFT = 40\n", "strand", 3,
         "Error: a strand of 2 cells cannot be shared among 3 processes"},
    };
    for (const Refusal& r : refusals) {
        TempDir dir;
        dir.write("s.settings", std::string(kGeometry) + r.settings);
        const auto out = runJob(dir, r.ranks, std::string("s.settings run ") + r.mode);
        EXPECT_EQ(out.status, 2) << r.message;
        EXPECT_NE(out.output.find(r.message), std::string::npos) << out.output;
        EXPECT_EQ(out.output.find("Error", out.output.find(r.message) + 1), std::string::npos) << out.output;
        EXPECT_FALSE(dir.exists("run_40_ms.txt") || dir.exists("run_40_Vm.txt")) << r.message;
    }
}

// SIGTERM to mpirun reaches every rank: the job stops after the same step on
// all of them, rank 0 closes the run as at its end, and the files are
// complete (whole rows, the final states of every cell).  Open MPI 4.1's
// mpirun passes SIGTERM on to the ranks odls_base_sigkill_timeout seconds
// (default 1) after it got it and sends SIGKILL as long again after that,
// which is time enough for these small files.
TEST(MpiStrand, SigtermStopsEveryRankWithCompleteFiles)
{
    SKIP_WITHOUT_MPI();
#ifdef VIRELO_MPIRUN
    ASSERT_FALSE(pacedCellState().empty());
    TempDir dir;
    dir.write("s.settings", std::string(kGeometry) +
                                "StrandLength = 7\nBCL = 20\nFT = 1000000\nStartSave = 0\nSkip = 0.1\nThreads = 1\n"
                                "Output_APD = True\nX0_File = x0.txt\nLoad_X0 = True\nUpdate_X0 = True\n"
                                "hideOutput = True\n");
    dir.write("x0.txt", x0Line(7));
    const std::string cmd = "cd '" + dir.path().string() + "' && " + kMpirunEnvironment + " exec " + kMpirunProgram +
                            " -np 3 '" + VIRELO_EXECUTABLE +
                            "' s.settings run strand < /dev/null > stdout.txt 2>/dev/null";
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Wait until rows reach the file (every rank is then stepping).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until && dir.read("run_20_Vm.txt").size() < 16384)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(pid, SIGTERM);
    int raw = 0;
    bool ended = false;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended && std::chrono::steady_clock::now() < limit) {
        ended = waitpid(pid, &raw, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &raw, 0);
    }
    ASSERT_TRUE(ended) << "the job did not end after SIGTERM";

    const std::string out = dir.read("stdout.txt");
    const std::string stopped = "Run stopped by SIGTERM at cycle length 20 ms";
    ASSERT_NE(out.find(stopped), std::string::npos) << out;
    EXPECT_EQ(out.find(stopped), out.rfind(stopped)) << "printed more than once:\n" << out;
    const std::string vm = dir.read("run_20_Vm.txt");
    ASSERT_FALSE(vm.empty());
    EXPECT_EQ(vm.back(), '\n');
    std::istringstream rows(vm);
    std::string row;
    while (std::getline(rows, row)) ASSERT_EQ(std::count(row.begin(), row.end(), '\t'), 8) << row;
    const std::string x0 = dir.read("x0.txt_new");
    ASSERT_FALSE(x0.empty());
    EXPECT_EQ(std::count(x0.begin(), x0.end(), '\n'), 1);
    EXPECT_EQ(std::count(x0.begin(), x0.end(), '\t'), 1 + 7 * static_cast<long>(pacedCellState().size()));
#endif
}

// A job started by the test, SIGTERM to one of its ranks (every rank then
// stops after the same step) once `file` has grown past the length it had
// at the start; true when the job stopped so, with its console in `log`.
bool stopJobOnceGrown(const TempDir& dir, int ranks, const std::string& args, const std::string& file,
                      const std::string& log)
{
#ifdef VIRELO_MPIRUN
    const std::filesystem::path grows = dir.path() / file;
    std::error_code ec;
    const std::uintmax_t atStart = std::filesystem::exists(grows) ? std::filesystem::file_size(grows, ec) : 0;
    const std::string cmd = "cd '" + dir.path().string() + "' && " + kMpirunEnvironment + " exec " + kMpirunProgram +
                            " -np " + std::to_string(ranks) + " '" + VIRELO_EXECUTABLE + "' " + args +
                            " < /dev/null > '" + log + "' 2>/dev/null";
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid <= 0) return false;
    // A rank of this job: a process whose parent is the job's mpirun.
    const auto rankOfJob = [pid, &ec]() -> pid_t {
        for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(e.path() / "stat");
            std::string line;
            std::getline(stat, line);
            const std::size_t close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 1));
            std::string state;
            long parent = 0;
            rest >> state >> parent;
            if (parent == pid) return static_cast<pid_t>(std::stol(name));
        }
        return 0;
    };
    int raw = 0;
    bool ended = false, signalled = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!ended && std::chrono::steady_clock::now() < until) {
        ended = waitpid(pid, &raw, WNOHANG) == pid;
        if (!ended && !signalled && std::filesystem::exists(grows) && std::filesystem::file_size(grows, ec) > atStart)
            if (const pid_t rank = rankOfJob(); rank > 0) signalled = kill(rank, SIGTERM) == 0;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &raw, 0);
        return false;
    }
    std::ifstream in(log);
    std::ostringstream out;
    out << in.rdbuf();
    return signalled && out.str().find("Run stopped by SIGTERM at cycle length 20 ms") != std::string::npos;
#else
    (void)dir, (void)ranks, (void)args, (void)file, (void)log;
    return false;
#endif
}

// A job stopped by SIGTERM writes one checkpoint holding every rank's cells,
// read back by rank 0 of a job of another size: a 7-cell strand stopped on
// two ranks, resumed and stopped again on three, resumed to its end in one
// process ends with the files of the same run never interrupted in one
// process, byte for byte.
TEST(MpiStrand, CheckpointOfAJobResumesOnAnyNumberOfProcesses)
{
    SKIP_WITHOUT_MPI();
    const std::string settings = std::string(kGeometry) +
                                 "StrandLength = 7\nISTIM = -60\nGapJunction = 10\nBCL = 20\nFT = 60\nStartSave = 0\n"
                                 "Skip = 0.1\nThreads = 1\nOutput_APD = True\nOutput_Cai = True\n"
                                 "Output_EndoMidEpi = True\nCheckpoint_Interval = 5\nhideOutput = True\n"
                                 "X0_File = x0.txt\nUpdate_X0 = True\nProfiler = False\n";
    TempDir one, job, logs;
    one.write("s.settings", settings);
    job.write("s.settings", settings);
    const auto ref = runVirelo(one, "s.settings run strand");
    ASSERT_EQ(ref.status, 0) << ref.output;

    const std::string log2 = (logs.path() / "two.txt").string(), log3 = (logs.path() / "three.txt").string();
    ASSERT_TRUE(stopJobOnceGrown(job, 2, "s.settings run strand", "run_20_Vm.txt", log2)) << logs.read("two.txt");
    ASSERT_TRUE(job.exists("run.checkpoint"));
    ASSERT_TRUE(stopJobOnceGrown(job, 3, "--resume run.checkpoint", "run_20_Vm.txt", log3)) << logs.read("three.txt");
    EXPECT_NE(logs.read("three.txt").find("Resuming cycle length 20 ms at t = "), std::string::npos)
        << logs.read("three.txt");
    ASSERT_TRUE(job.exists("run.checkpoint"));
    const auto last = runVirelo(job, "--resume run.checkpoint");
    EXPECT_EQ(last.status, 0) << last.output;
    EXPECT_NE(last.output.find("Resuming cycle length 20 ms at t = "), std::string::npos) << last.output;
    EXPECT_FALSE(job.exists("run.checkpoint")) << "the completed run removed its checkpoint";
    expectSameFiles(one, job, "stopped on 2 ranks, on 3, finished in one process");
}

// The checkpoint of a single cell (left by a run whose cell failed at its
// first step) is not resumed by a job of several processes: one line, status 2.
TEST(MpiStrand, CheckpointOfASingleCellIsNotResumedByAJob)
{
    SKIP_WITHOUT_MPI();
    ASSERT_FALSE(pacedCellState().empty());
    TempDir dir;
    dir.write("s.settings", std::string(kGeometry) + "BCL = 20\nFT = 20\nX0_File = x0.txt\nLoad_X0 = True\n"
                                                     "Checkpoint_Interval = 5\nhideOutput = True\n");
    dir.write("x0.txt", x0Line(1, {0}, 300.0));
    const auto failed = runVirelo(dir, "s.settings run cell");
    ASSERT_EQ(failed.status, 1) << failed.output;
    ASSERT_TRUE(dir.exists("run.checkpoint"));
    const auto out = runJob(dir, 2, "--resume run.checkpoint");
    EXPECT_EQ(out.status, 2) << out.output;
    const std::string message = "Error: cannot resume from run.checkpoint: it is a single-cell run, which runs on one "
                                "process, not on the 2 mpirun started";
    EXPECT_NE(out.output.find(message), std::string::npos) << out.output;
    EXPECT_EQ(out.output.find("Error", out.output.find(message) + 1), std::string::npos) << out.output;
}

} // namespace
