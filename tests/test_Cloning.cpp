// Cloning a cell: what is copied from the source, what keeps the initial
// value, the console line per domain and the clone's own generator.

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Virelo/Constants.h"
#include "Virelo/Virelo.h"
#include "settings/Settings.h"

namespace {

// Captures what std::cout receives while the object lives.
struct CoutCapture {
    std::ostringstream text;
    // Declared after text because its initialiser hands text's buffer to std::cout, and members
    // are built in declaration order.
    std::streambuf* old;
    CoutCapture() : old(std::cout.rdbuf(text.rdbuf())) {}
    // The destructor body runs before text is destroyed, so std::cout gets its own buffer back
    // before the temporary one is gone, also when a test leaves its scope early.
    ~CoutCapture() { std::cout.rdbuf(old); }
};

// A member pointer paired with its name lets one list drive both the filling of the source and the
// comparison of the clone; the name only serves the failure message.
template <class R>
struct Field {
    double R::*member;
    const char* name;
};

// Block values the clone must take from the source. Array members do not fit a pointer to double,
// so the first test checks inertGate, ICaLState and inertState in loops of their own.
const Field<MembraneBlock> copiedBlockFields[] = {
    {&MembraneBlock::INa_m, "INa_m"}, {&MembraneBlock::INa_h, "INa_h"}, {&MembraneBlock::INa_j, "INa_j"},
    {&MembraneBlock::INaL_m, "INaL_m"}, {&MembraneBlock::INaL_h, "INaL_h"}, {&MembraneBlock::IKr_xr, "IKr_xr"},
    {&MembraneBlock::Ito_r, "Ito_r"}, {&MembraneBlock::Ito_s, "Ito_s"}, {&MembraneBlock::IKur_a, "IKur_a"},
    {&MembraneBlock::IKur_i, "IKur_i"}, {&MembraneBlock::IKs_xs, "IKs_xs"}, {&MembraneBlock::inertSlot, "inertSlot"},
    {&MembraneBlock::NaBj, "NaBj"}, {&MembraneBlock::NaBsl, "NaBsl"}, {&MembraneBlock::SLLj, "SLLj"},
    {&MembraneBlock::SLLsl, "SLLsl"}, {&MembraneBlock::SLHj, "SLHj"}, {&MembraneBlock::SLHsl, "SLHsl"},
    {&MembraneBlock::ExoBuf_sl, "ExoBuf_sl"}, {&MembraneBlock::Ca_j, "Ca_j"}, {&MembraneBlock::Ca_sl, "Ca_sl"},
    {&MembraneBlock::Na_j, "Na_j"}, {&MembraneBlock::Na_sl, "Na_sl"},
};
// Block values the clone must leave as init sets them. The source gets other numbers here too, so
// a copy made by mistake would show.
const Field<MembraneBlock> keptBlockFields[] = {
    {&MembraneBlock::INa_junc, "INa_junc"}, {&MembraneBlock::IKr, "IKr"}, {&MembraneBlock::ICaL_junc, "ICaL_junc"},
    {&MembraneBlock::INaCa_sl, "INaCa_sl"}, {&MembraneBlock::IpCa_junc, "IpCa_junc"},
};
const Field<CaDomain> copiedDomainFields[] = {
    {&CaDomain::RyR_inact, "RyR_inact"}, {&CaDomain::Jrel_integral, "Jrel_integral"}, {&CaDomain::TnCL, "TnCL"},
    {&CaDomain::TnCHc, "TnCHc"}, {&CaDomain::TnCHm, "TnCHm"}, {&CaDomain::CaM, "CaM"},
    {&CaDomain::Myo_c, "Myo_c"}, {&CaDomain::Myo_m, "Myo_m"}, {&CaDomain::SRB, "SRB"},
    {&CaDomain::Csqnb, "Csqnb"}, {&CaDomain::ExoBuf, "ExoBuf"}, {&CaDomain::Ca_i, "Ca_i"},
    {&CaDomain::Ca_sr, "Ca_sr"},
};
// Compared with the reference cell rather than the source; a field that starts being cloned has to
// move to copiedDomainFields.
const Field<CaDomain> keptDomainFields[] = {
    {&CaDomain::Ca_srs, "Ca_srs"}, {&CaDomain::SLLsrs, "SLLsrs"}, {&CaDomain::SLHsrs, "SLHsrs"},
    {&CaDomain::J_rel, "J_rel"}, {&CaDomain::J_leak, "J_leak"}, {&CaDomain::J_SERCA, "J_SERCA"},
};

// A stochastic source cell of 2 segments x 3 domains whose every field is
// moved away from its initial value, each to a value of its own, and a
// freshly initialised reference cell with the same settings.
struct CloneFixture : ::testing::Test {
    // C and S come before the cells because the cells are given their addresses; members are
    // destroyed in reverse order, so both outlive source, reference and copy.
    Constants C;
    Settings S;
    Virelo source;
    Virelo reference;
    std::unique_ptr<Virelo> copy;
    std::string printed;

