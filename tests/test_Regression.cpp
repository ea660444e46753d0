#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "single_cell_test_support.h"
#include "test_support.h"

using cellsupport::binaryValues;
using cellsupport::readFile;
using testsupport::runVirelo;
using testsupport::TempDir;

// Reruns the short deterministic run of tests/data/regression.settings and
// compares every value of its binary time-course file with the stored one.
// Tolerance: relative 1e-12 with an absolute floor of 1e-15 -- far below any
// physical effect, above the last-bit differences a different compiler or
// math library may produce; any change of the model or of the time loop that
// alters results shows up.  After a deliberate change of the numbers,
// regenerate the fixture (see tests/data/README) in its own commit.
TEST(Regression, ShortDeterministicRunReproducesTheStoredTimeCourses)
{
    const std::string data = VIRELO_TEST_DATA_DIR;
    const std::vector<double> expected = binaryValues(readFile(data + "/regression_100_ms.bin"));
    ASSERT_FALSE(expected.empty()) << "fixture missing";

    TempDir dir;
    dir.write("regression.settings", readFile(data + "/regression.settings"));
    const auto r = runVirelo(dir, "regression.settings regression cell");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<double> got = binaryValues(dir.read("regression_100_ms.txt"));

    // Record: time, 8 header values, 9 probe values, 6 domains x 5 values.
    constexpr std::size_t record = 1 + 8 + 9 + 6 * 5;
    ASSERT_EQ(got.size(), expected.size()) << "rows: " << got.size() / record << " vs " << expected.size() / record;
    int reported = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const double tol = std::max(1e-15, 1e-12 * std::fabs(expected[i]));
        const bool same = std::fabs(got[i] - expected[i]) <= tol || (std::isnan(got[i]) && std::isnan(expected[i]));
        if (!same && reported++ < 10)
            ADD_FAILURE() << "row " << i / record << " (t = " << expected[i / record * record] << "), column "
                          << i % record << ": " << got[i] << " vs stored " << expected[i];
    }
    EXPECT_EQ(reported, 0) << "values differing from the fixture";
}
