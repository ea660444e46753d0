// The cell's state for checkpoints: a cell restored from it into a fresh
// object steps on exactly as the cell it was saved from.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "Virelo/checkpoint_state.h"
#include "small_cell.h"

namespace {

using testsupport::SmallCell;

std::string stateOf(const Virelo& v)
{
    StateWriter w;
    writeCellState(v, w);
    return w.bytes();
}

// The cell's output record at the most detailed level (every domain), in
// binary, as the result files would receive it.
std::string recordOf(Virelo& v)
{
    char* buf = nullptr;
    std::size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    v.outputData(f, 53, 1, true);
    std::fclose(f);
    std::string out(buf, size);
    std::free(buf);
    return out;
}

// Position of the first byte in which two byte strings differ; -1 when equal.
long firstDifference(const std::string& a, const std::string& b)
{
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(n);
}

// One paced step of a 100 ms beat, with neighbours that differ from the
// cell's own potential so that the coupling term is exercised.
void pacedStep(Virelo& v, long step, double dt)
{
    const long stepsPerBeat = static_cast<long>(100.0 / dt + 0.5);
    const double tBeat = static_cast<double>(step % stepsPerBeat) * dt;
    v.update(0, tBeat, dt, v.Vm + 0.02, v.Vm - 0.01, v.Vm, v.Vm);
}

struct RestoreCase {
    int ryrModel;
    int numRyRs;
    long stepsBefore; // where the state is saved
    const char* why;
};

const RestoreCase kRestoreCases[] = {
    {2, 198000, 400, "deterministic release, saved in the plateau after the upstroke"},
    {3, 1320, 150, "stochastic release: 220 channels per domain (binomial draws), generator mid-block"},
    {3, 48, 1000, "stochastic release: 8 channels per domain (one draw per channel), saved in the repolarisation"},
};

TEST(CheckpointState, RestoredCellStepsOnBitForBitAsTheOriginal)
{
    // Long enough after the save to pass the repolarisation (APD at 50 %).
    constexpr double dt = 0.02;
    constexpr long stepsAfter = 2500;
    for (const RestoreCase& c : kRestoreCases) {
        SCOPED_TRACE(c.why);
        SmallCell original(2, 3, SmallCell::Init::Later);
        original.S.RyRModelType = c.ryrModel;
        original.S.numRyRs = c.numRyRs;
        original.S.APD_Fraction = 0.5; // the APD is taken within the first beat
        original.v.init(&original.C, &original.S);
        original.v.rng.seedFromWord(12345);
        for (long n = 0; n < c.stepsBefore; ++n) pacedStep(original.v, n, dt);

        const std::string saved = stateOf(original.v);
        SmallCell restored(2, 3, SmallCell::Init::Later);
        restored.S.RyRModelType = c.ryrModel;
        restored.S.numRyRs = c.numRyRs;
        restored.S.APD_Fraction = 0.5;
        restored.v.init(&restored.C, &restored.S);
        StateReader in(saved);
        std::string why;
        ASSERT_TRUE(readCellState(restored.v, in, why)) << why;
        EXPECT_EQ(in.left(), 0u) << "the whole block is read";
        ASSERT_EQ(firstDifference(stateOf(restored.v), saved), -1);
        ASSERT_EQ(firstDifference(recordOf(restored.v), recordOf(original.v)), -1) << "the next row before any step";

        double apdSeen = 0;
        for (long n = c.stepsBefore; n < c.stepsBefore + stepsAfter; ++n) {
            pacedStep(original.v, n, dt);
            pacedStep(restored.v, n, dt);
            apdSeen = original.v.APD > apdSeen ? original.v.APD : apdSeen;
            if (n % 25 == 0) {
                ASSERT_EQ(firstDifference(recordOf(restored.v), recordOf(original.v)), -1) << "row after step " << n;
            }
            ASSERT_EQ(firstDifference(stateOf(restored.v), stateOf(original.v)), -1) << "state after step " << n;
        }
        EXPECT_GT(apdSeen, 0.0) << "the steps compared include a repolarisation";
        EXPECT_EQ(restored.v.rng.nextWord(), original.v.rng.nextWord()) << "the random streams go on together";
    }
}

TEST(CheckpointState, RefusesAStateOfOtherSizesOrCutShort)
{
    SmallCell source(2, 3);
    const std::string saved = stateOf(source.v);

    SmallCell otherSize(3, 3);
    StateReader in(saved);
    std::string why;
    EXPECT_FALSE(readCellState(otherSize.v, in, why));
    EXPECT_NE(why.find("2 x 3"), std::string::npos) << why;

    for (std::size_t cut : {std::size_t(6), saved.size() / 2, saved.size() - 1}) {
        SmallCell target(2, 3);
        StateReader shortIn(saved.data(), cut);
        EXPECT_FALSE(readCellState(target.v, shortIn, why)) << "cut at " << cut;
    }
}

} // namespace
