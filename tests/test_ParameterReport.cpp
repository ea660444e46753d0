/*
 * Checks the text that printParameterReport writes, line by line. A test first sets its values,
 * then calls report(), which prints the state of that moment and splits it into lines. The block
 * tests find the first line of a block with indexOf and compare the lines after it by offset,
 * which pins order and spacing as well as values. Some inputs are reached through settings or
 * dataEpi, others, such as runStrandSims and the schedule texts, are set directly by name.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "driver/parameter_report.h"
#include "settings/timed_interventions.h"
#include "settings_test_env.h"
#include "single_cell_test_support.h"

using cellsupport::lines;

namespace {

class ParameterReport : public settingstest::SettingsEnv {
protected:
    std::vector<std::string> report()
    {
        // Prints into a string stream, so nothing goes to the console and each call gives a new,
        // independent snapshot. Tests that compare two states call it once before and once after
        // the change.
        std::ostringstream out;
        printParameterReport(out);
        return lines(out.str());
    }
    static std::size_t indexOf(const std::vector<std::string>& l, const std::string& text)
    {
        // Compares whole lines, trailing blanks included, and gives the first match. A result of
        // npos means that the line is absent, so callers check it before they use it as an offset.
        for (std::size_t i = 0; i < l.size(); ++i)
            if (l[i] == text) return i;
        return std::string::npos;
    }
    static bool hasPrefix(const std::vector<std::string>& l, const std::string& prefix)
    {
        // rfind with start position 0 can match only at the beginning of the line, so a prefix
        // that occurs further inside does not count.
        for (const std::string& s : l)
            if (s.rfind(prefix, 0) == 0) return true;
        return false;
    }
    void TearDown() override
    {
        // The strand test turns this switch on. It is turned off here, even after a failed
        // assertion, so that later tests get the single-cell report again.
        runStrandSims = false;
        SettingsEnv::TearDown();
    }
};

// The parentheses matter: they give 50 copies of '=', while braces would build a two-character
// string from the codes 50 and '='.
const std::string kFrame(50, '=');

} // namespace

TEST_F(ParameterReport, HeadIsFramedAndFiftyCharactersWide)
{
    const auto l = report();
    // The fixed indices 0 to 5 below need six lines, so a shorter report ends the test here.
    ASSERT_GE(l.size(), 6u);
    EXPECT_EQ(l[0], kFrame);
    EXPECT_EQ(l[1], "==                    Virelo                    ==");
    EXPECT_EQ(l[2], kFrame);
    EXPECT_EQ(l[3].size(), 50u);
    // The number is searched for anywhere in the line, so its position between the borders is left
    // open. The width and both borders are checked separately: 48 + 2 = 50 puts the second border
    // at the very end.
    EXPECT_NE(l[3].find("131018"), std::string::npos);
    EXPECT_EQ(l[3].substr(0, 2), "==");
    EXPECT_EQ(l[3].substr(48), "==");
    EXPECT_EQ(l[4], kFrame);
    EXPECT_EQ(l[5], "== General Parameters:                         ==");
    EXPECT_EQ(l.back(), kFrame);
}

TEST_F(ParameterReport, DefaultsGiveTheGeneralAndCurrentBlocksLineForLine)
{
    // dt and bclsString are not members of settings, so the test gives them values itself. The bcl
    // line must show the list as one text, 1000,500.
    dt = settings->DT_MIN;
    bclsString = "1000,500";
    const auto l = report();
    // The list runs past the closing frame into the cell block, which also proves that no strand
    // block comes between the two in the default state.
    const std::vector<std::string> general = {
        "== General Parameters:                         ==",
        "==   dt (adap. a / b)      = 0.005 (1, 0.1)",
        "==   skip                  = 0.5",
        "==   ft                    = 750000",
        "==   startsave             = 740000",
        "==   bcl                   = 1000,500",
        "==   S2 cycle length       = ",
        "==   Number of S2s         = 0",
        "==   K_o                   = 5.4",
        "==   Na_o                  = 140",
        "==   Ca_o                  = 1.8",
        "==   Cl_o                  = 150",
        "==   Output Electr / Sign  = 2 / 1",
        "==   Istim (duration)      = -12.5 pA/pF (5 ms)",
        "==   Voltage Clamp         = 0",
        "==   Load / Update X0      = 0 / 0",
        kFrame,
        "== Cell Parameters:                             ==",
        "==   Cell Type             = 2",
    };
    const std::size_t g = indexOf(l, general[0]);
    ASSERT_NE(g, std::string::npos);
    // Makes sure that all expected lines fit behind the heading before they are read by index. An
    // added or missing line shifts the rest and shows up as mismatches from there on.
    ASSERT_GE(l.size(), g + general.size());
    for (std::size_t i = 0; i < general.size(); ++i) EXPECT_EQ(l[g + i], general[i]);

    const std::vector<std::string> current = {
        "== Current block: ", "==   ICab   :  -0.85", "==   Iup    :  0.5", "==   INaCa  :  -0.35",
        "==   IrelB  :  0",    kFrame,
    };
    const std::size_t c = indexOf(l, current[0]);
    ASSERT_NE(c, std::string::npos);
    // With 6 expected lines the report must have exactly c + 6, so anything printed after the last
    // frame fails here.
    ASSERT_EQ(l.size(), c + current.size()) << "the current block closes the report";
    for (std::size_t i = 0; i < current.size(); ++i) EXPECT_EQ(l[c + i], current[i]);
}

TEST_F(ParameterReport, CellBlockShowsTheEpicardialSetAndTheGeometry)
{
    // Two different numbers, so that swapped dimensions would show: 7 segments and 4 domains must
    // read 7 x 4, not 4 x 7.
    settings->N_Segments = 7;
    settings->N_CaDomains = 4;
    const auto l = report();
    // The frame directly after the Cell Output line shows that no schedule lines are printed by
    // default.
    const std::vector<std::string> expected = {
        "==   [EGTA]                = 0",
        "==   Vjunc                 = 3.30064e-08",
        "==   Sim. IKAch (Na Dep.)  = 0 (-1, clamp = -1)",
        "==   Clamp IK1 Na Dep.     = -1",
        "==   Use Courtemanche INa  = 1",
        "==   RyR Model Type (#)    = 2 (198000)",
        "==   RyR Parameters        = [0.2,0.22,12, ... ,0,1,1,0.007]",
        "==   Tau Ca Diffusion (i)  = 0.6 , 0.6",
        "==   Tau Ca Diffusion (sr) = 15 , 15",
        "==   Tau Ca Diffusion (sl) = 3.4 , N/A",
        "==   Tau Ca Diffusion (srs)= 0.3 , 0.125",
        "==   Tau Ca Diff (srs<->i) = 12",
        "==   Fact Ca Diff          = 2 (junc<->sl) / 0.01 (sl<->myo)",
        "==   Cell architecture     = 7 x 4",
        "==   Cell Output           = 2 x 1",
        kFrame,
    };
    const std::size_t k = indexOf(l, expected[0]);
    ASSERT_NE(k, std::string::npos);
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(l[k + i], expected[i]);
}

TEST_F(ParameterReport, ConditionalLinesAppearOnlyWhenTheirSettingIsInForce)
{
    // The lambdas capture nothing and therefore convert to plain function pointers. Each gets both
    // objects, since most cases change a setting but the Fluo3 case changes the constants.
    struct Case {
        void (*apply)(Settings&, Constants&);
        const char* line;
        const char* why;
    };
    const Case cases[] = {
        {[](Settings& s, Constants&) { s.Clamp_Na_i = 10; }, "==   Na_i                  = 10", "Na clamp"},
        {[](Settings& s, Constants&) { s.Clamp_K_i = 0; }, "==   K_i                   = 0", "a clamp of 0 is in force"},
        {[](Settings& s, Constants&) { s.Clamp_Ca_i = 0.0005; }, "==   Ca_i                  = 0.0005", "Ca clamp"},
        {[](Settings& s, Constants&) { s.Cl_i = 20; }, "==   Cl_i                  = 20", "Cl_i other than 15"},
        {[](Settings&, Constants& c) { c.kon_exo = 100.0; c.Bmax_exo = 0.1; }, "==   [Fluo3]                = 0.1",
         "Fluo3 rate constant switches the label"},
        {[](Settings& s, Constants&) { s.IKrB = 0.5; }, "==   IKr    :  0.5", "a block factor other than 0"},
        {[](Settings& s, Constants&) { s.ITo2B = 1; }, "==   IClCa  :  1", "ITo2B is labelled IClCa"},
        {[](Settings& s, Constants&) { s.INabB = 0.25; }, "==   Bckgrnd:  0.25 (INabB), -0.85 (ICabB)",
         "background line with INabB"},
    };
    for (const Case& k : cases) {
        // Starts each case from defaults, so that changes do not add up. The report taken before
        // the change proves that the line is missing by default; without it, a line that is always
        // printed would pass too.
        fresh();
        const auto before = report();
        EXPECT_EQ(indexOf(before, k.line), std::string::npos) << "default has no line: " << k.why;
        k.apply(*settings, *dataEpi);
        EXPECT_NE(indexOf(report(), k.line), std::string::npos) << k.why;
    }
    // Defaults: no clamp lines at all.
    fresh();
    // Only prefixes are compared here, so a line with any value at all is caught, not just the
    // values used in the cases above.
    const auto l = report();
    for (const char* p : {"==   Na_i ", "==   K_i ", "==   Ca_i ", "==   Cl_i ", "==   RyR Po", "==   NCX Clamp",
                          "==   [Fluo3]", "==   Bckgrnd"})
        EXPECT_FALSE(hasPrefix(l, p)) << p;
}

TEST_F(ParameterReport, ScheduleTextsAreShownAsWritten)
{
    // The counts match the texts: two times, two levels, and three indices for 0-2. The blank in
    // "100, 200" and the unexpanded range must survive, which shows that the report prints the
    // text itself and not a list rebuilt from parsed numbers.
    nrOfRyRPoTimes = 2;
    s_RyRPo_times = "100, 200";
    s_RyRPo_levels = "0.5,-1";
    settings->nrOfRyRPoIndices = 3;
    s_RyRPo_Indices = "0-2";
    nrOfNCXClampTimes = 1;
    s_NCX_clamp_times = "50";
    s_NCX_clamp_levels = "0";
    const auto l = report();
    // Starting at Cell Output and ending with the frame fixes the place of these lines at the end
    // of the cell block, and their order with RyR before NCX.
    const std::vector<std::string> expected = {
        "==   Cell Output           = 2 x 1", "==   RyR Po Times          = 100, 200",
        "==   RyR Po Levels         = 0.5,-1", "==   RyR Po Indices        = 0-2",
        "==   NCX Clamp Times       = 50",     "==   NCX Clamp Levels      = 0",
        kFrame,
    };
    const std::size_t k = indexOf(l, expected[0]);
    ASSERT_NE(k, std::string::npos);
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(l[k + i], expected[i]);
}

TEST_F(ParameterReport, StrandBlockSitsBetweenGeneralAndCellBlockOnlyInStrandMode)
{
    // Besides showing that the heading is absent, this report gives the line count to which the
    // strand report is compared at the end.
    const auto single = report();
    EXPECT_EQ(indexOf(single, "== Strand Parameters:                           =="), std::string::npos);

    runStrandSims = true;
    const auto strand = report();
    const std::size_t s = indexOf(strand, "== Strand Parameters:                           ==");
    const std::size_t x0 = indexOf(strand, "==   Load / Update X0      = 0 / 0");
    const std::size_t cell = indexOf(strand, "== Cell Parameters:                             ==");
    ASSERT_NE(s, std::string::npos);
    ASSERT_NE(cell, std::string::npos);
    // The general block ends with the X0 line and its frame, so the strand heading has to follow
    // two lines after the X0 line.
    EXPECT_EQ(strand[x0 + 1], kFrame);
    EXPECT_EQ(s, x0 + 2);
    // Frame, heading and 13 lines; then the cell block's frame.
    EXPECT_EQ(cell, s + 15);
    // The strand block may only add lines: the total grows by the same 15 that separate the two
    // headings, so the other blocks keep their combined length.
    EXPECT_EQ(strand.size(), single.size() + 15);
}
