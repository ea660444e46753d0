/*
 * Runs one strand of cells over several MPI ranks, each stepping its own contiguous block, with
 * rank 0 doing the file output. In a step, exchangePotentials completes the transfer of neighbour
 * potentials that sendEdgePotentials began, and reduceStep then gives every rank the same maxima
 * to act on. Rows, records, checkpoints and state lines travel to rank 0 as text or bytes in cell
 * order. Cells are indexed by their strand-wide number on every rank. The gathers, reductions and
 * record writers need all ranks to call them in the same order, or a message goes unmatched and a
 * rank waits.
 */
#include "driver/mpi_strand.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>

#include "Virelo/Virelo.h"
#include "Virelo/checkpoint_state.h"
#include "settings/run_variables.h"
#include "driver/initial_state_file.h"
#include "driver/strand.h"
#include "settings/GenPurpose.h"

namespace {

// Message tags of the transfers to rank 0 (the potentials and the console
// have theirs in mpi_job.cpp).
constexpr int kRecordTag = 201;
// Used in both directions: state vectors go out to the ranks in loadX0States, and written text
// comes back in writeX0Line.
constexpr int kX0Tag = 202;
constexpr int kValueTag = 203;
constexpr int kCheckpointTag = 204;
constexpr int kRowTag = 205;

// The largest gather: the beat measures' three fields per cell.
constexpr int kMaxGatherFields = 3;

// Output of `write(file)` as bytes.
template <class Write> std::string renderToText(Write&& write)
{
    char* data = nullptr;
    std::size_t size = 0;
    FILE* mem = open_memstream(&data, &size);
    if (mem == nullptr) return std::string();
    write(mem);
    // Closing the stream brings data and size up to date; before that they need not describe what
    // was written. The buffer is then ours to free.
    std::fclose(mem);
    std::string text(data, size);
    std::free(data);
    return text;
}

double secondsBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// One voltage-clamp step of `cells` cells in index order: each cell whose
// step finds the next clamp time passed moves the index on, as the cell time
// step does; once one does not, none of the following does.
void advanceClamp(Settings& s, double tBeat, int cells)
{
    if (!s.applyVoltageClamp) return;
    // With clamp times 0, 10, 20, a tBeat of 15 and the index at 0, one cell moves it to 1; three
    // cells move it to 2, where 20 is not yet passed and the loop ends.
    for (int i = 0; i < cells; ++i) {
        if (s.VC_Index < 0 || static_cast<std::size_t>(s.VC_Index) >= s.VC_Times.size() ||
            !(s.VC_Times[static_cast<std::size_t>(s.VC_Index)] <= tBeat))
            return;
        ++s.VC_Index;
    }
}

} // namespace

MpiStrand::MpiStrand(int sizeX, int sizeY)
    : blocks_(cellBlocks(sizeX, sizeY, mpiRanks())), rank_(mpiRank()), nCells_(sizeX * sizeY)
{
    halo_ = haloPlan(blocks_, rank_, couplingReach(sizeX, sizeY), nCells_);
    // Both halo buffers span the whole strand, so a cell's potential sits at its own number and
    // the pieces need no second set of offsets.
    haloOut_.resize(static_cast<std::size_t>(nCells_));
    haloIn_.resize(static_cast<std::size_t>(nCells_));
    mine_.resize(static_cast<std::size_t>(block().size()) * kMaxGatherFields);
    if (root()) {
        all_.resize(static_cast<std::size_t>(nCells_) * kMaxGatherFields);
        counts_.resize(blocks_.size());
        displs_.resize(blocks_.size());
    }
}

bool MpiStrand::initialises(int k, const StrandRun& run) const
{
    if (block().holds(k)) return true;
    return root() && (k == run.reference.endo || k == run.reference.mid || k == run.reference.epi);
}

