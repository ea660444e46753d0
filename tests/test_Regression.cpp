#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "single_cell_test_support.h"
#include "test_support.h"

using cellsupport::binaryValues;
using cellsupport::readFile;
using testsupport::runVirelo;
using testsupport::TempDir;

namespace {

struct FixtureRun {
    const char* settings;  // in tests/data
    const char* arguments; // after the settings file
    // Result files of the run and the fixtures they must equal.
    std::vector<std::pair<const char*, const char*>> files;
    std::size_t record; // values per row, for the failure messages
    const char* why;
};

} // namespace

// Reruns the short fixture runs of tests/data and compares every value of
// their binary result files with the stored ones, bit for bit.  Tolerance:
// none.  The maths is deterministic (the same bits on any processor with
// FMA, in the one-value and the four-lane form, on any thread count), so any
// difference is a change of the model, the integrator or the time loop.
// After a deliberate change of the numbers regenerate the fixtures as their
// notes (tests/data/*.bin.note) say, in a commit of their own.
TEST(Regression, FixtureRunsReproduceTheStoredResultsBitForBit)
{
    const FixtureRun runs[] = {
        {"regression.settings", "regression cell", {{"regression_100_ms.txt", "regression_100_ms.bin"}},
         1 + 8 + 9 + 6 * 5, "deterministic 2 x 3 cell, two beats"},
        {"stochastic.settings", "stochastic cell", {{"stochastic_100_ms.txt", "stochastic_100_ms.bin"}},
         1 + 8 + 9 + 6 * 5, "seeded stochastic release"},
        {"strand.settings", "strand strand",
         {{"strand_100_Vm.dat", "strand_100_Vm.bin"}, {"strand_100_ECG.txt", "strand_100_ECG.bin"}}, 5,
         "strand of 4 cells"},
    };
    const std::string data = VIRELO_TEST_DATA_DIR;
    for (const FixtureRun& r : runs) {
        TempDir dir;
        dir.write(r.settings, readFile(data + "/" + r.settings));
        const auto run = runVirelo(dir, std::string(r.settings) + " " + r.arguments);
        ASSERT_EQ(run.status, 0) << r.why << "\n" << run.output;
        for (const auto& [result, fixture] : r.files) {
            const std::vector<double> expected = binaryValues(readFile(data + "/" + fixture));
            ASSERT_FALSE(expected.empty()) << fixture << " missing";
            const std::vector<double> got = binaryValues(dir.read(result));
            ASSERT_EQ(got.size(), expected.size()) << r.why << ": " << result;
            int reported = 0;
            for (std::size_t i = 0; i < got.size(); ++i) {
                if (std::memcmp(&got[i], &expected[i], sizeof(double)) == 0) continue;
                if (reported++ < 5)
                    ADD_FAILURE() << r.why << ": " << result << " row " << i / r.record << ", column "
                                  << i % r.record << ": " << got[i] << " vs stored " << expected[i];
            }
            EXPECT_EQ(reported, 0) << r.why << ": values of " << result << " differing from " << fixture;
        }
    }
}
