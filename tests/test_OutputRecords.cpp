/*
 * Checks the records that outputData writes in each output mode by comparing them with
 * expectations computed apart from the writer. The fixture fills a cell of 2 segments x 3 domains
 * with distinct numbers and keeps the whole-cell ones, with the sums and scaled values built from
 * them, in a map by name. A test then writes a record into a captured file, parses it back as text
 * or raw doubles and compares it column by column, so a swapped, missing or extra column shows up.
 * The settings are changed between writes to check output resolution and voltage clamp. Two tests
 * at the end build cells of other sizes instead of using the fixture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "single_cell_test_support.h"

using cellsupport::binaryValues;
using cellsupport::captureFile;
using cellsupport::SmallCell;
using cellsupport::textValues;

namespace {

// Whole-cell fields the records read, each set to a distinct value that the
// text form (seven significant digits) shows exactly.
struct NamedField {
    const char* name;
    // A pointer to member, so that one loop can set the field in the cell and file the same number
    // under its name.
    double Virelo::*field;
};
const NamedField kCellFields[] = {
    {"Vm", &Virelo::Vm},           {"Ca_i", &Virelo::Ca_i},         {"Ca_sr", &Virelo::Ca_sr},
    {"Ca_sl", &Virelo::Ca_sl},     {"Ca_j", &Virelo::Ca_j},         {"Na_i", &Virelo::Na_i},
    {"K_i", &Virelo::K_i},         {"ExoBuf", &Virelo::ExoBuf},     {"J_rel", &Virelo::J_rel},
    {"J_leak", &Virelo::J_leak},   {"J_SERCA", &Virelo::J_SERCA},   {"INa_junc", &Virelo::INa_junc},
    {"INa_sl", &Virelo::INa_sl},   {"INaK_junc", &Virelo::INaK_junc}, {"INaK_sl", &Virelo::INaK_sl},
    {"INaCa_junc", &Virelo::INaCa_junc}, {"INaCa_sl", &Virelo::INaCa_sl}, {"ICaL_junc", &Virelo::ICaL_junc},
    {"ICaL_sl", &Virelo::ICaL_sl}, {"IpCa_junc", &Virelo::IpCa_junc}, {"IpCa_sl", &Virelo::IpCa_sl},
    {"ICab_junc", &Virelo::ICab_junc}, {"ICab_sl", &Virelo::ICab_sl}, {"IClCa_junc", &Virelo::IClCa_junc},
    {"IClCa_sl", &Virelo::IClCa_sl}, {"IKr", &Virelo::IKr},        {"IKs", &Virelo::IKs},
    {"IK1", &Virelo::IK1},         {"IKp", &Virelo::IKp},           {"IKur", &Virelo::IKur},
    {"Ito", &Virelo::Ito},         {"IClb", &Virelo::IClb},         {"IKACh", &Virelo::IKACh},
    {"ISK", &Virelo::ISK},         {"Istim", &Virelo::Istim},       {"caiont", &Virelo::caiont},
    {"naiont", &Virelo::naiont},   {"clont", &Virelo::clont},
};

// GoogleTest builds a new fixture for each test, so a setting or field changed in one test doesn't
// reach the next.
class OutputRecords : public ::testing::Test {
protected:
    SmallCell c{2, 3};
    // Expected values by column name, a snapshot taken in SetUp: changing the cell afterwards does
    // not update it.
    std::map<std::string, double> v;

    void SetUp() override
    {
        // Steps of 0.25 from 1.5 are exact in binary: Vm = 1.5, Ca_i = 1.75, Ca_sr = 2 and so on
        // up to clont = 10.75.
        double x = 1.5;
        for (const NamedField& f : kCellFields) {
            (*c).*(f.field) = x;
            v[f.name] = x;
            x += 0.25;
        }
        // Every domain gets its own values: 100 * (segment + 1) + 10 * domain + slot.
        for (int s = 0; s < 2; ++s)
            for (int d = 0; d < 3; ++d) {
                CaDomainRef dom = c->domain(s, d);
                const double base = 100.0 * (s + 1) + 10.0 * d;
                dom.Ca_i = base + 1;
                dom.Ca_sr = base + 2;
                dom.J_rel = base + 3;
                dom.Ca_srs = base + 4;
                // The eight states run from base + 5 to base + 5.875, so none of them collides
                // with slot 6.
                for (int k = 0; k < 8; ++k) dom.RyR_State[k] = base + 5 + 0.125 * k;
                dom.Jrel_integral = base + 6;
                dom.J_SERCA = base + 7;
                dom.Csqnb = base + 8;
            }
        // Only block 0 of segment 0 gets known values; the expected probe and gate columns are
        // taken from it.
        MembraneBlock& b = c->segments[0].mem[0];
        for (int k = 0; k < 8; ++k) b.ICaLState[k] = 0.5 + 0.0625 * k;
        b.Ca_sl = 0.75;
        b.INa_m = 0.125;
        b.INa_h = 0.25;
        b.INa_j = 0.375;
        // Must come last: the store total is summed from the domain values set above.
        derive();
    }

    void derive()
    {
        v["ICaL_sum"] = v["ICaL_junc"] + v["ICaL_sl"];
        v["INaCa_sum"] = v["INaCa_junc"] + v["INaCa_sl"];
        v["INaK_sum"] = v["INaK_junc"] + v["INaK_sl"];
        v["INa_sum"] = v["INa_junc"] + v["INa_sl"];
        v["IpCa_sum"] = v["IpCa_junc"] + v["IpCa_sl"];
        v["ICab_sum"] = v["ICab_junc"] + v["ICab_sl"];
        v["IClCa_sum"] = v["IClCa_junc"] + v["IClCa_sl"];
        v["Jrel_sum"] = v["J_rel"] + v["J_leak"];
        v["Cai_uM"] = 1000 * v["Ca_i"];
        // With the values of SetUp this is 72.25. The pump enters as minus twice its sum (2 * 9.75
        // = 19.5), and IKACh and ISK are not part of the total.
        v["Itot"] = v["caiont"] + v["naiont"] + v["clont"] + v["IKr"] + v["IKs"] + v["IK1"] + v["IKur"] + v["IKp"] -
                    2 * v["INaK_sum"] + v["Ito"] + v["Istim"];
        // Dividing by the 6 domains makes this a mean per domain. Each adds 2 * base + 10 and the
        // mean base is 160, which gives 330.
        double srtot = 0;
        for (const Segment& s : c->segments)
            for (const CaDomain d : c->domainsOf(s)) srtot += (d.Ca_sr + d.Csqnb) / 6.0;
        v["SRtot"] = srtot;
    }

    std::vector<double> names(std::initializer_list<const char*> cols)
    {
        std::vector<double> out;
        for (const char* n : cols) {
            // Checked before the lookup because operator[] would quietly insert 0 for a misspelt
            // name.
            EXPECT_TRUE(v.count(n)) << n;
            out.push_back(v[n]);
        }
        return out;
    }

    std::string write(int mode, bool binary)
    {
        return captureFile([&](FILE* f) { c->outputData(f, mode, 1, binary); });
    }
};

// Relative agreement of a parsed text value (seven significant digits).
void expectTextValues(const std::vector<double>& got, const std::vector<double>& expected, const std::string& what)
{
    // A wrong count ends the helper here, before the loop could index past the shorter vector.
    ASSERT_EQ(got.size(), expected.size()) << what;
    // Rounding to seven significant digits moves a value by at most half a unit of the last digit,
    // which is never more than 5e-7 of the value. The tiny constant keeps the bound above zero
    // when 0 is expected.
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], expected[i], 5e-7 * std::fabs(expected[i]) + 1e-300) << what << " column " << i;
}

} // namespace

TEST_F(OutputRecords, WholeCellModesWriteTheirColumnsInOrder)
{
    struct Case {
        int mode;
        std::vector<double> columns;
    };
    // The scale of Ca_i depends on the mode: modes 2 and 49 expect it as stored (1.75), the others
    // that list it expect it times 1000 (1750).
    const Case cases[] = {
        {1, names({"Vm"})},
        {2, names({"Vm", "Ca_i", "Ca_sr", "ICaL_sum", "Jrel_sum", "IKACh", "INaCa_sum", "J_SERCA", "Ca_sl", "Ito",
                   "Na_i", "Ca_j", "INaK_sum", "IKp", "IKr", "IK1", "K_i"})},
        {3, names({"Vm", "Cai_uM", "ISK"})},
        {4, names({"Vm", "Cai_uM"})},
        {9, names({"Vm", "Cai_uM", "Ca_sr", "Ca_sl", "Ca_j", "Jrel_sum", "INa_sum", "ICaL_sum", "IKr", "IKs", "Ito",
                   "IKur", "IK1", "INaK_sum", "INaCa_sum", "Na_i"})},
        {21, names({"Vm", "Cai_uM", "Ca_sr", "Itot", "Jrel_sum", "ICab_sum", "INaCa_sum", "J_SERCA", "Ca_sl",
                    "IpCa_sum", "Na_i", "Ca_j", "INaK_sum", "SRtot", "ICaL_sum", "INaCa_junc", "K_i"})},
        {41, names({"Vm", "Cai_uM", "ICaL_sum"})},
        {42, names({"Vm", "Cai_uM", "ICaL_sum", "Ca_sr", "Jrel_sum"})},
        {43, names({"Vm", "Cai_uM", "Istim"})},
        {44, names({"Vm", "Cai_uM", "Itot"})},
        {46, names({"Vm", "Cai_uM", "INa_sum", "INaK_sum", "INaCa_sum", "ICaL_sum", "Ito", "IK1", "IKp", "IKr", "IKs",
                    "IKur", "IClb", "IClCa_sum", "IpCa_sum", "ISK"})},
        {47, [&] {
             auto cols = names({"Vm", "Cai_uM", "INa_sum"});
             // The gates belong to a membrane block and have no name in the map, so they are
             // appended as the literals set in SetUp.
             cols.insert(cols.end(), {0.125, 0.25, 0.375}); // INa gates of block 0, segment 0
             return cols;
         }()},
        {49, names({"Vm", "Ca_i", "Ca_sr", "Ca_sl", "Ca_j", "Jrel_sum", "J_SERCA"})},
    };
    for (const Case& k : cases) {
        // Whole-cell modes are text whatever the binary flag says.
        for (bool binary : {false, true}) {
            const std::string out = write(k.mode, binary);
            // Must stop the test on an empty record, since back() on an empty string is undefined.
            ASSERT_FALSE(out.empty()) << "mode " << k.mode;
            EXPECT_EQ(out.back(), '\t') << "mode " << k.mode;
            expectTextValues(textValues(out), k.columns, "mode " + std::to_string(k.mode));
        }
    }
}

TEST_F(OutputRecords, TextFormatsHaveSixDigitsAfterThePointAndATab)
{
    c->Vm = -73.496;
    // Compares the characters themselves, since the parsed comparisons elsewhere would accept
    // another notation or more digits.
    EXPECT_EQ(write(1, false), "-7.349600e+01\t");
    EXPECT_EQ(write(4, false), "-7.349600e+01\t" + std::string("1.750000e+03\t"));
}

TEST_F(OutputRecords, UnlistedModesWriteNothing)
{
    for (int mode : {0, 6, 7, 8, 11, 50, 54, -1}) EXPECT_EQ(write(mode, false), "") << mode;
}

TEST_F(OutputRecords, TotalCurrentLeavesOutTheClampCurrentUnderVoltageClamp)
{
    c.settings.applyVoltageClamp = true;
    const std::vector<double> cols = textValues(write(44, false));
    ASSERT_EQ(cols.size(), 3u);
    // Expects 72.25 - 10 = 62.25. The tolerance is below 0.001, so a stimulus current left in the
    // sum cannot pass.
    EXPECT_NEAR(cols[2], v["Itot"] - v["Istim"], 1e-5 * std::fabs(v["Itot"]));
}

TEST_F(OutputRecords, PerDomainModesVisitTheSelectedDomainsSegmentBySegment)
{
    // Defaults: every 2nd segment (only segment 0 of 2), every domain.
    const auto H = names({"Vm", "Cai_uM", "Ca_sr", "Ca_sl", "ExoBuf", "Jrel_sum", "ICaL_sum", "Itot"});
    std::vector<double> P;
    // Seven of the eight ICaLState values set in SetUp: the text probe does not hold the last one,
    // 0.9375.
    for (int k = 0; k < 7; ++k) P.push_back(0.5 + 0.0625 * k);
    P.push_back(0.75);   // Ca_sl of block 0
    P.push_back(104.0);  // Ca_srs of domain 0, segment 0
    auto concat = [](std::vector<std::vector<double>> parts) {
        std::vector<double> all;
        for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // Builds the expected values with the segment outermost and the slot innermost: segments {0,
    // 1}, domains {0, 2} and slots {1, 2, 3} give 101, 102, 103, 121, 122, 123, 201 and so on up
    // to 223.
    auto domainsOf = [&](std::vector<int> segs, std::vector<int> doms, std::vector<int> slots) {
        std::vector<double> out;
        for (int s : segs)
            for (int d : doms)
                for (int slot : slots) out.push_back(100.0 * (s + 1) + 10.0 * d + slot);
        return out;
    };
    const std::vector<int> seg0 = {0}, all3 = {0, 1, 2};
    // Slots: 1 Ca_i, 2 Ca_sr, 3 J_rel, 4 Ca_srs, 6 Jrel_integral.
    std::vector<double> ryr52;
    for (int d : all3) {
        const double base = 100.0 + 10.0 * d;
        // Slots 1 to 4, then the first four of the eight RyR states.
        for (double x : {base + 1, base + 2, base + 3, base + 4, base + 5, base + 5.125, base + 5.25, base + 5.375})
            ryr52.push_back(x);
    }
    struct Case {
        int mode;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {5, concat({H, domainsOf(seg0, all3, {1, 2, 3})})},
        {51, concat({H, P, domainsOf(seg0, all3, {1, 2, 3, 4})})},
        {52, concat({H, P, ryr52})},
        {53, concat({H, P, domainsOf(seg0, all3, {1, 2, 3, 4, 6})})},
    };
    for (const Case& k : cases) expectTextValues(textValues(write(k.mode, false)), k.expected, "mode " + std::to_string(k.mode));

    // Resolution 1 x 2: both segments, domains 0 and 2.
    c.settings.segOutputResolution = 1;
    c.settings.domOutputResolution = 2;
    expectTextValues(textValues(write(5, false)), concat({H, domainsOf({0, 1}, {0, 2}, {1, 2, 3})}), "mode 5, 1 x 2");
    // A segment resolution beyond the cell's segments visits segment 0 only.
    c.settings.segOutputResolution = 7;
    c.settings.domOutputResolution = 1;
    expectTextValues(textValues(write(5, false)), concat({H, domainsOf(seg0, all3, {1, 2, 3})}), "mode 5, 7 x 1");
}

TEST_F(OutputRecords, EveryDomainModesIgnoreTheOutputResolution)
{
    // If these resolutions were applied, only domain 0 of segment 0 would be left; the sizes below
    // require all 6 domains.
    c.settings.segOutputResolution = 2;
    c.settings.domOutputResolution = 3;
    const std::vector<double> m45 = textValues(write(45, false));
    ASSERT_EQ(m45.size(), 7u + 6u * 3u);
    // Three values per domain after 7 header columns: index 16 skips the three domains of segment
    // 0.
    EXPECT_DOUBLE_EQ(m45[7 + 3 * 3], 201.0); // segment 1, domain 0, Ca_i
    const std::vector<double> m48 = textValues(write(48, false));
    ASSERT_EQ(m48.size(), 9u + 6u * 8u);
    // Last domain (segment 1, domain 2): Ca_i, Ca_sr, J_rel, RyR 0..2, J_SERCA, Ca_srs.
    const std::vector<double> last(m48.end() - 8, m48.end());
    expectTextValues(last, {221, 222, 223, 225, 225.125, 225.25, 227, 224}, "mode 48 last domain");
}

TEST_F(OutputRecords, BinaryRecordsHoldRawDoublesWithTheBinaryProbeBlock)
{
    c.settings.segOutputResolution = 1;
    const std::vector<double> m5 = binaryValues(write(5, true));
    // Header, then only Ca_i of each of the 6 domains.
    ASSERT_EQ(m5.size(), 8u + 6u);
    // Raw doubles are not rounded, so they are compared for exact equality.
    EXPECT_EQ(m5[0], v["Vm"]);
    EXPECT_EQ(m5[7], v["Itot"]);
    EXPECT_EQ(m5[8], 101.0);
    EXPECT_EQ(m5[13], 221.0);

    const std::vector<double> m53 = binaryValues(write(53, true));
    // 8 header values, 9 of the probe and 5 for each of the 6 domains, 47 in all. The binary probe
    // holds RyR states where the text one holds ICaLState values.
    ASSERT_EQ(m53.size(), 8u + 9u + 6u * 5u);
    // Probe: RyR states 0..3 of domains 0 and 1 of segment 0, then Ca_srs of domain 0.
    const std::vector<double> probe(m53.begin() + 8, m53.begin() + 17);
    const std::vector<double> expected = {105, 105.125, 105.25, 105.375, 115, 115.125, 115.25, 115.375, 104};
    EXPECT_EQ(probe, expected);
    EXPECT_EQ(m53.back(), 226.0); // Jrel_integral of the last domain
}

TEST(OutputRecordsSingleDomain, BinaryProbeMarksTheMissingSecondDomainWithNaN)
{
    SmallCell c(1, 1);
    for (int k = 0; k < 4; ++k) c->domain(0, 0).RyR_State[k] = k;
    for (int mode : {51, 52, 53}) {
        const std::vector<double> r = binaryValues(captureFile([&](FILE* f) { c->outputData(f, mode, 1, true); }));
        // Only a lower bound, as the domain's own values follow the 8 header and 9 probe values.
        ASSERT_GE(r.size(), 17u) << mode;
        for (int k = 0; k < 4; ++k) EXPECT_EQ(r[8 + k], k) << mode;
        // The four slots of the absent domain are still written, which keeps Ca_srs at index 16.
        // NaN equals nothing, itself included, hence isnan.
        for (int k = 4; k < 8; ++k) EXPECT_TRUE(std::isnan(r[8 + k])) << mode << " slot " << k;
        EXPECT_EQ(r[16], c->domain(0, 0).Ca_srs) << mode;
    }
}

TEST(OutputRecordsStateVector, HoldsOneValueMoreThanTheSegmentBlocks)
{
    struct Case {
        int nSeg, nDom;
        std::size_t expected;
    };
    // Each segment takes 84 values plus 23 per domain, and one more value is added for the cell: 1
    // + (84 + 23) = 108, then 307 and 391.
    const Case cases[] = {{1, 1, 108}, {2, 3, 1 + 2 * (84 + 69)}, {3, 2, 1 + 3 * (84 + 46)}};
    for (const Case& k : cases) {
        SmallCell c(k.nSeg, k.nDom);
        c.settings.segOutputResolution = 5; // the state vector ignores the resolutions
        // The binary flag is set, yet the result is parsed as text: the state vector is expected
        // to ignore the flag.
        const std::string out = captureFile([&](FILE* f) { c->outputData(f, 10, 10, true); });
        EXPECT_EQ(textValues(out).size(), k.expected) << k.nSeg << " x " << k.nDom;
    }
}