void MpiStrand::exchangePotentials(StrandRun& run, const std::vector<Virelo>& cells)
{
    double* P = run.previousVm.data();
    // After this call P is current for the rank's own block and the halo pieces it receives; other
    // entries are left as they were.
    for (int k = block().first; k < block().last; ++k) P[k] = cells[static_cast<std::size_t>(k)].Vm;
    const auto start = std::chrono::steady_clock::now();
    if (reductionEnd_.time_since_epoch().count() != 0) phases_.between += secondsBetween(reductionEnd_, start);
    if (!exchange_.pending()) sendEdgePotentials(cells); // the run's first step
    exchange_.finish();
    for (const MpiPiece& p : halo_.receives)
        std::copy(haloIn_.begin() + p.first, haloIn_.begin() + p.first + p.count, P + p.first);
    exchangeEnd_ = std::chrono::steady_clock::now();
    phases_.exchange += secondsBetween(start, exchangeEnd_);
}

void MpiStrand::sendEdgePotentials(const std::vector<Virelo>& cells)
{
    // The values are copied out first, so the cells' Vm can change while the transfer is under
    // way. The halo buffers must stay untouched until finish() in the next exchangePotentials.
    for (const MpiPiece& p : halo_.sends)
        for (int k = p.first; k < p.first + p.count; ++k) haloOut_[static_cast<std::size_t>(k)] = cells[static_cast<std::size_t>(k)].Vm;
    exchange_.start(haloIn_.data(), halo_.receives, haloOut_.data(), halo_.sends);
}

void MpiStrand::beginConsoleOfStep()
{
    // Text left from an earlier step would otherwise raise the console flag in reduceStep.
    if (!root()) mpiHeldConsole().clear();
}

MpiStrand::StepAgreement MpiStrand::reduceStep(double maxDerivative, int failedCell, int stopSignal, bool writeFailed)
{
    // All as maxima: the first failing cell k as nCells - k (0: none).
    double v[5] = {maxDerivative, failedCell >= 0 ? static_cast<double>(nCells_ - failedCell) : 0.0,
                   static_cast<double>(stopSignal), !root() && !mpiHeldConsole().empty() ? 1.0 : 0.0,
                   root() && writeFailed ? 1.0 : 0.0};
    const auto start = std::chrono::steady_clock::now();
    // Work is counted from the end of the exchange, so exchangePotentials must come before this in
    // the step.
    phases_.work += secondsBetween(exchangeEnd_, start);
    mpiMaxAll(v, 5);
    reductionEnd_ = std::chrono::steady_clock::now();
    phases_.reduction += secondsBetween(start, reductionEnd_);
    consoleTextInStep_ = v[3] != 0;
    StepAgreement a;
    a.maxDerivative = v[0];
    // With 100 cells, failures at 7 and 30 enter as 93 and 70; the maximum 93 gives back cell 7,
    // the lowest.
    a.failedCell = v[1] > 0 ? nCells_ - static_cast<int>(v[1]) : -1;
    // If ranks caught different signals the larger number wins: SIGTERM (15) over SIGINT (2).
    a.stopSignal = static_cast<int>(v[2]);
    a.writeFailed = v[4] != 0;
    return a;
}

void MpiStrand::dropHeldConsole()
{
    if (!root()) mpiHeldConsole().clear();
}

void MpiStrand::forwardConsole() { mpiForwardConsole(); }

void MpiStrand::gatherFields(std::vector<Virelo>& cells, double Virelo::* const* fields, int nFields)
{
    const CellBlock& b = block();
    std::size_t i = 0;
    // Values are packed cell by cell, fields together, so after the gather cell k's begin at k x
    // nFields.
    for (int k = b.first; k < b.last; ++k)
        for (int f = 0; f < nFields; ++f) mine_[i++] = cells[static_cast<std::size_t>(k)].*fields[f];
    if (root())
        for (std::size_t r = 0; r < blocks_.size(); ++r) {
            // Counts and offsets are in doubles, not cells: with 3 fields, a block of cells 4 to 7
            // has count 12 and offset 12.
            counts_[r] = blocks_[r].size() * nFields;
            displs_[r] = blocks_[r].first * nFields;
        }
    mpiGatherToRoot(mine_.data(), b.size() * nFields, all_.data(), counts_.data(), displs_.data());
    if (!root()) return;
    for (int k = 0; k < nCells_; ++k) {
        if (b.holds(k)) continue;
        const double* v = all_.data() + static_cast<std::size_t>(k) * nFields;
        for (int f = 0; f < nFields; ++f) cells[static_cast<std::size_t>(k)].*fields[f] = v[f];
    }
}

