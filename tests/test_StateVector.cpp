/*
 * Checks how a flat vector of numbers becomes the state of a cell and back again. Most tests build
 * a vector with distinctVector, load it through loadCapturingOutput and compare single fields, or
 * all of them through stateOf, with the vector positions; the captured messages show which way of
 * filling or converting was taken. The vector is Vm followed by one block per segment, and a block
 * is two membrane blocks, the calcium domains, Na_i and K_i, which makes 2 x 41 + 23 x domains + 2
 * values. The last tests call the conversions between channel fractions and channel counts
 * directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Virelo/state_vector.h"
#include "single_cell_test_support.h"

using cellsupport::captureFile;
using cellsupport::SmallCell;
using cellsupport::textValues;

namespace {

constexpr int kBlockValues = 41;  // one membrane block
constexpr int kDomainValues = 23; // one calcium domain

// A state vector with a distinct value at every position (exactly shown by
// the seven-digit text form), except the RyR states, which hold a resting
// distribution adding up to exactly 1 so that no conversion applies.
std::vector<double> distinctVector(int n, int nDom)
{
    // These are sums of powers of two, so they add up to 1 without rounding error.
    static const double kRyR[8] = {0.0625, 0.0625, 0.0625, 0.625, 0.1875, 0, 0, 0};
    const int P = stateVectorSegmentLength(nDom);
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) {
        x[i] = 0.5 + i;
        if (i == 0) continue;
        // i - 1 skips Vm, the remainder gives the place within the segment, and the two membrane
        // blocks are taken off. With 3 domains P is 153, and i = 84 gives 83 - 82 = 1, the second
        // RyR state of domain 0.
        const int inDomains = (i - 1) % P - 2 * kBlockValues;
        // The upper bound keeps Na_i and K_i out. With 3 domains they sit at 69 and 70, and 69 %
        // 23 = 0 would otherwise overwrite them with RyR fractions.
        if (inDomains >= 0 && inDomains < nDom * kDomainValues && inDomains % kDomainValues < 8)
            x[i] = kRyR[inDomains % kDomainValues];
    }
    return x;
}

// The value of each state field in the order of the state vector.
std::vector<double> stateOf(const Virelo& c)
{
    // The order is spelled out by hand so that it can disagree with the loader. A field added to
    // or moved in the state vector has to be changed here at the same place, or the round trip
    // test fails.
    std::vector<double> out{c.Vm};
    for (const Segment& s : c.segments) {
        for (const MembraneBlock& b : s.mem) {
            for (double v : {b.INa_m, b.INa_h, b.INa_j, b.INaL_m, b.INaL_h, b.IKr_xr, b.Ito_r, b.Ito_s, b.IKur_a,
                             b.IKur_i, b.IKs_xs, b.inertSlot})
                out.push_back(v);
            out.insert(out.end(), std::begin(b.inertGate), std::end(b.inertGate));
            for (double v : {b.NaBj, b.NaBsl, b.SLLj, b.SLLsl, b.SLHj, b.SLHsl, b.ExoBuf_sl, b.Ca_j, b.Ca_sl, b.Na_j,
                             b.Na_sl})
                out.push_back(v);
            out.insert(out.end(), std::begin(b.ICaLState), std::end(b.ICaLState));
            out.insert(out.end(), std::begin(b.inertState), std::end(b.inertState));
        }
        for (const CaDomain d : c.domainsOf(s)) {
            out.insert(out.end(), std::begin(d.RyR_State), std::end(d.RyR_State));
            for (double v : {d.TnCL, d.TnCHc, d.TnCHm, d.CaM, d.Myo_c, d.Myo_m, d.SRB, d.Csqnb, d.Ca_i, d.Ca_sr,
                             d.ExoBuf, d.Ca_srs, d.SLLsrs, d.SLHsrs, d.Jrel_integral})
                out.push_back(v);
        }
        out.push_back(s.Na_i);
        out.push_back(s.K_i);
    }
    return out;
}

std::string loadCapturingOutput(Virelo& c, std::vector<double>& x, int n)
{
    // gtest allows one stdout capture at a time, so callers must not have one open. n is passed
    // apart from x so that a test can announce fewer values than the vector holds.
    testing::internal::CaptureStdout();
    c.loadX0Data(x.data(), n);
    return testing::internal::GetCapturedStdout();
}

} // namespace

TEST(StateVector, FieldsSitAtTheirPositionsOfTheVector)
{
    // Spot checks of the layout against named fields (2 segments, 3 domains).
    SmallCell c(2, 3);
    // P = 84 + 23 x 3 = 153, so the complete vector has 307 values and ends at index 306 = 2 x P.
    const int P = stateVectorSegmentLength(3);
    std::vector<double> x = distinctVector(1 + 2 * P, 3);
    loadCapturingOutput(*c, x, static_cast<int>(x.size()));
    const Segment& s1 = c->segments[1];
    struct Case {
        double got;
        int position;
        const char* why;
    };
    // The fields are copied into the table as it is built, so this has to come after the load.
    const Case cases[] = {
        {c->Vm, 0, "Vm first"},
        {c->segments[0].mem[0].INa_m, 1, "block 0 starts with the INa m gate"},
        {c->segments[0].mem[0].inertSlot, 12, "inert slot after the IKs gate"},
        {c->segments[0].mem[0].inertGate[5], 18, "six inert gates"},
        {c->segments[0].mem[0].NaBj, 19, "Na buffer after the gates"},
        {c->segments[0].mem[0].Ca_j, 26, "junctional Ca after the exogenous buffer"},
        {c->segments[0].mem[0].Na_sl, 29, "sl Na closes the concentrations"},
        {c->segments[0].mem[0].ICaLState[0], 30, "L-type states"},
        {c->segments[0].mem[0].inertState[3], 41, "four inert states close block 0"},
        {c->segments[0].mem[1].INa_m, 42, "block 1 follows"},
        {c->domain(0, 0).TnCL, 1 + 82 + 8, "domain 0 after both blocks, TnCL after 8 RyR states"},
        {c->domain(0, 0).Csqnb, 1 + 82 + 15, "calsequestrin"},
        {c->domain(0, 0).Ca_srs, 1 + 82 + 19, "release-site Ca after the exogenous buffer"},
        {c->domain(0, 2).Jrel_integral, 1 + 82 + 2 * 23 + 22, "release integral closes a domain"},
        {c->segments[0].Na_i, 1 + 82 + 69, "segment Na_i after the domains"},
        {c->segments[0].K_i, 1 + 82 + 70, "segment K_i last"},
        {s1.mem[0].INa_m, 1 + P, "segment 1 from its own block"},
        {s1.K_i, 2 * P, "last value of the vector"},
    };
    // Exact equality is right here, since loading copies these values without arithmetic. Because
    // the values are distinct, a field shifted by one position fails.
    for (const Case& k : cases) EXPECT_EQ(k.got, x[k.position]) << k.why;
    EXPECT_EQ(c->domain(0, 0).RyR_State[3], 0.625) << "resting RyR distribution kept";
}

TEST(StateVector, LengthDecidesHowSegmentsAreFilled)
{
    // 2 segments, 1 domain: P = 107, a complete vector has 215 values.
    struct Case {
        // The number of values announced to the loader; the vector itself has all 215 in each
        // case. 215 = 1 + 2 x 107 fills both segments separately, one value less falls back to the
        // first block for both, and 108 = 1 + 107 is the shortest length that loads.
        int n;
        const char* message;
        bool segment1OwnBlock;
        bool loaded;
    };
    const Case cases[] = {
        {215, "Using data from every individual Segment to populate 2 Segments\n", true, true},
        {214, "Using data from first Segment to populate all 2 Segments\n", false, true},
        {108, "Using data from first Segment to populate all 2 Segments\n", false, true},
        {107, "ERROR: X0 is of unsufficient length (107), minimum = 107\n", false, false},
        {1, "ERROR: X0 is of unsufficient length (1), minimum = 107\n", false, false},
    };
    for (const Case& k : cases) {
        SmallCell c(2, 1);
        // Read before loading, as the reference for the cases in which the segments must stay
        // untouched.
        const double initialNaJ = c->segments[1].mem[0].Na_j;
        std::vector<double> x = distinctVector(215, 1);
        const std::string out = loadCapturingOutput(*c, x, k.n);
        EXPECT_EQ(out, k.message) << k.n;
        EXPECT_EQ(c->Vm, x[0]) << "Vm is always loaded, n = " << k.n;
        if (!k.loaded) {
            EXPECT_EQ(c->segments[1].mem[0].Na_j, initialNaJ) << "nothing but Vm loaded, n = " << k.n;
            continue;
        }
        EXPECT_EQ(c->segments[0].mem[0].INa_m, x[1]) << k.n;
        // Segment 1 has its own block at 1 + 107 = 108, up to 214; otherwise it repeats the first
        // block, 1 to 107.
        EXPECT_EQ(c->segments[1].mem[0].INa_m, k.segment1OwnBlock ? x[108] : x[1]) << k.n;
        EXPECT_EQ(c->segments[1].K_i, k.segment1OwnBlock ? x[214] : x[107]) << k.n;
    }
}

TEST(StateVector, EmptyVectorLoadsNothingNotEvenVm)
{
    SmallCell c(1, 1);
    const double vm = c->Vm;
    // data() of an empty vector may be null, so the loader must look at n before it reads even the
    // first value.
    std::vector<double> x; // no values at all
    const std::string out = loadCapturingOutput(*c, x, 0);
    EXPECT_NE(out.find("ERROR: X0 is of unsufficient length (0)"), std::string::npos) << out;
    EXPECT_EQ(c->Vm, vm);
}

TEST(StateVector, RyRStatesAreAdaptedToTheReleaseModel)
{
    struct Case {
        int model;
        std::vector<double> stored;
        std::vector<double> expected;
        const char* message; // nullptr: no message
    };
    const Case cases[] = {
        {2, {0.2, 0.1, 0.05, 0.65, 0, 0, 0, 0}, {0.2, 0.1, 0.05, 0.65, 0, 0, 0, 0}, nullptr},
        {2, {20, 10, 5, 65, 0, 0, 0, 0}, {0.2, 0.1, 0.05, 0.65, 0, 0, 0, 0},
         "Input is stochastic, target deterministic. Scaling by 100, new dist = [0.2,0.1,0.05,0.65]\n"},
        // 198000 RyRs over 50 x 18 domains: 220 per domain.
        {3, {0.2, 0.1, 0.05, 0.65, 0, 0, 0, 0}, {44, 22, 11, 143, 0, 0, 0, 0},
         "rescaling to 220, old dist = [0.2,0.1,0.05,0.65], new dist = [44,22,11,143]\n"},
        {3, {40, 20, 10, 150, 0, 0, 0, 0}, {40, 20, 10, 150, 0, 0, 0, 0}, nullptr},
        // Nothing stored: no distribution to rescale, the resting one is kept.
        {3, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 220, 0, 0, 0, 0}, "new dist = [0,0,0,220]\n"},
        // Any other model type: taken as stored.
        {1, {20, 10, 5, 65, 0, 0, 0, 0}, {20, 10, 5, 65, 0, 0, 0, 0}, nullptr},
    };
    for (const Case& k : cases) {
        // The geometry matters for the counts: 198000 / (50 x 18) = 220 channels per domain, and
        // 0.2 x 220 = 44 in the first state.
        SmallCell c(50, 18, k.model);
        const int P = stateVectorSegmentLength(18);
        // P is 84 + 23 x 18 = 498, so this vector has 500 values: one more than the minimum of 499
        // and far below a complete one for 50 segments.
        std::vector<double> x = distinctVector(1 + P + 1, 18); // one segment block for all segments
        for (int d = 0; d < 18; ++d)
            for (int r = 0; r < 8; ++r) x[1 + 82 + 23 * d + r] = k.stored[r];
        const std::string out = loadCapturingOutput(*c, x, static_cast<int>(x.size()));
        // Looks at the last domain of the last segment, which is filled from the only stored
        // block, so the conversion has to reach it as well. The comparison allows for rounding in
        // the scaling.
        for (int r = 0; r < 8; ++r)
            EXPECT_DOUBLE_EQ(c->domain(49, 17).RyR_State[r], k.expected[r]) << "model " << k.model << " state " << r;
        // A conversion message is searched for within the output, as the filling message stands
        // there too. Without a conversion the filling message must be the whole output.
        if (k.message)
            EXPECT_NE(out.find(k.message), std::string::npos) << out.substr(0, 400);
        else
            EXPECT_EQ(out, "Using data from first Segment to populate all 50 Segments\n");
    }
}

TEST(StateVector, StochasticRescaleMessageNamesTheDomain)
{
    SmallCell c(1, 2, 3);
    c.settings.numRyRs = 20; // 10 per domain
    // Run again so that the cell takes up the changed channel number: 20 channels over 2 domains,
    // 10 in each.
    c->init(&c.constants, &c.settings);
    std::vector<double> x = distinctVector(1 + stateVectorSegmentLength(2), 2);
    // Only the fourth state is occupied, so the sums are 10 and 5 and the arithmetic of the
    // message is plain: 5 becomes 10.
    for (int r = 0; r < 8; ++r) x[1 + 82 + r] = r == 3 ? 10 : 0;      // domain 0 holds the right number
    for (int r = 0; r < 8; ++r) x[1 + 82 + 23 + r] = r == 3 ? 5 : 0; // domain 1 holds 5 channels
    const std::string out = loadCapturingOutput(*c, x, static_cast<int>(x.size()));
    // Comparing the whole output also shows that domain 0, which already holds 10, causes no
    // message. The pair [0,1] is segment 0, domain 1.
    EXPECT_EQ(out, "Using data from every individual Segment to populate 1 Segments\n"
                   "Sum RyR in unit [0,1] = 5, rescaling to 10, old dist = [0,0,0,5], new dist = [0,0,0,10]\n");
}

TEST(StateVector, WrittenStateLoadsBackIntoAnotherCell)
{
    // A cell that has run a few steps, written with the state record, loads
    // into a fresh cell with every value equal to the written text, and the
    // fresh cell writes the same record again.
    SmallCell a(2, 3);
    // 40 steps of 0.005 move the state away from its initial values, so that a field skipped by
    // the writer or the loader shows.
    for (int i = 0; i < 40; ++i) a->update(0, i * 0.005, 0.005, a->Vm, a->Vm, a->Vm, a->Vm);
    const std::string written = captureFile([&](FILE* f) { a->outputData(f, 10, 10, false); });
    std::vector<double> x = textValues(written);
    ASSERT_EQ(x.size(), 1u + 2u * stateVectorSegmentLength(3));

    SmallCell b(2, 3);
    loadCapturingOutput(*b, x, static_cast<int>(x.size()));
    // x holds the numbers parsed from the text, so the loaded cell must equal them exactly; the
    // rounding happened earlier, when the first cell was written.
    EXPECT_EQ(stateOf(*b), x);
    EXPECT_EQ(captureFile([&](FILE* f) { b->outputData(f, 10, 10, false); }), written);
    // And the record is the cell's state to seven significant digits.
    const std::vector<double> exact = stateOf(*a);
    ASSERT_EQ(exact.size(), x.size());
    // Rounding to seven significant digits is off by at most half a unit of the last one, a
    // relative error of 5e-7. The bound is relative because the values differ widely in size; for
    // a value of 0 it demands exactly 0.
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], exact[i], 5e-7 * std::fabs(exact[i])) << i;
}

TEST(MarkovStateConversion, FractionsBecomeCountsAndCountsFractions)
{
    SmallCell c(1, 1);
    struct Case {
        std::vector<double> src;
        int model, N;
        std::vector<double> expected;
        const char* message;
    };
    const Case cases[] = {
        {{0.2, 0.1, 0.05, 0.65}, 3, 220, {44, 22, 11, 143},
         "Input is deterministic, target stochastic. Adapting to 220 channels.\n"},
        // A negative fraction becomes 0 channels; the last state takes the rest.
        {{-0.1, 0.5, 0.6}, 3, 10, {0, 5, 5}, "Input is deterministic, target stochastic. Adapting to 10 channels.\n"},
        {{20, 10, 5, 65}, 2, 100, {0.2, 0.1, 0.05, 0.65},
         "Input is stochastic, target deterministic. Scaling by 100.\n"},
        {{0.2, 0.1, 0.05, 0.65}, 2, 220, {0.2, 0.1, 0.05, 0.65}, ""},
        {{40, 20, 10, 150}, 3, 220, {40, 20, 10, 150}, ""},
    };
    for (const Case& k : cases) {
        // The value at index 0 belongs to no state; reading it by mistake would spoil the sum and
        // the results.
        std::vector<double> src = {-7.0}; // the conversion starts at index 1
        src.insert(src.end(), k.src.begin(), k.src.end());
        // Filled with -1, which no case expects, so a state that is not written is noticed.
        std::vector<double> dst(k.src.size(), -1.0);
        testing::internal::CaptureStdout();
        c->processX0DataForMarkovModel(src.data(), 1, dst.data(), static_cast<int>(dst.size()), k.model, k.N);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), k.message);
        for (std::size_t i = 0; i < dst.size(); ++i) EXPECT_DOUBLE_EQ(dst[i], k.expected[i]) << i;
    }
}

TEST(MarkovStateConversion, IntegerCountsWithTheRightSumAreOnlyTruncated)
{
    SmallCell c(1, 1);
    // Truncation gives 3 + 4 + 2 = 9, which equals the requested number, so nothing is rescaled.
    // Rounding would give 4 + 4 + 3 = 11.
    std::vector<double> src = {9.0, 3.7, 4.2, 2.9}; // truncated: 3, 4, 2 -> 9 channels
    int dst[3] = {-1, -1, -1};
    testing::internal::CaptureStdout();
    // The int destination selects the integer form, which cannot hold fractions.
    c->processX0DataForMarkovModel(src.data(), 1, dst, 3, 2, 9);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(dst[0], 3);
    EXPECT_EQ(dst[1], 4);
    EXPECT_EQ(dst[2], 2);
}

TEST(MarkovStateConversion, CountsOfAnotherChannelNumberAreRescaled)
{
    // The rescaling of the integer form (its member function also waits five
    // seconds after its warning, so the arithmetic is tested directly).
    struct Case {
        std::vector<int> counts;
        int N;
        // N divided by the sum of the counts, worked out by the caller: 80 / 40 = 2, 10 / 9, and
        // infinity for 5 / 0.
        double factor;
        std::vector<int> expected;
        const char* why;
    };
    const Case cases[] = {
        {{10, 10, 10, 10}, 80, 2.0, {20, 20, 20, 20}, "doubling"},
        {{3, 3, 3}, 10, 10.0 / 9.0, {3, 3, 4}, "truncation leaves the remainder to the last state"},
        {{0, 0, 0}, 5, std::numeric_limits<double>::infinity(), {0, 0, 5}, "zero sum: all channels in the last state"},
    };
    for (const Case& k : cases) {
        std::vector<int> v = k.counts;
        // Works in place on a copy of the counts. For {3, 3, 3} and 10 channels, 3 x 10 / 9 = 3.33
        // is cut to 3 twice and the last state takes 10 - 6 = 4, so the total is exact. With a
        // zero sum, 0 x infinity is not a number, yet the first states must come out as 0.
        rescaleMarkovCounts(v.data(), static_cast<int>(v.size()), k.N, k.factor);
        EXPECT_EQ(v, k.expected) << k.why;
    }
}
