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

// One row of the transition matrix: the stay probability and the exits of
// the state in ascending target order.  Entries not listed are 0.
struct TransitionRow {
    int exits = 0;
    int to[nStates - 1];   // target states, ascending
    double p[nStates - 1]; // their probabilities
    double stay;           // T[i][i]
};

// The exits of every state, ascending by target, with the rate of each
// (index in RyRRates' field order a, b, c2, d, e, f, g, h, kon, koff): the
// drug-free cycle 0 -> 1 -> 2 -> 3 -> 0, drug binding only from the open
// state, and its drug-bound copy 4 -> 5 -> 6 -> 7 -> 4 with unbinding from 5
// back to 1.
enum Rate { kA, kB, kC2, kD, kE, kF, kG, kH, kKon, kKoff, nRates };
struct RateExit {
    int to;
    Rate rate;
};
constexpr int kExitCount[nStates] = {2, 3, 2, 2, 2, 3, 2, 2};
constexpr RateExit kExits[nStates][3] = {
    {{1, kA}, {3, kH}}, {{0, kB}, {2, kE}, {5, kKon}}, {{1, kF}, {3, kD}}, {{0, kG}, {2, kC2}},
    {{5, kA}, {7, kH}}, {{1, kKoff}, {4, kB}, {6, kE}}, {{5, kF}, {7, kD}}, {{4, kG}, {6, kC2}},
};

// The step's matrix from the rates (which must outlive it): exits rate*dt,
// formed once per domain, stays 1 - (sum of exit rates)*dt, row by row.  A
// row whose exits add up to more than 1 (a step too long for that state) is
// rescaled so its exits sum to 1 and the stay probability is 0.
class StepTransitions {
public:
    StepTransitions(const RyRRates& r, double dt) : rate_(&r.a), dt_(dt)
    {
        static_assert(sizeof(RyRRates) == nRates * sizeof(double), "ten rates in field order");
        for (int k = 0; k < nRates; ++k) exit_[k] = rate_[k] * dt;
    }
    TransitionRow row(int i) const
    {
        TransitionRow row;
        row.exits = kExitCount[i];
        double sum = rate_[kExits[i][0].rate];
        for (int k = 1; k < row.exits; ++k) sum = sum + rate_[kExits[i][k].rate];
        row.stay = 1.0 - sum * dt_;
        for (int k = 0; k < row.exits; ++k) {
            row.to[k] = kExits[i][k].to;
            row.p[k] = exit_[kExits[i][k].rate];
        }
        // A step longer than the state's mean dwell time would give a negative
        // stay probability: every channel then leaves, split in proportion to the rates.
        if (row.stay < 0.0) {
            double exits = 0.0;
            for (int k = 0; k < row.exits; ++k) exits += row.p[k];
            for (int k = 0; k < row.exits; ++k) row.p[k] /= exits;
            row.stay = 0.0;
        }
        return row;
    }

private:
    const double* rate_;  // the rates in field order
    double dt_;
    double exit_[nRates]; // rate * dt
};

// Row i of a given matrix (every nonzero off-diagonal entry an exit).
TransitionRow transitionRow(const TransitionMatrix& T, int i);

// The whole matrix (row = from, column = to) of StepTransitions(r, dt).
void buildTransitionMatrix(const RyRRates& r, double dt, TransitionMatrix& T);

// The rows of a given matrix.
struct MatrixTransitions {
    const TransitionMatrix& T;
    TransitionRow row(int i) const { return transitionRow(T, i); }
};

// Skewness of the binomial distribution B(N, p), as a magnitude.
double binomialSkewness(int N, double p);

// |skewness| of B(N, p) above maxNormalSkewness: the draw is exact, by
// inversion, otherwise by the normal approximation.  Decided without roots
// or divisions on the hot path: the squared skewness is
// (1 - 2p)^2 / (N p (1 - p)).  Only within rounding distance of the limit is
// the skewness itself formed, so the answer is always the one the skewness
// gives.
inline bool skewedBeyondNormalLimit(int N, double p)
{
    const double lhs = (1.0 - 2.0 * p) * (1.0 - 2.0 * p);
    const double rhs = maxNormalSkewness * maxNormalSkewness * (N * p * (1.0 - p));
    if (lhs > rhs * (1.0 + 1e-9)) return true;
    if (lhs < rhs * (1.0 - 1e-9)) return false;
    return binomialSkewness(N, p) > maxNormalSkewness;
}

// binomialInversion from P(0) = (1 - p)^N on, for 0 < p < 1.
int binomialInversionFromZero(int N, double p, double u);

// Exact B(N, p) draw by inversion of the cumulative distribution for the
// given uniform u: the smallest k whose cumulative probability exceeds u, or
// N if none does.  Most draws end at k = 0, P(0) = (1 - p)^N > u: where
// p <= 1/2, Bernoulli's inequality (1 - d)^N >= 1 - N d, with d = 1 - (1 - p)
// exact there, shows it without the power.  Its margin lies well above the
// rounding error of the power by squaring (below N units in the last place)
// and of the bound itself, so the answer is always the one the power gives.
inline int binomialInversion(int N, double p, double u)
{
    if (N <= 0 || p <= 0.0) return 0;
    if (p >= 1.0) return N; // every trial succeeds; (1 - p) would be a zero divisor
    const double q = 1.0 - p;
    if (q >= 0.5 && u < 1.0 - N * (1.0 - q) - (N * 1e-15 + 1e-14)) return 0;
    return binomialInversionFromZero(N, p, u);
}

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

