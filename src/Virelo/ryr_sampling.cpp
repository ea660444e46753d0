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

int binomialInversionFromZero(int N, double p, double u)
{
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

TransitionRow transitionRow(const TransitionMatrix& T, int i)
{
    TransitionRow row;
    for (int j = 0; j < nStates; ++j)
        if (j != i && T[i][j] != 0.0) {
            row.to[row.exits] = j;
            row.p[row.exits++] = T[i][j];
        }
    row.stay = T[i][i];
    return row;
}

void buildTransitionMatrix(const RyRRates& r, double dt, TransitionMatrix& T)
{
    const StepTransitions step(r, dt);
    for (int i = 0; i < nStates; ++i) {
        for (int j = 0; j < nStates; ++j) T[i][j] = 0.0;
        const TransitionRow row = step.row(i);
        T[i][i] = row.stay;
        for (int k = 0; k < row.exits; ++k) T[i][row.to[k]] = row.p[k];
    }
}

namespace {

template <class Transitions> int channelMoveWordsOf(const double n[nStates], const Transitions& transitions)
{
    int words = 0;
    for (int i = 0; i < nStates; ++i) {
        const double ni = n[i];
        if (!(ni >= 1.0)) continue;
        if (ni <= maxChannelByChannel) {
            words += static_cast<int>(ni);
            continue;
        }
        const int N = static_cast<int>(ni);
        const TransitionRow row = transitions.row(i);
        for (int k = 0; k < row.exits; ++k) {
            if (!(row.p[k] > 0.0)) continue;
            if (!skewedBeyondNormalLimit(N, row.p[k])) return -1;
            ++words;
        }
    }
    return words;
}

} // namespace

int channelMoveWords(const double n[nStates], const StepTransitions& transitions)
{
    return channelMoveWordsOf(n, transitions);
}

int channelMoveWords(const double n[nStates], const TransitionMatrix& T)
{
    return channelMoveWordsOf(n, MatrixTransitions{T});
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
    readChannelMoveWords(u, n, MatrixTransitions{T});
    return static_cast<int>(u.next - at);
}

} // namespace RyRSampling