    void SetUp() override
    {
        setSinusRhythmConstants(C);
        S.RyRModelType = 3;
        S.N_Segments = 2;
        S.N_CaDomains = 3;
        // 220 channels for each of the 2 x 3 = 6 domains, the same total that the counts written
        // below add up to.
        S.numRyRs = 6 * 220;
        source.init(&C, &S);
        // Not modified after this call, so it supplies the expected value wherever the clone
        // should look freshly initialised.
        reference.init(&C, &S);

        double value = 1.0;
        // Steps of 0.125 are exact in binary, so the values are distinct (1.125, 1.25, ...) and
        // can be compared with EXPECT_EQ without a tolerance.
        auto next = [&value] { return value += 0.125; };
        // Of these five cell-level values the first test expects only Vm to reach the clone; the
        // other four are moved so that copying them would be noticed.
        source.Vm = -40.0;
        source.K_i = 130.0;
        source.Ca_i = 0.001;
        source.APD = 250.0;
        source.maxStateDerivative = 7.0;
        for (int s = 0; s < 2; ++s) {
            Segment& sg = source.segments[s];
            sg.Na_i = next();
            sg.K_i = next();
            for (MembraneBlock& mb : sg.mem) {
                for (const auto& f : copiedBlockFields) mb.*f.member = next();
                for (const auto& f : keptBlockFields) mb.*f.member = next();
                for (double& x : mb.inertGate) x = next();
                for (double& x : mb.ICaLState) x = next();
                for (double& x : mb.inertState) x = next();
            }
            for (int d = 0; d < 3; ++d) {
                // The field lists point to members of CaDomain, so the record is taken out as a
                // CaDomain, filled there and assigned back at the end of the loop body; without
                // that assignment the source would keep its initial values.
                CaDomain dm = source.domain(s, d);
                for (const auto& f : copiedDomainFields) dm.*f.member = next();
                for (const auto& f : keptDomainFields) dm.*f.member = next();
                // The counts sum to 220 in every domain and differ between domains: segment 1,
                // domain 2 gets 12 + 21 + 30 + 157 = 220.
                const double counts[8] = {10.0 + d, 20.0 + s, 30, 160.0 - d - s, 0, 0, 0, 0};
                std::copy(counts, counts + 8, dm.RyR_State);
                source.domain(s, d) = dm;
            }
        }

        // Must exist before clone() runs, since the lines are printed during that call; the text
        // is read out before the capture ends with SetUp.
        CoutCapture capture;
        copy.reset(source.clone());
        printed = capture.text.str();
    }
};

} // namespace