void MpiStrand::writeRowHead(StrandRun& run, std::vector<Virelo>& cells, double tOut)
{
    double Virelo::* const vm[] = {&Virelo::Vm};
    gatherFields(cells, vm, 1);
    if (seriesWritten_ < 0) {
        // Once per run: every rank renders only the series rank 0 writes.
        bool open[kStrandSeriesCount];
        strandSeriesWritten(run, open);
        int mask = 0;
        // Bit i stands for series i: with series 0 and 2 open the mask is 1 + 4 = 5. Rank 0's mask
        // replaces everyone's own, and a value of 0 or more marks the question as settled.
        for (int i = 0; i < kStrandSeriesCount; ++i) mask |= open[i] ? 1 << i : 0;
        seriesWritten_ = mpiAgreeOnRoot(mask);
    }
    bool written[kStrandSeriesCount];
    for (int i = 0; i < kStrandSeriesCount; ++i) written[i] = (seriesWritten_ >> i & 1) != 0;
    StrandRowPieces& pieces = run.rowPieces;
    renderStrandRowValues(run, cells, block().first, block().last, written, pieces);

    // A packet: the length of every piece, then the pieces.
    if (!root()) {
        rowPacket_.clear();
        for (const std::string& p : pieces.series) {
            const std::uint64_t n = p.size();
            rowPacket_.append(reinterpret_cast<const char*>(&n), sizeof n);
        }
        for (const std::string& p : pieces.series) rowPacket_ += p;
        mpiSendText(0, kRowTag, rowPacket_);
        return;
    }
    // Times come first, then rank 0's cells, then each further rank's in turn, which keeps the row
    // in cell order.
    writeStrandRowTimes(run, tOut);
    writeStrandRowPieces(run, pieces);
    for (int r = 1; r < static_cast<int>(blocks_.size()); ++r) {
        mpiReceiveText(r, kRowTag, rowPacket_);
        // Pieces start behind the table of lengths. Lengths 5, 0 and 7 place the first three at 0,
        // 5 and 5 from there.
        std::size_t at = kStrandSeriesCount * sizeof(std::uint64_t);
        for (int i = 0; i < kStrandSeriesCount; ++i) {
            std::uint64_t n = 0;
            std::memcpy(&n, rowPacket_.data() + i * sizeof n, sizeof n);
            pieces.series[i].assign(rowPacket_, at, static_cast<std::size_t>(n));
            at += static_cast<std::size_t>(n);
        }
        writeStrandRowPieces(run, pieces);
    }
}

void MpiStrand::gatherBeatMeasures(std::vector<Virelo>& cells)
{
    double Virelo::* const fields[] = {&Virelo::APD, &Virelo::t_dVdt_max, &Virelo::dVdt_max};
    static_assert(std::size(fields) <= kMaxGatherFields);
    gatherFields(cells, fields, static_cast<int>(std::size(fields)));
}

template <class Write> void MpiStrand::recordToRoot(int k, FILE* file, Write&& write)
{
    // Only the owner has the cell's full current state, so it does the rendering; ranks that are
    // neither owner nor 0 do nothing.
    const int owner = ownerOf(k);
    if (owner == 0) {
        if (root()) write(file);
    } else if (rank_ == owner) {
        mpiSendText(0, kRecordTag, renderToText(write));
    } else if (root()) {
        const std::string text = mpiReceiveText(owner, kRecordTag);
        std::fwrite(text.data(), 1, text.size(), file);
    }
}

void MpiStrand::writeReferenceRecords(const StrandRun& run, std::vector<Virelo>& cells)
{
    if (!outputEndoMidEpi) return;
    for (const StrandReferenceFile& ref : strandReferenceFiles(run)) {
        recordToRoot(ref.cell, ref.file,
                     [&](FILE* f) { writeReferenceRecord(f, cells[static_cast<std::size_t>(ref.cell)]); });
        if (root() && ref.file) std::fputc('\n', ref.file);
    }
}

