// Stochastic RyR release: the binomial sampler, the one-step transition
// matrix, the channel-move sampling and the release step of a domain.
// Generators are seeded with fixed words; statistical bounds are 5 standard
// errors, wide enough never to fail by chance with these seeds and sizes.

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "Virelo/Constants.h"
#include "Virelo/Virelo.h"
#include "Virelo/calcium_transport.h"
#include "Virelo/ryr_gating.h"
#include "Virelo/ryr_sampling.h"
#include "maths/maths.h"
#include "settings/Settings.h"

using namespace RyRSampling;

namespace {

// Uniforms taken from a generator since its last seedFromWord (fewer than
// one block of 624 words).
int uniformsUsed(const MTRand& rng) { return MTRand::N - rng.wordsLeft; }

struct Moments {
    double mean = 0.0, var = 0.0;
};

Moments moments(const std::vector<double>& v)
{
    Moments m;
    for (double x : v) m.mean += x;
    m.mean /= v.size();
    for (double x : v) m.var += (x - m.mean) * (x - m.mean);
    m.var /= (v.size() - 1);
    return m;
}

// A stochastic cell of 2 x 2 domains with 220 channels each, its generator
// seeded with a fixed word.
struct StochCell : ::testing::Test {
    Constants C;
    Settings S;
    Virelo v;

    void SetUp() override
    {
        setSinusRhythmConstants(C);
        S.RyRModelType = 3;
        S.N_Segments = 2;
        S.N_CaDomains = 2;
        S.numRyRs = 220 * 4;
        v.init(&C, &S);
        v.rng.seedFromWord(12345u);
        v.maxStateDerivative = 0.0;
    }
    CaDomainRef dom(int seg, int d) { return v.domain(seg, d); }
    static double total(const CaDomain& d) { return std::accumulate(d.RyR_State, d.RyR_State + 8, 0.0); }
    void setCounts(CaDomainRef d, std::initializer_list<double> n)
    {
        int k = 0;
        for (double x : n) d.RyR_State[k++] = x;
    }
};

} // namespace

TEST(BinomialSampler, SkewnessSelectsNormalApproximationOrInversion)
{
    EXPECT_EQ(binomialSkewness(1000, 0.5), 0.0);
    EXPECT_LE(binomialSkewness(220, 0.2), maxNormalSkewness);
    EXPECT_GT(binomialSkewness(20, 0.01), maxNormalSkewness);
    EXPECT_NEAR(binomialSkewness(20, 0.01), (std::sqrt(99.0) - std::sqrt(1.0 / 99.0)) / std::sqrt(20.0), 1e-14);

    // Inversion takes exactly one uniform; the polar method pairs of them.
    for (unsigned seed = 1; seed <= 50; ++seed) {
        MTRand rng;
        rng.seedFromWord(seed);
        binomialDraw(rng, 20, 0.01);
        EXPECT_EQ(uniformsUsed(rng), 1) << "seed " << seed;
        rng.seedFromWord(seed);
        binomialDraw(rng, 1000, 0.5);
        EXPECT_EQ(uniformsUsed(rng) % 2, 0) << "seed " << seed;
        EXPECT_GE(uniformsUsed(rng), 2) << "seed " << seed;
    }
}

TEST(BinomialSampler, MeanAndVarianceMatchTheBinomialInBothRegimes)
{
    struct Row {
        int N;
        double p;
        const char* why;
    };
    const Row rows[] = {
        {1000, 0.5, "symmetric: normal approximation"},
        {220, 0.2, "220 channels, skewness 0.1: normal approximation"},
        {20, 0.01, "strongly skewed: exact inversion"},
        {220, 0.004, "220 channels, small step probability: inversion"},
    };
    const int draws = 20000;
    MTRand rng;
    rng.seedFromWord(2024u);
    for (const Row& r : rows) {
        std::vector<double> k(draws);
        for (int i = 0; i < draws; ++i) {
            const int x = binomialDraw(rng, r.N, r.p);
            ASSERT_GE(x, 0) << r.why;
            ASSERT_LE(x, r.N) << r.why;
            k[i] = x;
        }
        const Moments m = moments(k);
        const double mu = r.N * r.p;
        const double npq = r.N * r.p * (1.0 - r.p);
        // Standard error of the sample variance from the binomial's fourth
        // central moment npq(1 + 3(N - 2)pq); rounding the normal deviate adds
        // about 1/12 to the variance, far inside the bound.
        const double mu4 = npq * (1.0 + 3.0 * (r.N - 2) * r.p * (1.0 - r.p));
        EXPECT_NEAR(m.mean, mu, 5.0 * std::sqrt(npq / draws)) << r.why;
        EXPECT_NEAR(m.var, npq, 5.0 * std::sqrt((mu4 - npq * npq) / draws) + 1.0 / 12.0) << r.why;
    }
}

