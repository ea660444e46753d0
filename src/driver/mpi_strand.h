#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "parallel/mpi_decomposition.h"

class Virelo;
struct Settings;
struct StrandRun;

// One cycle length's strand run shared among the ranks of an MPI job.  Every
// rank holds the whole array of cells but initialises and steps only its own
// block; the other entries are placeholders that rank 0 fills with the values
// its files and console lines need, gathered only when a row or a beat report
// is due.  The time loop calls, per step:
//   gatherBeatMeasures (new beat, outputAPD) -> writeRowHead (row due) ->
//   exchangePotentials -> step of the own block -> sendEdgePotentials ->
//   agreeOnStep ->
//   writeReferenceRecords (row due, outputEndoMidEpi)
// and everything is written by rank 0 in cell index order, so the files and
// the console are those of a run in one process.
class MpiStrand {
public:
    MpiStrand(int sizeX, int sizeY);

    const CellBlock& block() const { return blocks_[static_cast<std::size_t>(rank_)]; }
    bool root() const { return rank_ == 0; }
    int ownerOf(int k) const { return blockOwner(blocks_, k); }
    // Cells this rank initialises: its block and, on rank 0, the reference
    // cells, whose record layout its column descriptions show.
    bool initialises(int k, const StrandRun& run) const;

    // Start of a step: the block's potentials into the previous-step array,
    // then those of the cells it couples to from the ranks that own them.
    void exchangePotentials(StrandRun& run, const std::vector<Virelo>& cells);
    // End of a step's cell work: the new potentials of the block's edge cells
    // go out at once, so that they travel during the step's reduction and the
    // next exchangePotentials only collects them.  Nothing may change a
    // cell's Vm between the two.
    void sendEdgePotentials(const std::vector<Virelo>& cells);

    // The one reduction of a step.  Every rank gives its block's largest state
    // derivative, its first cell out of range (-1: none), the stop signal it
    // received (0: none), whether its cells printed anything and (rank 0)
    // whether a result file failed; every rank gets the largest derivative,
    // the first failing cell of the strand, the largest signal and rank 0's
    // write failure.  Console text of the step reaches rank 0 in cell
    // order (after a failure only that of the cells up to the failing one,
    // and the failing cell's diagnostics: printDiagnostics is called on its
    // rank).
    struct StepAgreement {
        double maxDerivative;
        int failedCell;
        int stopSignal;
        bool writeFailed;
    };
    template <class Diagnostics>
    StepAgreement agreeOnStep(double maxDerivative, int failedCell, int stopSignal, bool writeFailed,
                              Diagnostics&& printDiagnostics)
    {
        StepAgreement a = reduceStep(maxDerivative, failedCell, stopSignal, writeFailed);
        if (a.writeFailed) {
            dropHeldConsole();
        } else if (a.failedCell >= 0) {
            const int owner = ownerOf(a.failedCell);
            if (rank_ == owner) printDiagnostics(a.failedCell);
            if (rank_ > owner) dropHeldConsole();
            forwardConsole();
        } else if (consoleTextInStep_) {
            forwardConsole();
        }
        return a;
    }
    // Before a step's cells print: text held since the last step was printed
    // by rank 0 itself (messages every rank makes).
    void beginConsoleOfStep();

    // A due row's head, before the step: every rank renders its cells'
    // values, rank 0 writes the time columns and the pieces in rank (cell)
    // order, and gets every cell's start-of-step Vm for the pseudo-ECG.
    void writeRowHead(StrandRun& run, std::vector<Virelo>& cells, double tOut);
    // Rank 0's copies of every cell's APD, activation time and upstroke
    // velocity (the per-beat strand report).
    void gatherBeatMeasures(std::vector<Virelo>& cells);
    // The Endo, Mid and Epi records of a due row, from the ranks that own the
    // reference cells, written by rank 0.
    void writeReferenceRecords(const StrandRun& run, std::vector<Virelo>& cells);

    // Voltage clamp: the cells before the block (before its step) and after it
    // (after the step) each advance the clamp index as their step would, so
    // every rank's index follows that of a run in one process.
    void advanceClampBeforeBlock(Settings& s, double tBeat) const;
    void advanceClampAfterBlock(Settings& s, double tBeat) const;

    // Checkpoints, written and read by rank 0.  Every cell's state block in
    // index order (on rank 0; empty elsewhere), and every cell's start-of-step
    // potential from the rank that steps it.
    std::vector<std::string> gatherCellStates(const std::vector<Virelo>& cells);
    std::vector<double> gatherPreviousPotentials(const StrandRun& run);
    // Rank 0's blocks `all` (one per cell) sent to the ranks that step the
    // cells and restored there.  False on every rank, with `why` on rank 0,
    // when rank 0 holds a block count other than the strand's or a rank
    // cannot restore one of its cells.
    bool scatterCellStates(const std::vector<std::string>& all, std::vector<Virelo>& cells, std::string& why);

    // X0 input, read by rank 0: every rank loads its cells' part of the line
    // of this cycle length; the messages are those of a run in one process.
    // False (on every rank) when rank 0 refused the line.
    bool loadX0States(const StrandRun& run, std::vector<Virelo>& cells, const std::string& fileName,
                      double currentBCL);
    // X0 output: rank 0 writes one line with every rank's cells.
    void writeX0Line(FILE* file, std::vector<Virelo>& cells, double currentBCL);

    // Where this rank's time went so far, in seconds, for benchmarks: the
    // halo exchanges and the step reductions (waiting for slower ranks
    // included), the work between them (its own cells' steps) and the rest
    // (from a reduction to the next exchange: rows, gathers, the next step's
    // size).
    struct PhaseSeconds {
        double exchange = 0, work = 0, reduction = 0, between = 0;
    };
    const PhaseSeconds& phaseSeconds() const { return phases_; }

private:
    StepAgreement reduceStep(double maxDerivative, int failedCell, int stopSignal, bool writeFailed);
    void dropHeldConsole();
    void forwardConsole();
    // Rank 0's copies of the given fields of every cell.
    void gatherFields(std::vector<Virelo>& cells, double Virelo::* const* fields, int nFields);
    // A record of cell k written by `write` into rank 0's `file`.
    template <class Write> void recordToRoot(int k, FILE* file, Write&& write);

    std::vector<CellBlock> blocks_;
    int rank_ = 0;
    int nCells_ = 0;
    HaloPlan halo_;
    // The halo in flight: potentials sent and received, indexed by cell.
    std::vector<double> haloOut_, haloIn_;
    MpiExchange exchange_;
    bool consoleTextInStep_ = false;
    // The series files rank 0 has open, a bit per series (-1: not yet known).
    int seriesWritten_ = -1;
    std::string rowPacket_; // a rank's pieces of a row, as sent to rank 0
    PhaseSeconds phases_;
    // When the last exchange and the last reduction ended (the epoch: none yet).
    std::chrono::steady_clock::time_point exchangeEnd_, reductionEnd_;
    // Gather buffers, sized once for the largest gather.
    std::vector<double> mine_, all_;
    std::vector<int> counts_, displs_;
};
