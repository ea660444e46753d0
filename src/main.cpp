#include <cstring>
#include <iostream>

#include "driver/program_options.h"
#include "driver/run_sequence.h"
#include "maths/processor.h"
#include "parallel/mpi_job.h"
#include "settings/run_variables.h"

namespace {

int runProgram(int argc, char** argv)
{
    // Before any maths runs: without FMA the first call would be an illegal instruction.
    if (const int status = maths::checkProcessor(maths::processorHasFma(), std::cerr)) return status;
    // virelo --resume CHECKPOINT: continue a run from its checkpoint.
    if (argc == 3 && !std::strcmp(argv[1], "--resume")) return resumeFromCheckpoint(argv[2]);
    const int optionStatus = runProgramOption(argc, argv); // --help, --version, --check
    if (optionStatus >= 0) return optionStatus;
    if (argc <= 3) {
        std::cout << "Error: 3 input arguments required\nUsage: " << argv[0]
                  << " Settingsfile Outputname cell/strand\n";
        return 2;
    }
    const char* mode = argv[3];
    if (!std::strcmp(mode, "CELL") || !std::strcmp(mode, "cell") || !std::strcmp(mode, "1")) {
        if (mpiDistributed()) {
            // One cell is not shared among processes: its segments share a process's threads.
            std::cout << "Error: single-cell mode runs on one process, not on the " << mpiRanks()
                      << " mpirun started; give the cell more threads instead (the Threads key or OMP_NUM_THREADS)"
                      << std::endl;
            return 2;
        }
        std::cout << "Starting single cell simulations...\n";
        runStrandSims = false;
        return singlecellsims(argc, argv);
    }
    if (!std::strcmp(mode, "STRAND") || !std::strcmp(mode, "strand") || !std::strcmp(mode, "2")) {
        std::cout << "Starting strand simulations...\n";
        runStrandSims = true;
        return singlecellsims(argc, argv);
    }
    return 0; // unknown mode word: nothing to do
}

} // namespace

int main(int argc, char** argv)
{
    // Started by mpirun: MPI is initialised here and ended when main returns.
    const MpiJob job(argc, argv);
    if (!job.usable()) return 2;
    return runProgram(argc, argv);
}
