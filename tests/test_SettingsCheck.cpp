/*
 * Tests the run-settings check by parsing lists of key/value pairs and comparing the problem lines
 * that come back. The parser and the check share global state, so a case first resets it, then
 * parses its pairs in order, then asks for the problems; the fixture's check() keeps that order in
 * one place. A large table covers the single violations, each row naming a part of the one line it
 * expects or none at all. The tests after it cover several problems at once, the pacing arrays
 * after a refused strand size, and the reset itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "driver/run_sequence.h"
#include "settings/settings_check.h"
#include "settings/settings_keys.h"
#include "settings/settings_reader.h"
#include "settings/timed_interventions.h"
#include "settings_test_env.h"

namespace {

using Pairs = std::vector<std::pair<const char*, const char*>>;

std::string joined(const std::vector<std::string>& lines)
{
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

class SettingsCheck : public settingstest::SettingsEnv {
protected:
    // Applies the pairs in the order given, so a later key can replace what an earlier one set, as
    // when StrandLength follows a bad TissueSize. The mode goes to the check alone. The settings
    // stay as parsed afterwards, which lets a test look at the globals once the problems are
    // returned.
    std::vector<std::string> check(const Pairs& pairs, bool strandMode)
    {
        // Clears what the previous call parsed. Without it a list such as Ca_o_times would carry
        // over into a row that does not mention it.
        fresh();
        for (const auto& [key, value] : pairs) parseKeyValuePair(key, value);
        // Opened after the parsing, so the text it collects comes from the check and not from the
        // parser.
        settingstest::CoutCapture capture;
        std::vector<std::string> problems = checkRunSettings(strandMode);
        EXPECT_EQ(capture.text(), "") << "the check itself prints nothing";
        return problems;
    }
};

// Builds "1,2,...,25" with a comma before each number but the first, then appends the argument as
// it stands: ",26" therefore makes a list of 26 values.
std::string twentyFive(const char* last = "")
{
    std::string s;
    for (int i = 0; i < 25; ++i) s += (i ? "," : "") + std::to_string(i + 1);
    return s + last;
}

TEST_F(SettingsCheck, AcceptsWhatTheRunCanUseAndNamesTheKeyOfEveryViolation)
{
    // Cutting at the last comma drops ",25" and leaves 24 values. These strings are named locals
    // because the rows hold the bare pointers from c_str(), which stay valid only while the
    // strings live unchanged.
    const std::string p24 = twentyFive().substr(0, twentyFive().rfind(','));
    const std::string p25 = twentyFive();
    const std::string p26 = twentyFive(",26");
    // An event needs a level when the run can reach it. With BCL 1000, FT 3000 and ten S2 beats of
    // 400 ms the run ends at 3000 + 10 x 400 = 7000, so the event at 5000 counts; without the S2
    // beats it does not. With two cycle lengths the second run ends at 3000 + 10 x 100 = 4000, and
    // the first one, at 7000, decides.
    struct Row {
        // Calcium domains are numbered from 0, so the default 50 x 18 = 900 domains accept indices
        // 0 to 899 and refuse 900. With N_Segments 10 the bound falls to 10 x 18 = 180. In the row
        // of 100000 x 100000 domains, 4 x 10^9 is below 10^10, so the index range is in bounds and
        // the memory line is the one problem.
        Pairs pairs;
        // Selects which rules apply: cellType 5 is refused for a single cell and accepted for a
        // strand. The memory rows are measured against the machine that runs the test, so the
        // accepted sizes have to fit into its physical memory.
        bool strandMode;
        const char* expected; // a part of the one expected line; nullptr: no violation
        // Cycle lengths are compared as whole milliseconds after truncation: 1000 and 1000.5 both
        // become 1000 and clash, 1000 and 999.9 become 1000 and 999 and do not. In the same way
        // 2147483647.5 still truncates to the largest int, while 3e9 is too long.
        const char* why;
    } rows[] = {
        {{}, false, nullptr, "the defaults"},
        {{{"BCL", "1000"}, {"FT", "3000"}}, false, nullptr, "a plain run"},

        {{{"RyR_NP_Params", "1,2,3"}}, false, "\"RyR_NP_Params\" gives 3 values; 25 expected", "short list"},
        {{{"Params_ICaL", p24.c_str()}}, false, "\"Params_ICaL\" gives 24 values; 25 expected", "one short"},
        {{{"Params_ICaL", p25.c_str()}, {"RyR_NP_Params", p26.c_str()}}, false, nullptr, "25 or more"},

        {{{"BCL", "1000"}, {"FT", "10000"}, {"Ca_o_times", "0,5000"}, {"Ca_o", "2"}}, false,
         "\"Ca_o\" gives 1 level, but 2 events of \"Ca_o_times\"", "second event reachable"},
        {{{"BCL", "1000"}, {"FT", "3000"}, {"Ca_o_times", "0,5000"}, {"Ca_o", "2"}}, false, nullptr,
         "the event after the end of the run needs no level"},
        {{{"BCL", "1000"}, {"FT", "3000"}, {"BCL_S2", "400"}, {"NUMS2S", "10"}, {"Ca_o_times", "0,5000"}, {"Ca_o", "2"}},
         false, "\"Ca_o\" gives 1 level", "the S2 beats make the run end at 7000"},
        {{{"BCL", "1000,500"}, {"FT", "3000"}, {"BCL_S2", "400,100"}, {"NUMS2S", "10"}, {"Ca_o_times", "0,5000"},
          {"Ca_o", "2"}},
         false, "\"Ca_o\" gives 1 level", "the longest run counts"},
        {{{"BCL", "1000"}, {"FT", "3000"}, {"Ca_o_times", "5000,0"}, {"Ca_o", "2"}}, false, nullptr,
         "an event blocked by a later-timed one never fires"},
        {{{"Ca_o_times", "0"}, {"RyRPo_Times", "0"}}, false, nullptr, "no cycle length: no run, nothing fires"},
        {{{"BCL", "1000"}, {"FT", "3000"}, {"NCX_Clamp_Times", "10"}}, false,
         "\"NCX_Clamp_levels\" gives 0 levels, but 1 event of \"NCX_Clamp_Times\"", "no levels"},
        {{{"BCL", "1000"}, {"FT", "3000"}, {"RyRPo_Times", "10,20"}, {"RyRPo_levels", "0.5"}}, false,
         "\"RyRPo_levels\" gives 1 level, but 2 events", "Po schedule"},

        {{{"BCL", "1000"}, {"FT", "3000"}, {"RyR_State_Times", "10"}, {"RyR_State_Levels", "1,1,1"},
          {"RyR_State_Indices", "0"}},
         false, "\"RyR_State_Levels\" group 1 gives 3 values; four expected", "short group"},
        {{{"BCL", "1000"}, {"FT", "3000"}, {"RyR_State_Times", "10,20"}, {"RyR_State_Levels", "1,1,1,1;2,2,2,2"},
          {"RyR_State_Indices", "0"}},
         false, "\"RyR_State_Indices\" gives 1 index text, but 2 events", "missing index text"},
        {{{"BCL", "1000"}, {"FT", "3000"}, {"RyR_State_Times", "10,20"}, {"RyR_State_Levels", "1,1,1,1"},
          {"RyR_State_Indices", "0;1"}},
         false, "\"RyR_State_Levels\" gives 1 group of levels, but 2 events", "missing group"},
        {{{"BCL", "1000"}, {"FT", "3000"}, {"RyR_State_Times", "10"}, {"RyR_State_Levels", "1,1,1,1"},
          {"RyR_State_Indices", "0-899"}},
         false, nullptr, "every domain of 50 x 18"},
        {{{"BCL", "1000"}, {"FT", "3000"}, {"RyR_State_Times", "10"}, {"RyR_State_Levels", "1,1,1,1"},
          {"RyR_State_Indices", "3,900"}},
         false, "\"RyR_State_Indices\" group 1 (3,900) names a calcium domain beyond the cell's 900 domains",
         "one past the last domain"},
        {{{"BCL", "1000"}, {"FT", "3000"}, {"RyR_State_Times", "10"}, {"RyR_State_Levels", "1,1,1,1"},
          {"RyR_State_Indices", "0-4000000000"}},
         false, "names a calcium domain beyond", "a huge range is reported without being written out"},
        {{{"BCL", "1000"}, {"FT", "3000"}, {"N_Segments", "100000"}, {"N_CaDomains", "100000"},
          {"RyR_State_Times", "10"}, {"RyR_State_Levels", "1,1,1,1"}, {"RyR_State_Indices", "0-4000000000"}},
         false, "1 cell of 100000 x 100000 calcium domains (\"N_Segments\" x \"N_CaDomains\") would need about ",
         "a cell beyond any memory; its range of 4 x 10^9 indices is checked without being written out"},
        {{{"BCL", "1000"}, {"FT", "3000"}, {"N_Segments", "10"}, {"RyR_State_Times", "10"},
          {"RyR_State_Levels", "1,1,1,1"}, {"RyR_State_Indices", "180"}},
         false, "beyond the cell's 180 domains", "the geometry read from the file counts"},

        {{{"applyVoltageClamp", "True"}, {"VC_Times", "0,100"}, {"VC_Values", "-80"}}, false,
         "\"VC_Values\" gives 1 value for 2 times of \"VC_Times\"", "clamp potentials missing"},
        {{{"VC_Times", "0,100"}, {"VC_Values", "-80"}}, false, nullptr, "no voltage clamp: the lists are not used"},

        {{{"BCL", "1000,0"}}, false,
         "\"BCL\" = 1000,0: every cycle length must be above 0 ms and below 2147483648 ms (entry 2 is 0)",
         "zero cycle length"},
        {{{"BCL", "1000,3e9"}}, false, "(entry 2 is 3e+09)", "too long for the int of file names and X0 lines"},
        {{{"BCL", "1e999"}}, false, "(entry 1 is inf)", "an overflowing number reads as infinity"},
        {{{"BCL", "2147483647.5"}}, false, nullptr, "the longest cycle length that truncates to an int"},
        {{{"BCL", "1000"}, {"BCL_S2", "4e9"}, {"NUMS2S", "1"}}, false, "\"BCL_S2\" = 4e9: every cycle length",
         "the S2 cycle length is written to X0 lines too"},
        {{{"BCL", "-5"}}, false, "entry 1 is -5", "negative"},
        {{{"BCL", ""}}, false, "entry 1 is 0", "an empty list is one zero"},
        {{{"BCL", "1000,500,1000.5"}}, false, "entries 1 and 3 (1000 and 1000.5) would write the same result files",
         "the later run would overwrite the earlier run's files"},
        {{{"BCL", "1000,999.9"}}, false, nullptr, "different whole milliseconds: different files"},
        {{{"BCL", "1000,500"}, {"BCL_S2", "400"}, {"NUMS2S", "2"}}, false,
         "\"BCL_S2\" = 400 gives 1 cycle length for the 2 cycle lengths of \"BCL\"", "an S2 cycle length missing"},
        {{{"BCL", "1000"}, {"BCL_S2", "0"}, {"NUMS2S", "2"}}, false, "\"BCL_S2\" = 0: every cycle length", "zero S2"},
        {{{"BCL", "1000"}, {"BCL_S2", "0"}, {"NUMS2S", "0"}}, false, nullptr, "no S2 beats: the S2 list is not used"},
        {{{"BCL", "1000"}, {"BCL_S2", "400,0"}, {"NUMS2S", "2"}}, false, nullptr,
         "more S2 entries than cycle lengths: no S2 phase"},

        {{{"DT_MIN", "0"}}, false, "\"DT_MIN\" = 0 and \"DT_MAX\" = 0.2: 0 < DT_MIN <= DT_MAX expected", "zero step"},
        {{{"DT_MIN", "-0.001"}}, false, "0 < DT_MIN <= DT_MAX", "negative step"},
        {{{"DT_MIN", "0.3"}}, false, "0 < DT_MIN <= DT_MAX", "above DT_MAX"},
        {{{"DT_MIN", "0.1"}, {"DT_MAX", "0.1"}}, false, nullptr, "equal bounds"},
        {{{"DT_MIN", "1e-7"}}, false, "\"DT_MIN\" = 1e-07: at least 1e-06 ms expected", "a step that never ends a beat"},
        {{{"DT_MIN", "1e-6"}}, false, nullptr, "the smallest step accepted"},
        {{{"DT_MIN", "1e400"}}, false, "\"DT_MIN\" = inf: a finite number expected", "infinite step"},
        {{{"DT_MAX", "1e400"}}, false, "\"DT_MAX\" = inf: a finite number expected", "infinite largest step"},
        {{{"FT", "1e400"}}, false, "\"FT\" = inf: a finite number expected", "a run that never ends"},
        {{{"StartSave", "-1e400"}}, false, "\"StartSave\" = -inf: a finite number expected", "no saving origin"},
        {{{"SKIP", "1e999"}}, false, "\"SKIP\" = inf: a finite number expected", "infinite row spacing"},
        {{{"ISTIM", "-1e400"}}, false, "\"ISTIM\" = -inf: a finite number expected", "infinite stimulus"},
        {{{"BCL", "1e-300"}}, false, "\"BCL\" = 1e-300: every cycle length must be at least \"DT_MIN\" = 0.005 ms",
         "a cycle length below the smallest step"},
        {{{"BCL", "1000"}, {"BCL_S2", "0.001"}, {"NUMS2S", "2"}}, false,
         "\"BCL_S2\" = 0.001: every cycle length must be at least \"DT_MIN\"", "an S2 cycle length below the step"},
        {{{"BCL", "0.01"}, {"DT_MIN", "0.01"}, {"DT_MAX", "0.01"}}, false, nullptr, "a cycle length of one step"},

        {{{"StrandLength", "0"}}, false,
         "\"StrandLength\" = 0: a whole number of cells from 1 to 10000000 expected", "no cells"},
        {{{"StrandLength", "2000000000"}}, true, "\"StrandLength\" = 2000000000: a whole number of cells from 1",
         "beyond any memory; no flag arrays of that size are built"},
        {{{"StrandLength", "100000"}, {"N_Segments", "1"}, {"N_CaDomains", "1"}}, true, nullptr,
         "a long strand of reduced cells (under a GB)"},
        {{{"StrandLength", "200"}}, true, nullptr, "a long strand of full cells"},
        {{{"StrandLength", "2000000"}}, true,
         "2000000 cells of 50 x 18 calcium domains (\"N_Segments\" x \"N_CaDomains\", \"StrandLength\" / "
         "\"TissueSize\") would need about",
         "two million full cells"},
        {{{"StrandLength", "1000000"}}, false, nullptr, "a single-cell run simulates one cell whatever the strand size"},
        {{{"N_Segments", "1000000000"}}, false, "GB of memory; the machine's physical memory allows at most",
         "one huge cell"},
        {{{"TissueSize", "10"}}, true, "\"TissueSize\" = 10: two values X,Y", "one value"},
        {{{"Tissue_Size", "0,3"}}, true, "\"TissueSize\" = 0,3: two values X,Y", "empty rows"},
        {{{"TissueSize", "0,3"}, {"StrandLength", "5"}}, true, nullptr, "a later key mends the size"},
        {{{"TissueSize", "100000,100000"}}, true, "at most 10000000 cells in all", "too many cells"},
        {{{"N_Segments", "0"}}, false, "\"N_Segments\" = 0: at least 1 segment per cell expected", "no segments"},
        {{{"N_CaDomains", "-1"}}, false, "\"N_CaDomains\" = -1: at least 1 calcium domain", "no domains"},

        {{{"cellType", "5"}}, false, "\"cellType\" = 5: accepted 1 to 4", "no parameter set"},
        {{{"cellType", "AF"}}, false, "\"cellType\" = 0: accepted 1 to 4", "a word that reads 0"},
        {{{"cellType", "5"}}, true, nullptr, "strand mode takes any number"},
        {{{"cellType", "Epi"}}, false, nullptr, "Epi gives 3"},

        {{{"numRyRs", "0"}, {"RyRModelType", "Stoch"}}, false,
         "\"numRyRs\" = 0: the stochastic release (\"RyRModelType\" 3) needs at least 1 RyR", "no channels"},
        {{{"numRyRs", "0"}}, false, nullptr, "the deterministic release does not count channels"},

        {{{"segOutputResolution", "0"}, {"levelOfElectroDetail", "51"}}, false,
         "\"segOutputResolution\" = 0: at least 1 expected with \"levelOfElectroDetail\" 51", "per-domain output"},
        {{{"domOutputResolution", "0"}, {"levelOfElectroDetail", "5"}}, false,
         "\"domOutputResolution\" = 0: at least 1 expected with \"levelOfElectroDetail\" 5", "per-domain output"},
        {{{"segOutputResolution", "0"}, {"levelOfElectroDetail", "53"}}, true, nullptr,
         "strand mode writes no cell records without the endo/mid/epi files"},
        {{{"segOutputResolution", "0"}, {"levelOfElectroDetail", "52"}, {"Output_EndoMidEpi", "True"}}, true,
         "\"segOutputResolution\" = 0", "the endo/mid/epi files use the mode"},
        {{{"segOutputResolution", "0"}, {"levelOfElectroDetail", "2"}}, false, nullptr, "mode without domains"},
    };
    for (const Row& r : rows) {
        const std::vector<std::string> problems = check(r.pairs, r.strandMode);
        // A row without expected text must give an empty list. The continue keeps it away from the
        // checks below, which read problems[0].
        if (!r.expected) {
            EXPECT_TRUE(problems.empty()) << r.why << ":\n" << joined(problems);
            continue;
        }
        // An assertion that ends the test, because problems[0] does not exist in an empty list.
        // Asking for exactly one line also catches a single bad value that is reported twice under
        // different rules.
        ASSERT_EQ(problems.size(), 1u) << r.why << ":\n" << joined(problems);
        EXPECT_NE(problems[0].find(r.expected), std::string::npos) << r.why << ":\n" << problems[0];
        // rfind with start position 0 can match only at the very beginning, so a result of 0 means
        // the line starts with the prefix.
        EXPECT_EQ(problems[0].rfind("Settings error: ", 0), 0u) << problems[0];
        EXPECT_EQ(problems[0].find('\n'), std::string::npos) << "one line per violation";
    }
}

TEST_F(SettingsCheck, ListsEveryViolationNotOnlyTheFirst)
{
    const std::vector<std::string> problems =
        check({{"BCL", "0"}, {"DT_MIN", "0"}, {"N_Segments", "0"}, {"cellType", "9"}, {"RyR_NP_Params", "1"}}, false);
    // Five lines for five bad keys: a zero BCL and a zero DT_MIN give one line each, although a
    // cycle length is also compared with DT_MIN.
    EXPECT_EQ(problems.size(), 5u) << joined(problems);
    for (const char* key : {"\"BCL\"", "\"DT_MIN\"", "\"N_Segments\"", "\"cellType\"", "\"RyR_NP_Params\""})
        EXPECT_NE(joined(problems).find(key), std::string::npos) << key;
}

TEST_F(SettingsCheck, RefusedStrandSizeBuildsNoFlagArraysOfThatSize)
{
    // 2 x 10^9 stimulus flags (twice 250 MB) per line made a file of such lines
    // take seconds to read; a refused size leaves the arrays as they were.
    const std::vector<std::string> problems = check({{"StrandLength", "2000000000"}}, true);
    EXPECT_EQ(problems.size(), 1u) << joined(problems);
    // One flag is the size for the default strand of a single cell; both arrays must still have it
    // after the refused 2000000000.
    EXPECT_EQ(settings->pacingLocation.size(), 1u);
    EXPECT_EQ(settings->pacingLocation2.size(), 1u);
    // The returned problems are not needed here; the call is made for its parsing, which sizes the
    // flags to 5 x 3 = 15 cells.
    check({{"TissueSize", "5,3"}}, true);
    EXPECT_EQ(settings->pacingLocation.size(), 15u) << "an accepted size still builds its flags";
}

TEST_F(SettingsCheck, ResetClearsEverythingTheSubsystemKeeps)
{
    // Leaves state behind for the reset: StrandLength 0 marks the strand size invalid, Ca_o_times
    // stores one event and RyR_State_Indices one group. check() resets before it parses, not
    // after, so all of this is still set when it returns.
    check({{"StrandLength", "0"}, {"Ca_o_times", "1"}, {"RyR_State_Indices", "0"}}, true);
    settingsReaderErrors.push_back("Settings error: example");
    resetSettingsGlobals();
    EXPECT_TRUE(settingsReaderErrors.empty());
    // Valid is the starting state; a flag left false would carry the refusal over to settings that
    // do not name a size.
    EXPECT_TRUE(strandSizeValid);
    // The count and the list of times are separate globals, so both have to be cleared; a count
    // left at 1 beside an empty list would announce an event that has no time.
    EXPECT_EQ(nrOfCaoTimes, 0);
    EXPECT_TRUE(Cao_times.empty());
    EXPECT_TRUE(s_RyR_State_Indices.empty());
}

} // namespace
