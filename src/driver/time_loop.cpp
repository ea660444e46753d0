#include "driver/time_loop.h"

#include "maths/maths.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

#include "Virelo/Virelo.h"
#include "driver/beat_measures.h"
#include "driver/mpi_strand.h"
#include "driver/progress_bar.h"
#include "driver/result_files.h"
#include "driver/stop_request.h"
#include "driver/strand.h"
#include "parallel/ordered_output.h"
#include "parallel/step_schedule.h"
#include "parallel/step_team.h"
#include "settings/run_variables.h"
#include "settings/timed_interventions.h"

namespace {

// Flushes every open result file of the loop (flush) or only looks at their
// error state; false when a write to one of them has failed.
bool resultFilesWritten(const LoopFiles& files, const StrandRun& run, bool flush)
{
    bool ok = true;
    const auto look = [&](FILE* f) {
        if (f == nullptr) return;
        if (flush && std::fflush(f) != 0) ok = false;
        if (std::ferror(f)) ok = false;
    };
    look(files.cellFile);
    look(files.apdFile);
    for (FILE* f : strandFileList(run.files)) look(f);
    return ok;
}

} // namespace

CellSweep cellSweep(int nCells, const Settings& s, int available)
{
    CellSweep sweep;
    if (nCells < 2 || s.applyVoltageClamp) return sweep;
    const long long segments = static_cast<long long>(nCells) * s.N_Segments;
    long long threads = segments * s.N_CaDomains / kDomainsPerSweepThread;
    threads = std::min({threads, segments, static_cast<long long>(available),
                        static_cast<long long>(StepTeam::maxThreads)});
    if (threads >= 2) sweep.threads = static_cast<int>(threads);
    return sweep;
}

int cellStepThreads(const Settings& s, int available)
{
    constexpr int kMinDomainsForThreads = 64;
    if (static_cast<long long>(s.N_Segments) * s.N_CaDomains < kMinDomainsForThreads) return 1;
    return std::max(1, std::min({available, s.N_Segments, StepTeam::maxThreads}));
}

int runThreads(int nCells, const Settings& s, int available)
{
    const CellSweep sweep = cellSweep(nCells, s, available);
    return sweep.threads > 1 ? sweep.threads : nCells == 1 ? cellStepThreads(s, available) : 1;
}

CycleProtocol cycleProtocol(int i, double currentBCL)
{
    CycleProtocol p;
    const bool hasEntry = i >= 0 && static_cast<std::size_t>(i) < bcl_s2s.size();
    p.s2CycleLength = hasEntry ? bcl_s2s[i] : 0.0;
    const int nS2 = (nrOfS2BCLs <= nrOfBCLs && numS2s >= 0 && hasEntry) ? numS2s : 0;
    p.tEnd = ft + nS2 * p.s2CycleLength;
    p.origin = savingOrigin(startsave, currentBCL);
    return p;
}

double adaptiveStep(double dtNow, double x, const Settings& s)
{
    const double target =
        x == 0 ? s.DT_MAX
               : s.DT_MAX - (s.DT_MAX - s.DT_MIN) / (1 + maths::power(s.Adaptive_dt_Half / x, s.Adaptive_dt_Hill));
    const double w = s.Adaptive_dt_Alpha +
                     (s.Adaptive_dt_Beta - s.Adaptive_dt_Alpha) / (1 + maths::exp((target - dtNow) / 0.0001));
    return w * dtNow + (1 - w) * target;
}

