#pragma once

#include <string>
#include <vector>

class Virelo;
struct Checkpoint;
struct CheckpointIdentity;

// Checkpoints of the run and the point it resumes from.
struct RunContinuation {
    // Checkpoints are written to checkpointPath when identity is set
    // (Checkpoint_Interval above 0).
    const CheckpointIdentity* identity = nullptr;
    std::string checkpointPath;
    // A resumed run continues from here (result files already checked against
    // it); resumeName is the checkpoint's name as given on the command line.
    const Checkpoint* resumeFrom = nullptr;
    std::string resumeName;
};

// Runs every cycle length of `bcls` on the given cells: for each, fresh (or
// stored) initial states, that cycle length's result files, the time loop and
// the closing of the run, with the final-state file around all of them.
// Result files are named after baseName.  Returns 0 when all runs completed,
// 1 when a membrane potential left its allowed range, 2 when a result file or
// the final-state file could not be opened (nothing of that cycle length is
// simulated; the files of earlier cycle lengths are complete) or could not be
// written completely (the program stops after that cycle length), 128 + the
// signal number after a stop request (SIGINT 130, SIGTERM 143: the run in
// progress closed at the end of its current step, later ones not started).
// With `continuation` the run writes checkpoints and may start from one.
int runAllCycleLengths(std::vector<Virelo>& cells, const std::string& baseName,
                       const RunContinuation& continuation = RunContinuation());
