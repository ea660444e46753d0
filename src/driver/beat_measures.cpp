/*
 * Reports single-cell beats to the console and the APD file, and derives the short-term
 * variability at the end of a run. During the run each finished beat passes through
 * reportSingleCellBeat; closeSingleCellBeats then writes the last row, closes the file and parses
 * it back. The variability thus comes from the values as printed in the file, not from numbers
 * kept in memory.
 */
#include "driver/beat_measures.h"

#include <cmath>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "Virelo/Virelo.h"
#include "driver/result_columns.h"
#include "driver/result_files.h"
#include "settings/GenPurpose.h"

namespace {

// A window spans 30 consecutive beats (29 APD differences); the STV divides
// its summed differences by 30 * sqrt(2).
constexpr int kWindowBeats = 30;
constexpr double kWindowNorm = 42.42640687119285;

} // namespace

double calciumTransientAmplitude(const Virelo& cell)
{
    return (cell.Ca_i_max - cell.Ca_i_min) * 1000;
}

void printBeatLine(std::ostream& out, const Virelo& cell)
{
    out << "APD: " << cell.APD << ", dVdt: " << cell.dVdt_max << ", CaT: " << calciumTransientAmplitude(cell)
        << ", SR: " << cell.Ca_sr << ", Nai = " << cell.Na_i << std::endl;
}

void writeApdRow(FILE* apdFile, const Virelo& cell, double t, int beatNumber)
{
    if (!apdFile) return;
    // The columns of kApdColumns: five reals, then the beat number.
    const double v[] = {t, cell.APD, calciumTransientAmplitude(cell), cell.dVdt_max, cell.Na_i};
    // Stops the build if a column is added to the table without a value here, as the loop pairs
    // formats and values by position.
    static_assert(std::size(v) + 1 == std::size(kApdColumns));
    for (std::size_t i = 0; i < std::size(v); ++i) std::fprintf(apdFile, kApdColumns[i].format, v[i]);
    std::fprintf(apdFile, kApdColumns[std::size(v)].format, beatNumber);
}

void reportSingleCellBeat(const Virelo& cell, double t, int beatNumber, FILE* apdFile, bool hidden)
{
    if (!hidden) printBeatLine(std::cout, cell);
    writeApdRow(apdFile, cell, t, beatNumber);
}

ApdVariability computeApdVariability(std::istream& apdRows)
{
    ApdVariability v;
    std::string line;
    // A file with fewer than four lines just ends the loop, leaving m at 0.
    for (int skipped = 0; skipped < 4 && std::getline(apdRows, line); ++skipped) {
    }
    std::vector<double> diffs;
    double sum = 0;
    double previous = 0;
    int m = 0;
    while (std::getline(apdRows, line)) {
        const std::vector<double> values = GenPurpose::parseArray(line, "\t");
        if (values.size() < 2) continue; // not a row of this file
        const double a = values[1];
        sum += a;
        // The first beat has no predecessor, so m beats give m - 1 differences, and diffs[i] lies
        // between beats i and i + 1.
        if (m > 0) diffs.push_back(std::fabs(a - previous));
        previous = a;
        ++m;
    }
    v.lines = m;
    const int w = m - kWindowBeats;
    // With 30 beats or fewer only `lines` is filled in; `print` stays false.
    if (w <= 0) return v;

    std::vector<double> stv(w);
    double stvSum = 0;
    for (int j = 0; j < w; ++j) {
        double s = 0;
        // The highest index read is m - 3, inside the m - 1 entries of diffs.
        for (int k = j; k < j + kWindowBeats - 1; ++k) s += diffs[k];
        stv[j] = s / kWindowNorm;
        stvSum += stv[j];
    }
    v.print = true;
    v.meanAPD = sum / m;
    v.meanSTV = stvSum / w;
    if (w >= 2) {
        double sq = 0;
        for (double x : stv) sq += (x - v.meanSTV) * (x - v.meanSTV);
        // m - 31 equals w - 1, the sample divisor: 32 beats give w = 2 and a divisor of 1. The
        // test on w keeps it from being zero.
        v.sdSTV = std::sqrt(sq / (m - 31));
    }
    return v;
}

void printApdVariability(std::ostream& out, const ApdVariability& v)
{
    out << "APD = " << v.meanAPD << " STV = " << v.meanSTV << "+/-" << v.sdSTV << " (ms)" << std::endl;
}

bool closeSingleCellBeats(FILE*& apdFile, const std::string& apdName, const Virelo& cell, double t,
                          int beatCount)
{
    std::cout << "Almost done..." << std::endl;
    printBeatLine(std::cout, cell);
    // A file that never opened counts as success here, because no write to it failed.
    if (!apdFile) return true;
    writeApdRow(apdFile, cell, t, beatCount);
    // Closing comes before reading back, since rows still buffered in the stream would be missing
    // from the input.
    const bool written = closeFile(apdFile);
    waitProcessClockMs(100);
    if (!written) return false; // an incomplete file gives no variability
    std::ifstream in(apdName);
    if (!in || beatCount <= kWindowBeats) return true;
    const ApdVariability v = computeApdVariability(in);
    if (v.print) printApdVariability(std::cout, v);
    return true;
}

void waitProcessClockMs(long ms)
{
    const std::clock_t start = std::clock();
    if (start == static_cast<std::clock_t>(-1)) return; // no process clock: do not spin forever
    const double ticks = static_cast<double>(ms) * CLOCKS_PER_SEC / 1000.0;
    // Spins on purpose: processor time hardly advances while a process sleeps. With CLOCKS_PER_SEC
    // at 1000000, 100 ms is 100000 ticks.
    while (static_cast<double>(std::clock() - start) < ticks) {
    }
}
