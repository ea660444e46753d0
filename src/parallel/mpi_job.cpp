#include "parallel/mpi_job.h"

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <vector>

#include <sched.h>

#include "Profiler/Profiler.h"
#include "parallel/step_team.h"

#ifdef VIRELO_HAVE_MPI
#include <mpi.h>
#endif

namespace {

int jobRank = 0;
int jobRanks = 1;
#ifdef VIRELO_HAVE_MPI
bool jobStarted = false; // MPI_Init was called
#endif

// Standard output of a rank other than 0: kept, not printed.
class HeldConsole : public std::streambuf {
public:
    std::string text;

protected:
    int overflow(int c) override
    {
        if (c != traits_type::eof()) text.push_back(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        text.append(s, static_cast<std::size_t>(n));
        return n;
    }
};
// Never destroyed: the standard streams are flushed after main returns.
HeldConsole& heldConsole = *new HeldConsole;
#ifdef VIRELO_HAVE_MPI
std::streambuf* consoleBefore = nullptr; // standard output's buffer before the job held it
#endif

#ifndef VIRELO_HAVE_MPI
// Rank and size as mpirun's environment gives them (Open MPI, PMIx); -1 when absent.
int environmentNumber(const char* a, const char* b)
{
    const char* v = std::getenv(a);
    if (v == nullptr) v = std::getenv(b);
    return v == nullptr ? -1 : std::atoi(v);
}
#endif

#ifdef VIRELO_HAVE_MPI
// MPI counts are ints: large transfers go in pieces of 1 GiB.
constexpr std::size_t kPieceBytes = std::size_t{1} << 30;

// Waits for n requests on the calling thread, watching them: with a
// processor for every thread the job runs here it keeps watching; on a
// crowded machine (more threads than processors, counted over the ranks on
// this machine with the teams they hold) it gives way at every look, since
// the rank it waits for may need this very processor (a step would then take
// a scheduler time slice instead of microseconds).
void waitFor(int n, MPI_Request* requests)
{
    int done = 0;
    MPI_Testall(n, requests, &done, MPI_STATUSES_IGNORE);
    if (done) return;
    for (SpinWait wait(StepTeam::crowdedBy(StepTeam::available())); !done;
         MPI_Testall(n, requests, &done, MPI_STATUSES_IGNORE))
        wait.turn();
}

void waitFor(MPI_Request& request) { waitFor(1, &request); }

// The ranks on this machine and the processors they may use together: their
// teams count as one for deciding whether the machine is crowded (a team's
// waiting threads then give way at once instead of watching).
void shareProcessorsWithLocalRanks()
{
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (sched_getaffinity(0, sizeof mine, &mine) != 0) return;
    MPI_Comm node;
    if (MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node) != MPI_SUCCESS) return;
    int ranks = 1;
    MPI_Comm_size(node, &ranks);
    std::vector<cpu_set_t> sets(static_cast<std::size_t>(ranks));
    MPI_Allgather(&mine, sizeof mine, MPI_BYTE, sets.data(), sizeof mine, MPI_BYTE, node);
    MPI_Comm_free(&node);
    cpu_set_t all;
    CPU_ZERO(&all);
    for (cpu_set_t& s : sets) CPU_OR(&all, &all, &s);
    StepTeam::shareProcessors(ranks, CPU_COUNT(&all));
}
#endif

} // namespace

bool launchedByMpirun()
{
    return std::getenv("OMPI_COMM_WORLD_SIZE") != nullptr || std::getenv("PMIX_RANK") != nullptr;
}

