#include "driver/cycle_run.h"

#include <cstdio>
#include <iostream>
#include <string>

#include "Virelo/Virelo.h"
#include "driver/beat_measures.h"
#include "driver/result_file_lock.h"
#include "driver/result_files.h"
#include "driver/sidecars.h"
#include "driver/stop_request.h"
#include "driver/strand.h"
#include "driver/time_loop.h"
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

} // namespace

int runAllCycleLengths(std::vector<Virelo>& cells, const std::string& baseName)
{
    if (!runStrandSims && nrOfBCLs > 0 && !singleCellParameterSet()) {
        std::cout << "Error: cellType " << cellType << " selects no parameter set; 1 to 4 expected" << std::endl;
        return 2;
    }

    // The final-state file is opened with the first cycle length's files.
    FILE* finalStates = nullptr;
    const std::string finalStatesName = finalStateFileName(x0filename, loadX0);

    int status = 0;
    StrandRun run;
    const int runs = nrOfBCLs < static_cast<int>(bcls.size()) ? nrOfBCLs : static_cast<int>(bcls.size());
    if (runs <= 0 && updateX0) {
        RunFiles none;
        if (!openRunFiles(run, none, baseName, 0, finalStates, finalStatesName, false)) return 2;
    }
    for (int i = 0; i < runs && status == 0; ++i) {
        const double bcl = bcls[i];
        if (stopSignal != 0) {
            // Asked to stop while the previous run was being closed.
            silenceClosedStandardOutput(stopSignal);
            std::cout << "Run stopped by " << stopSignalName(stopSignal) << " before cycle length " << bcl
                      << " ms; the runs before it are complete" << std::endl;
            status = stopExitStatus(stopSignal);
            break;
        }

        // Fresh cells; a single cell is a 1 x 1 strand.
        if (runStrandSims) {
            startStrandRun(run, tissueSizeX, tissueSizeY, *settings);
            initStrandCells(run, cells);
        } else {
            startStrandRun(run, 1, 1, *settings);
            cells[0].init(singleCellParameterSet(), settings);
            run.previousVm[0] = cells[0].Vm;
        }
        if (loadX0 && !loadX0States(run, cells, x0filename, bcl, runStrandSims)) {
            endStrandRun(run);
            status = 2;
            break;
        }

        resetScheduleIndicesForNewRun();
        settings->currentBCL = bcl;
        const CycleProtocol protocol = cycleProtocol(i, settings->currentBCL);
        if (!hideOutput) std::cout << "Current cycle length = " << settings->currentBCL << std::endl;

        RunFiles files;
        if (!openRunFiles(run, files, baseName, bcl, finalStates, finalStatesName, true)) {
            endStrandRun(run);
            status = 2;
            break;
        }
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
        if (finalStates) {
            writeX0Line(finalStates, cells, settings->currentBCL);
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
        if (!written) {
            status = 2;
            break;
        }
        if (state.writeFailed) {
            // The stream reported an error that its closing did not repeat.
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
    return status;
}