// Together with advanceClampAfterBlock and the block's own steps this moves VC_Index as one
// process stepping all cells would. Of 10 cells with a block of 4 to 6, four are counted before
// and three after.
void MpiStrand::advanceClampBeforeBlock(Settings& s, double tBeat) const { advanceClamp(s, tBeat, block().first); }

void MpiStrand::advanceClampAfterBlock(Settings& s, double tBeat) const
{
    advanceClamp(s, tBeat, nCells_ - block().last);
}

std::vector<std::string> MpiStrand::gatherCellStates(const std::vector<Virelo>& cells)
{
    const auto blockOf = [&](int k) {
        StateWriter w;
        writeCellState(cells[static_cast<std::size_t>(k)], w);
        return std::move(w.bytes());
    };
    std::vector<std::string> all;
    if (!root()) {
        for (int k = block().first; k < block().last; ++k) mpiSendText(0, kCheckpointTag, blockOf(k));
        return all;
    }
    // Messages from one rank under one tag arrive in the order sent, so receiving by rising k
    // matches each state to its cell.
    for (int k = 0; k < nCells_; ++k) all.push_back(block().holds(k) ? blockOf(k) : mpiReceiveText(ownerOf(k), kCheckpointTag));
    return all;
}

std::vector<double> MpiStrand::gatherPreviousPotentials(const StrandRun& run)
{
    std::vector<double> all(root() ? static_cast<std::size_t>(nCells_) : 0);
    if (root())
        for (std::size_t r = 0; r < blocks_.size(); ++r) {
            // These are set anew because gatherFields leaves them multiplied by its number of
            // fields.
            counts_[r] = blocks_[r].size();
            displs_[r] = blocks_[r].first;
        }
    mpiGatherToRoot(run.previousVm.data() + block().first, block().size(), all.data(), counts_.data(),
                    displs_.data());
    return all;
}

bool MpiStrand::scatterCellStates(const std::vector<std::string>& all, std::vector<Virelo>& cells, std::string& why)
{
    // Rank 0's answer is agreed before anything is sent, so no rank waits for a state that will
    // not come.
    if (!mpiAgreeOnRoot(!root() || all.size() == static_cast<std::size_t>(nCells_))) {
        why = std::to_string(all.size()) + " cells are stored, the settings give " + std::to_string(nCells_);
        return false;
    }
    // The first cell that cannot be restored, as nCells - k (0: none), agreed by all ranks.
    int failed = 0;
    std::string mine;
    for (int k = 0; k < nCells_; ++k) {
        const int owner = ownerOf(k);
        if (root() && owner != 0) {
            mpiSendText(owner, kCheckpointTag, all[static_cast<std::size_t>(k)]);
        } else if (rank_ == owner) {
            // The state is received even after an earlier cell failed; otherwise rank 0's sends
            // would go unmatched.
            const std::string bytes = root() ? all[static_cast<std::size_t>(k)] : mpiReceiveText(0, kCheckpointTag);
            StateReader r(bytes);
            if (failed == 0 && !readCellState(cells[static_cast<std::size_t>(k)], r, mine)) failed = nCells_ - k;
        }
    }
    failed = mpiAgreeOnLargest(failed);
    if (failed == 0) return true;
    const int k = nCells_ - failed;
    why = "cell " + std::to_string(k) + ": " + (ownerOf(k) == rank_ ? mine : std::string("its stored state does not fit the settings"));
    return false;
}

