/*
 * Finds the line of one cycle length in a tab-separated text file of cell states and decides from
 * its number of values whether, and how, a run can load it. findStateLine reads line by line under
 * a length bound, compares the first field with the truncated cycle length, splits the first match
 * into numbers and has judgeStateLine name its form. The accepted counts and the bound derive from
 * the same per-segment block, so a change to the stored state has to be made there.
 * checkStateLines runs the same search quietly for a list of cycle lengths and keeps the refusals.
 */
#include "driver/initial_state_file.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "settings/GenPurpose.h"
#include "settings/file_position.h"
#include "settings/line_reader.h"

namespace {

// Values of one segment block: two membrane blocks of 41, 23 per domain, Na_i and K_i.
long long segmentBlock(const StateLineGeometry& g)
{
    return 84 + 23 * static_cast<long long>(g.nCaDomains);
}

// Written width of a state value ("%-8e\t": sign, 8 digits and point, a
// three-digit exponent, the tab) and of the cycle length with its tab.
constexpr long long kValueWidth = 15;
// An int printed with %d takes at most 11 characters, as in -2147483648, and the tab makes 12.
constexpr long long kCycleLengthWidth = 12;

// A field of a tab-separated line read as a real: leading white space skipped,
// then the longest decimal number (sign, digits, point, exponent); a field that
// does not start with a number reads as 0.
double readRealField(const char* p, const char* end)
{
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')) ++p;
    const char* q = p;
    if (q < end && (*q == '+' || *q == '-')) ++q;
    bool digits = false;
    while (q < end && *q >= '0' && *q <= '9') { ++q; digits = true; }
    if (q < end && *q == '.') {
        ++q;
        while (q < end && *q >= '0' && *q <= '9') { ++q; digits = true; }
    }
    // A lone sign or point, such as "-" or ".", counts as no number.
    if (!digits) return 0.0;
    // The exponent is taken only when a digit follows it, so "2e+" reads as 2 and the rest is
    // ignored.
    if (q < end && (*q == 'e' || *q == 'E')) {
        const char* r = q + 1;
        if (r < end && (*r == '+' || *r == '-')) ++r;
        if (r < end && *r >= '0' && *r <= '9') {
            while (r < end && *r >= '0' && *r <= '9') ++r;
            q = r;
        }
    }
    // strtod on a copy of exactly the decimal prefix, so that it cannot read
    // hexadecimal or "inf"/"nan" forms.
    char buf[128];
    const std::size_t len = static_cast<std::size_t>(q - p);
    if (len < sizeof(buf)) {
        std::memcpy(buf, p, len);
        buf[len] = '\0';
        return std::strtod(buf, nullptr);
    }
    const std::string s(p, len);
    return std::strtod(s.c_str(), nullptr);
}

bool blankField(const char* p, const char* end)
{
    for (; p < end; ++p)
        if (!(*p == ' ' || *p == '\r' || *p == '\f' || *p == '\v')) return false;
    return true;
}

// The line's numbers, split at its tabs: the cycle length, then every value.
// The empty field after the last value's tab is no value.
void splitStateLine(const std::string& line, std::vector<double>& values)
{
    values.clear();
    const char* p = line.data();
    const char* end = p + line.size();
    for (;;) {
        const char* tab = static_cast<const char*>(std::memchr(p, '\t', static_cast<std::size_t>(end - p)));
        const char* fieldEnd = tab ? tab : end;
        // An empty field between two tabs still counts, as 0, so later values keep their places.
        // "500\t1\t2\t" and "500\t1\t2" both give 500, 1, 2. The values.empty() test gives even an
        // empty line one entry, so the caller's size minus one cannot go negative.
        if (tab || !blankField(p, fieldEnd) || values.empty()) values.push_back(readRealField(p, fieldEnd));
        if (!tab) break;
        p = tab + 1;
    }
}

long long tabsIn(const std::string& s)
{
    long long n = 0;
    for (char c : s) n += c == '\t';
    return n;
}

std::string wholeMs(double c)
{
    return std::to_string(GenPurpose::truncToInt(c));
}

} // namespace

long long completeStateVector(const StateLineGeometry& g)
{
    // The leading 1 is a value held once per cell, outside the segments. With 18 domains a block
    // is 84 + 23 x 18 = 498 values, and 50 segments give 1 + 50 x 498 = 24901.
    return 1 + static_cast<long long>(g.nSegments) * segmentBlock(g);
}

long long longestStateLine(const StateLineGeometry& g)
{
    // The final 1 is for the line end. For one cell of 24901 values this is 12 + 373515 + 1 =
    // 373528 characters, and the bound 747056 + 1048576 = 1795632.
    const long long fullLine = kCycleLengthWidth + static_cast<long long>(g.nCells) * completeStateVector(g) * kValueWidth + 1;
    return 2 * fullLine + (1LL << 20);
}

