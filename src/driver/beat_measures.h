#pragma once

#include <cstdio>
#include <iosfwd>
#include <string>

class Virelo;

// Single-cell beat measures: the per-beat console line and APD-file row, the
// closing line of a run and the short-term variability (STV) of the APD.

// Calcium transient amplitude (uM) of the beat held by the cell.
double calciumTransientAmplitude(const Virelo& cell);

// "APD: ..., dVdt: ..., CaT: ..., SR: ..., Nai = ..." of the beat held by the cell.
void printBeatLine(std::ostream& out, const Virelo& cell);

// One APD-file row: time, APD, CaT, dVdt_max, Na_i and the beat number.
void writeApdRow(FILE* apdFile, const Virelo& cell, double t, int beatNumber);

// Report of the beat that has just ended, when beat `beatNumber` starts at t:
// the console line (unless hidden) and the APD-file row (if the file is open).
void reportSingleCellBeat(const Virelo& cell, double t, int beatNumber, FILE* apdFile, bool hidden);

// Short-term variability of the APD from an APD file read back after the run.
struct ApdVariability {
    bool print = false;  // false: too few beats for one 30-beat window
    double meanAPD = 0;  // over the lines after the first four
    double meanSTV = 0;  // mean over the 30-beat windows
    double sdSTV = 0;    // standard deviation over the windows (0 for a single window)
    int lines = 0;       // lines read after the first four (m)
};
ApdVariability computeApdVariability(std::istream& apdRows);

// "APD = ... STV = ...+/-... (ms)".
void printApdVariability(std::ostream& out, const ApdVariability& v);

// Closing of a single-cell run with APD output: "Almost done...", the beat
// line, the last APD row (end time t, beatCount), then the file is closed,
// read back and the STV printed when more than 30 beats were started.
// apdFile is closed and set to nullptr; when it had failed to open (nullptr)
// nothing is read back, so a stale file of an earlier run is never used.
// Returns false when a write to the APD file failed (then no STV either).
bool closeSingleCellBeats(FILE*& apdFile, const std::string& apdName, const Virelo& cell, double t,
                          int beatCount);

// Waits `ms` milliseconds of process (CPU) time.
void waitProcessClockMs(long ms);