TEST_F(CloneFixture, CopiesTheDynamicStateAndKeepsTheRestAtInitialValues)
{
    const Virelo& c = *copy;
    // The clone shares the caller's constants and settings by address, so those objects must
    // outlive it as well.
    EXPECT_EQ(c.constants, &C);
    EXPECT_EQ(c.settings, &S);
    EXPECT_EQ(c.Vm, -40.0);
    EXPECT_EQ(c.K_i, 120.0) << "cell-level K_i is not copied";
    EXPECT_EQ(c.Ca_i, reference.Ca_i) << "whole-cell means are not copied";
    EXPECT_EQ(c.APD, 0.0);
    EXPECT_EQ(c.maxStateDerivative, 0.0) << "zero-filled, untouched by init";
    // Fatal on a mismatch, because the loops below index both segments.
    ASSERT_EQ(c.segments.size(), 2u);

    for (int s = 0; s < 2; ++s) {
        const Segment& a = source.segments[s];
        const Segment& b = c.segments[s];
        const Segment& r = reference.segments[s];
        // Segment-level Na_i and K_i are copied, unlike the cell-level K_i checked above.
        EXPECT_EQ(b.Na_i, a.Na_i);
        EXPECT_EQ(b.K_i, a.K_i);
        for (int m = 0; m < 2; ++m) {
            for (const auto& f : copiedBlockFields)
                EXPECT_EQ(b.mem[m].*f.member, a.mem[m].*f.member) << f.name << " seg " << s << " block " << m;
            for (const auto& f : keptBlockFields)
                EXPECT_EQ(b.mem[m].*f.member, r.mem[m].*f.member) << f.name << " seg " << s << " block " << m;
            for (int k = 0; k < 6; ++k) EXPECT_EQ(b.mem[m].inertGate[k], a.mem[m].inertGate[k]);
            for (int k = 0; k < 8; ++k) EXPECT_EQ(b.mem[m].ICaLState[k], a.mem[m].ICaLState[k]);
            // The expected side is the reference here, while the two array checks above use the
            // source: inertState is not carried over.
            for (int k = 0; k < 4; ++k) EXPECT_EQ(b.mem[m].inertState[k], r.mem[m].inertState[k]);
        }
        ASSERT_EQ(c.domainsPerSegment(), 3);
        for (int d = 0; d < 3; ++d) {
            // Plain CaDomain copies, again because the member pointers need that type.
            const CaDomain bd = c.domain(s, d), ad = source.domain(s, d), rd = reference.domain(s, d);
            for (const auto& f : copiedDomainFields)
                EXPECT_EQ(bd.*f.member, ad.*f.member) << f.name << " seg " << s << " dom " << d;
            for (const auto& f : keptDomainFields)
                EXPECT_EQ(bd.*f.member, rd.*f.member) << f.name << " seg " << s << " dom " << d;
            for (int k = 0; k < 8; ++k) EXPECT_EQ(bd.RyR_State[k], ad.RyR_State[k]);
        }
    }
    // The release-site calcium is the initial one, not the source's.
    EXPECT_EQ(c.domain(1, 2).Ca_srs, 0.00020738);
    // Shows that the source really held another value, so the check above cannot pass merely
    // because both cells agree.
    EXPECT_NE(c.domain(1, 2).Ca_srs, source.domain(1, 2).Ca_srs);
}

TEST_F(CloneFixture, PrintsOneLineWithTheEightCountsPerDomain)
{
    // Lines are expected segment by segment with domains inside, from [10,20,30,160,...] to
    // [12,21,30,157,...]; whole counts are printed without decimals although they are stored as
    // doubles.
    std::string expected;
    for (int s = 0; s < 2; ++s)
        for (int d = 0; d < 3; ++d)
            expected += "Clone RyR_State = [" + std::to_string(10 + d) + "," + std::to_string(20 + s) + ",30," +
                        std::to_string(160 - d - s) + ",0,0,0,0]\n";
    EXPECT_EQ(printed, expected);
}

TEST_F(CloneFixture, TwoClonesDrawDifferentNumbersFromTheirOwnGenerators)
{
    // Keeps the lines printed by the second clone out of the test output.
    CoutCapture quiet;
    std::unique_ptr<Virelo> second(source.clone());
    // Four words from each generator are compared as a whole, so one equal word by chance does not
    // fail the test. The second clone is compared with the first only, not with the source.
    std::vector<MTRand::uint32> a, b, src;
    for (int i = 0; i < 4; ++i) {
        a.push_back(copy->rng.nextWord());
        b.push_back(second->rng.nextWord());
        src.push_back(source.rng.nextWord());
    }
    EXPECT_NE(a, b);
    EXPECT_NE(a, src);
}

TEST(Cloning, DeterministicCellClonesItsFractions)
{
    Constants C;
    setSinusRhythmConstants(C);
    Settings S;
    S.N_Segments = 1;
    // With a single segment and a single domain the clone prints exactly one line.
    S.N_CaDomains = 1;
    Virelo v;
    v.init(&C, &S);
    // Binary fractions that sum to 1 (0.25 + 0.125 + 0.0625 + 0.5625), so they print as short
    // exact decimals and the line can be compared literally.
    const double x[8] = {0.25, 0.125, 0.0625, 0.5625, 0, 0, 0, 0};
    // Writing through domain(0, 0) changes the cell itself, not a copy, which is why clone() sees
    // the fractions.
    for (int k = 0; k < 8; ++k) v.domain(0, 0).RyR_State[k] = x[k];
    CoutCapture capture;
    std::unique_ptr<Virelo> c(v.clone());
    EXPECT_EQ(capture.text.str(), "Clone RyR_State = [0.25,0.125,0.0625,0.5625,0,0,0,0]\n");
}
