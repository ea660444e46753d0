// The domain update's instantiations, four (and eight, as two four-lane
// halves) domains at a time and one at a time (with the draw-free part of
// the stochastic release): the same domain records bit for bit, in every
// case the step meets (deterministic, stochastic and no release, an
// open-probability clamp, imposed RyR states, a calcium clamp), over several
// steps, with groups of eight and four that cross segment boundaries.

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "Virelo/Virelo.h"
#include "maths/processor.h"
#include "single_cell_test_support.h"

using cellsupport::SmallCell;

namespace {

// Every domain of a 3 x 7 cell different: groups of four across the
// segment boundaries and a last domain on its own, the membrane-coupled
// face domains, active and quiet release sites, SR calcium also above the
// 1 mM luminal cap.
void spreadStates(Virelo& v, bool counts)
{
    for (int s = 0; s < 3; ++s) {
        for (int m = 0; m < 2; ++m) v.segments[s].mem[m].Ca_sl = 2.5e-4 * (1 + 0.3 * m + 0.2 * s);
        for (int d = 0; d < 7; ++d) {
            CaDomainRef D = v.domain(s, d);
            const double f = 1 + 0.13 * d + 0.07 * s;
            D.Ca_i = 2.1e-4 * f;
            D.Ca_sr = 0.3 + 0.4 * (d % 3) + 0.1 * s;
            D.Ca_srs = (d % 2 ? 3e-3 : 2.5e-4) * f;
            D.Jrel_integral = 0.02 * d * (s + 1); // small, and large enough to shut channels
            D.TnCL = D.TnCL * f;
            D.ExoBuf = 1e-3 * d;
            if (!counts) {
                D.RyR_State[3] = 0.6 - 0.05 * d;
                D.RyR_State[1] = 0.1 + 0.01 * d;
                D.RyR_State[0] = 0.3 + 0.04 * d - 0.01 * s;
                D.RyR_State[5] = 0.01 * s;
            }
        }
    }
}

struct Case {
    const char* why;
    int ryrModel;
    void (*adjust)(Settings&);
};

std::unique_ptr<SmallCell> makeCell(const Case& c, bool fourLanes)
{
    auto cell = std::make_unique<SmallCell>(3, 7, c.ryrModel);
    Settings& S = cell->S;
    S.numRyRs = 3 * 7 * 40;
    if (c.adjust) c.adjust(S);
    cell->v.init(&cell->C, &S);
    cell->v.seedForRun(2026, 0);
    cell->v.fourLaneDomains = fourLanes;
    spreadStates(cell->v, c.ryrModel == 3);
    return cell;
}

} // namespace

TEST(DomainKernel, FourLanesAndOneLaneGiveTheSameRecordsBitForBit)
{
    if (!maths::processorHasAvx2()) GTEST_SKIP() << "no AVX2: only the one-value form runs";
    const Case cases[] = {
        {"deterministic release", 2, nullptr},
        {"stochastic release", 3, nullptr},
        {"no release model", 1, nullptr},
        {"open-probability clamp on some domains", 2,
         [](Settings& S) {
             S.RyRPo_Clamp = 0.5;
             S.nrOfRyRPoIndices = 2;
             S.RyRPo_Indices = {3, 12};
         }},
        {"negative clamp on every domain", 2,
         [](Settings& S) {
             S.RyRPo_Clamp = -0.05;
             S.nrOfRyRPoIndices = -1;
         }},
        {"stochastic release with an open-probability clamp", 3,
         [](Settings& S) {
             S.RyRPo_Clamp = 0.5;
             S.nrOfRyRPoIndices = 1;
             S.RyRPo_Indices = {5};
         }},
        {"imposed RyR states", 3,
         [](Settings& S) {
             S.RyR_State_Clamp.assign(21, {-1, -1, -1, -1});
             S.RyR_State_Clamp[9] = {0, 30, 0, 10};
         }},
        {"calcium clamp", 2, [](Settings& S) { S.Clamp_Ca_i = 3e-4; }},
    };
    for (const Case& c : cases) {
        auto four = makeCell(c, true), one = makeCell(c, false);
        for (int step = 0; step < 6; ++step) {
            // 0.1 ms: two domain sub-steps.
            four->v.update(0.1 * (step + 1), 0.1);
            one->v.update(0.1 * (step + 1), 0.1);
        }
        const DomainArrays& a = four->v.domains;
        const DomainArrays& b = one->v.domains;
        for (int f = 0; f < kDomainFields; ++f)
            for (int i = 0; i < a.count; ++i)
                ASSERT_EQ(std::memcmp(a.field(f) + i, b.field(f) + i, sizeof(double)), 0)
                    << c.why << ": field " << f << ", domain " << i << ": " << a.field(f)[i] << " vs "
                    << b.field(f)[i];
        EXPECT_EQ(std::memcmp(&four->v.Vm, &one->v.Vm, sizeof(double)), 0) << c.why;
        EXPECT_EQ(std::memcmp(&four->v.maxStateDerivative, &one->v.maxStateDerivative, sizeof(double)), 0) << c.why;
        // The cases do move the domains.
        EXPECT_NE(a.field(kCa_i)[4], 2.1e-4 * (1 + 0.13 * 4)) << c.why;
    }
}

// The domain values as named fields: a copy, an assignment and the state
// vector's order of the layout's fields.
TEST(DomainKernel, DomainFieldsReadAndWriteByName)
{
    SmallCell cell(2, 3);
    Virelo& v = cell.v;
    CaDomainRef d = v.domain(1, 2);
    d.Ca_sr = 0.75;
    d.RyR_State[6] = 0.125;
    EXPECT_EQ(v.domains.field(kCa_sr)[5], 0.75);
    EXPECT_EQ(v.domains.field(kRyR_State0 + 6)[5], 0.125);
    const CaDomain copy = v.domain(1, 2);
    EXPECT_EQ(copy.Ca_sr, 0.75);
    EXPECT_EQ(copy.RyR_State[6], 0.125);
    v.domain(0, 0) = copy;
    EXPECT_EQ(v.domain(0, 0).Ca_sr, 0.75);
    EXPECT_EQ(v.domain(0, 1).Ca_sr, 0.25) << "neighbours untouched";
    int n = 0;
    for (CaDomainRef x : v.domainsOf(1)) x.J_leak = ++n;
    EXPECT_EQ(n, 3);
    EXPECT_EQ(v.domain(1, 0).J_leak, 1.0);
    EXPECT_EQ(v.domain(0, 2).J_leak, 0.0);
}
