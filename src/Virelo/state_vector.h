#pragma once

// Conversions of one stored Markov state distribution (RyR or L-type channel
// states) between fractions and channel counts, used by
// Virelo::processX0DataForMarkovModel.  They only compute; the member
// functions print the messages.

// Fractions to counts of N channels: floor(N * value) for the first n - 1
// states (negative results 0), the remainder N - (their sum) in the last.
void markovFractionsToCounts(double* states, int n, int N);

// Integer counts with the wrong sum rescaled to N channels: the first n - 1
// states become trunc(factor * count), the last the remainder.  A zero sum
// gives no factor: the first n - 1 states become 0 and the last holds all N.
void rescaleMarkovCounts(int* states, int n, int N, double factor);

// Number of values of a cell's state vector per segment, for nDomains domains.
inline int stateVectorSegmentLength(int nDomains) { return 84 + 23 * nDomains; }
