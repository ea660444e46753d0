#pragma once

#include <cstdio>
#include <vector>

class Virelo;
struct Settings;
struct StrandRun;

// The time loop of one cycle length's run: beat schedule (S1 train, optional
// S2 beats), the work of one step, the adaptive step with beat landing,
// progress lines and the stop on an out-of-range membrane potential.  The same
// loop runs a single cell (a 1 x 1 strand whose neighbours are the cell
// itself) and a strand.

// Loop state of one cycle length's run.
struct TimeLoopState {
    double t = 0;          // time since the start of the run (ms)
    double tBeatStart = 0; // start of the current beat
    double tNextBeat = 0;  // next scheduled beat
    int beatCount = 0;     // beats started; restarts at 0 with the S2 phase
    double tLastSave = -1; // time of the last written row
    long long stepCount = 0;
    bool inS2Phase = false;
    int stoppedBy = 0;     // stop signal that ended the run after a complete step; 0: ran to tEnd
    bool writeFailed = false; // a write to a result file failed: the run ended after that step
};

// Result files are flushed at every beat start and at least this often (wall
// clock), so that a run killed outright leaves complete files up to its last
// seconds, apart from a partial last row.
constexpr double kFlushIntervalSeconds = 10.0;

// Protocol of cycle length i, fixed for its run.
struct CycleProtocol {
    double s2CycleLength = 0; // S2 cycle length of this entry (0 without one)
    double tEnd = 0;          // end of the run: ft plus the S2 beats
    double origin = 0;        // origin of the written time column
};

// From the globals ft, numS2s, bcl_s2s, nrOfS2BCLs, nrOfBCLs and startsave.
// A cycle length without an S2 entry gets no S2 phase.
CycleProtocol cycleProtocol(int i, double currentBCL);

// Files the loop writes to; nullptr when not open.
struct LoopFiles {
    FILE* cellFile = nullptr; // single-cell time courses
    FILE* apdFile = nullptr;  // per-beat rows (outputAPD)
};

// Checkpoints written from the loop: at the first step boundary at or after
// every multiple of `interval` (ms), and once more when a stop request ends
// the loop.  `write` gets the state after a complete step.
struct LoopCheckpoints {
    double interval = 0; // 0: none
    void (*write)(void* context, const TimeLoopState& state) = nullptr;
    void* context = nullptr;
};

// Next proposed step from the current one and the largest state derivative x
// of the step just taken: shrinks fast and grows slowly towards a target
// between DT_MIN (fast change) and DT_MAX (rest).
double adaptiveStep(double dtNow, double x, const Settings& s);

// Calcium domains a thread should have to step in a time step before a
// parallel sweep over the cells pays: handing a step to the team and waiting
// for all its threads costs a microsecond or two, a domain with its share of
// the membrane a fraction of one.
// Strands of small cells therefore use fewer threads, down to one, which also
// keeps several small runs side by side from fighting over the cores.
constexpr long long kDomainsPerSweepThread = 128;

// How a step advances the cells: with `threads` > 1 one team of that many
// threads steps the segments of all cells together (parallel/step_schedule.h),
// the segments shared out evenly whatever the number of cells; with 1 the
// cells of a strand are stepped one after another on one thread.
struct CellSweep {
    int threads = 1; // 1: the serial sweep
};

// The sweep for nCells cells given the threads available: at most one thread
// per kDomainsPerSweepThread domains and per segment of the strand.  Under
// voltage clamp the first cell stepped past a clamp time advances VC_Index
// for all cells, so those runs keep the serial sweep.
CellSweep cellSweep(int nCells, const Settings& s, int available);

// Threads one cell's step uses given the threads available: one per segment
// at most, and one only for cells of fewer than 64 domains (the work of a
// step would not pay for the team).
int cellStepThreads(const Settings& s, int available);

// The threads of a run's team: the sweep's for a strand stepped together,
// else the single cell's own.  The driver alone decides; 1 steps every cell
// on the calling thread.
int runThreads(int nCells, const Settings& s, int available);

// NaN or outside [-150, 120] mV stops the program.
inline bool membranePotentialInRange(double v) { return v >= -150.0 && v <= 120.0; }

// Diagnostics of a cell whose new membrane potential is out of range.
void printOutOfRangeDiagnostics(const Virelo& cell, int k, int x, int y, double tBeat, double stepDt,
                                double vleft, double vright, double vup, double vdown, double previousVm);

// Runs the loop from the state given (fresh, or restored from a checkpoint)
// to the protocol's end.  Returns 0 at the end of the run, after a stop
// request (state.stoppedBy set; the last step is complete) or after the first
// failed write to a result file (state.writeFailed set, likewise after a
// complete step), 1 after an out-of-range membrane potential (diagnostics
// printed, files left open for the caller to close).
int runTimeLoop(std::vector<Virelo>& cells, StrandRun& run, const CycleProtocol& protocol, const LoopFiles& files,
                TimeLoopState& state, const LoopCheckpoints* checkpoints = nullptr);