void printOutOfRangeDiagnostics(const Virelo& c, int k, int x, int y, double tBeat, double stepDt, double vleft,
                                double vright, double vup, double vdown, double previousVm)
{
    progressBar().clear(); // the error printer writes to standard error
    std::cout << "t = " << tBeat << " x = " << k << "(" << x << "," << y << "), dt_adj = " << stepDt
              << ", vleft = " << vleft << ", vright = " << vright << ", vup = " << vup << ", vdown = " << vdown
              << std::endl;
    std::cout << "caiont = " << c.caiont << ", kiont = " << c.kiont << ", naiont = " << c.naiont
              << ", clont = " << c.clont << std::endl;
    if (std::isnan(c.caiont) || std::fabs(c.caiont) > 300) {
        const MembraneBlock& b = c.segments[0].mem[0];
        std::cout << "Vm = " << c.Vm << "(was: " << previousVm << "), Ca_i = " << c.Ca_i << ", Ca_sl = " << c.Ca_sl
                  << ", ICaL_junc = " << c.ICaL_junc << ", INaCa_junc = " << c.INaCa_junc << ", IpCa = " << c.IpCa_sl
                  << ", ICab = " << c.ICab_sl << std::endl;
        std::cout << "ICaLState[0] = " << b.ICaLState[0] << ", ICaLState[1] = " << b.ICaLState[1]
                  << ", ICaLState[2] = " << b.ICaLState[2] << ", ICaLState[3] = " << b.ICaLState[3] << std::endl;
        std::cout << "ICaLState[4] = " << b.ICaLState[4] << ", ICaLState[5] = " << b.ICaLState[5]
                  << ", ICaLState[6] = " << b.ICaLState[6] << ", ICaLState[7] = " << b.ICaLState[7] << std::endl;
    }
    if (std::isnan(c.kiont) || std::fabs(c.kiont) > 300) {
        std::cout << "Vm = " << c.Vm << "(was: " << previousVm << "), IK1 = " << c.IK1 << ", IKr = " << c.IKr
                  << ", IKs = " << c.IKs << ", IKp = " << c.IKp << std::endl;
    }
    if (std::isnan(c.Vm))
        std::perror("V is nan");
    else if (c.Vm < -150)
        std::perror("V is below -150 mV");
}

namespace {

int stepThroughRun(std::vector<Virelo>& cells, StrandRun& run, const CycleProtocol& protocol, const LoopFiles& files,
                   TimeLoopState& st, const LoopCheckpoints* checkpoints);

} // namespace

int runTimeLoop(std::vector<Virelo>& cells, StrandRun& run, const CycleProtocol& protocol, const LoopFiles& files,
                TimeLoopState& st, const LoopCheckpoints* checkpoints)
{
    // One team stands by for all steps of the run.
    struct Loop {
        std::vector<Virelo>& cells;
        StrandRun& run;
        const CycleProtocol& protocol;
        const LoopFiles& files;
        TimeLoopState& st;
        const LoopCheckpoints* checkpoints;
        int status;
    } loop{cells, run, protocol, files, st, checkpoints, 0};
    StepTeam::hold(
        // In an MPI job: as many as this process's cells can use.
        runThreads(run.mpi ? run.mpi->block().size() : static_cast<int>(cells.size()), *settings,
                   StepTeam::available()),
        [](void* p) {
            Loop& l = *static_cast<Loop*>(p);
            l.status = stepThroughRun(l.cells, l.run, l.protocol, l.files, l.st, l.checkpoints);
        },
        &loop);
    progressBar().clear(); // at the end of every cycle length
    return loop.status;
}

