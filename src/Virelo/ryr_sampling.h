#pragma once

#include "Virelo/ryr_gating.h"
#include "random/MTRand.h"

// Random sampling of RyR channel moves for the stochastic release step
// (implemented in stochastic_release.cpp).  Channels move between the eight
// RyR states with the one-step transition probabilities T[from][to]; small
// populations are sampled channel by channel, larger ones by one binomial
// draw per target state.  All uniforms come from the cell's generator, in a
// fixed order, so a run is reproducible from the generator state.
namespace RyRSampling {

constexpr int nStates = 8;
// Populations up to this many channels are sampled one channel at a time.
constexpr int maxChannelByChannel = 10;
// Binomials with |skewness| up to this value use the normal approximation.
constexpr double maxNormalSkewness = 0.3;

using TransitionMatrix = double[nStates][nStates];

// Skewness of the binomial distribution B(N, p), as a magnitude.
double binomialSkewness(int N, double p);

// Exact B(N, p) draw by inversion of the cumulative distribution for the
// given uniform u: the smallest k whose cumulative probability exceeds u, or
// N if none does.
int binomialInversion(int N, double p, double u);

// B(N, p) from the generator: inversion (one uniform) when the distribution
// is skewed, otherwise the rounded normal approximation by the polar method
// (two uniforms per attempt), with one more uniform for an exact redraw when
// the rounded value falls outside 0 ... N.
int binomialDraw(MTRand& rng, int N, double p);

// Exit probabilities rate*dt of one step, stay probability on the diagonal.
// A row whose exits add up to more than 1 (a step too long for that state)
// is rescaled so its exits sum to 1 and the stay probability is 0; valid rows
// are exactly 1 - (sum of exit rates)*dt on the diagonal.
void buildTransitionMatrix(const RyRRates& r, double dt, TransitionMatrix& T);

// New channel counts after one step from the counts n (whole numbers stored
// as doubles).  Channels are neither created nor lost: the new counts add up
// to the sum of trunc(n_i) over the states holding at least one channel.
void sampleChannelMoves(MTRand& rng, const double n[nStates], const TransitionMatrix& T,
                        int newCounts[nStates]);

} // namespace RyRSampling
