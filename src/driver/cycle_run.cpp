#include "driver/cycle_run.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "Virelo/Virelo.h"
#include "driver/beat_measures.h"
#include "driver/result_files.h"
#include "driver/sidecars.h"
#include "driver/stop_request.h"
#include "driver/strand.h"
#include "driver/time_loop.h"
#include "driver/mpi_strand.h"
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

// Opens the cycle length's result files; false (with the files opened so far
// closed again) when one other than the APD file cannot be opened.
bool openRunFiles(StrandRun& run, RunFiles& files, const std::string& baseName, double bcl)
{
    if (runStrandSims) {
        std::string failed;
        if (!openStrandFiles(run, baseName, bcl, failed)) {
            std::cout << "Error: result file " << failed << " could not be opened for writing" << std::endl;
            return false;
        }
    } else {
        files.cellName = singleCellFileName(baseName, bcl);
        files.loop.cellFile = openResultFile(files.cellName, outputBinaryData, "result file");
        if (!files.loop.cellFile) return false;
    }
    if (outputAPD) {
        files.apdName = apdFileName(baseName, bcl);
        files.loop.apdFile = openApdFile(files.apdName);
    }
    return true;
}

} // namespace

int runAllCycleLengths(std::vector<Virelo>& cells, const std::string& baseName)
{
    if (!runStrandSims && nrOfBCLs > 0 && !singleCellParameterSet()) {
        std::cout << "Error: cellType " << cellType << " selects no parameter set; 1 to 4 expected" << std::endl;
        return 2;
    }

    // In an MPI job rank 0 opens and writes every file; the others follow its outcome.
    const bool writes = mpiRoot();
    FILE* finalStates = nullptr;
    const std::string finalStatesName = finalStateFileName(x0filename, loadX0);
    if (updateX0) {
        if (writes) finalStates = openResultFile(finalStatesName, false, "final-state file");
        if (!mpiAgreeOnRoot(finalStates != nullptr)) return 2;
    }

    int status = 0;
    std::unique_ptr<MpiStrand> mpi; // this rank's share of the strand in an MPI job
    StrandRun run;
    const int runs = nrOfBCLs < static_cast<int>(bcls.size()) ? nrOfBCLs : static_cast<int>(bcls.size());
    for (int i = 0; i < runs && status == 0; ++i) {
        const double bcl = bcls[i];
        const int stopNow = mpiAgreeOnLargest(stopSignal);
        if (stopNow != 0) {
            // Asked to stop while the previous run was being closed.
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
        if (loadX0) {
            const bool loaded = mpi ? mpi->loadX0States(run, cells, x0filename, bcl)
                                    : loadX0States(run, cells, x0filename, bcl, runStrandSims);
            if (!loaded) {
                endStrandRun(run);
                status = 2;
                break;
            }
        }

        resetScheduleIndicesForNewRun();
        settings->currentBCL = bcl;
        const CycleProtocol protocol = cycleProtocol(i, settings->currentBCL);
        if (!hideOutput) std::cout << "Current cycle length = " << settings->currentBCL << std::endl;

        RunFiles files;
        if (!mpiAgreeOnRoot(!writes || openRunFiles(run, files, baseName, bcl))) {
            endStrandRun(run);
            status = 2;
            break;
        }
        if (writes)
            writeRunSidecars(cells, run, runStrandSims, files.cellName, files.loop.apdFile ? files.apdName : std::string(),
                         protocol.origin);

        TimeLoopState state;
        if (runTimeLoop(cells, run, protocol, files.loop, state) != 0) {
            closeRunFiles(run, files);
            endStrandRun(run);
            status = 1;
            break;
        }

        // Closing of the run.  A file whose rows could not all be written
        // stops the program after this run's closing.
        dt = settings->DT_MIN;
        bool written = true;
        if (updateX0) {
            if (mpi)
                mpi->writeX0Line(finalStates, cells, settings->currentBCL);
            else
                writeX0Line(finalStates, cells, settings->currentBCL);
            if (writes && (std::fflush(finalStates) != 0 || std::ferror(finalStates))) {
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
        if (state.stoppedBy != 0) {
            // Closed like a normal end of the run, at the time it was stopped.
            std::cout << "Run stopped by " << stopSignalName(state.stoppedBy) << " at cycle length " << bcl
                      << " ms, t = " << state.t << " ms; the files written so far are complete" << std::endl;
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
