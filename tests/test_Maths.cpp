// The deterministic maths layer: whole-number powers by multiplication,
// which exponents count as whole, the grouped log and exp of four values,
// and the processor check at start-up.

#include <cmath>
#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

#include "maths/maths.h"
#include "maths/processor.h"
#include "Virelo/four_values.h"

TEST(Maths, WholePowersAreRepeatedSquaringAndOthersUsePow)
{
    // x^12 = ((x^2)^2)^2 * (x^2)^2: the products in this order, exactly.
    const double x = 1.1;
    const double x2 = x * x, x4 = x2 * x2, x8 = x4 * x4;
    EXPECT_EQ(maths::wholePower(x, 12), x4 * x8);
    EXPECT_EQ(maths::wholePower(x, -2), 1.0 / x2);
    EXPECT_EQ(maths::wholePower(x, 0), 1.0);

    struct {
        double y;
        bool whole;
    } const rows[] = {{12.0, true}, {-3.0, true}, {64.0, true}, {65.0, false}, {1.5, false}, {NAN, false}};
    for (const auto& r : rows) {
        const maths::Exponent e = maths::Exponent::of(r.y);
        EXPECT_EQ(e.isWhole, r.whole) << r.y;
        if (r.whole) {
            EXPECT_EQ(maths::power(0.9, e), maths::wholePower(0.9, static_cast<int>(r.y))) << r.y;
        }
    }
    EXPECT_EQ(maths::power(0.9, 1.5), maths::pow(0.9, 1.5));
    // Within SLEEF's 1 ulp of the exact value.
    EXPECT_NEAR(maths::pow(0.9, 1.5), std::pow(0.9, 1.5), 2e-16);
    EXPECT_NEAR(maths::exp(-1.0), std::exp(-1.0), 1e-16);
    EXPECT_NEAR(maths::acos(0.3), std::acos(0.3), 3e-16);
}

TEST(Maths, ProcessorWithoutFmaStopsWithOneLineAndStatusTwo)
{
    std::ostringstream err;
    EXPECT_EQ(maths::checkProcessor(true, err), 0);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(maths::checkProcessor(false, err), 2);
    const std::string line = err.str();
    EXPECT_NE(line.find("fused multiply-add (FMA)"), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
    // This machine runs the test suite, so it has FMA.
    EXPECT_TRUE(maths::processorHasFma());
}

TEST(Maths, LogAndExpOfFourGiveTheOneValueBits)
{
    // The membrane groups its logarithms (sodium, potassium and calcium
    // quotients, calcium concentrations) and IK1's exponentials four at a
    // time; every lane must carry the one-value bits, including the edges
    // (0, negative and infinite arguments) that a cell at a clamp can reach.
    const double logArgs[][4] = {{14.0, 0.07, 1.8 / 1e-4, 1e-4}, {2.5e-8, 1.0, 135.0 / 8.0, 5.4 / 140.0},
                                 {0.0, -1.0, INFINITY, 1e-310}, {1.0 + 1e-15, 3e5, 0.5, 7.0}};
    const double expArgs[][4] = {{-9.2, 0.31, -42.0, 1.6 * -9.2}, {0.0, -745.2, 709.7, 1e-12},
                                 {-0.5143 * 90.0, 0.2385 * -30.0, 0.06175 * -680.0, 0.08032 * 85.0}};
    for (const auto& row : logArgs) {
        double x[4] = {row[0], row[1], row[2], row[3]};
        logOfFour(x);
        for (int k = 0; k < 4; ++k) {
            const double one = maths::log(row[k]);
            EXPECT_TRUE(std::memcmp(&x[k], &one, sizeof one) == 0) << "log " << row[k] << ": " << x[k];
        }
    }
    for (const auto& row : expArgs) {
        double x[4] = {row[0], row[1], row[2], row[3]};
        expOfFour(x);
        for (int k = 0; k < 4; ++k) {
            const double one = maths::exp(row[k]);
            EXPECT_TRUE(std::memcmp(&x[k], &one, sizeof one) == 0) << "exp " << row[k] << ": " << x[k];
        }
    }
}

TEST(Maths, ExpIsExactlyZeroAndInfiniteBeyondItsStatedLimits)
{
    // Callers skip the exponential of a saturated switch 1 / (1 + exp(u))
    // beyond these limits and take 1 or 0 instead: that is the same value
    // only if exp gives exactly 0 and +inf there, in both forms.
    const double zeroArgs[4] = {maths::kExpIsZeroBelow - 1e-9, maths::kExpIsZeroBelow * 1.5, -1e6, -INFINITY};
    const double infArgs[4] = {maths::kExpIsInfiniteAbove + 1e-9, 711.0, 1e6, INFINITY};
    double lanes[2][4];
    for (int k = 0; k < 4; ++k) {
        lanes[0][k] = zeroArgs[k];
        lanes[1][k] = infArgs[k];
    }
    expOfFour(lanes[0]);
    expOfFour(lanes[1]);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(maths::exp(zeroArgs[k]), 0.0) << zeroArgs[k];
        EXPECT_FALSE(std::signbit(maths::exp(zeroArgs[k]))) << zeroArgs[k];
        EXPECT_EQ(lanes[0][k], 0.0) << zeroArgs[k];
        EXPECT_EQ(maths::exp(infArgs[k]), INFINITY) << infArgs[k];
        EXPECT_EQ(lanes[1][k], INFINITY) << infArgs[k];
        EXPECT_EQ(1.0 / (1.0 + maths::exp(zeroArgs[k])), 1.0);
        EXPECT_EQ(1.0 / (1.0 + maths::exp(infArgs[k])), 0.0);
    }
    // Just inside the limits exp is finite and non-zero.
    EXPECT_GT(maths::exp(-745.0), 0.0);
    EXPECT_LT(maths::exp(709.7), INFINITY);
}