MpiJob::MpiJob(int& argc, char**& argv)
{
    if (!launchedByMpirun()) return;
#ifdef VIRELO_HAVE_MPI
    // Only the thread that holds a run's team makes MPI calls; it waits for
    // them itself (waitFor), so that a waiting rank gives way on a crowded
    // machine by the threads the ranks really run.
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    jobStarted = true;
    MPI_Comm_rank(MPI_COMM_WORLD, &jobRank);
    MPI_Comm_size(MPI_COMM_WORLD, &jobRanks);
    shareProcessorsWithLocalRanks();
    if (jobRank != 0) consoleBefore = std::cout.rdbuf(&heldConsole);
#else
    (void)argc;
    (void)argv;
    const int ranks = environmentNumber("OMPI_COMM_WORLD_SIZE", "PMIX_SIZE");
    if (ranks > 1) {
        // Every process would run the whole simulation and write the same files.
        if (environmentNumber("OMPI_COMM_WORLD_RANK", "PMIX_RANK") == 0)
            std::cout << "Error: this virelo was built without MPI, so it cannot share a run among the " << ranks
                      << " processes mpirun started; run it without mpirun, or build it with Open MPI installed"
                      << std::endl;
        usable_ = false;
    }
#endif
}

MpiJob::~MpiJob()
{
#ifdef VIRELO_HAVE_MPI
    if (jobStarted) {
        std::cout.flush();
        if (consoleBefore != nullptr) std::cout.rdbuf(consoleBefore);
        // mpirun ends the whole job as soon as one rank has exited with a
        // status other than 0: no rank leaves before rank 0 has closed its files.
        MPI_Request barrier;
        MPI_Ibarrier(MPI_COMM_WORLD, &barrier);
        waitFor(barrier);
        MPI_Finalize();
    }
#endif
}

int mpiRank() { return jobRank; }
int mpiRanks() { return jobRanks; }

std::string& mpiHeldConsole() { return heldConsole.text; }

int mpiAgreeOnRoot(int value)
{
    mpiBroadcast(&value, sizeof value);
    return value;
}

int mpiAgreeOnLargest(int value)
{
    double v = value;
    mpiMaxAll(&v, 1);
    return static_cast<int>(v);
}

void mpiAddProfilesOfAllRanks()
{
    if (!mpiDistributed() || !Profiler::enabled) return;
    constexpr int n = Profiler::maxIds;
    double own[2 * n], all[2 * n]; // calls, then seconds, per id
    for (int id = 0; id < n; ++id) {
        own[id] = all[id] = static_cast<double>(Profiler::callsOverThreads(id));
        own[n + id] = all[n + id] = Profiler::timeOverThreads(id);
    }
    mpiSumToRoot(all, 2 * n);
    if (!mpiRoot()) return;
    for (int id = 0; id < n; ++id) {
        Profiler::numcalls[id] += static_cast<std::int64_t>(all[id]) - static_cast<std::int64_t>(own[id]);
        Profiler::totaltime[id] += all[n + id] - own[n + id];
    }
}

void mpiForwardConsole()
{
    if (!mpiDistributed()) return;
    constexpr int kTag = 101;
    if (mpiRoot()) {
        for (int r = 1; r < mpiRanks(); ++r) {
            const std::string text = mpiReceiveText(r, kTag);
            if (!text.empty()) std::cout << text << std::flush;
        }
    } else {
        mpiSendText(0, kTag, heldConsole.text);
        heldConsole.text.clear();
    }
}

#ifdef VIRELO_HAVE_MPI

void mpiBroadcast(void* data, std::size_t bytes)
{
    if (!jobStarted) return;
    char* p = static_cast<char*>(data);
    for (std::size_t done = 0; done < bytes; done += kPieceBytes) {
        const std::size_t n = bytes - done < kPieceBytes ? bytes - done : kPieceBytes;
        MPI_Request r;
        MPI_Ibcast(p + done, static_cast<int>(n), MPI_BYTE, 0, MPI_COMM_WORLD, &r);
        waitFor(r);
    }
}

void mpiMaxAll(double* values, int n)
{
    if (!jobStarted) return;
    MPI_Request r;
    MPI_Iallreduce(MPI_IN_PLACE, values, n, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD, &r);
    waitFor(r);
}

void mpiAbortJob(int status)
{
    if (!jobStarted || jobRanks < 2) return;
    std::cout.flush();
    MPI_Abort(MPI_COMM_WORLD, status);
}