bool MpiStrand::loadX0States(const StrandRun& run, std::vector<Virelo>& cells, const std::string& fileName,
                             double currentBCL)
{
    // Rank 0 reads and decides; the others follow its answers.
    const Settings& s = *cells[static_cast<std::size_t>(block().first)].settings;
    StateLineSearch found;
    int outcome = 0;
    if (root()) {
        const StateLineGeometry geometry{nCells_, s.N_Segments, s.N_CaDomains};
        found = findStateLine(fileName, currentBCL, geometry, hideOutput);
        outcome = reportStateLineSearch(found, fileName, currentBCL);
    }
    outcome = mpiAgreeOnRoot(outcome);
    // Zero ends the call with true and nothing loaded, a negative outcome with false; only a
    // positive one goes on to distribute values.
    if (outcome <= 0) return outcome == 0;
    const bool perCell = mpiAgreeOnRoot(found.form == StateLineForm::PerCell);
    const int stateValues = mpiAgreeOnRoot(root() ? static_cast<int>(found.values.size()) - 1 : 0);
    if (root() && !perCell && !hideOutput)
        std::cout << "Not enough x0 variables for all cells. Using first cell to initialize strand." << std::endl;

    // Each rank receives its cells' vectors, or (one vector for all) the whole line.
    const CellBlock& b = block();
    // The judged count is an exact multiple of nCells in the per-cell form. In the other form
    // every cell gets the whole vector, which may hold fewer segments than the run.
    const std::size_t per = perCell ? static_cast<std::size_t>(stateValues / nCells_) : stateValues;
    std::vector<double> part;
    if (perCell) {
        if (root()) {
            for (std::size_t r = 1; r < blocks_.size(); ++r)
                mpiSend(static_cast<int>(r), kX0Tag, found.values.data() + 1 + blocks_[r].first * per,
                        blocks_[r].size() * per * sizeof(double));
            part.assign(found.values.begin() + 1, found.values.begin() + 1 + static_cast<std::ptrdiff_t>(b.last * per));
        } else {
            part.resize(b.size() * per);
            mpiReceive(0, kX0Tag, part.data(), part.size() * sizeof(double));
        }
    } else {
        part.resize(per);
        if (root()) std::copy(found.values.begin() + 1, found.values.end(), part.begin());
        mpiBroadcast(part.data(), part.size() * sizeof(double));
    }
    // Each rank's share is already in part, so rank 0 can drop the full line before the cells
    // load.
    found.values.clear();
    found.values.shrink_to_fit();

    // What the cells print while loading reaches the console in cell order.
    if (!root()) mpiHeldConsole().clear();
    for (int k = b.first; k < b.last; ++k) {
        const std::size_t from = perCell ? static_cast<std::size_t>(k - b.first) * per : 0;
        cells[static_cast<std::size_t>(k)].loadX0Data(part.data() + from, static_cast<int>(per));
    }
    mpiForwardConsole();

    if (hideOutput) return true;
    // The reference cells' loaded values, from the ranks that own them.
    double endo[2] = {0, 0}, epi[2] = {0, 0};
    // The owner fills v itself and sends it unless it is rank 0. On ranks that are neither the
    // owner nor rank 0, v keeps its zeros, which are not printed.
    const auto fetch = [&](int k, double* v) {
        const int owner = ownerOf(k);
        if (rank_ == owner) {
            v[0] = cells[static_cast<std::size_t>(k)].Vm;
            v[1] = firstDomainCai(cells[static_cast<std::size_t>(k)]);
            if (owner != 0) mpiSend(0, kValueTag, v, 2 * sizeof(double));
        } else if (root()) {
            mpiReceive(owner, kValueTag, v, 2 * sizeof(double));
        }
    };
    fetch(run.reference.endo, endo);
    fetch(run.reference.epi, epi);
    if (root()) printStrandX0Loaded(endo[0], endo[1], epi[0], epi[1]);
    return true;
}

void MpiStrand::writeX0Line(FILE* file, std::vector<Virelo>& cells, double currentBCL)
{
    // Every rank's cells as the text they write, in rank (cell) order.
    const CellBlock& b = block();
    const auto writeBlock = [&](FILE* f) {
        for (int k = b.first; k < b.last; ++k) cells[static_cast<std::size_t>(k)].outputData(f, 10, 10, false);
    };
    if (root()) {
        // The truncated number is what findStateLine looks for when the line is read back.
        if (file) std::fprintf(file, "%d\t", GenPurpose::truncToInt(currentBCL));
        if (file) writeBlock(file);
        // Texts are received even without a file, since the other ranks send in any case.
        for (int r = 1; r < static_cast<int>(blocks_.size()); ++r) {
            const std::string text = mpiReceiveText(r, kX0Tag);
            if (file) std::fwrite(text.data(), 1, text.size(), file);
        }
        if (file) std::fputc('\n', file);
    } else {
        mpiSendText(0, kX0Tag, renderToText(writeBlock));
    }
}
