// Sampling of RyR channel moves: binomial deviates built from the cell's
// uniform generator, the one-step transition matrix, and the per-step update
// of the channel counts of one release domain.

#include "Virelo/ryr_sampling.h"

#include "maths/maths.h"

#include <cfloat>
#include <cmath>

namespace RyRSampling {

double binomialSkewness(int N, double p)
{
    return std::fabs((std::sqrt((1.0 - p) / p) - std::sqrt(p / (1.0 - p))) / std::sqrt(static_cast<double>(N)));
}

// The decision binomialSkewness(N, p) > maxNormalSkewness without roots or
// divisions on the hot path: the squared skewness is (1 - 2p)^2 / (N p (1 - p)).
// Only within rounding distance of the limit is the skewness itself formed,
// so the answer is always the one the skewness gives.
bool skewedBeyondNormalLimit(int N, double p)
{
    const double lhs = (1.0 - 2.0 * p) * (1.0 - 2.0 * p);
    const double rhs = maxNormalSkewness * maxNormalSkewness * (N * p * (1.0 - p));
    if (lhs > rhs * (1.0 + 1e-9)) return true;
    if (lhs < rhs * (1.0 - 1e-9)) return false;
    return binomialSkewness(N, p) > maxNormalSkewness;
}

int binomialInversion(int N, double p, double u)
{
    if (N <= 0 || p <= 0.0) return 0;
    if (p >= 1.0) return N; // every trial succeeds; (1 - p) would be a zero divisor below
    const double q = 1.0 - p;

    // P(k) built term by term from P(0) = q^N: divide out one q, multiply in
    // one p and the binomial coefficient ratio (N - k + 1) / k.
    double qPow = maths::wholePower(q, N);
    if (qPow > u) return 0;
    if (qPow >= DBL_MIN) {
        double pPow = 1.0;
        double coef = 1.0;
        double cum = qPow;
        for (int k = 1; k <= N; ++k) {
            qPow /= q;
            pPow *= p;
            coef *= static_cast<double>(N - k + 1) / k;
            cum += coef * pPow * qPow;
            if (cum > u) return k;
        }
        return N;
    }

    // q^N underflows (p close to 1 with many trials): the recursion above would
    // then see only zero terms and always answer N.  The same cumulative sum
    // with the terms carried as logarithms.
    const double logRatio = maths::log(p) - maths::log1p(-p);
    double logTerm = static_cast<double>(N) * maths::log1p(-p);
    double cum = qPow;
    for (int k = 1; k <= N; ++k) {
        logTerm += logRatio + maths::log(static_cast<double>(N - k + 1) / k);
        cum += maths::exp(logTerm);
        if (cum > u) return k;
    }
    return N;
}

void buildTransitionMatrix(const RyRRates& r, double dt, TransitionMatrix& T)
{
    const double a = r.a, b = r.b, c2 = r.c2, d = r.d, e = r.e, f = r.f;
    const double g = r.g, h = r.h, kon = r.kon, koff = r.koff;
    for (int i = 0; i < nStates; ++i)
        for (int j = 0; j < nStates; ++j) T[i][j] = 0.0;

    // Drug-free cycle 0 -> 1 -> 2 -> 3 -> 0, drug binding only from the open state.
    T[0][0] = 1.0 - (a + h) * dt;  T[0][1] = a * dt;  T[0][3] = h * dt;
    T[1][0] = b * dt;  T[1][1] = 1.0 - (b + e + kon) * dt;  T[1][2] = e * dt;  T[1][5] = kon * dt;
    T[2][1] = f * dt;  T[2][2] = 1.0 - (f + d) * dt;  T[2][3] = d * dt;
    T[3][0] = g * dt;  T[3][2] = c2 * dt;  T[3][3] = 1.0 - (g + c2) * dt;
    // Drug-bound copy 4 -> 5 -> 6 -> 7 -> 4, unbinding from 5 back to 1.
    T[4][4] = 1.0 - (a + h) * dt;  T[4][5] = a * dt;  T[4][7] = h * dt;
    T[5][1] = koff * dt;  T[5][4] = b * dt;  T[5][5] = 1.0 - (koff + b + e) * dt;  T[5][6] = e * dt;
    T[6][5] = f * dt;  T[6][6] = 1.0 - (f + d) * dt;  T[6][7] = d * dt;
    T[7][4] = g * dt;  T[7][6] = c2 * dt;  T[7][7] = 1.0 - (g + c2) * dt;

    // A step longer than a state's mean dwell time would give a negative stay
    // probability: every channel then leaves, split in proportion to the rates.
    for (int i = 0; i < nStates; ++i) {
        if (!(T[i][i] < 0.0)) continue;
        double exits = 0.0;
        for (int j = 0; j < nStates; ++j)
            if (j != i) exits += T[i][j];
        for (int j = 0; j < nStates; ++j)
            if (j != i) T[i][j] /= exits;
        T[i][i] = 0.0;
    }
}

int channelMoveWords(const double n[nStates], const TransitionMatrix& T)
{
    int words = 0;
    for (int i = 0; i < nStates; ++i) {
        const double ni = n[i];
        if (ni >= 1.0 && ni <= maxChannelByChannel) {
            words += static_cast<int>(ni);
        } else if (ni > maxChannelByChannel) {
            const int N = static_cast<int>(ni);
            for (int j = 0; j < nStates; ++j) {
                if (j == i || !(T[i][j] > 0.0)) continue;
                if (!skewedBeyondNormalLimit(N, T[i][j])) return -1;
                ++words;
            }
        }
    }
    return words;
}

int takeChannelMoveWords(MTRand& rng, const double n[nStates], const TransitionMatrix& T,
                         std::vector<std::uint32_t>& words, std::size_t at)
{
    // The same walk as sampleChannelMoves, which reads the words back; only
    // the normal draws are formed here.
    struct Taking {
        MTRand& rng;
        std::vector<std::uint32_t>& words;
        std::size_t next;
        double uniformClosed()
        {
            if (next == words.size()) words.resize(2 * words.size() + 64);
            const std::uint32_t raw = rng.nextRawWord();
            words[next++] = raw;
            return MTRand::toUniformClosed(MTRand::temper(raw));
        }
    } u{rng, words, at};
    for (int i = 0; i < nStates; ++i) {
        const double ni = n[i];
        if (ni >= 1.0 && ni <= maxChannelByChannel) {
            for (int c = 0; c < static_cast<int>(ni); ++c) u.uniformClosed();
        } else if (ni > maxChannelByChannel) {
            const int N = static_cast<int>(ni);
            for (int j = 0; j < nStates; ++j) {
                const double p = T[i][j];
                if (j == i || !(p > 0.0)) continue;
                if (skewedBeyondNormalLimit(N, p)) {
                    u.uniformClosed(); // the inversion's uniform
                    continue;
                }
                const double k = roundedNormalBinomial(u, N, p);
                if (k < 0.0 || k > N) u.uniformClosed(); // the exact redraw's uniform
            }
        }
    }
    return static_cast<int>(u.next - at);
}

} // namespace RyRSampling
