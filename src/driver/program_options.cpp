/*
 * Answers the command lines that end without a simulation. runProgramOption compares the first
 * argument with the known options and returns an exit status, or -1 to tell its caller to go on.
 * For a check, the argument list is rebuilt in the form a run would have, the mode is stored in
 * runStrandSims, and checkRun does the rest.
 */
#include "driver/program_options.h"

#include <cstring>
#include <iostream>
#include <vector>

#include "driver/build_info.h"
#include "driver/run_sequence.h"
#include "settings/run_variables.h"

namespace {

// The mode words in this text repeat those tested in isRunModeWord, so a change there needs one
// here.
void printHelp(const char* program)
{
    std::cout
        << "Usage: " << program << " SETTINGS OUTPUT_BASE MODE [extra arguments]\n"
        << "       " << program << " --check SETTINGS OUTPUT_BASE MODE [extra arguments]\n"
        << "       " << program << " --resume CHECKPOINT\n"
        << "       " << program << " --help | --version\n"
        << "\n"
        << "Simulates a human atrial cardiac myocyte (MODE cell, CELL or 1) or a strand or sheet of\n"
        << "coupled cells (MODE strand, STRAND or 2) for every cycle length of the settings file's BCL\n"
        << "list. Result files are named after OUTPUT_BASE and the cycle length, e.g. out_1000_ms.txt.\n"
        << "Extra arguments are read by settings values #1, #2, ... (#1: the first after MODE).\n"
        << "Any other MODE word does nothing.\n"
        << "\n"
        << "  --check    reads the settings exactly as the run would and makes every check the run\n"
        << "             makes before its first step; prints the warnings, errors and parameter\n"
        << "             report and writes nothing. Exit status 0 when the run would start, 2 if not.\n"
        << "  --resume   continues the run that wrote CHECKPOINT (Checkpoint_Interval) in its folder\n"
        << "             with its command line, to the files the run would have written uninterrupted.\n"
        << "  --help     this text.\n"
        << "  --version  version, git commit, compiler, OpenMP and vector path of this build.\n"
        << "\n"
        << "Exit status: 0 complete run (or an unknown MODE word); 1 a membrane potential left\n"
        << "[-150, 120] mV or became NaN; 2 the command line or the settings cannot be used, or a\n"
        << "result file cannot be written; 128 + N stopped by signal N (files complete).\n"
        << "\n"
        << "Settings reference (every key, its type, unit, default, range and run modes):\n"
        << "docs/settings.md in the source tree.\n";
}

void printVersion()
{
    std::cout << "virelo version " << kProgramVersion << "\n"
              << "commit: " << buildCommit() << "\n"
              << "compiler: " << compilerName() << "\n"
              << "OpenMP: " << openmpVersion() << "\n"
              << "vector path: " << vectorPath() << "\n"
              << "maths library: " << mathsLibraryVersion() << "\n";
}

// The match is exact and case-sensitive: "Cell" is refused. strand is written only on a match and
// otherwise keeps the caller's value.
bool isRunModeWord(const char* mode, bool& strand)
{
    for (const char* w : {"CELL", "cell", "1"})
        if (!std::strcmp(mode, w)) {
            strand = false;
            return true;
        }
    for (const char* w : {"STRAND", "strand", "2"})
        if (!std::strcmp(mode, w)) {
            strand = true;
            return true;
        }
    return false;
}

// The arguments after "--check" stand where a run has them, so that argument
// references (#N) resolve to the same words.
int check(int argc, char** argv)
{
    // Five words are the least: program, --check, settings, output base and mode.
    if (argc < 5) {
        std::cout << "Error: --check needs the run's 3 input arguments\nUsage: " << argv[0]
                  << " --check Settingsfile Outputname cell/strand [extra arguments]\n";
        return 2;
    }
    bool strand = false;
    // An unknown word is an error here with status 2, although the help text gives status 0 for a
    // run with such a word.
    if (!isRunModeWord(argv[4], strand)) {
        std::cout << "Error: run mode \"" << argv[4]
                  << "\" is not cell, CELL, 1, strand, STRAND or 2; such a run does nothing\n";
        return 2;
    }
    // Drops "--check" and keeps the order. From "virelo --check s.txt out cell 0.5" with argc 6
    // come virelo, s.txt, out, cell and 0.5, so the count is argc - 1 = 5 and #1 is 0.5. The
    // vector holds pointers to the original words, not copies.
    std::vector<char*> runArgs;
    runArgs.push_back(argv[0]);
    for (int i = 2; i < argc; ++i) runArgs.push_back(argv[i]);
    // Ends the list with a null pointer as a real argv does; it is not part of the count passed
    // on.
    runArgs.push_back(nullptr);
    // Must come before checkRun, which is not given the mode as a value of its own.
    runStrandSims = strand;
    return checkRun(argc - 1, runArgs.data());
}

} // namespace

int runProgramOption(int argc, char** argv)
{
    if (argc < 2) return -1;
    const char* option = argv[1];
    if (!std::strcmp(option, "--help")) {
        printHelp(argv[0]);
        return 0;
    }
    if (!std::strcmp(option, "--version")) {
        printVersion();
        return 0;
    }
    if (!std::strcmp(option, "--check")) return check(argc, argv);
    // Any other first word ends here, --resume included, and is left to the caller.
    return -1;
}