namespace {

int stepThroughRun(std::vector<Virelo>& cells, StrandRun& run, const CycleProtocol& protocol, const LoopFiles& files,
                   TimeLoopState& st, const LoopCheckpoints* checkpoints)
{
    Settings& s = *settings;
    const bool strand = runStrandSims;
    const int nCells = static_cast<int>(cells.size());
    const bool binary = outputBinaryData;
    // In an MPI job this process steps cells first ... last - 1 and rank 0
    // writes every file; otherwise one process steps and writes them all.
    MpiStrand* const mpi = run.mpi;
    const int first = mpi ? mpi->block().first : 0;
    const int last = mpi ? mpi->block().last : nCells;
    const bool writes = mpi == nullptr || mpi->root();
    StepSchedule schedule;
    std::vector<CellStep> work(static_cast<std::size_t>(nCells)); // filled at every step
    // Checkpoints: the multiple of the interval last passed (a resumed run
    // starts from the one its checkpoint was written at).
    const bool checkpointing = checkpoints != nullptr && checkpoints->write != nullptr && checkpoints->interval > 0;
    double checkpointMultiple = checkpointing ? std::floor(st.t / checkpoints->interval) : 0.0;
    using Clock = std::chrono::steady_clock;
    const auto flushInterval = std::chrono::duration<double>(kFlushIntervalSeconds);
    Clock::time_point lastFlush = Clock::now();
    constexpr long long kStepsPerClockLook = 64; // the clock is looked at every 64 steps
    ProgressBar& bar = progressBar(); // draws only on a terminal
    bar.beginCycle(s.currentBCL, protocol.tEnd);

    while (st.t < protocol.tEnd) {
        // 1. Timed interventions; a change is followed by the smallest step.
        if (checkForTimeDependentSettingChanges(st.t) != 0.0) dt = s.DT_MIN;

        // 2. S2 phase.  The beat already scheduled keeps its S1 time.
        if (st.t >= ft && !st.inS2Phase) {
            std::cout << "Starting S2 cycle length: " << protocol.s2CycleLength << std::endl;
            s.currentBCL = protocol.s2CycleLength;
            st.beatCount = 0;
            st.inS2Phase = true;
        }

        // 3. New beat on the fixed grid; report the beat that has just ended.
        const bool beatStarts = st.t >= st.tNextBeat;
        if (beatStarts) {
            const int n = st.beatCount + 1;
            s.VC_Index = 0;
            dt = s.DT_MIN;
            if (outputAPD) {
                if (mpi) mpi->gatherBeatMeasures(cells);
                if (strand) {
                    if (writes) reportStrandBeat(files.apdFile, run, cells, n);
                } else
                    reportSingleCellBeat(cells[0], st.t, n, files.apdFile, hideOutput);
            }
            cells[0].APD = 0;
            st.tNextBeat += s.currentBCL;
            st.tBeatStart = st.t;
            st.beatCount = n;
        }

        // 4. The step uses a copy of the proposed step size.
        const double tBeat = st.t - st.tBeatStart;
        const double stepDt = dt;

        // 5. Row head: the state at the start of the step.
        const bool due = rowDue(st.t, st.tLastSave, startsave, skip);
        if (due) {
            const double tOut = st.t - protocol.origin;
            if (mpi)
                mpi->writeRowHead(run, cells, tOut);
            else if (strand)
                writeStrandRowHead(run, cells, tOut);
            else
                writeSingleCellRowHead(files.cellFile, cells[0], tOut, binary, levelOfElectroDetail,
                                       levelOfSignalingDetail);
        }

        // 6. Start-of-step potentials: every coupling of the step uses them.
        if (mpi) {
            // Rank 0 holds every cell's potential when a row is due: the
            // pseudo-ECG is summed over the strand in index order there.
            if (due && writes) beginStrandStep(run, cells);
            mpi->exchangePotentials(run, cells);
        } else if (strand) {
            beginStrandStep(run, cells);
        } else {
            run.previousVm[0] = cells[0].Vm;
        }

        // 7. Advance every cell, on the run's team or on this thread.  Every
        // coupling uses the start-of-step potentials and each cell owns its
        // state and random stream, so the cells can be stepped together; what
        // the serial sweep does in index order (console text, the check of
        // each new potential, the stop at the first failing cell, the largest
        // state derivative) is then done here in index order, with the same
        // result.
        // In an MPI job only this process's cells, and the reduction below
        // gives every rank the same outcome.
        if (mpi) {
            mpi->beginConsoleOfStep();
            mpi->advanceClampBeforeBlock(s, tBeat);
        }
        for (int k = first; k < last; ++k) {
            const NeighbourPotentials nb = neighbourPotentials(run, k, run.previousVm[k]);
            work[k] = {&cells[k], k, nb.vleft, nb.vright, nb.vup, nb.vdown};
        }
        schedule.step(work.data() + first, last - first, tBeat, stepDt);
        if (mpi) mpi->sendEdgePotentials(cells);
        double x = 0;
        int failed = -1; // first cell whose new potential is out of range
        for (int k = first; k < last; ++k) {
            Virelo& cell = cells[k];
            writeStepMessages(cell);
            if (!membranePotentialInRange(cell.Vm)) {
                // Cells after k would not have been stepped: their text is dropped.
                for (int j = k + 1; j < last; ++j) dropStepMessages(cells[j]);
                failed = k;
                break;
            }
            if (cell.maxStateDerivative > x) x = cell.maxStateDerivative;
        }
        const auto diagnose = [&](int k) {
            int cx = 0, cy = 0;
            strandCellPosition(run, k, cx, cy);
            printOutOfRangeDiagnostics(cells[k], k, cx, cy, tBeat, stepDt, work[k].vleft, work[k].vright,
                                       work[k].vup, work[k].vdown, run.previousVm[k]);
        };
        int agreedStop = 0;
        if (mpi) {
            mpi->advanceClampAfterBlock(s, tBeat);
            const MpiStrand::StepAgreement a = mpi->agreeOnStep(x, failed, stopSignal, st.writeFailed, diagnose);
            if (a.writeFailed) {
                // Rank 0 could not write the previous step's rows.
                st.writeFailed = true;
                break;
            }
            x = a.maxDerivative;
            failed = a.failedCell;
            agreedStop = a.stopSignal;
        } else if (failed >= 0) {
            diagnose(failed);
        }
        if (failed >= 0) {
            // The diagnostics stay on the console a moment (printed by rank 0 of a job).
            if (writes) waitProcessClockMs(1000);
            return 1;
        }

        // 8. Row end.
        if (due) {
            if (mpi) {
                if (writes) finishStrandSeriesRows(run);
                mpi->writeReferenceRecords(run, cells);
            } else if (strand) {
                finishStrandRow(run, cells);
            } else
                finishSingleCellRow(files.cellFile, binary);
            st.tLastSave = st.t;
        }

        // 9.-11. Advance time, adapt the step and land exactly on the next beat.
        st.t += stepDt;
        ++st.stepCount;
        dt = adaptiveStep(dt, x, s);
        if (st.tNextBeat <= st.t + dt) dt = st.tNextBeat - st.t;

        // 12. Progress.
        if (update > 0 && st.stepCount % update == 0) std::cout << 100 * st.t / ft << "% complete" << std::endl;
        if (bar.due()) bar.update(st.t);

        // Every result file reaches the disk at each beat start and at least
        // every kFlushIntervalSeconds; the first failed write or flush (a full
        // disk, the file-size limit) ends the run after this complete step.
        const bool flush =
            beatStarts || (st.stepCount % kStepsPerClockLook == 0 && Clock::now() - lastFlush >= flushInterval);
        if (writes && (flush || due)) {
            if (!resultFilesWritten(files, run, flush)) {
                st.writeFailed = true;
                // In an MPI job the next step's reduction ends the run on every rank.
                if (!mpi) break;
            }
            if (flush) lastFlush = Clock::now();
        }

        if (checkpointing && std::floor(st.t / checkpoints->interval) > checkpointMultiple) {
            checkpointMultiple = std::floor(st.t / checkpoints->interval);
            checkpoints->write(checkpoints->context, st);
        }

        // A stop request (SIGINT, SIGTERM, SIGHUP, SIGPIPE) ends the run here,
        // after a complete step: every row of it is written (and kept in a
        // checkpoint), and the caller closes the run.
        const int stopRequest = mpi ? agreedStop : static_cast<int>(stopSignal);
        if (stopRequest != 0) {
            if (checkpointing) checkpoints->write(checkpoints->context, st);
            st.stoppedBy = stopRequest;
            silenceClosedStandardOutput(stopRequest);
            break;
        }
    }
    return 0;
}

} // namespace
