// The membrane kernel's two instantiations: blocks stepped in groups of two
// to four (four lanes where the processor has AVX2) and block by block give
// the same block records, derivative record and diagnostics bit for bit;
// so do whole steps of a paced cell with the blocks' currents and
// concentrations in groups and one at a time.  The group cases cover
// those where the currents take another branch (an AF set, exchanger clamp, no
// external calcium, Vm at the GHK limit, calcium below the Nernst floor,
// blocked gate currents, an L-type step that leaves negative occupancies and
// is reported).

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "maths/processor.h"
#include "membrane_test_cell.h"
#include "single_cell_test_support.h"

using membranetest::TestCell;

namespace {

struct Case {
    const char* why;
    double V, dt;
    void (*adjust)(TestCell&);
    bool af = false; // an AF-remodelled parameter set (with INaL)
};

constexpr int kSegments = 4;

std::unique_ptr<TestCell> makeCell(const Case& c)
{
    auto cell = std::make_unique<TestCell>(c.af, kSegments, 3, c.V);
    // Every block of the four segments different in each input of the kernel.
    for (int s = 0; s < kSegments; ++s)
        for (int m = 0; m < 2; ++m) {
            MembraneBlock& mb = cell->mb(s, m);
            const double f = 1.0 + 0.11 * s + 0.07 * m;
            mb.Ca_sl *= f;
            mb.Na_j *= f;
            mb.Na_sl /= f;
            mb.ICaLState[1] += 0.01 * s;
            mb.ICaLState[0] -= 0.01 * s;
            cell->facing(s, m).Ca_srs *= 1.0 + 0.9 * s + 0.5 * m;
        }
    if (c.adjust) c.adjust(*cell);
    return cell;
}

// Blocks (0, 1) ... (3, 1) after block (0, 0), grouped as `sizes` says.
std::string stepBlocks(TestCell& cell, double dt, const std::vector<int>& sizes)
{
    testing::internal::CaptureStdout();
    cell.v.membraneBlockCurrents(0, 0, dt);
    int b = 1;
    for (int n : sizes) {
        int seg[4], mem[4];
        for (int j = 0; j < n; ++j, ++b) {
            seg[j] = b / 2;
            mem[j] = b % 2;
        }
        cell.v.membraneBlockGroupCurrents(seg, mem, n, dt);
    }
    EXPECT_EQ(b, 2 * kSegments);
    return testing::internal::GetCapturedStdout();
}

} // namespace

TEST(MembraneKernel, GroupsOfBlocksGiveTheOneBlockRecordsBitForBit)
{
    const Case cases[] = {
        {"a plateau potential", -20.0, 0.05, nullptr},
        {"a resting potential", -80.0, 0.01, nullptr},
        {"an AF cell (INaL on)", -20.0, 0.05, nullptr, true},
        {"an AF cell with INaL blocked", -20.0, 0.05, [](TestCell& c) { c.S.INaLB = 1.0; }, true},
        {"Vm at the GHK limit", 1e-7, 0.05, nullptr},
        {"exchanger clamp", -20.0, 0.05, [](TestCell& c) { c.S.NCX_Clamp = 0.5; }},
        {"no external calcium", -20.0, 0.05, [](TestCell& c) { c.S.Ca_o = 0.0; }},
        {"one block's calcium below the Nernst floor", -20.0, 0.05, [](TestCell& c) { c.mb(2, 1).Ca_sl = 1e-9; }},
        {"blocked gate currents, IK1 at a clamped sodium", -20.0, 0.05,
         [](TestCell& c) {
             c.S.INaB = c.S.IKurB = c.S.IKsB = 1.0;
             c.S.IKrB = 0.4;
             c.S.clampIK1NaDependence = 10.0;
         }},
        {"negative L-type occupancies in one block (reported)", -80.0, 0.001,
         [](TestCell& c) {
             const double st[8] = {0.72, 0.052, 0.10, 0.02, -0.01, -0.002, 0.10, 0.02};
             std::copy(st, st + 8, c.mb(1, 1).ICaLState);
         }},
    };
    const std::vector<int> groupings[] = {{4, 3}, {2, 2, 2, 1}, {3, 4}};
    for (const Case& c : cases) {
        auto one = makeCell(c);
        const std::string oneText = stepBlocks(*one, c.dt, {1, 1, 1, 1, 1, 1, 1});
        for (const std::vector<int>& sizes : groupings) {
            auto grouped = makeCell(c);
            const std::string text = stepBlocks(*grouped, c.dt, sizes);
            const std::string where = std::string(c.why) + ", groups of " + std::to_string(sizes[0]);
            EXPECT_EQ(text, oneText) << where;
            for (int s = 0; s < kSegments; ++s)
                for (int m = 0; m < 2; ++m)
                    EXPECT_EQ(std::memcmp(&grouped->mb(s, m), &one->mb(s, m), sizeof(MembraneBlock)), 0)
                        << where << ": block (" << s << ", " << m << ")";
            EXPECT_EQ(grouped->v.maxStateDerivative, one->v.maxStateDerivative) << where;
        }
        if (std::string(c.why).find("reported") != std::string::npos)
            EXPECT_NE(oneText.find("ICaLState= ["), std::string::npos) << "the case reaches the diagnostic";
        else
            EXPECT_EQ(oneText, "") << c.why;
    }
}

TEST(MembraneKernel, PacedStepsWithBlocksInGroupsAndOneByOneAgreeBitForBit)
{
    if (!maths::processorHasAvx2()) GTEST_SKIP() << "no AVX2: only the one-value form runs";
    // 3 x 4: five groups of blocks, the last one short; an upstroke and the
    // early plateau, so that every current and pool moves.
    cellsupport::SmallCell grouped(3, 4), one(3, 4);
    one->fourLaneMembranes = false;
    double t = 0.0;
    for (int k = 0; k < 60; ++k, t += 0.05) {
        grouped->update(t, 0.05);
        one->update(t, 0.05);
    }
    for (int s = 0; s < 3; ++s) {
        for (int m = 0; m < 2; ++m)
            EXPECT_EQ(std::memcmp(&grouped->segments[s].mem[m], &one->segments[s].mem[m], sizeof(MembraneBlock)), 0)
                << "block (" << s << ", " << m << ")";
        EXPECT_EQ(grouped->segments[s].Na_i, one->segments[s].Na_i);
        EXPECT_EQ(grouped->segments[s].K_i, one->segments[s].K_i);
    }
    EXPECT_TRUE(grouped->domains.values == one->domains.values);
    EXPECT_EQ(grouped->Vm, one->Vm);
    EXPECT_EQ(grouped->maxStateDerivative, one->maxStateDerivative);
    EXPECT_GT(grouped->Vm, -50.0) << "the cell was stimulated";
}