StateLineForm judgeStateLine(long long values, const StateLineGeometry& g)
{
    const long long full = completeStateVector(g);
    if (values == static_cast<long long>(g.nCells) * full) return StateLineForm::PerCell;
    // For a single cell this count has already been accepted as PerCell, so the form is left to
    // strands.
    if (g.nCells > 1 && values == full) return StateLineForm::OneCellForAll;
    const long long block = segmentBlock(g);
    // With blocks of 498 and 50 segments, 997 values give k = 2 and are accepted, while 1000 leave
    // a remainder of 3 and are refused. k stops below nSegments because k equal to it is the
    // complete vector.
    if (values > 1 && (values - 1) % block == 0) {
        const long long k = (values - 1) / block;
        if (k >= 1 && k < g.nSegments) return StateLineForm::FirstSegmentForAll;
    }
    return StateLineForm::Refused;
}

std::string expectedStateLineValues(const StateLineGeometry& g)
{
    const long long full = completeStateVector(g);
    std::string text;
    if (g.nCells == 1)
        text = std::to_string(full) + " (one cell's state vector)";
    else
        text = std::to_string(g.nCells * full) + " (one state vector per cell of the " + std::to_string(g.nCells) +
               " cells) or " + std::to_string(full) + " (one cell's, for every cell)";
    if (g.nSegments == 2)
        text += " or " + std::to_string(1 + segmentBlock(g)) + " (a one-segment cell: its segment for both segments)";
    else if (g.nSegments > 2)
        text += " or 1 + k x " + std::to_string(segmentBlock(g)) + " with k from 1 to " +
                std::to_string(g.nSegments - 1) + " (a cell with fewer segments: segment 0 for every segment)";
    return text;
}

StateLineSearch findStateLine(const std::string& fileName, double cycleLength, const StateLineGeometry& g,
                              bool quiet)
{
    StateLineSearch result;
    std::error_code ec;
    std::ifstream in;
    // A directory would open and read as an empty file.
    if (!std::filesystem::is_directory(fileName, ec)) in.open(fileName);
    if (!in.is_open()) {
        result.outcome = StateLineSearch::CannotOpen;
        return result;
    }
    // A run at 500.7 ms looks for 500. The file's own number is not truncated, so a line starting
    // with 500.7 does not match.
    const double C = std::trunc(cycleLength);
    const std::size_t limit = static_cast<std::size_t>(longestStateLine(g));
    const std::string where = "Error: initial-state ";
    std::string line;
    for (long long lineNumber = 1;; ++lineNumber) {
        const LineRead got = readLineWithin(in, line, limit);
        if (got == LineRead::End) break;
        const std::size_t firstTab = line.find('\t');
        const char* begin = line.data();
        const double first = readRealField(begin, begin + (firstTab == std::string::npos ? line.size() : firstTab));
        const bool ours = std::fabs(first - C) < 1e-6;
        if (got == LineRead::TooLong) {
            // Without a tab in the part read, the cycle length cannot be known for certain, so the
            // line is refused rather than skipped.
            if (firstTab == std::string::npos || ours) {
                result.outcome = StateLineSearch::Refused;
                result.error = where + fileAndLine(fileName, lineNumber) +
                               (ours ? " (cycle length " + wholeMs(C) + " ms)" : std::string()) +
                               " is longer than " + std::to_string(limit) + " characters" +
                               (ours ? "; this run's lines hold " + expectedStateLineValues(g) + " values"
                                     : " and does not begin with a cycle length and a tab");
                return result;
            }
            // Another cycle length's line: read through without keeping it.
            const long long tabs = tabsIn(line) + skipRestOfLine(in);
            if (!quiet) std::cout << " X0 CL Data = " << first << ", tot vars = " << tabs << std::endl;
            continue;
        }
        if (!quiet) std::cout << " X0 CL Data = " << first << ", tot vars = " << tabsIn(line) << std::endl;
        if (!ours) continue;

        splitStateLine(line, result.values);
        const long long stateValues = static_cast<long long>(result.values.size()) - 1;
        result.form = judgeStateLine(stateValues, g);
        if (result.form == StateLineForm::Refused) {
            result.outcome = StateLineSearch::Refused;
            result.values.clear();
            result.error = where + fileAndLine(fileName, lineNumber) + " (cycle length " + wholeMs(C) +
                           " ms) holds " + std::to_string(stateValues) + " state values; expected " +
                           expectedStateLineValues(g) + " for this run";
            return result;
        }
        // The first match decides: a later line of the same cycle length is not looked at.
        result.outcome = StateLineSearch::Found;
        return result;
    }
    result.outcome = StateLineSearch::NoLine;
    return result;
}

std::vector<std::string> checkStateLines(const std::string& fileName, const std::vector<double>& cycleLengths,
                                         const StateLineGeometry& g)
{
    std::vector<std::string> errors;
    for (std::size_t i = 0; i < cycleLengths.size(); ++i) {
        bool seen = false; // a repeated whole-ms cycle length is the same line
        // 500.2 and 500.9 both truncate to 500 and would otherwise report the same line twice.
        for (std::size_t j = 0; j < i; ++j) seen = seen || std::trunc(cycleLengths[j]) == std::trunc(cycleLengths[i]);
        if (seen) continue;
        const StateLineSearch s = findStateLine(fileName, cycleLengths[i], g, true);
        if (s.outcome == StateLineSearch::CannotOpen) break; // reported when the run loads it
        if (s.outcome == StateLineSearch::Refused) errors.push_back(s.error);
    }
    return errors;
}
