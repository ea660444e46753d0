#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Virelo/ryr_gating.h"
#include "maths/maths.h"
#include "random/MTRand.h"

// Random sampling of RyR channel moves for the stochastic release step
// (ryr_sampling.cpp).  Channels move between the eight RyR states with the
// one-step transition probabilities T[from][to]; small populations are
// sampled channel by channel, larger ones by one binomial draw per target
// state.  All uniforms come from the cell's generator in a fixed order --
// directly, or as words taken from it beforehand in that order -- so a run
// is reproducible from the generator state.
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

// |skewness| of B(N, p) above maxNormalSkewness: the draw is exact, by
// inversion, otherwise by the normal approximation.
bool skewedBeyondNormalLimit(int N, double p);

// The rounded normal approximation of B(N, p) by the polar method from the
// uniforms u (two per attempt, until 0 < w < 1; only the deviate from the
// first of a pair is used).  The result may lie outside 0 ... N.
template <class Uniforms> double roundedNormalBinomial(Uniforms& u, int N, double p)
{
    const double mu = N * p;
    const double sigma = std::sqrt(N * p * (1.0 - p));
    double x, w;
    do {
        const double u1 = u.uniformClosed();
        const double u2 = u.uniformClosed();
        x = 2.0 * u1 - 1.0;
        const double y = 2.0 * u2 - 1.0;
        w = x * x + y * y;
    } while (!(w > 0.0 && w < 1.0));
    const double z = x * std::sqrt(-2.0 * maths::log(w) / w);
    return std::floor(sigma * z + mu + 0.5);
}

// B(N, p) from the uniforms u (the cell's generator, or words taken from it
// beforehand: WordUniforms): inversion (one uniform) when the distribution
// is skewed, otherwise the rounded normal approximation (two uniforms per
// attempt), with one more uniform for an exact redraw when the rounded value
// falls outside 0 ... N.
template <class Uniforms> int binomialDraw(Uniforms& u, int N, double p)
{
    if (N <= 0 || !(p > 0.0)) return 0;
    if (skewedBeyondNormalLimit(N, p)) return binomialInversion(N, p, u.uniformClosed());
    const double k = roundedNormalBinomial(u, N, p);
    if (k < 0.0 || k > N) return binomialInversion(N, p, u.uniformClosed());
    return static_cast<int>(k);
}

// Exit probabilities rate*dt of one step, stay probability on the diagonal.
// A row whose exits add up to more than 1 (a step too long for that state)
// is rescaled so its exits sum to 1 and the stay probability is 0; valid rows
// are exactly 1 - (sum of exit rates)*dt on the diagonal.
void buildTransitionMatrix(const RyRRates& r, double dt, TransitionMatrix& T);

// New channel counts after one step from the counts n (whole numbers stored
// as doubles), with the uniforms from u in this order: source states 0 ... 7;
// within a population of at most maxChannelByChannel channels one per
// channel; within a larger one, per target state in order, one binomial
// draw over the full source count.  Channels are neither created nor lost:
// the new counts add up to the sum of trunc(n_i) over the states holding at
// least one channel.
template <class Uniforms>
void sampleChannelMoves(Uniforms& u, const double n[nStates], const TransitionMatrix& T, int newCounts[nStates])
{
    for (int j = 0; j < nStates; ++j) newCounts[j] = 0;

    for (int i = 0; i < nStates; ++i) {
        const double ni = n[i];
        if (ni >= 1.0 && ni <= maxChannelByChannel) {
            // One uniform per channel: its destination is the first state
            // whose cumulative row probability lies above the draw.
            const int channels = static_cast<int>(ni);
            for (int c = 0; c < channels; ++c) {
                const double x = u.uniformClosed();
                int dest = i;
                double cum = 0.0;
                for (int j = 0; j < nStates; ++j) {
                    cum += T[i][j];
                    if (x < cum) {
                        dest = j;
                        break;
                    }
                }
                ++newCounts[dest];
            }
        } else if (ni > maxChannelByChannel) {
            // One binomial per target, each over the full source count; the
            // running remainder keeps the total, and what is left stays.
            const int N = static_cast<int>(ni);
            int remaining = N;
            for (int j = 0; j < nStates; ++j) {
                if (j == i || !(T[i][j] > 0.0)) continue;
                const int k = binomialDraw(u, N, T[i][j]);
                const int moved = k < remaining ? k : remaining;
                newCounts[j] += moved;
                remaining -= moved;
            }
            newCounts[i] += remaining;
        }
    }
}

// Uniforms from generator words taken beforehand (MTRand::takeRawWords): the
// same numbers, in the same order, as the generator's own uniformClosed().
struct WordUniforms {
    const std::uint32_t* next;
    double uniformClosed() { return MTRand::toUniformClosed(MTRand::temper(*next++)); }
};

// The words sampleChannelMoves takes for the counts n and the matrix T,
// known without drawing when none of its binomials is a normal one; -1 when
// one is (the polar method's attempts depend on the words).
int channelMoveWords(const double n[nStates], const TransitionMatrix& T);

// Takes from the generator, into words from index `at` on (grown when
// short), the words sampleChannelMoves would take for n and T, and returns
// how many.  Only the normal draws are formed: their words decide how many
// words follow.
int takeChannelMoveWords(MTRand& rng, const double n[nStates], const TransitionMatrix& T,
                         std::vector<std::uint32_t>& words, std::size_t at);

} // namespace RyRSampling