void mpiSumToRoot(double* values, int n)
{
    if (!jobStarted) return;
    MPI_Request r;
    MPI_Ireduce(jobRank == 0 ? MPI_IN_PLACE : values, values, n, MPI_DOUBLE, MPI_SUM, 0, MPI_COMM_WORLD, &r);
    waitFor(r);
}

void mpiSend(int to, int tag, const void* data, std::size_t bytes)
{
    const char* p = static_cast<const char*>(data);
    for (std::size_t done = 0; done < bytes; done += kPieceBytes) {
        const std::size_t n = bytes - done < kPieceBytes ? bytes - done : kPieceBytes;
        MPI_Request r;
        MPI_Isend(p + done, static_cast<int>(n), MPI_BYTE, to, tag, MPI_COMM_WORLD, &r);
        waitFor(r);
    }
}

void mpiReceive(int from, int tag, void* data, std::size_t bytes)
{
    char* p = static_cast<char*>(data);
    for (std::size_t done = 0; done < bytes; done += kPieceBytes) {
        const std::size_t n = bytes - done < kPieceBytes ? bytes - done : kPieceBytes;
        MPI_Request r;
        MPI_Irecv(p + done, static_cast<int>(n), MPI_BYTE, from, tag, MPI_COMM_WORLD, &r);
        waitFor(r);
    }
}

void mpiGatherToRoot(const double* mine, int count, double* all, const int* counts, const int* displs)
{
    if (!jobStarted) return;
    MPI_Request r;
    MPI_Igatherv(mine, count, MPI_DOUBLE, all, counts, displs, MPI_DOUBLE, 0, MPI_COMM_WORLD, &r);
    waitFor(r);
}

struct MpiExchange::Requests {
    std::vector<MPI_Request> list;
    int used = 0;
};

void MpiExchange::start(double* in, const std::vector<MpiPiece>& receives, const double* out,
                        const std::vector<MpiPiece>& sends)
{
    constexpr int kTag = 102;
    finish();
    std::vector<MPI_Request>& r = requests_->list;
    const std::size_t n = receives.size() + sends.size();
    if (r.size() < n) r.resize(n);
    int i = 0;
    for (const MpiPiece& p : receives)
        MPI_Irecv(in + p.first, p.count, MPI_DOUBLE, p.peer, kTag, MPI_COMM_WORLD, &r[static_cast<std::size_t>(i++)]);
    for (const MpiPiece& p : sends)
        MPI_Isend(out + p.first, p.count, MPI_DOUBLE, p.peer, kTag, MPI_COMM_WORLD, &r[static_cast<std::size_t>(i++)]);
    requests_->used = i;
    pending_ = true;
}

void MpiExchange::finish()
{
    if (!pending_) return;
    waitFor(requests_->used, requests_->list.data());
    pending_ = false;
}

#else // one process: nothing to exchange

void mpiAbortJob(int) {}
void mpiBroadcast(void*, std::size_t) {}
void mpiMaxAll(double*, int) {}
void mpiSumToRoot(double*, int) {}
void mpiSend(int, int, const void*, std::size_t) {}
void mpiReceive(int, int, void*, std::size_t) {}
void mpiGatherToRoot(const double*, int, double*, const int*, const int*) {}
struct MpiExchange::Requests {};
void MpiExchange::start(double*, const std::vector<MpiPiece>&, const double*, const std::vector<MpiPiece>&) {}
void MpiExchange::finish() {}

#endif

MpiExchange::MpiExchange() : requests_(std::make_unique<Requests>()) {}
MpiExchange::~MpiExchange() { finish(); }

void mpiSendText(int to, int tag, const std::string& text)
{
    const std::uint64_t n = text.size();
    mpiSend(to, tag, &n, sizeof n);
    mpiSend(to, tag, text.data(), text.size());
}

std::string mpiReceiveText(int from, int tag)
{
    std::string text;
    mpiReceiveText(from, tag, text);
    return text;
}

void mpiReceiveText(int from, int tag, std::string& text)
{
    std::uint64_t n = 0;
    mpiReceive(from, tag, &n, sizeof n);
    text.resize(static_cast<std::size_t>(n));
    mpiReceive(from, tag, text.data(), text.size());
}
