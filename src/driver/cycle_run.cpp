#include "driver/cycle_run.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "Virelo/Virelo.h"
#include "Virelo/checkpoint_state.h"
#include "driver/beat_measures.h"
#include "driver/checkpoint.h"
#include "driver/mpi_strand.h"
#include "driver/result_file_lock.h"
#include "driver/result_files.h"
#include "driver/sidecars.h"
#include "driver/stop_request.h"
#include "driver/strand.h"
#include "driver/time_loop.h"
#include "parallel/mpi_job.h"
#include "settings/run_variables.h"
#include "settings/timed_interventions.h"

namespace {

// Parameter set of the single cell chosen by cellType.
Constants* singleCellParameterSet()
{
    switch (cellType) {
    case 1: return dataEndo;
    case 2: return dataEpi;
    case 3: return dataEndo_AF;
    case 4: return dataEpi_AF;
    default: return nullptr;
    }
}

// The files of one cycle length's run.
struct RunFiles {
    LoopFiles loop;
    std::string cellName;
    std::string apdName;
};

void closeRunFiles(StrandRun& run, RunFiles& files)
{
    if (runStrandSims) closeStrandFiles(run);
    closeFile(files.loop.cellFile);
    closeFile(files.loop.apdFile);
}

// Opens the cycle length's result files together, and the final-state file
// with the first of them: every file is locked before any is truncated, so a
// run that finds one being written by another run (or unable to be opened)
// changes none of them.  False after one message naming the file; the APD
// file alone may fail (the run goes on without its rows).
bool openRunFiles(StrandRun& run, RunFiles& files, const std::string& baseName, double bcl, FILE*& finalStates,
                  const std::string& finalStatesName, bool withCycleFiles)
{
    std::vector<PlannedFile> plan;
    if (withCycleFiles) {
        if (runStrandSims) {
            planStrandFiles(run, baseName, bcl, plan);
        } else {
            files.cellName = singleCellFileName(baseName, bcl);
            plan.push_back({files.cellName, outputBinaryData, &files.loop.cellFile, false});
        }
        if (outputAPD) {
            files.apdName = apdFileName(baseName, bcl);
            plan.push_back({files.apdName, false, &files.loop.apdFile, true});
        }
    }
    const bool withFinalStates = updateX0 && finalStates == nullptr;
    if (withFinalStates) plan.push_back({finalStatesName, false, &finalStates, false});
    const FileSetResult r = openResultFileSet(plan);
    for (const std::string& name : r.optionalFailed) std::cout << "APD file " << name << " could not be opened..." << std::endl;
    if (r.ok) return true;
    const char* what = withFinalStates && r.failedName == finalStatesName ? "final-state file" : "result file";
    if (r.busy)
        std::cout << "Error: " << what << " " << r.failedName << " is being written by another run" << std::endl;
    else
        std::cout << "Error: " << what << " " << r.failedName << " could not be opened for writing" << std::endl;
    closeRunFiles(run, files);
    return false;
}

// What a checkpoint is written from: the run's records during one cycle
// length's run.
struct CheckpointSource {
    const RunContinuation* continuation = nullptr;
    int cycleIndex = 0;
    std::vector<Virelo>* cells = nullptr;
    StrandRun* run = nullptr;
    RunFiles* files = nullptr;
    FILE* finalStates = nullptr;
    std::string finalStatesName;
};

// Records every open result file; false when one cannot be flushed or read.
bool recordResultFiles(const CheckpointSource& src, std::vector<RecordedFile>& out, std::string& failed)
{
    struct Open {
        FILE* file;
        const std::string* name;
        std::uint32_t role;
    };
    std::vector<Open> open;
    if (src.finalStates) open.push_back({src.finalStates, &src.finalStatesName, RecordedFile::FinalStates});
    if (src.files->loop.cellFile) open.push_back({src.files->loop.cellFile, &src.files->cellName, RecordedFile::SingleCell});
    if (src.files->loop.apdFile) open.push_back({src.files->loop.apdFile, &src.files->apdName, RecordedFile::Apd});
    FILE* const strandFiles[9] = {src.run->files.Vm,  src.run->files.ECG,  src.run->files.Cai,
                                  src.run->files.IKs, src.run->files.IKr,  src.run->files.ICaL,
                                  src.run->files.Endo, src.run->files.Mid, src.run->files.Epi};
    for (std::uint32_t slot = 0; slot < 9; ++slot)
        if (strandFiles[slot]) open.push_back({strandFiles[slot], &src.run->files.names[slot], RecordedFile::Strand + slot});
    for (const Open& o : open) {
        RecordedFile r;
        if (!recordFile(o.file, *o.name, o.role, r)) {
            failed = *o.name;
            return false;
        }
        out.push_back(r);
    }
    return true;
}

// Writes the checkpoint of the run as it stands after a complete step (or
// before the first one).  A failure is reported and leaves the previous
// checkpoint in place; the run goes on.
void writeRunCheckpoint(void* context, const TimeLoopState& state)
{
    const CheckpointSource& src = *static_cast<const CheckpointSource*>(context);
    const RunContinuation& cont = *src.continuation;
    Checkpoint c;
    c.identity = *cont.identity;
    c.cycleIndex = src.cycleIndex;
    c.loop = state;
    c.loop.stoppedBy = 0;
    c.proposedDt = dt;
    c.currentBCL = settings->currentBCL;
    c.VC_Index = settings->VC_Index;
    c.RyRPo_index = RyRPo_index;
    c.NCX_clamp_index = NCX_clamp_index;
    c.Cao_index = Cao_index;
    c.RyR_State_index = RyR_State_index;
    c.RyRPo_Clamp = settings->RyRPo_Clamp;
    c.NCX_Clamp = settings->NCX_Clamp;
    c.Ca_o = settings->Ca_o;
    c.RyR_State_Clamp = settings->RyR_State_Clamp;
    // In an MPI job rank 0 writes the file with every rank's cells.
    if (MpiStrand* mpi = src.run->mpi) {
        c.cellStates = mpi->gatherCellStates(*src.cells);
        c.strand.previousVm = mpi->gatherPreviousPotentials(*src.run);
        if (!mpi->root()) return;
    } else {
        for (const Virelo& cell : *src.cells) {
            StateWriter w;
            writeCellState(cell, w);
            c.cellStates.push_back(std::move(w.bytes()));
        }
        c.strand.previousVm = src.run->previousVm;
    }
    c.strand.sizeX = src.run->sizeX;
    c.strand.sizeY = src.run->sizeY;
    const double E[5] = {src.run->E1, src.run->E2, src.run->E3, src.run->E4, src.run->E5};
    std::copy(E, E + 5, c.strand.E);

    std::string why;
    std::string failed;
    if (!recordResultFiles(src, c.files, failed))
        why = "result file " + failed + " could not be flushed or read";
    else if (writeFileAtomically(cont.checkpointPath, encodeCheckpoint(c), why))
        return;
    std::cout << "Warning: checkpoint " << cont.checkpointPath << " could not be written (" << why
              << "); the previous checkpoint is kept" << std::endl;
}

// Puts the checkpoint's cycle length back: cells, strand, loop state, the
// settings the time loop and the timed interventions changed.  The cells must
// have been initialised for this cycle length.
bool restoreRun(const Checkpoint& c, std::vector<Virelo>& cells, StrandRun& run, TimeLoopState& state,
                std::string& why)
{
    // In an MPI job only rank 0 holds the cells' blocks; each rank restores its own.
    if (run.mpi) {
        if (!run.mpi->scatterCellStates(c.cellStates, cells, why)) return false;
    } else {
        if (c.cellStates.size() != cells.size()) {
            why = std::to_string(c.cellStates.size()) + " cells are stored, the settings give " +
                  std::to_string(cells.size());
            return false;
        }
        for (std::size_t k = 0; k < cells.size(); ++k) {
            StateReader r(c.cellStates[k]);
            if (!readCellState(cells[k], r, why)) {
                why = "cell " + std::to_string(k) + ": " + why;
                return false;
            }
        }
    }
    if (c.strand.sizeX != run.sizeX || c.strand.sizeY != run.sizeY || c.strand.previousVm.size() != run.previousVm.size()) {
        why = "the strand's size differs";
        return false;
    }
    run.previousVm = c.strand.previousVm;
    run.E1 = c.strand.E[0];
    run.E2 = c.strand.E[1];
    run.E3 = c.strand.E[2];
    run.E4 = c.strand.E[3];
    run.E5 = c.strand.E[4];

    state = c.loop;
    state.stoppedBy = 0;
    dt = c.proposedDt;
    settings->currentBCL = c.currentBCL;
    settings->VC_Index = c.VC_Index;
    RyRPo_index = c.RyRPo_index;
    NCX_clamp_index = c.NCX_clamp_index;
    Cao_index = c.Cao_index;
    RyR_State_index = c.RyR_State_index;
    settings->RyRPo_Clamp = c.RyRPo_Clamp;
    settings->NCX_Clamp = c.NCX_Clamp;
    settings->Ca_o = c.Ca_o;
    settings->RyR_State_Clamp = c.RyR_State_Clamp;
    return true;
}

// Opens the checkpoint's result files again: every one is locked first (a
// run already writing them stops this one before anything is cut), then
// each is cut back to its recorded length and continued from there.  The
// final-state file goes to finalStates.
bool reopenRunFiles(const Checkpoint& c, StrandRun& run, RunFiles& files, FILE*& finalStates, std::string& why)
{
    FILE** strandSlots[9] = {&run.files.Vm,  &run.files.ECG, &run.files.Cai, &run.files.IKs, &run.files.IKr,
                             &run.files.ICaL, &run.files.Endo, &run.files.Mid, &run.files.Epi};
    struct Reopened {
        const RecordedFile* record;
        FILE** target;
        LockedFile lock;
    };
    std::vector<Reopened> set;
    for (const RecordedFile& r : c.files) {
        FILE** target = nullptr;
        if (r.role == RecordedFile::FinalStates) {
            target = &finalStates;
        } else if (r.role == RecordedFile::SingleCell) {
            target = &files.loop.cellFile;
            files.cellName = r.name;
        } else if (r.role == RecordedFile::Apd) {
            target = &files.loop.apdFile;
            files.apdName = r.name;
        } else if (r.role >= RecordedFile::Strand && r.role < RecordedFile::Strand + 9) {
            target = strandSlots[r.role - RecordedFile::Strand];
            run.files.names[r.role - RecordedFile::Strand] = r.name;
        } else {
            why = "result file " + r.name + " has a role this program does not know";
            return false;
        }
        set.push_back({&r, target, LockedFile()});
    }
    for (std::size_t i = 0; i < set.size(); ++i) {
        const LockOutcome got = lockResultFile(set[i].record->name, set[i].lock);
        if (got != LockOutcome::Locked) {
            why = "result file " + set[i].record->name +
                  (got == LockOutcome::Busy ? " is being written by another run" : " cannot be opened for writing");
            for (std::size_t j = 0; j < i; ++j) releaseUnwritten(set[j].lock);
            return false;
        }
    }
    bool ok = true;
    for (Reopened& f : set) {
        if (!ok) {
            releaseUnwritten(f.lock);
            continue;
        }
        *f.target = startWriting(f.lock, static_cast<long long>(f.record->length), outputBinaryData);
        if (*f.target == nullptr) {
            why = "result file " + f.record->name + " cannot be cut back to its recorded length";
            ok = false;
        }
    }
    return ok;
}

} // namespace

