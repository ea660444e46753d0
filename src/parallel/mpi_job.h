#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// One program run shared among the processes ("ranks") of an MPI job started
// by mpirun.  MPI is initialised only when mpirun launched this process (its
// environment says so): a plain start pays nothing for it and every function
// here then answers as rank 0 of a job of 1.  Rank 0 reads the settings and
// standard input and writes every file and every console line; the other
// ranks' standard output is held back (mpiHeldConsole) and reaches the
// console only through rank 0.  All MPI calls of the program are in
// mpi_job.cpp; only the calling thread of a rank makes them.

// Lives for the whole of main.
class MpiJob {
public:
    MpiJob(int& argc, char**& argv);
    ~MpiJob();
    MpiJob(const MpiJob&) = delete;
    MpiJob& operator=(const MpiJob&) = delete;

    // False when the job cannot run: mpirun started several processes of a
    // build without MPI (rank 0 has printed why).
    bool usable() const { return usable_; }

private:
    bool usable_ = true;
};

// This process was started by mpirun (Open MPI or PMIx environment).
bool launchedByMpirun();

int mpiRank();   // 0 outside a job
int mpiRanks();  // 1 outside a job
inline bool mpiRoot() { return mpiRank() == 0; }
inline bool mpiDistributed() { return mpiRanks() > 1; }

// Ends every process of the job with `status` (after a failure on one rank
// that the others would otherwise wait for); nothing outside a job.
void mpiAbortJob(int status);

// Rank 0's value, on every rank.
int mpiAgreeOnRoot(int value);
// The largest of the ranks' values, on every rank.
int mpiAgreeOnLargest(int value);

// Standard output of a rank other than 0, held since the last take.
std::string& mpiHeldConsole();
// Collective: every rank's held console text, printed by rank 0 in rank order
// (which is cell index order), and emptied.
void mpiForwardConsole();

// Collective: rank 0's profiler table gets the calls and times of every rank
// added, so that its log covers the whole job (times as CPU seconds, as for
// threads).
void mpiAddProfilesOfAllRanks();

// ---- messages (no-ops outside a job) ----
// Rank 0's bytes to every rank.
void mpiBroadcast(void* data, std::size_t bytes);
// Element-wise maximum over all ranks, in place.
void mpiMaxAll(double* values, int n);
// Element-wise sum over all ranks, into `values` on rank 0.
void mpiSumToRoot(double* values, int n);
// Blocking point-to-point transfer of any size.
void mpiSend(int to, int tag, const void* data, std::size_t bytes);
void mpiReceive(int from, int tag, void* data, std::size_t bytes);
// A text of any length, its length first.
void mpiSendText(int to, int tag, const std::string& text);
std::string mpiReceiveText(int from, int tag);
// The same into `text`, whose storage is reused.
void mpiReceiveText(int from, int tag, std::string& text);
// Every rank's `count` doubles into `all` on rank 0, rank r's at displs[r]
// (counts and displs are read on rank 0 only).
void mpiGatherToRoot(const double* mine, int count, double* all, const int* counts, const int* displs);

// A run of consecutive entries [first, first + count) of an array that every
// rank holds in full, exchanged with one other rank.
struct MpiPiece {
    int peer;
    int first;
    int count;
};
// The exchange of a step's pieces in two halves, so that the messages travel
// while the rank does other work: start() posts the receives of every piece
// of `receives` into `in` and the sends of every piece of `sends` from `out`
// (both indexed as the whole array; neither may be touched until finish()),
// finish() returns when all are done.  A pending exchange is finished when
// the object goes.  Outside a job nothing is sent.
class MpiExchange {
public:
    MpiExchange();
    ~MpiExchange();
    MpiExchange(const MpiExchange&) = delete;
    MpiExchange& operator=(const MpiExchange&) = delete;

    void start(double* in, const std::vector<MpiPiece>& receives, const double* out,
               const std::vector<MpiPiece>& sends);
    void finish();
    bool pending() const { return pending_; }

private:
    struct Requests;
    std::unique_ptr<Requests> requests_; // kept from exchange to exchange: a step allocates nothing
    bool pending_ = false;
};
