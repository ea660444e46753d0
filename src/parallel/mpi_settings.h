#pragma once

#include <istream>
#include <string>

// The settings of a run shared among the ranks of an MPI job are read once,
// by rank 0: it alone opens the files, answers "#ASK" from standard input and
// prints the reader's messages.  The key/value pairs it applied are then sent
// to the other ranks, which apply them in the same order, so that every rank
// holds the same settings, parameter sets and run variables.  Outside a job
// this is parseSettingsFile itself.  False (on every rank) when rank 0 could
// not read the file.
// With `answers` the "#ASK" questions are answered from it instead of standard input.
bool readSettingsOnce(int argc, char** argv, const std::string& fileName, std::istream* answers = nullptr);

// A strand of nCells cells can be shared among the job's ranks (at least one
// cell each); otherwise rank 0 prints one line and every rank gets false.
bool strandFitsJob(int nCells);