int runAllCycleLengths(std::vector<Virelo>& cells, const std::string& baseName, const RunContinuation& continuation)
{
    if (!runStrandSims && nrOfBCLs > 0 && !singleCellParameterSet()) {
        std::cout << "Error: cellType " << cellType << " selects no parameter set; 1 to 4 expected" << std::endl;
        return 2;
    }

    const Checkpoint* resume = continuation.resumeFrom;
    const bool checkpointing = continuation.identity != nullptr;

    // The final-state file is opened with the first cycle length's files (a
    // resumed run takes it back with the files of its cycle length).
    FILE* finalStates = nullptr;
    const std::string finalStatesName = finalStateFileName(x0filename, loadX0);

    // In an MPI job rank 0 opens and writes every file; the others follow its outcome.
    const bool writes = mpiRoot();
    int status = 0;
    std::unique_ptr<MpiStrand> mpi; // this rank's share of the strand in an MPI job
    StrandRun run;
    const int runs = nrOfBCLs < static_cast<int>(bcls.size()) ? nrOfBCLs : static_cast<int>(bcls.size());
    if (runs <= 0 && updateX0 && !resume) {
        RunFiles none;
        if (!mpiAgreeOnRoot(!writes || openRunFiles(run, none, baseName, 0, finalStates, finalStatesName, false)))
            return 2;
    }
    for (int i = resume ? resume->cycleIndex : 0; i < runs && status == 0; ++i) {
        const double bcl = bcls[i];
        const bool resumed = resume != nullptr && i == resume->cycleIndex;
        const int stopNow = mpiAgreeOnLargest(stopSignal);
        if (stopNow != 0) {
            // Asked to stop while the previous run was being closed.
            silenceClosedStandardOutput(stopNow);
            std::cout << "Run stopped by " << stopSignalName(stopNow) << " before cycle length " << bcl
                      << " ms; the runs before it are complete" << std::endl;
            status = stopExitStatus(stopNow);
            break;
        }

        // Fresh cells; a single cell is a 1 x 1 strand.
        mpi.reset();
        run.mpi = nullptr;
        if (runStrandSims && mpiDistributed()) {
            // Each rank initialises only the cells it steps.
            startStrandRun(run, tissueSizeX, tissueSizeY, *settings);
            mpi = std::make_unique<MpiStrand>(run.sizeX, run.sizeY);
            run.mpi = mpi.get();
            for (int k = 0; k < run.nCells; ++k)
                if (mpi->initialises(k, run)) initStrandCell(run, cells, k);
        } else if (runStrandSims) {
            startStrandRun(run, tissueSizeX, tissueSizeY, *settings);
            initStrandCells(run, cells);
        } else {
            startStrandRun(run, 1, 1, *settings);
            cells[0].init(singleCellParameterSet(), settings);
            run.previousVm[0] = cells[0].Vm;
        }
        if (loadX0 && !resumed &&
            !(mpi ? mpi->loadX0States(run, cells, x0filename, bcl)
                  : loadX0States(run, cells, x0filename, bcl, runStrandSims))) {
            endStrandRun(run);
            status = 2;
            break;
        }

        resetScheduleIndicesForNewRun();
        settings->currentBCL = bcl;
        const CycleProtocol protocol = cycleProtocol(i, settings->currentBCL);
        TimeLoopState state;
        RunFiles files;
        if (resumed) {
            std::string why;
            // Rank 0 alone reopens the files; every rank restores its cells.
            const bool restored = restoreRun(*resume, cells, run, state, why);
            if (!mpiAgreeOnRoot(restored && (!writes || reopenRunFiles(*resume, run, files, finalStates, why)))) {
                if (writes) std::cout << "Error: cannot resume from " << continuation.resumeName << ": " << why << std::endl;
                closeRunFiles(run, files);
                endStrandRun(run);
                status = 2;
                break;
            }
            std::cout << "Resuming cycle length " << bcl << " ms at t = " << state.t << " ms from "
                      << continuation.resumeName << std::endl;
        } else {
            if (!hideOutput) std::cout << "Current cycle length = " << settings->currentBCL << std::endl;
            if (!mpiAgreeOnRoot(!writes || openRunFiles(run, files, baseName, bcl, finalStates, finalStatesName, true))) {
                endStrandRun(run);
                status = 2;
                break;
            }
        }
        if (writes)
            writeRunSidecars(cells, run, runStrandSims, files.cellName,
                             files.loop.apdFile ? files.apdName : std::string(), protocol.origin);

        CheckpointSource source{&continuation, i, &cells, &run, &files, finalStates, finalStatesName};
        LoopCheckpoints hooks;
        if (checkpointing) {
            hooks = {settings->Checkpoint_Interval, &writeRunCheckpoint, &source};
            // Every cycle length starts with a checkpoint, so that a kill
            // between two of them loses nothing.
            if (!resumed) writeRunCheckpoint(&source, state);
        }
        if (runTimeLoop(cells, run, protocol, files.loop, state, checkpointing ? &hooks : nullptr) != 0) {
            closeRunFiles(run, files);
            endStrandRun(run);
            status = 1;
            break;
        }

        // Closing of the run.  A file whose rows could not all be written
        // stops the program after this run's closing.
        dt = settings->DT_MIN;
        bool written = true;
        if (mpi && updateX0) mpi->writeX0Line(finalStates, cells, settings->currentBCL);
        if (finalStates) {
            if (!mpi) writeX0Line(finalStates, cells, settings->currentBCL);
            if (std::fflush(finalStates) != 0 || std::ferror(finalStates)) {
                reportWriteFailure(finalStatesName);
                written = false;
            }
        }
        if (runStrandSims) {
            std::string failed;
            if (!closeStrandFiles(run, &failed)) {
                reportWriteFailure(failed);
                written = false;
            }
        }
        if (!closeFile(files.loop.cellFile)) {
            reportWriteFailure(files.cellName);
            written = false;
        }
        bool apdWritten = true;
        if (!runStrandSims && outputAPD)
            apdWritten = closeSingleCellBeats(files.loop.apdFile, files.apdName, cells[0], state.t, state.beatCount);
        if (!closeFile(files.loop.apdFile) || !apdWritten) {
            reportWriteFailure(files.apdName);
            written = false;
        }
        endStrandRun(run);
        if (!mpiAgreeOnRoot(written)) {
            status = 2;
            break;
        }
        if (mpiAgreeOnRoot(state.writeFailed)) {
            // The stream reported an error that its closing did not repeat.
            status = 2;
            break;
        }
        if (state.stoppedBy != 0) {
            // Closed like a normal end of the run, at the time it was stopped.
            std::cout << "Run stopped by " << stopSignalName(state.stoppedBy) << " at cycle length " << bcl
                      << " ms, t = " << state.t << " ms; the files written so far are complete" << std::endl;
            if (checkpointing)
                std::cout << "Continue the run with: virelo --resume " << continuation.checkpointPath << std::endl;
            status = stopExitStatus(state.stoppedBy);
            break;
        }
    }

    if (!closeFile(finalStates) && (status == 0 || status > 128)) {
        reportWriteFailure(finalStatesName);
        status = 2;
    }
    return mpiAgreeOnRoot(status);
}