// The normal approximation of B(N, p) (two uniforms per polar attempt), with
// one more uniform for an exact redraw when the rounded value falls outside
// 0 ... N.
template <class Uniforms> int normalBinomial(Uniforms& u, int N, double p)
{
    const double k = roundedNormalBinomial(u, N, p);
    if (k < 0.0 || k > N) return binomialInversion(N, p, u.uniformClosed());
    return static_cast<int>(k);
}

// B(N, p) from the uniforms u (the cell's generator, or words taken from it
// beforehand: WordUniforms): inversion (one uniform) when the distribution
// is skewed, otherwise the normal approximation.
template <class Uniforms> int binomialDraw(Uniforms& u, int N, double p)
{
    if (N <= 0 || !(p > 0.0)) return 0;
    if (skewedBeyondNormalLimit(N, p)) return binomialInversion(N, p, u.uniformClosed());
    return normalBinomial(u, N, p);
}

// New channel counts after one step from the counts n (whole numbers stored
// as doubles) under the rows of `transitions`, with the uniforms from u in
// this order: source states 0 ... 7; within a population of at most
// maxChannelByChannel channels one per channel, the destination being the
// first state j (ascending) whose cumulative row probability T_i0 + ... +
// T_ij lies above it; within a larger one, per target state in order, one
// binomial draw over the full source count.  Channels are neither created
// nor lost: the new counts add up to the sum of trunc(n_i) over the states
// holding at least one channel.
template <class Uniforms, class Transitions>
void sampleChannelMoves(Uniforms& u, const double n[nStates], const Transitions& transitions,
                        int newCounts[nStates])
{
    for (int j = 0; j < nStates; ++j) newCounts[j] = 0;

    for (int i = 0; i < nStates; ++i) {
        const double ni = n[i];
        if (!(ni >= 1.0)) continue; // less than one channel contributes nothing
        const TransitionRow row = transitions.row(i);
        if (ni <= maxChannelByChannel) {
            // The cumulative row in ascending state order, the stay in its place.
            double cum[nStates];
            int dest[nStates];
            int m = 0, k = 0;
            double c = 0.0;
            for (; k < row.exits && row.to[k] < i; ++k, ++m) {
                c += row.p[k];
                cum[m] = c;
                dest[m] = row.to[k];
            }
            c += row.stay;
            cum[m] = c;
            dest[m++] = i;
            for (; k < row.exits; ++k, ++m) {
                c += row.p[k];
                cum[m] = c;
                dest[m] = row.to[k];
            }
            // One uniform per channel; a draw not below the whole row stays.
            const int channels = static_cast<int>(ni);
            for (int ch = 0; ch < channels; ++ch) {
                const double x = u.uniformClosed();
                int to = i;
                for (int j = 0; j < m; ++j)
                    if (x < cum[j]) {
                        to = dest[j];
                        break;
                    }
                ++newCounts[to];
            }
        } else {
            // One binomial per target, each over the full source count; the
            // running remainder keeps the total, and what is left stays.
            const int N = static_cast<int>(ni);
            int remaining = N;
            for (int k = 0; k < row.exits; ++k) {
                const double p = row.p[k];
                if (!(p > 0.0)) continue;
                const int drawn = binomialDraw(u, N, p);
                const int moved = drawn < remaining ? drawn : remaining;
                newCounts[row.to[k]] += moved;
                remaining -= moved;
            }
            newCounts[i] += remaining;
        }
    }
}

template <class Uniforms>
void sampleChannelMoves(Uniforms& u, const double n[nStates], const TransitionMatrix& T, int newCounts[nStates])
{
    sampleChannelMoves(u, n, MatrixTransitions{T}, newCounts);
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
int channelMoveWords(const double n[nStates], const StepTransitions& transitions);
int channelMoveWords(const double n[nStates], const TransitionMatrix& T);

// Reads from u the uniforms sampleChannelMoves would read for n under
// `transitions`, forming only the normal draws: their words decide how many
// words follow.
template <class Uniforms, class Transitions>
void readChannelMoveWords(Uniforms& u, const double n[nStates], const Transitions& transitions)
{
    for (int i = 0; i < nStates; ++i) {
        const double ni = n[i];
        if (!(ni >= 1.0)) continue;
        if (ni <= maxChannelByChannel) {
            for (int c = 0; c < static_cast<int>(ni); ++c) u.uniformClosed();
            continue;
        }
        const int N = static_cast<int>(ni);
        const TransitionRow row = transitions.row(i);
        for (int k = 0; k < row.exits; ++k) {
            const double p = row.p[k];
            if (!(p > 0.0)) continue;
            if (skewedBeyondNormalLimit(N, p)) {
                u.uniformClosed(); // the inversion's uniform
                continue;
            }
            const double drawn = roundedNormalBinomial(u, N, p);
            if (drawn < 0.0 || drawn > N) u.uniformClosed(); // the exact redraw's uniform
        }
    }
}

// Takes from the generator, into words from index `at` on (grown when
// short), the words sampleChannelMoves would take for n and T, and returns
// how many.
int takeChannelMoveWords(MTRand& rng, const double n[nStates], const TransitionMatrix& T,
                         std::vector<std::uint32_t>& words, std::size_t at);

} // namespace RyRSampling
