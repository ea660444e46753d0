#pragma once

#include <cstdio>
#include <string>

class Virelo;

// Result files of one cycle length's run and the initial-state (X0) output
// file.  Names are built from the output base name and the cycle length
// truncated toward zero to an integer.

std::string singleCellFileName(const std::string& base, double bcl); // B_C_ms.txt
std::string apdFileName(const std::string& base, double bcl);        // B_C_ms_APD.txt
// x0filename itself, or x0filename_new when the run also loads from it.
std::string finalStateFileName(const std::string& x0file, bool loadsX0);

// Origin of the time column: the last beat grid point at or before startsave.
double savingOrigin(double startSave, double currentBCL);

// A row is due at a step starting at t when t >= startSave and at least
// `skipMs` has passed since the last written row.
inline bool rowDue(double t, double tLastSave, double startSave, double skipMs)
{
    return t >= startSave && t - tLastSave >= skipMs;
}

// The single-cell time-course row: time since the saving origin, then the
// cell's output record of the given detail level, then (text) a line end.
void writeSingleCellRowHead(FILE* file, Virelo& cell, double tOut, bool binary, int electroDetail,
                            int signalingDetail);
void finishSingleCellRow(FILE* file, bool binary);

// Closes a file if open and sets the pointer to nullptr.  Returns false when
// a write to it failed (for example on a full disk), so rows may be missing.
bool closeFile(FILE*& file);

// One line naming a file whose rows could not all be written.
void reportWriteFailure(const std::string& name);