TEST(BinomialSampler, NormalResultOutsideRangeIsRedrawnByInversion)
{
    // N = 1, p = 0.5 has skewness 0, so the normal approximation with
    // mu = sigma = 0.5 is used and |z| >= 2 rounds to -1 or 2 (about 4.6 % of
    // draws): those take one extra uniform for an exact redraw.
    int redraws = 0;
    for (unsigned seed = 1; seed <= 2000; ++seed) {
        MTRand rng;
        rng.seedFromWord(seed);
        const int k = binomialDraw(rng, 1, 0.5);
        ASSERT_TRUE(k == 0 || k == 1) << "seed " << seed << " gave " << k;
        if (uniformsUsed(rng) % 2 == 1) ++redraws;
    }
    EXPECT_GT(redraws, 40);  // expected about 92
    EXPECT_LT(redraws, 160);
}

TEST(BinomialSampler, InversionReturnsFirstCountWhoseCumulativeProbabilityExceedsTheUniform)
{
    struct Row {
        int N;
        double p, u;
        int expected;
        const char* why;
    };
    // Cumulative B(20, 0.01): 0.817907, 0.983141, 0.998996.  Cumulative
    // B(220, 0.999) near the top: P(<=217) = 0.001489, P(<=218) = 0.020858,
    // P(<=219) = 0.197570; there P(0) = 0.001^220 underflows.
    const Row rows[] = {
        {20, 0.01, 0.0, 0, "u = 0 lies below P(0)"},
        {20, 0.01, 0.5, 0, "below P(0) = 0.8179"},
        {20, 0.01, 0.82, 1, "between P(<=0) and P(<=1)"},
        {20, 0.01, 0.99, 2, "between P(<=1) and P(<=2)"},
        {20, 0.01, 1.0, 20, "no cumulative sum exceeds 1: all trials"},
        {220, 0.999, 0.001, 217, "q^N underflows: terms carried as logarithms"},
        {220, 0.999, 0.01, 218, "q^N underflows"},
        {220, 0.999, 0.1, 219, "q^N underflows"},
        {220, 0.999, 0.5, 220, "q^N underflows"},
        {15, 1.0, 0.3, 15, "certain success"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(binomialInversion(r.N, r.p, r.u), r.expected) << r.why;
}

// Most inversions end at k = 0, decided by a bound on (1 - p)^N instead of
// the power: the answer must be the power's at the uniforms where the two
// could part, right at the bound and right at P(0), for small and huge
// populations (the power's rounding error grows with N).
TEST(BinomialSampler, InversionShortcutAtZeroAgreesWithThePowerAtItsEdges)
{
    std::vector<std::pair<int, double>> cases;
    for (int N : {11, 220, 5000, 220000})
        for (double p : {1e-15, 1e-13, 3e-10, 1e-7, 2e-6, 1e-4, 0.01, 0.3, 0.5, 0.5000000001})
            cases.push_back({N, p});
    // Where N p^2 is tiny the power's rounding error, growing with N, lies
    // above its distance to the bound.
    for (double p : {1e-15, 1e-14, 1e-13, 1e-12, 1e-8}) cases.push_back({20000000, p});
    int decidedByPower = 0, zeros = 0;
    for (const auto& [N, p] : cases) {
        const double q = 1.0 - p;
        const double P0 = maths::wholePower(q, N);
        const double bound = 1.0 - N * (1.0 - q) - (N * 1e-15 + 1e-14);
        for (double centre : {P0, bound, 0.0})
            for (int ulps = -3; ulps <= 3; ++ulps) {
                double u = centre;
                for (int k = 0; k < std::abs(ulps); ++k) u = std::nextafter(u, ulps < 0 ? -1.0 : 2.0);
                if (!(u >= 0.0 && u <= 1.0)) continue;
                const int expected = binomialInversionFromZero(N, p, u);
                ASSERT_EQ(binomialInversion(N, p, u), expected) << "N " << N << " p " << p << " u " << u;
                decidedByPower += u >= bound;
                zeros += expected == 0;
            }
    }
    EXPECT_GT(decidedByPower, 0);
    EXPECT_GT(zeros, 0);
}

TEST(TransitionMatrix, EntriesAreRateTimesStepWithStayOnTheDiagonal)
{
    RyRRates r{0.1, 0.2, 0.05, 0.3, 0.7, 0.5, 0.05, 0.4, 1.0, 0.6};
    const double dt = 0.2;
    TransitionMatrix T;
    buildTransitionMatrix(r, dt, T);
    struct Entry {
        int from, to;
        double expected;
    };
    const Entry entries[] = {
        {0, 0, 1.0 - (r.a + r.h) * dt}, {0, 1, r.a * dt}, {0, 3, r.h * dt},
        {1, 0, r.b * dt}, {1, 1, 1.0 - (r.b + r.e + r.kon) * dt}, {1, 2, r.e * dt}, {1, 5, r.kon * dt},
        {2, 1, r.f * dt}, {2, 2, 1.0 - (r.f + r.d) * dt}, {2, 3, r.d * dt},
        {3, 0, r.g * dt}, {3, 2, r.c2 * dt}, {3, 3, 1.0 - (r.g + r.c2) * dt},
        {4, 4, 1.0 - (r.a + r.h) * dt}, {4, 5, r.a * dt}, {4, 7, r.h * dt},
        {5, 1, r.koff * dt}, {5, 4, r.b * dt}, {5, 5, 1.0 - (r.koff + r.b + r.e) * dt}, {5, 6, r.e * dt},
        {6, 5, r.f * dt}, {6, 6, 1.0 - (r.f + r.d) * dt}, {6, 7, r.d * dt},
        {7, 4, r.g * dt}, {7, 6, r.c2 * dt}, {7, 7, 1.0 - (r.g + r.c2) * dt},
    };
    double expected[8][8] = {};
    for (const Entry& e : entries) expected[e.from][e.to] = e.expected;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) EXPECT_EQ(T[i][j], expected[i][j]) << "T" << i << j;
}

TEST(TransitionMatrix, RowWhoseExitsExceedOneIsScaledToSumOneAndOthersAreUntouched)
{
    // dt = 0.5: the exits of state 1 add up to (0.2 + 2 + 1) * 0.5 = 1.6 and
    // those of state 5 to (0.6 + 0.2 + 2) * 0.5 = 1.4; all other rows are valid.
    RyRRates r{0.1, 0.2, 0.05, 0.3, 2.0, 0.5, 0.05, 0.4, 1.0, 0.6};
    const double dt = 0.5;
    TransitionMatrix T;
    buildTransitionMatrix(r, dt, T);

    EXPECT_EQ(T[1][1], 0.0);
    EXPECT_DOUBLE_EQ(T[1][0], 0.2 / 3.2);
    EXPECT_DOUBLE_EQ(T[1][2], 2.0 / 3.2);
    EXPECT_DOUBLE_EQ(T[1][5], 1.0 / 3.2);
    EXPECT_EQ(T[5][5], 0.0);
    EXPECT_DOUBLE_EQ(T[5][1], 0.6 / 2.8);
    EXPECT_DOUBLE_EQ(T[5][4], 0.2 / 2.8);
    EXPECT_DOUBLE_EQ(T[5][6], 2.0 / 2.8);

    EXPECT_EQ(T[0][0], 1.0 - (r.a + r.h) * dt);
    EXPECT_EQ(T[0][1], r.a * dt);
    EXPECT_EQ(T[3][3], 1.0 - (r.g + r.c2) * dt);
    EXPECT_EQ(T[6][6], 1.0 - (r.f + r.d) * dt);
    for (int i = 0; i < 8; ++i) {
        double sum = 0.0;
        for (int j = 0; j < 8; ++j) {
            EXPECT_GE(T[i][j], 0.0) << "T" << i << j;
            sum += T[i][j];
        }
        EXPECT_NEAR(sum, 1.0, 1e-15) << "row " << i; // a few roundings of O(1) terms
    }

    // With the scaled matrix every channel drawn on its own leaves an emptied
    // state, and binomial draws never see a probability above 1.
    MTRand rng;
    rng.seedFromWord(7u);
    int out[8];
    const double few[8] = {0, 0, 0, 0, 0, 5, 0, 0};
    sampleChannelMoves(rng, few, T, out);
    EXPECT_EQ(out[5], 0);
    EXPECT_EQ(out[1] + out[4] + out[6], 5);
    const double many[8] = {0, 150, 0, 0, 0, 0, 0, 0};
    sampleChannelMoves(rng, many, T, out);
    EXPECT_EQ(std::accumulate(out, out + 8, 0), 150);
    for (int j = 0; j < 8; ++j) EXPECT_GE(out[j], 0);
}

TEST(ChannelSampling, SmallPopulationsTakeOneUniformPerChannelInSourceStateOrder)
{
    // Hand-made rows: state 0 stays below 0.3 and opens below 1; state 3 goes
    // to 0 below 0.2, to 2 below 0.5 and stays otherwise.  The destinations
    // follow from the generator's uniforms taken for state 0's 4 channels
    // first, then for state 3's 6 channels.
    TransitionMatrix T = {};
    T[0][0] = 0.3;
    T[0][1] = 0.7;
    T[3][0] = 0.2;
    T[3][2] = 0.3;
    T[3][3] = 0.5;
    const double n[8] = {4, 0, 0, 6, 0, 0, 0, 0};
    for (unsigned seed = 1; seed <= 20; ++seed) {
        MTRand rng, copy;
        rng.seedFromWord(seed);
        copy.seedFromWord(seed);
        int expected[8] = {};
        for (int c = 0; c < 4; ++c) ++expected[copy.uniformClosed() < 0.3 ? 0 : 1];
        for (int c = 0; c < 6; ++c) {
            const double u = copy.uniformClosed();
            ++expected[u < 0.2 ? 0 : u < 0.5 ? 2 : 3];
        }
        int out[8];
        sampleChannelMoves(rng, n, T, out);
        for (int j = 0; j < 8; ++j) EXPECT_EQ(out[j], expected[j]) << "seed " << seed << ", state " << j;
        EXPECT_EQ(uniformsUsed(rng), 10);
    }
}

TEST_F(StochCell, TenChannelsAreDrawnOneByOneAndElevenByBinomials)
{
    struct Row {
        std::vector<double> counts;
        double flec;
        int uniforms;
        const char* why;
    };
    // At rest all step probabilities are small, so every binomial of these
    // populations is an inversion with one uniform.
    const Row rows[] = {
        {{0, 0, 0, 10, 0, 0, 0, 0}, 0.0, 10, "10 channels: one uniform per channel"},
        {{0, 0, 0, 11, 0, 0, 0, 0}, 0.0, 2, "11 channels: binomials to states 0 and 2"},
        {{0, 0, 0, 220, 0, 0, 0, 0}, 0.0, 2, "220 channels: still one binomial per target"},
        {{0, 11, 0, 0, 0, 0, 0, 0}, 0.0, 2, "open state without drug: kon = 0 offers no draw"},
        {{0, 11, 0, 0, 0, 0, 0, 0}, 50.0, 3, "open state with drug: draws to 0, 2 and 5"},
        {{0.5, 1, 0, 11, 0, 0, 0, 0}, 0.0, 3, "less than one channel contributes nothing"},
    };
    for (const Row& r : rows) {
        S.Flec = r.flec;
        CaDomainRef d = dom(0, 0);
        std::copy(r.counts.begin(), r.counts.end(), d.RyR_State);
        v.rng.seedFromWord(99u);
        v.Ca_CICR_Stoch(0, 0, 0.01, 0.0);
        EXPECT_EQ(uniformsUsed(v.rng), r.uniforms) << r.why;
    }
}

TEST_F(StochCell, FirstStepFromInitialStateMovesChannelsOnlyToStates2And0)
{
    double toState0 = 0, toState2 = 0;
    for (unsigned seed = 1; seed <= 200; ++seed) {
        v.init(&C, &S);
        v.rng.seedFromWord(seed);
        for (int s = 0; s < 2; ++s)
            for (int k = 0; k < 2; ++k) {
                v.Ca_CICR_Stoch(s, k, 0.2, 0.0);
                const CaDomain d = dom(s, k);
                ASSERT_EQ(total(d), 220.0);
                for (int j : {1, 4, 5, 6, 7}) ASSERT_EQ(d.RyR_State[j], 0.0) << "state " << j << " seed " << seed;
                toState0 += d.RyR_State[0];
                toState2 += d.RyR_State[2];
            }
    }
    // Expected about 130 moves by g and 20 by c2 over these 800 domain steps.
    EXPECT_GT(toState0, 0.0);
    EXPECT_GT(toState2, 0.0);
}

// Release-site calcium switched between rest and a spark level, with the
// release integral held at zero, drives channels through every state.
TEST_F(StochCell, ChannelCountIsConservedOverManySteps)
{
    S.Flec = 20.0;
    CaDomainRef d = dom(1, 1);
    double maxCount[8] = {};
    for (int step = 0; step < 3000; ++step) {
        d.Ca_srs = (step / 150) % 2 ? 0.004 : 0.0002;
        d.Jrel_integral = 0.0;
        v.Ca_CICR_Stoch(1, 1, 0.1, 0.0);
        ASSERT_EQ(total(d), 220.0) << "step " << step;
        for (int j = 0; j < 8; ++j) {
            ASSERT_GE(d.RyR_State[j], 0.0);
            ASSERT_EQ(d.RyR_State[j], std::trunc(d.RyR_State[j]));
            maxCount[j] = std::max(maxCount[j], d.RyR_State[j]);
        }
    }
    for (int j = 0; j < 8; ++j) EXPECT_GT(maxCount[j], 0.0) << "state " << j << " never visited";
}

TEST_F(StochCell, WithoutFlecainideNoChannelEntersTheDrugBoundStates)
{
    S.Flec = 0.0;
    CaDomainRef d = dom(0, 1);
    double maxOpen = 0.0;
    for (int step = 0; step < 3000; ++step) {
        d.Ca_srs = (step / 150) % 2 ? 0.004 : 0.0002;
        d.Jrel_integral = 0.0;
        v.Ca_CICR_Stoch(0, 1, 0.1, 0.0);
        for (int j = 4; j < 8; ++j) ASSERT_EQ(d.RyR_State[j], 0.0) << "state " << j << " step " << step;
        maxOpen = std::max(maxOpen, d.RyR_State[1]);
    }
    EXPECT_GT(maxOpen, 10.0); // the open state, the only way into the drug-bound cycle, was well used
}

TEST_F(StochCell, ImposedRowOpensAllChannelsOfItsDomainOnly)
{
    // Rows are numbered seg * N_CaDomains + dom: row 2 is segment 1, domain 0.
    S.RyR_State_Clamp.assign(4, {-1.0, -1.0, -1.0, -1.0});
    S.RyR_State_Clamp[2] = {0.0, 220.0, 0.0, 0.0};
    CaDomainRef clamped = dom(1, 0);
    clamped.RyR_State[4] = 3; // drug-bound channels keep their own draws
    clamped.RyR_State[3] -= 3;
    v.Ca_CICR_Stoch(1, 0, 0.1, 0.0);
    const double expected[4] = {0, 220, 0, 0};
    for (int j = 0; j < 4; ++j) EXPECT_EQ(clamped.RyR_State[j], expected[j]) << "state " << j;
    EXPECT_EQ(clamped.RyR_State[4] + clamped.RyR_State[5] + clamped.RyR_State[6] + clamped.RyR_State[7], 3.0);
    EXPECT_EQ(clamped.J_rel, 0.0); // the flux of a step comes from the counts at its entry

    // Next step: all channels open give the deterministic flux of an open fraction 1.
    const double Ca_sr = clamped.Ca_sr, Ca_srs = clamped.Ca_srs;
    v.Ca_CICR_Stoch(1, 0, 0.1, 0.0);
    EXPECT_DOUBLE_EQ(clamped.J_rel, S.RyR_NP_Params[11] * S.N_CaDomains * 1.0 * (Ca_sr - Ca_srs));
    EXPECT_EQ(clamped.RyR_State[1], 220.0);

    for (auto [s, k] : {std::pair{0, 0}, {0, 1}, {1, 1}}) {
        v.Ca_CICR_Stoch(s, k, 0.1, 0.0);
        EXPECT_LT(dom(s, k).RyR_State[1], 220.0) << "row of segment " << s << " domain " << k << " imposes nothing";
    }
}

// One step from fixed counts, repeated with a fresh copy of the domain: the
// mean new count of every state is sum_i n_i T_ij.  Rates fixed by the
// domain's Ca_srs, Ca_sr and Jrel_integral (release-site Ca at spark level,
// flecainide so that the drug-bound cycle moves too).
TEST_F(StochCell, MeanNewCountsEqualTheTransitionExpectation)
{
    struct Row {
        double n[8];
        const char* why;
    };
    const Row rows[] = {
        {{6, 10, 3, 8, 2, 9, 4, 1}, "every state sampled channel by channel"},
        {{30, 120, 15, 40, 11, 30, 12, 20}, "every state sampled by binomials, 1->5 and 5->1 by the normal approximation"},
    };
    S.Flec = 50.0;
    const double dt = 0.2;
    CaDomainRef d = dom(0, 0);
    d.Ca_srs = 0.002;
    d.Ca_sr = 0.25;
    d.Jrel_integral = 0.0;
    double J_rel = 0.0;
    const RyRRates r = ryrRatesForDomain(S, 0, 0, d.Ca_srs, d.Ca_sr, d.Jrel_integral, J_rel);
    TransitionMatrix T;
    buildTransitionMatrix(r, dt, T);
    ASSERT_GE(T[1][5], 0.05); // large enough for the normal approximation at 120 and 30 channels
    ASSERT_LE(binomialSkewness(120, T[1][5]), maxNormalSkewness);
    ASSERT_LE(binomialSkewness(30, T[5][1]), maxNormalSkewness);

    const int reps = 4000;
    for (const Row& row : rows) {
        std::copy(row.n, row.n + 8, d.RyR_State);
        const CaDomain start = d;
        std::vector<std::vector<double>> counts(8, std::vector<double>(reps));
        for (int rep = 0; rep < reps; ++rep) {
            d = start;
            v.Ca_CICR_Stoch(0, 0, dt, 0.0);
            for (int j = 0; j < 8; ++j) counts[j][rep] = d.RyR_State[j];
        }
        for (int j = 0; j < 8; ++j) {
            double expected = 0.0;
            for (int i = 0; i < 8; ++i) expected += row.n[i] * T[i][j];
            const Moments m = moments(counts[j]);
            EXPECT_NEAR(m.mean, expected, 5.0 * std::sqrt(m.var / reps) + 1e-12) << row.why << ", state " << j;
        }
    }
}

TEST_F(StochCell, ReleaseFluxSlowVariablesAndOfferedRatesFollowTheSharedRateLaws)
{
    // 55 of 220 channels open: the flux of the open fraction 1/4.
    CaDomainRef d = dom(0, 1);
    setCounts(d, {100, 55, 20, 45, 0, 0, 0, 0});
    d.Ca_srs = 0.0015;
    d.Jrel_integral = 0.1;
    const CaDomain before = d;
    const double dt = 0.05;
    v.Ca_CICR_Stoch(0, 1, dt, 0.0);
    const double J = S.RyR_NP_Params[11] * S.N_CaDomains * 0.25 * (before.Ca_sr - before.Ca_srs);
    EXPECT_DOUBLE_EQ(d.J_rel, J); // the same products in another order
    EXPECT_EQ(d.J_leak, 0.0);

    Virelo ref{};
    ref.maxStateDerivative = 0.0;
    CaDomain expect = before;
    expect.J_rel = d.J_rel;
    advanceRyRSlowVariables(ref, 0, 1, expect, before.Ca_srs, dt);
    EXPECT_EQ(d.RyR_inact, expect.RyR_inact);
    EXPECT_EQ(d.Jrel_integral, expect.Jrel_integral);

    // The adaptive step sees the expected relative rates of states 0, 1, 2.
    double J_rel = 0.0;
    const RyRRates r = ryrRatesForDomain(S, 0, 1, before.Ca_srs, before.Ca_sr, before.Jrel_integral, J_rel);
    const double* x = before.RyR_State;
    const double A = r.a * x[0] - r.b * x[1], B = r.e * x[1] - r.f * x[2], C2 = r.d * x[2] - r.c2 * x[3];
    const double offered = std::max({std::fabs((r.g * x[3] - r.h * x[0] - A) / 220.0), std::fabs((A - B) / 220.0),
                                     std::fabs((B - C2) / 220.0), ref.maxStateDerivative});
    EXPECT_EQ(v.maxStateDerivative, offered);
    EXPECT_EQ(d.J_SERCA, sercaFlux(C, S, before.Ca_i, before.Ca_sr));
}

TEST_F(StochCell, OpenProbabilityClampAbove03DoublesTheReleaseFlux)
{
    S.RyRPo_Clamp = 0.5;
    CaDomainRef d = dom(1, 1);
    setCounts(d, {100, 55, 20, 45, 0, 0, 0, 0});
    const double J = S.RyR_NP_Params[11] * S.N_CaDomains * 0.25 * (d.Ca_sr - d.Ca_srs);
    v.Ca_CICR_Stoch(1, 1, 0.05, 0.0);
    EXPECT_NEAR(d.J_rel, 2.0 * J, 1e-15 * std::fabs(J));
}

// The release of a step in phases takes the generator's words beforehand:
// the words counted from the counts and the matrix (or taken draw by draw
// where a normal draw's polar attempts decide), then the draws from those
// words.  Both must take exactly the words the draws take from the
// generator itself, and give the same moves.
TEST(ChannelMoveWords, CountedTakenAndDrawnWordsAgreeWithTheGeneratorsOwnDraws)
{
    auto matrix = [](double a, double dt) {
        RyRRates r{};
        r.a = a, r.b = 0.5, r.c2 = 0.02, r.d = 0.3, r.e = 0.2, r.f = 0.1, r.g = 0.004, r.h = 0.001;
        std::vector<double> T(nStates * nStates);
        TransitionMatrix M;
        buildTransitionMatrix(r, dt, M);
        for (int i = 0; i < nStates; ++i)
            for (int j = 0; j < nStates; ++j) T[i * nStates + j] = M[i][j];
        return T;
    };
    // 11 channels leaving state 0 for state 1 only, with p = 0.28: a normal
    // draw (skewness 0.295) whose rounded value falls below 0 about once in
    // 120 draws, which then takes one word more for its exact redraw.
    std::vector<double> redrawProne(nStates * nStates, 0.0);
    redrawProne[0] = 0.72, redrawProne[1] = 0.28;
    for (int i = 1; i < nStates; ++i) redrawProne[i * nStates + i] = 1.0;
    const struct {
        std::vector<double> counts, T;
        bool normal; // some draw is a normal one
        const char* why;
    } rows[] = {
        {{11, 0, 0, 0, 0, 0, 0, 0}, redrawProne, true, "one normal draw, now and then redrawn"},
        {{0, 0, 0, 220, 0, 0, 0, 0}, matrix(2.0, 0.01), false, "the initial state: two exact inversions"},
        {{4, 11, 7, 198, 0, 3, 0, 0}, matrix(2.0, 0.1), false, "channel by channel and inversions"},
        {{0, 0, 0, 220000, 0, 0, 0, 0}, matrix(2.0, 0.01), true, "a domain of 1320000 / 6 channels at rest"},
        {{60000, 40000, 50000, 70000, 0, 0, 0, 0}, matrix(2.0, 0.05), true, "every state large"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        TransitionMatrix T;
        for (int i = 0; i < nStates; ++i)
            for (int j = 0; j < nStates; ++j) T[i][j] = r.T[i * nStates + j];
        const int counted = channelMoveWords(r.counts.data(), T);
        EXPECT_EQ(counted < 0, r.normal);
        int redraws = 0;
        std::vector<std::uint32_t> words(4); // grows as the draws need
        for (unsigned seed = 1; seed <= 2000; ++seed) {
            MTRand own, taking;
            own.seedFromWord(seed);
            taking.seedFromWord(seed);
            int direct[nStates], fromWords[nStates];
            sampleChannelMoves(own, r.counts.data(), T, direct);
            const int taken = takeChannelMoveWords(taking, r.counts.data(), T, words, 0);
            WordUniforms u{words.data()};
            sampleChannelMoves(u, r.counts.data(), T, fromWords);
            ASSERT_EQ(taken, MTRand::N - own.wordsLeft) << "seed " << seed;
            ASSERT_EQ(u.next - words.data(), taken) << "seed " << seed;
            ASSERT_EQ(own.nextWord(), taking.nextWord()) << "seed " << seed;
            ASSERT_TRUE(std::equal(direct, direct + nStates, fromWords)) << "seed " << seed;
            if (counted >= 0) {
                ASSERT_EQ(taken, counted) << "seed " << seed;
            }
            if (r.counts[0] == 11) redraws += taken % 2; // polar attempts take words in pairs
        }
        if (r.counts[0] == 11) {
            EXPECT_GT(redraws, 5) << "the redraw path was not taken";
        }
    }
}

// The exact redraws among the draws of one domain's channel moves: the walk
// of sampleChannelMoves over the words it will read, counting the normal
// draws whose rounded value falls outside 0 ... N.
int redrawsAmong(const double n[nStates], const TransitionMatrix& T, const std::uint32_t* words)
{
    WordUniforms u{words};
    int redraws = 0;
    for (int i = 0; i < nStates; ++i) {
        if (n[i] >= 1.0 && n[i] <= maxChannelByChannel) {
            for (int c = 0; c < static_cast<int>(n[i]); ++c) u.uniformClosed();
        } else if (n[i] > maxChannelByChannel) {
            const int N = static_cast<int>(n[i]);
            for (int j = 0; j < nStates; ++j) {
                if (j == i || !(T[i][j] > 0.0)) continue;
                if (!skewedBeyondNormalLimit(N, T[i][j])) {
                    const double k = roundedNormalBinomial(u, N, T[i][j]);
                    if (k >= 0.0 && k <= N) continue;
                    ++redraws;
                }
                u.uniformClosed(); // an inversion's uniform
            }
        }
    }
    return redraws;
}

// A whole cell's release in the phases of a step -- rates of every domain,
// the words of all domains in domain order, the draws of every domain from
// its own words -- against the release domain after domain from the
// generator: the same channel counts, fluxes, slow variables, rates offered
// to the adaptive step and generator position, step after step.
TEST(StochasticReleasePhases, RatesWordsAndDrawsEqualTheReleaseDomainAfterDomain)
{
    const struct {
        int segments, domains, numRyRs;
        const char* why;
    } rows[] = {
        {2, 2, 880, "220 channels per domain, the default density"},
        {2, 3, 1320000, "220000 channels per domain: normal draws in most steps, and a redraw"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        Constants C;
        setSinusRhythmConstants(C);
        Settings S;
        S.RyRModelType = 3;
        S.N_Segments = r.segments;
        S.N_CaDomains = r.domains;
        S.numRyRs = r.numRyRs;
        Virelo serial, phased;
        serial.init(&C, &S);
        phased.init(&C, &S);
        serial.rng.seedFromWord(4242u);
        phased.rng.seedFromWord(4242u);
        const RyRStepParameters q = ryrStepParameters(S);
        long long normalDomains = 0, redraws = 0;
        for (int n = 0; n < 6000; ++n) {
            const double dt = n % 3 == 0 ? 0.1 : 0.01;
            // Release-site calcium rising and falling, so that channels open.
            const double Ca_srs = 1e-4 + 0.02 * (n % 50) / 50.0;
            for (Virelo* v : {&serial, &phased})
                for (CaDomainRef d : v->allDomains()) d.Ca_srs = Ca_srs;
            serial.maxStateDerivative = phased.maxStateDerivative = 0.0;
            for (int s = 0; s < r.segments; ++s)
                for (int d = 0; d < r.domains; ++d) serial.Ca_CICR_Stoch(s, d, dt, 0.0, q);
            phased.step.dt = dt; // as beginStep sets it
            // The rates by groups of four domains across the segment boundaries,
            // the last group first: each group reads only its domains.
            for (int g = r.segments - 1; g >= 0; --g) phased.stochasticReleaseRates(g, dt, q);
            for (int count : phased.step.releaseWordCount) normalDomains += count < 0;
            phased.takeReleaseWords();
            for (int s = 0; s < r.segments; ++s)
                for (int d = 0; d < r.domains; ++d) {
                    const std::size_t i = static_cast<std::size_t>(s) * r.domains + d;
                    if (phased.step.releaseWordCount[i] >= 0) continue;
                    TransitionMatrix T;
                    buildTransitionMatrix(phased.step.releaseRates[i], dt, T);
                    const CaDomain x = phased.domain(s, d);
                    const std::size_t at =
                        phased.step.releaseGroupStart[phased.step.releaseGroupOf[i]] + phased.step.releaseWordOffset[i];
                    redraws += redrawsAmong(x.RyR_State, T, phased.step.drawWords() + at);
                }
            // The draws in an order of their own: each domain reads only its words.
            for (int s = r.segments - 1; s >= 0; --s)
                for (int d = 0; d < r.domains; ++d) phased.stochasticReleaseDraws(s, d, dt);

            ASSERT_EQ(serial.maxStateDerivative, phased.maxStateDerivative) << "step " << n;
            for (int s = 0; s < r.segments; ++s)
                for (int d = 0; d < r.domains; ++d) {
                    const CaDomain a = serial.domain(s, d);
                    const CaDomain b = phased.domain(s, d);
                    ASSERT_TRUE(std::equal(a.RyR_State, a.RyR_State + 8, b.RyR_State)) << "step " << n;
                    ASSERT_EQ(a.J_rel, b.J_rel);
                    ASSERT_EQ(a.J_leak, b.J_leak);
                    ASSERT_EQ(a.J_SERCA, b.J_SERCA);
                    ASSERT_EQ(a.RyR_inact, b.RyR_inact);
                    ASSERT_EQ(a.Jrel_integral, b.Jrel_integral);
                }
            ASSERT_EQ(serial.rng.cursor, phased.rng.cursor) << "step " << n;
            ASSERT_EQ(serial.rng.wordsLeft, phased.rng.wordsLeft) << "step " << n;
        }
        if (r.numRyRs == 1320000) {
            EXPECT_GT(normalDomains, 4000LL * r.segments * r.domains) << "normal draws in most steps";
            EXPECT_GT(redraws, 0) << "no normal draw fell outside 0 ... N and was drawn again";
        }
        const CaDomain first = serial.domain(0, 0);
        EXPECT_GT(first.RyR_State[1] + first.RyR_State[2], 0.0) << "channels left the initial state";
    }
}
