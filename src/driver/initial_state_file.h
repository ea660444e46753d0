#pragma once

#include <string>
#include <vector>

// Reading the initial-state (X0) file: one line per cycle length, the cycle
// length and then the state values, each followed by a tab.  A line is judged
// by its values (not by its tab characters) against the forms a run can load:
//   - one complete state vector per cell of the run (for a single cell: one);
//   - in a strand, one cell's vector, which every cell then starts from;
//   - 1 + k x P values with 1 <= k < N_Segments (P the per-segment block), from
//     a cell with fewer segments: segment 0's block goes into every segment.
// Any other count (another geometry, a truncated line) is refused.  Lines are
// read with a bound on their length (twice a complete line of the run plus
// 1 MiB), so that a file without line ends cannot take all memory.

// Sizes the lines are judged against.
struct StateLineGeometry {
    int nCells = 1;
    int nSegments = 1;
    int nCaDomains = 1;
};

// Values of one cell's complete state vector: 1 + N_Segments x (84 + 23 x N_CaDomains).
long long completeStateVector(const StateLineGeometry& g);

// Longest line read: twice the written length of a complete line of the run
// (cycle length, every cell's vector) plus 1 MiB.
long long longestStateLine(const StateLineGeometry& g);

enum class StateLineForm {
    PerCell,            // every cell its own complete vector
    OneCellForAll,      // strand: one cell's vector for every cell
    FirstSegmentForAll, // segment 0's block copied into every segment
    Refused,
};

StateLineForm judgeStateLine(long long values, const StateLineGeometry& g);

// The forms that would be accepted, for messages ("24901 (one cell's state
// vector) or 1 + k x 498 with k from 1 to 49 (...)").
std::string expectedStateLineValues(const StateLineGeometry& g);

// The search for the first line of one cycle length (truncated to whole ms).
struct StateLineSearch {
    enum Outcome {
        Found,      // values holds the line's numbers (cycle length first, then the state values)
        NoLine,     // the file holds no line of this cycle length
        CannotOpen, // the file could not be opened
        Refused,    // error holds one message naming the file, the line and what is wrong
    } outcome = NoLine;
    std::vector<double> values;
    StateLineForm form = StateLineForm::Refused;
    std::string error;
};

// Reads fileName up to the first line whose cycle length equals
// trunc(cycleLength).  Unless `quiet`, prints " X0 CL Data = <first value>,
// tot vars = <tab count>" for every line read.  An over-long line of another
// cycle length is read through and skipped; one of this cycle length, or one
// that does not begin with a cycle length, is refused.
StateLineSearch findStateLine(const std::string& fileName, double cycleLength, const StateLineGeometry& g,
                              bool quiet);

// Before a run: the lines of the given cycle lengths that the run would
// refuse, one message each (empty when every line can be loaded or is absent).
std::vector<std::string> checkStateLines(const std::string& fileName, const std::vector<double>& cycleLengths,
                                         const StateLineGeometry& g);
