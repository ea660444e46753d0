#include <cstring>
#include <iostream>

#include "driver/program_options.h"
#include "driver/run_sequence.h"
#include "maths/processor.h"
#include "settings/run_variables.h"

int main(int argc, char** argv)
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
