/*
 * Checks what each settings key does by feeding text to parseKeyValuePair and reading the global,
 * Settings field or Constants field it should change. vocabulary() lists the keys with a probe for
 * each one, and both the effect test and the comparison with the program's key table run over it.
 * Further tests fix how values and strand sizes are read, then a sample file with every key goes
 * through the reader and the settings check. The last tests hold the generated reference text
 * against the committed one. State is shared, so each case has to start from a known one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "settings/GenPurpose.h"
#include "settings/settings_keys.h"
#include "settings/timed_interventions.h"
#include "settings_test_env.h"

using settingstest::at;

namespace {

// Takes its argument by value and edits the copy, so the caller's text is unchanged. The cast to
// unsigned char is required because toupper is undefined for a negative char value; the same holds
// for tolower in lower().
std::string upper(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The built-in volumes are ten-digit literals, so their ratio is 650 only to about
// 1e-10 relative: the junctional buffer capacities match their decimal values to 1e-9.
constexpr double kVolumeRounding = 1e-9;

struct KeyRow {
    std::vector<std::string> texts; // the key with all its aliases
    const char* value;
    // A function instead of a stored number, since it is called once on the fresh settings and
    // again after the parsing. Flags, counts, strings and sizes are all turned into a double, so
    // one comparison serves every row.
    std::function<double()> effect;
    // A double holds the largest seed in the table, 4294967295, exactly. The RandomSeed row reads
    // -1 when no seed was given, so a missing seed is told apart from the value 0.
    double expected;
    double tolerance = 0.0; // exact unless stated
};

// The whole vocabulary: every key text with its aliases, one value each and where
// it must show up.  Values differ from the defaults so that a key that does
// nothing is caught.
std::vector<KeyRow> vocabulary()
{
    using V = std::vector<std::string>;
    // List rows can pack an entry and the count into one number: BCL = 1000,500 gives 500 + 1e6 x
    // 2 = 2000500, so a wrong entry or a wrong count fails alike. This works while the entries
    // stay far below 1e6. Entries are fetched through at(), because the lists can still be empty
    // when the effect is first read. Keys that change all four constant sets are probed in one set
    // per row, spread over the four.
    std::vector<KeyRow> rows = {
        {V{"hideOutput"}, "True", [] { return double(hideOutput); }, 1},
        {V{"Output_Binary_Data", "OutputBinaryData", "OutputDataBinary"}, "1", [] { return double(outputBinaryData); }, 1},
        {V{"Output_Cai"}, "true", [] { return double(outputCai); }, 1},
        {V{"Output_IKs"}, "true", [] { return double(outputIKs); }, 1},
        {V{"Output_ICaL"}, "true", [] { return double(outputICaL); }, 1},
        {V{"Output_IKr"}, "true", [] { return double(outputIKr); }, 1},
        {V{"Output_EndoMidEpi"}, "true", [] { return double(outputEndoMidEpi); }, 1},
        {V{"Output_APD"}, "true", [] { return double(outputAPD); }, 1},
        {V{"levelOfElectroDetail"}, "51.7", [] { return double(levelOfElectroDetail); }, 51},
        {V{"segOutputResolution", "segOutputRes"}, "3", [] { return double(settings->segOutputResolution); }, 3},
        {V{"domOutputResolution", "domOutputRes"}, "4", [] { return double(settings->domOutputResolution); }, 4},
        {V{"tissue_Output_Resolution", "tissueOutputResolution"}, "5", [] { return double(tissueOutputResolution); }, 5},
        {V{"Threads"}, "3", [] { return double(settings->Threads); }, 3},
        {V{"Profiler"}, "False", [] { return double(settings->Profiler); }, 0},
        {V{"Checkpoint_Interval"}, "2500.5", [] { return settings->Checkpoint_Interval; }, 2500.5},
        {V{"Strict"}, "true", [] { return double(strictSettings); }, 1},
        {V{"BCL"}, "1000,500", [] { return at(bcls, 1) + 1e6 * nrOfBCLs; }, 500 + 2e6},
        {V{"BCL_S2"}, "400,300", [] { return at(bcl_s2s, 1) + 1e6 * nrOfS2BCLs; }, 300 + 2e6},
        {V{"NUMS2S", "NUM_S2S"}, "2", [] { return double(numS2s); }, 2},
        {V{"FT"}, "3000", [] { return ft; }, 3000},
        {V{"StartSave"}, "2000", [] { return startsave; }, 2000},
        {V{"SKIP"}, "0.25", [] { return skip; }, 0.25},
        {V{"UPDATE"}, "1e3", [] { return double(update); }, 1000},
        {V{"ISTIM"}, "-20", [] { return settings->ISTIM; }, -20},
        {V{"stimdur"}, "2", [] { return settings->stimdur; }, 2},
        {V{"DT_MIN"}, "0.001", [] { return settings->DT_MIN; }, 0.001},
        {V{"DT_MAX"}, "0.1", [] { return settings->DT_MAX; }, 0.1},
        {V{"Adaptive_dt_Alpha"}, "0.5", [] { return settings->Adaptive_dt_Alpha; }, 0.5},
        {V{"Na_o"}, "130", [] { return settings->Na_o; }, 130},
        {V{"K_o"}, "4", [] { return settings->K_o; }, 4},
        {V{"Cl_o"}, "140", [] { return settings->Cl_o; }, 140},
        {V{"Cl_i"}, "20", [] { return settings->Cl_i; }, 20},
        {V{"Ca_o"}, "2.0", [] { return settings->Ca_o; }, 2.0},
        {V{"Ca_o_times", "Caotimes"}, "0,5000", [] { return at(Cao_times, 1) + 1e6 * nrOfCaoTimes; }, 5000 + 2e6},
        {V{"Clamp_K_i", "Clamp_Ki"}, "140", [] { return settings->Clamp_K_i; }, 140},
        {V{"Clamp_Na_i", "Clamp_Nai"}, "10", [] { return settings->Clamp_Na_i; }, 10},
        {V{"Clamp_Ca_i", "Clamp_Cai"}, "0.0001", [] { return settings->Clamp_Ca_i; }, 0.0001},
        {V{"applyVoltageClamp"}, "TRUE", [] { return double(settings->applyVoltageClamp); }, 1},
        {V{"VC_Values"}, "-80,0", [] { return at(settings->VC_Values, 0); }, -80},
        {V{"VC_Times"}, "0,100", [] { return at(settings->VC_Times, 1); }, 100},
        {V{"ITo2B", "IClCaB"}, "0.3", [] { return settings->ITo2B; }, 0.3},
        {V{"Flec", "Flecainide"}, "1.5", [] { return settings->Flec; }, 1.5},
        {V{"simIKAch", "sim_IKAch"}, "True", [] { return double(settings->simIKAch); }, 1},
        {V{"clampIK1NaDependence", "clamp_IK1_Na_Dependence"}, "10", [] { return settings->clampIK1NaDependence; }, 10},
        {V{"clampIKAChNaDependence", "clamp_IKACh_Na_Dependence"}, "12",
         [] { return settings->clampIKAChNaDependence; }, 12},
        {V{"simIKAChNaDependence", "simIKAChNaDep"}, "1", [] { return double(settings->simIKAChNaDependence); }, 1},
        {V{"cellType"}, "Endo", [] { return double(cellType); }, 1},
        {V{"N_Segments", "NSegments"}, "20.9", [] { return double(settings->N_Segments); }, 20},
        {V{"N_CaDomains", "NCaDomains"}, "9", [] { return double(settings->N_CaDomains); }, 9},
        {V{"numRyRs", "numIRelChannels"}, "1000", [] { return double(settings->numRyRs); }, 1000},
        {V{"RyRModelType", "IRelModelType"}, "Stoch", [] { return double(settings->RyRModelType); }, 3},
        {V{"RandomSeed"}, "4294967295",
         [] { return settings->RandomSeedGiven ? double(settings->RandomSeed) : -1.0; }, 4294967295.0},
        {V{"RyR_NP_Params"}, "1,2,3", [] { return double(settings->RyR_NP_Params.size()); }, 3},
        {V{"Params_ICaL"}, "1,2", [] { return double(settings->Params_ICaL.size()); }, 2},
        {V{"EGTA"}, "0.1", [] { return dataEndo_AF->Bmax_exo; }, 0.1},
        {V{"Fluo3"}, "0.05", [] { return dataEpi_AF->kon_exo; }, 100},
        {V{"tau_diff_Cai_Segment", "taudiffCaiSegment"}, "7", [] { return dataEndo->tau_diff_Cai_Segment; }, 7},
        {V{"tau_diff_Cai_Domain", "taudiffCaiDomain"}, "7", [] { return dataEpi->tau_diff_Cai_Domain; }, 7},
        {V{"tau_diff_Casr_Segment", "taudiffCasrSegment"}, "7", [] { return dataEndo_AF->tau_diff_Casr_Segment; }, 7},
        {V{"tau_diff_Casr_Domain", "taudiffCasrDomain"}, "7", [] { return dataEpi_AF->tau_diff_Casr_Domain; }, 7},
        {V{"tau_diff_Casrs_Segment", "taudiffCasrsSegment"}, "7", [] { return dataEndo->tau_diff_Casrs_Segment; }, 7},
        {V{"tau_diff_Casrs_Domain", "taudiffCasrsDomain"}, "7", [] { return dataEpi->tau_diff_Casrs_Domain; }, 7},
        {V{"tau_diff_Casl_Segment", "taudiffCaslSegment"}, "7", [] { return dataEndo_AF->tau_diff_Casl_Segment; }, 7},
        {V{"tau_diff_srs_i", "taudiffsrsi"}, "7", [] { return dataEpi_AF->tau_diff_srs_i; }, 7},
        {V{"fact_Bmax_SLlowj", "factBmaxSLlowj"}, "3", [] { return dataEndo->Bmax_SLlowj; }, 0.897, kVolumeRounding},
        {V{"fact_Bmax_SLhighj", "factBmaxSLhighj"}, "3", [] { return dataEndo->Bmax_SLhighj; }, 0.32175, kVolumeRounding},
        {V{"SERCA_Kmf_NP", "SERCAKmfNP"}, "0.0003", [] { return dataEpi->Kmf; }, 0.0003},
        {V{"SERCA_Kmr", "SERCAKmr"}, "2.5", [] { return dataEpi->Kmr; }, 2.5},
        {V{"StrandLength"}, "200", [] { return double(settings->StrandLength); }, 200},
        {V{"TissueSize", "Tissue_Size"}, "10,3", [] { return double(settings->StrandLength); }, 30},
        {V{"DivisionEndoMid"}, "40", [] { return double(settings->DivisionEndoMid); }, 40},
        {V{"DivisionMidEpi"}, "90", [] { return double(settings->DivisionMidEpi); }, 90},
        {V{"LowConductionStart"}, "10", [] { return double(settings->LowConductionStart); }, 10},
        {V{"LowConductionEnd"}, "20", [] { return double(settings->LowConductionEnd); }, 20},
        {V{"LowConductionFactor"}, "3", [] { return settings->LowConductionFactor; }, 3},
        {V{"GapJunction"}, "2", [] { return settings->GapJunction; }, 2},
        {V{"X0_File"}, "x0.txt", [] { return double(x0filename == "x0.txt"); }, 1},
        {V{"Load_X0"}, "1", [] { return double(loadX0); }, 1},
        {V{"Update_X0"}, "True", [] { return double(updateX0); }, 1},
        {V{"RyRPo_Times", "RyRPoTimes"}, "10,20", [] { return at(RyRPo_times, 1) + 1e6 * nrOfRyRPoTimes; }, 20 + 2e6},
        {V{"RyRPo_levels", "RyRPolevels"}, "0.5", [] { return at(RyRPo_levels, 0); }, 0.5},
        {V{"RyRPo_Indices", "RyRPoIndices"}, "3,7,12",
         [] { return at(settings->RyRPo_Indices, 2) + 1e6 * settings->nrOfRyRPoIndices; }, 12 + 3e6},
        {V{"NCX_Clamp_Times", "NCXClampTimes"}, "5", [] { return at(NCX_clamp_times, 0) + 1e6 * nrOfNCXClampTimes; },
         5 + 1e6},
        {V{"NCX_Clamp_levels", "NCXClampLevels"}, "2.5", [] { return at(NCX_clamp_levels, 0); }, 2.5},
        {V{"RyR_State_Times", "RyRState_Times", "RyRStateTimes"}, "1000",
         [] { return at(RyR_State_times, 0) + 1e6 * nrOfRyRStateTimes; }, 1000 + 1e6},
        {V{"RyR_State_Levels", "RyRState_levels", "RyRStatelevels"}, "0,1,0,0;5,5,5,5",
         [] { return double(RyR_State_levels.size()); }, 2},
        {V{"RyR_State_Indices", "RyRState_Indices", "RyRStateIndices"}, "0-4;10,12",
         [] { return double(s_RyR_State_Indices.size()); }, 2},
    };
    // The block factors of the same name.
    struct Block {
        const char* key;
        // A member pointer names the field without an object; it is applied to whatever settings
        // points to at the time of reading.
        double Settings::*field;
    } blocks[] = {
        {"ICaLB", &Settings::ICaLB},   {"IKsB", &Settings::IKsB},     {"IKrB", &Settings::IKrB},
        {"INaKB", &Settings::INaKB},   {"INaCaB", &Settings::INaCaB}, {"IKpB", &Settings::IKpB},
        {"IKurB", &Settings::IKurB},   {"IK1B", &Settings::IK1B},     {"INabB", &Settings::INabB},
        {"ITo1B", &Settings::ITo1B},   {"INaB", &Settings::INaB},     {"INaLB", &Settings::INaLB},
        {"IpCaB", &Settings::IpCaB},   {"ICabB", &Settings::ICabB},   {"IrelB", &Settings::IrelB},
        {"IupB", &Settings::IupB},     {"IleakB", &Settings::IleakB}, {"IKAchB", &Settings::IKAchB},
        {"IClbB", &Settings::IClbB},
    };
    for (const Block& b : blocks) {
        // Copied into a local that the lambda captures by value. b refers into the local array
        // blocks, which is gone when the returned rows are used, so capturing b by reference would
        // leave a dangling reference.
        const auto field = b.field;
        rows.push_back({V{b.key}, "0.25", [field] { return settings->*field; }, 0.25});
    }
    return rows;
}

class SettingsKeys : public settingstest::SettingsEnv {};

// Every key text and alias, as written, upper-cased and lower-cased, reaches its
// effect (values read exactly, except the volume-scaled buffer capacities).
TEST_F(SettingsKeys, EveryKeyTextAndAliasInAnyLetterCaseHasItsEffect)
{
    for (const KeyRow& row : vocabulary()) {
        for (const std::string& text : row.texts) {
            for (const std::string& spelled : {text, upper(text), lower(text)}) {
                // Reset for each spelling, not for each row: otherwise an alias with no effect
                // would pass on the value left by the spelling before it.
                fresh();
                const double before = row.effect();
                parseKeyValuePair(spelled, row.value);
                // With a tolerance of 0.0 the comparison passes only for equal values; the two
                // buffer capacity rows allow kVolumeRounding.
                EXPECT_NEAR(row.effect(), row.expected, row.tolerance) << spelled << " = " << row.value;
                // Guards the table itself. If a default equalled the expected value, the line
                // above would pass for a key that changes nothing.
                EXPECT_NE(before, row.expected) << spelled << ": the test value must differ from the default";
            }
        }
    }
}

// Complements the effect test: a key or alias added to the program without a row in vocabulary()
// fails here, and so does a row for a key the program lacks.
TEST_F(SettingsKeys, KeyTableIsExactlyTheDocumentedVocabulary)
{
    std::vector<std::vector<std::string>> documented;
    for (const KeyRow& row : vocabulary()) documented.push_back(row.texts);
    std::vector<std::vector<std::string>> implemented = settingsKeyTexts();
    // Sorting makes the order of the groups irrelevant. Inside a group the order still counts: the
    // main text has to come first and the aliases in the same order as in the key table.
    std::sort(documented.begin(), documented.end());
    std::sort(implemented.begin(), implemented.end());
    EXPECT_EQ(implemented, documented);
}

TEST_F(SettingsKeys, AllKeyTextsDifferIgnoringCase)
{
    // One set serves all groups, so a clash inside a group is found as well as one between two
    // keys; insert() reports in its second member whether the text was new. Keys match in any
    // letter case, so two texts that differ in case alone could not be told apart.
    std::set<std::string> seen;
    for (const auto& group : settingsKeyTexts())
        for (const std::string& text : group) EXPECT_TRUE(seen.insert(upper(text)).second) << text << " appears twice";
}

TEST_F(SettingsKeys, NearMissKeysMatchNothingAndChangeNothing)
{
    struct Row {
        const char* key;
        const char* why;
    } rows[] = {
        {"DT_MIN\t", "a tab stays in the key"},
        {"DTMIN", "underscore missing"},
        {"BCL ", "a trailing blank (the reader trims, the key table does not)"},
        {"Tissue Size", "blank instead of underscore"},
        {"Output APD", "blank instead of underscore"},
        {"", "empty key"},
        {"# 2 cells", "a note line"},
    };
    for (const Row& r : rows) {
        fresh();
        EXPECT_FALSE(isSettingsKey(r.key)) << "[" << r.key << "]: " << r.why;
        // If one of these keys did match, the 0 would leave a trace: DT_MIN would fall from 0.005
        // to 0, or BCL would count one entry instead of none.
        parseKeyValuePair(r.key, "0");
        EXPECT_EQ(settings->DT_MIN, 0.005) << r.key;
        EXPECT_EQ(nrOfBCLs, 0) << r.key;
        EXPECT_EQ(settings->StrandLength, 1) << r.key;
        EXPECT_FALSE(outputAPD) << r.key;
    }
}

TEST_F(SettingsKeys, BooleanIsTrueOnlyForTrueInAnyCaseOrExactlyOne)
{
    struct Row {
        const char* value;
        bool expected;
    } rows[] = {{"TRUE", true}, {"True", true}, {"tRuE", true}, {"1", true},   {"yes", false},
                {"1.0", false}, {"on", false},  {"0", false},   {"", false},   {"True1", false}};
    for (const Row& r : rows) {
        // Starts from the opposite value, so a text that reads as false has to write false;
        // leaving the flag alone would fail the row.
        hideOutput = !r.expected;
        parseKeyValuePair("HideOutput", r.value);
        EXPECT_EQ(hideOutput, r.expected) << "[" << r.value << "]";
    }
}

TEST_F(SettingsKeys, IntegerIsARealTruncatedTowardZero)
{
    // Truncation goes toward zero, so -3.7 gives -3 and not -4. Text without a number gives 0. The
    // value 1e30 ends at 2147483647, the largest 32-bit int; converting such a double straight to
    // int would be undefined behaviour, so the parser has to limit it first.
    struct Row {
        const char* value;
        int expected;
    } rows[] = {{"20.9", 20}, {"1e2", 100}, {"abc", 0}, {"-3.7", -3}, {" 7", 7}, {"1e30", 2147483647}};
    for (const Row& r : rows) {
        parseKeyValuePair("N_Segments", r.value);
        EXPECT_EQ(settings->N_Segments, r.expected) << "[" << r.value << "]";
    }
}

TEST_F(SettingsKeys, CellTypeAcceptsWordsOrAnInteger)
{
    // A word has to match as a whole, in any letter case; other text is read as an integer. So 3.9
    // gives 3, while AF and Epicardial do not begin with a number and give 0.
    struct Row {
        const char* value;
        int expected;
    } rows[] = {{"endo", 1}, {"EPI", 3}, {"Mid", 2}, {"4", 4}, {"AF", 0}, {"3.9", 3}, {"Epicardial", 0}};
    for (const Row& r : rows) {
        parseKeyValuePair("cellType", r.value);
        EXPECT_EQ(cellType, r.expected) << "[" << r.value << "]";
    }
}

TEST_F(SettingsKeys, RyRModelTypeWordsAndTheirLetterCase)
{
    struct Row {
        // The field is set by hand before parsing, because a text that is not recognised leaves it
        // as it was. Rows that expect a change start from the other model; rows that expect none
        // start from a value that accepting the text would replace.
        int before;
        const char* value;
        int after;
        const char* why;
    } rows[] = {
        {3, "2", 2, "digit"},
        {3, "Det", 2, "exact word"},
        {3, "Markov", 2, "exact word"},
        {3, "markov", 3, "Markov is compared exactly"},
        {3, "det", 3, "Det is compared exactly"},
        {3, "markov_det", 2, "Markov_Det ignores case"},
        {3, "1", 3, "unknown value leaves it"},
        {3, "2.0", 3, "not read as a number"},
        {2, "Stoch", 3, "exact word"},
        {2, "stoch", 2, "Stoch is compared exactly"},
        {2, "MARKOV_STOCH", 3, "Markov_Stoch ignores case"},
        {2, "3", 3, "digit"},
    };
    for (const Row& r : rows) {
        settings->RyRModelType = r.before;
        parseKeyValuePair("RyRModelType", r.value);
        EXPECT_EQ(settings->RyRModelType, r.after) << "[" << r.value << "]: " << r.why;
    }
    settings->RyRModelType = 2;
    parseKeyValuePair("IRelModelType", "Stoch");
    EXPECT_EQ(settings->RyRModelType, 3);
}

TEST_F(SettingsKeys, ListsKeepTheirTextCountAndEmptyEntries)
{
    parseKeyValuePair("BCL", "1000,500,250");
    EXPECT_EQ(nrOfBCLs, 3);
    EXPECT_EQ(bclsString, "1000,500,250");
    EXPECT_EQ(bcls, (std::vector<double>{1000, 500, 250}));

    // An empty entry becomes 0 and keeps its place, so 250 stays the third entry instead of moving
    // up to the second.
    parseKeyValuePair("BCL", "1000,,250");
    EXPECT_EQ(bcls, (std::vector<double>{1000, 0, 250})) << "the middle entry reads 0";
    EXPECT_EQ(nrOfBCLs, 3);

    parseKeyValuePair("BCL", "800");
    EXPECT_EQ(bcls, (std::vector<double>{800})) << "a list key replaces the whole list";
    EXPECT_EQ(nrOfBCLs, 1);

    parseKeyValuePair("BCL_S2", "300,250");
    EXPECT_EQ(bcl2sString, "300,250");
    EXPECT_EQ(nrOfS2BCLs, 2);
}

TEST_F(SettingsKeys, SingleCaoSetsTheConcentrationAndOneLevel)
{
    // One key feeds two places: the concentration takes the first number and the level list takes
    // them all. The number of events stays at 0, since it is set by Ca_o_times.
    parseKeyValuePair("Ca_o", "2.0");
    EXPECT_EQ(settings->Ca_o, 2.0);
    EXPECT_EQ(Cao_levels, (std::vector<double>{2.0}));
    EXPECT_EQ(s_Cao_levels, "2.0");
    EXPECT_EQ(nrOfCaoTimes, 0) << "no schedule without Ca_o_times";

    parseKeyValuePair("Ca_o", "1.8,0.9,1.8");
    EXPECT_EQ(settings->Ca_o, 1.8) << "the first level is the starting concentration";
    EXPECT_EQ(Cao_levels.size(), 3u);
}

TEST_F(SettingsKeys, ExogenousBufferKeysCombineInEitherOrderInAllFourSets)
{
    const Constants* sets[] = {dataEndo, dataEpi, dataEndo_AF, dataEpi_AF};
    // Both keys write Bmax_exo, so the later one decides it: 0.1 here, 0.05 in the second half.
    // The rate kon_exo = 100 comes from Fluo3 and must survive an EGTA key that follows; koff_exo
    // is 0.000864 x 100 = 0.0864 in either order.
    parseKeyValuePair("Fluo3", "0.05");
    parseKeyValuePair("EGTA", "0.1");
    for (const Constants* c : sets) {
        EXPECT_EQ(c->Bmax_exo, 0.1);
        EXPECT_EQ(c->kon_exo, 100.0);
        EXPECT_EQ(c->koff_exo, 0.000864 * 100.0);
    }
    // Without this reset kon_exo would still be 100 from the first half, and the reverse order
    // would prove nothing about it.
    fresh();
    parseKeyValuePair("EGTA", "0.1");
    parseKeyValuePair("Fluo3", "0.05");
    for (const Constants* c : {dataEndo, dataEpi, dataEndo_AF, dataEpi_AF}) {
        EXPECT_EQ(c->Bmax_exo, 0.05);
        EXPECT_EQ(c->kon_exo, 100.0);
        EXPECT_NEAR(c->koff_exo, 0.0864, 1e-15) << "0.000864 x 100 in binary";
    }
}

TEST_F(SettingsKeys, JunctionalBufferFactorScalesWithTheEpicardialVolumes)
{
    // The capacity is proportional to the factor: 2 x 0.299 = 0.598 for SLlowj and 2 x 0.10725 =
    // 0.2145 for SLhighj, in line with 0.897 and 0.32175 for the factor 3 in vocabulary(). All
    // four sets are expected to get the same numbers.
    parseKeyValuePair("fact_Bmax_SLlowj", "2");
    parseKeyValuePair("fact_Bmax_SLhighj", "2");
    for (const Constants* c : {dataEndo, dataEpi, dataEndo_AF, dataEpi_AF}) {
        EXPECT_NEAR(c->Bmax_SLlowj, 0.598, kVolumeRounding);
        EXPECT_NEAR(c->Bmax_SLhighj, 0.2145, kVolumeRounding);
    }
}

TEST_F(SettingsKeys, ConstantsKeysOverrideOneFieldAndLeaveTheRest)
{
    const double kmrBefore = dataEpi->Kmr;
    const bool afBefore = dataEpi_AF->isAF;
    parseKeyValuePair("SERCA_Kmf_NP", "0.0003");
    // The same key a second time: its value replaces the first one instead of adding to it or
    // being ignored.
    parseKeyValuePair("SERCA_Kmf_NP", "0.0004");
    for (const Constants* c : {dataEndo, dataEpi, dataEndo_AF, dataEpi_AF}) EXPECT_EQ(c->Kmf, 0.0004);
    EXPECT_EQ(dataEpi->Kmr, kmrBefore);
    EXPECT_EQ(dataEpi_AF->isAF, afBefore);
}

TEST_F(SettingsKeys, TissueSizeBuildsRowsPacedAtTheirFirstCell)
{
    // X is the number of cells in a row and Y the number of rows. Cells are numbered row by row,
    // so 10,3 gives 30 cells whose rows begin at cells 0, 10 and 20; those are the paced ones in
    // both arrays.
    parseKeyValuePair("TissueSize", "10,3");
    EXPECT_EQ(settings->StrandLength, 30);
    EXPECT_EQ(tissueSizeX, 10);
    EXPECT_EQ(tissueSizeY, 3);
    // ECGEnd follows the cell count at a distance of 15: 30 gives 15, and in the next test 200
    // gives 185 and 50 gives 35.
    EXPECT_EQ(settings->ECGEnd, 15);
    ASSERT_EQ(settings->pacingLocation.size(), 30u);
    ASSERT_EQ(settings->pacingLocation2.size(), 30u);
    for (size_t k = 0; k < 30; ++k) {
        EXPECT_EQ(settings->pacingLocation[k], k % 10 == 0) << "cell " << k;
        EXPECT_EQ(settings->pacingLocation2[k], k % 10 == 0) << "cell " << k;
    }
    EXPECT_TRUE(strandSizeValid);

    // Truncating first gives 4 x 2 = 8; multiplying first would give 10.78 and then 10.
    parseKeyValuePair("Tissue_Size", "4.9,2.2");
    EXPECT_EQ(settings->StrandLength, 8) << "each value truncated toward zero";
}

TEST_F(SettingsKeys, StrandLengthBuildsOneRowPacedAtCellZeroAndRebuilds)
{
    parseKeyValuePair("StrandLength", "200");
    EXPECT_EQ(settings->StrandLength, 200);
    EXPECT_EQ(tissueSizeX, 200);
    EXPECT_EQ(tissueSizeY, 1);
    EXPECT_EQ(settings->ECGEnd, 185);
    ASSERT_EQ(settings->pacingLocation.size(), 200u);
    EXPECT_EQ(std::count(settings->pacingLocation.begin(), settings->pacingLocation.end(), true), 1);
    EXPECT_TRUE(settings->pacingLocation[0]);

    // A shorter strand after a longer one: the arrays must shrink with it, so that no flags of the
    // old 200 cells remain.
    parseKeyValuePair("StrandLength", "50");
    EXPECT_EQ(settings->pacingLocation.size(), 50u);
    EXPECT_EQ(settings->pacingLocation2.size(), 50u);
    EXPECT_EQ(settings->ECGEnd, 35);
}

// Invalid sizes keep their value for the settings check but never size an array.
TEST_F(SettingsKeys, InvalidStrandSizesAllocateNothingAndAreMendedByALaterKey)
{
    // Each dimension has to be checked by itself, because -2 x -3 = 6 looks like a valid cell
    // count. For 100000,100000 the product is 10^10, beyond the int limit of 2147483647, so it has
    // to be tested without being computed in an int.
    struct Row {
        const char* key;
        const char* value;
        const char* why;
    } rows[] = {
        {"StrandLength", "0", "no cells"},
        {"StrandLength", "-5", "negative"},
        {"StrandLength", "abc", "reads as 0"},
        {"TissueSize", "10", "one value only"},
        {"TissueSize", "0,3", "empty row"},
        {"TissueSize", "-2,-3", "negative values whose product is positive"},
        {"TissueSize", "100000,100000", "more cells than an int counts"},
        {"TissueSize", "", "empty value"},
    };
    for (const Row& r : rows) {
        fresh();
        parseKeyValuePair(r.key, r.value);
        EXPECT_FALSE(strandSizeValid) << r.key << " = " << r.value << ": " << r.why;
        // The numbers 1 and 145 here and below are the defaults after fresh(); a refused size must
        // leave both arrays and ECGEnd alone.
        EXPECT_EQ(settings->pacingLocation.size(), 1u) << r.key << " = " << r.value;
        EXPECT_EQ(settings->pacingLocation2.size(), 1u) << r.key << " = " << r.value;
        EXPECT_EQ(settings->ECGEnd, 145) << r.key << " = " << r.value;
        // The text is kept as written, so that a message can quote it, as in "TissueSize" = 0,3.
        EXPECT_EQ(strandSizeValue, r.value);

        // No reset before this key: it has to clear the invalid mark by itself and build an array
        // of 20 flags.
        parseKeyValuePair("StrandLength", "20");
        EXPECT_TRUE(strandSizeValid) << "a later valid key mends " << r.key << " = " << r.value;
        EXPECT_EQ(settings->pacingLocation.size(), 20u);
    }
}

TEST_F(SettingsKeys, RyRPoIndicesAreIntegersWithTheirCount)
{
    parseKeyValuePair("RyRPo_Indices", "3,7,12");
    EXPECT_EQ(settings->nrOfRyRPoIndices, 3);
    EXPECT_EQ(settings->RyRPo_Indices, (std::vector<int>{3, 7, 12}));
    EXPECT_EQ(s_RyRPo_Indices, "3,7,12");
    // The list is replaced and the count follows it from 3 to 1. Each entry is truncated like a
    // single integer, so 2.9 gives 2.
    parseKeyValuePair("RyRPo_Indices", "2.9");
    EXPECT_EQ(settings->nrOfRyRPoIndices, 1);
    EXPECT_EQ(settings->RyRPo_Indices, (std::vector<int>{2}));
}

TEST_F(SettingsKeys, RyRStateValuesAreGroupedBySemicolons)
{
    // The semicolon splits groups and the comma splits the values inside one, so this text gives
    // two groups of four numbers. The raw text is kept beside them.
    parseKeyValuePair("RyR_State_Levels", "0,1,0,0;5,5,5,5");
    ASSERT_EQ(RyR_State_levels.size(), 2u);
    EXPECT_EQ(RyR_State_levels[0], (std::vector<double>{0, 1, 0, 0}));
    EXPECT_EQ(RyR_State_levels[1], (std::vector<double>{5, 5, 5, 5}));
    EXPECT_EQ(s_RyR_State_levels, "0,1,0,0;5,5,5,5");

    // Unlike the levels, the index groups stay as text: 0-4 remains a range here, so even a huge
    // range costs no more than its characters at this stage.
    parseKeyValuePair("RyR_State_Indices", "0-4;10,12");
    EXPECT_EQ(s_RyR_State_Indices, (std::vector<std::string>{"0-4", "10,12"})) << "kept unexpanded";

    parseKeyValuePair("RyRStatelevels", "1,1,1,1");
    EXPECT_EQ(RyR_State_levels.size(), 1u) << "a later key replaces all groups";
}

TEST_F(SettingsKeys, TimesKeysSetTheEventCountAndLevelsKeysDoNot)
{
    // The levels come first here: three of them must leave the event count at 0, and the two times
    // that follow set it to 2. Keeping the count tied to the times lets the settings check compare
    // it with the number of levels.
    parseKeyValuePair("NCX_Clamp_levels", "1,2,3");
    EXPECT_EQ(nrOfNCXClampTimes, 0);
    parseKeyValuePair("NCX_Clamp_Times", "100,200");
    EXPECT_EQ(nrOfNCXClampTimes, 2);
    EXPECT_EQ(s_NCX_clamp_times, "100,200");
    EXPECT_EQ(s_NCX_clamp_levels, "1,2,3");
}

} // namespace

namespace {

// Path of the sample file, built from a directory that the build passes in as a macro. Both tests
// below read it, so a change to the file has to fit both.
const std::string kAllKeysFile = std::string(VIRELO_TEST_DATA_DIR) + "/all_keys.settings";

TEST_F(SettingsKeys, AllKeysFileUsesEveryKey)
{
    std::ifstream in(kAllKeysFile);
    ASSERT_TRUE(in.is_open()) << kAllKeysFile;
    std::set<std::string> keysInFile;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.rfind("//", 0) == 0) continue;
        const size_t eq = line.find('=');
        // Stops here without an equals sign: npos as a length would make substr return the whole
        // line as the key.
        ASSERT_NE(eq, std::string::npos) << line;
        std::string key = line.substr(0, eq);
        // Removes blanks between the key and the equals sign, since isSettingsKey() does not trim.
        // For a key of blanks alone find_last_not_of returns npos, npos + 1 wraps to 0 and the key
        // becomes empty.
        key.erase(key.find_last_not_of(' ') + 1);
        EXPECT_TRUE(isSettingsKey(key)) << key;
        EXPECT_TRUE(keysInFile.insert(key).second) << key << " appears twice";
    }
    // group[0] is the main text of a key. The file has to use exactly that spelling; an alias
    // would be accepted above but reported as missing here.
    for (const auto& group : settingsKeyTexts()) EXPECT_EQ(keysInFile.count(group[0]), 1u) << group[0] << " missing";
}

TEST_F(SettingsKeys, AllKeysFileIsReadWithTheExpectedEffects)
{
    // argv needs writable char pointers, so the arguments are strings that live to the end of the
    // test. The closing nullptr matches what main() receives and is not counted in the 4 passed
    // below.
    std::string a0 = "virelo", a1 = kAllKeysFile, a2 = "out", a3 = "cell";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    {
        settingstest::CoutCapture capture;
        // An empty stream as the source of answers: a question from the reader would meet end of
        // input instead of waiting for the keyboard.
        std::istringstream noAnswers;
        parseSettingsFile(4, argv, kAllKeysFile, noAnswers);
    }
    EXPECT_TRUE(checkSettings(false).empty()) << "the file is a valid single-cell settings file";
    EXPECT_TRUE(checkSettings(true).empty()) << "and a valid strand settings file";

    const Settings& s = *settings;
    // Here the numbers are read while the array is being filled, unlike the probes in
    // vocabulary(), so the table has to come after the parsing. The tissue rows belong together:
    // 40 x 5 = 200 cells, 5 of them paced, one per row, and ECGEnd = 200 - 15 = 185. StrandLength
    // alone would give tissueSizeX 200, so 40 shows that TissueSize had the last word.
    struct Row {
        const char* what;
        // The last row tests for an empty list before it indexes the first group; -99 then fails
        // the row instead of reading past the end.
        double actual;
        double expected;
    } rows[] = {
        {"hideOutput", double(hideOutput), 1},
        {"outputBinaryData", double(outputBinaryData), 1},
        {"outputCai", double(outputCai), 1},
        {"outputIKs", double(outputIKs), 1},
        {"outputICaL", double(outputICaL), 1},
        {"outputIKr", double(outputIKr), 1},
        {"outputEndoMidEpi", double(outputEndoMidEpi), 1},
        {"outputAPD", double(outputAPD), 1},
        {"levelOfElectroDetail", double(levelOfElectroDetail), 51},
        {"segOutputResolution", double(s.segOutputResolution), 5},
        {"domOutputResolution", double(s.domOutputResolution), 3},
        {"tissueOutputResolution", double(tissueOutputResolution), 2},
        {"Threads", double(s.Threads), 2},
        {"Profiler", double(s.Profiler), 0},
        {"Checkpoint_Interval", s.Checkpoint_Interval, 500},
        {"nrOfBCLs", double(nrOfBCLs), 2},
        {"bcls[1]", at(bcls, 1), 500},
        {"nrOfS2BCLs", double(nrOfS2BCLs), 2},
        {"bcl_s2s[1]", at(bcl_s2s, 1), 300},
        {"numS2s", double(numS2s), 2},
        {"ft", ft, 3000},
        {"startsave", startsave, 2000},
        {"skip", skip, 0.25},
        {"update", double(update), 100000},
        {"ISTIM", s.ISTIM, -20},
        {"stimdur", s.stimdur, 2},
        {"DT_MIN", s.DT_MIN, 0.001},
        {"DT_MAX", s.DT_MAX, 0.1},
        {"Adaptive_dt_Alpha", s.Adaptive_dt_Alpha, 0.5},
        {"Na_o", s.Na_o, 130},
        {"K_o", s.K_o, 4},
        {"Cl_o", s.Cl_o, 140},
        {"Cl_i", s.Cl_i, 20},
        {"Ca_o", s.Ca_o, 2.0},
        {"Cao_levels[1]", at(Cao_levels, 1), 0.9},
        {"nrOfCaoTimes", double(nrOfCaoTimes), 3},
        {"Cao_times[2]", at(Cao_times, 2), 2000},
        {"Clamp_K_i", s.Clamp_K_i, 140},
        {"Clamp_Na_i", s.Clamp_Na_i, 10},
        {"Clamp_Ca_i", s.Clamp_Ca_i, 0.0001},
        {"applyVoltageClamp", double(s.applyVoltageClamp), 1},
        {"VC_Values[0]", at(s.VC_Values, 0), -80},
        {"VC_Times[1]", at(s.VC_Times, 1), 100},
        {"ICaLB", s.ICaLB, 0.01},
        {"IKsB", s.IKsB, 0.02},
        {"IKrB", s.IKrB, 0.03},
        {"INaKB", s.INaKB, 0.04},
        {"INaCaB", s.INaCaB, 0.05},
        {"IKpB", s.IKpB, 0.06},
        {"IKurB", s.IKurB, 0.07},
        {"IK1B", s.IK1B, 0.08},
        {"INabB", s.INabB, 0.09},
        {"ITo1B", s.ITo1B, 0.10},
        {"INaB", s.INaB, 0.11},
        {"INaLB", s.INaLB, 0.12},
        {"IpCaB", s.IpCaB, 0.13},
        {"ICabB", s.ICabB, 0.14},
        {"IrelB", s.IrelB, 0.15},
        {"IupB", s.IupB, 0.16},
        {"IleakB", s.IleakB, 0.17},
        {"IKAchB", s.IKAchB, 0.18},
        {"IClbB", s.IClbB, 0.19},
        {"ITo2B", s.ITo2B, 0.20},
        {"Flec", s.Flec, 1.5},
        {"simIKAch", double(s.simIKAch), 1},
        {"clampIK1NaDependence", s.clampIK1NaDependence, 10},
        {"clampIKAChNaDependence", s.clampIKAChNaDependence, 12},
        {"simIKAChNaDependence", double(s.simIKAChNaDependence), 1},
        {"cellType", double(cellType), 3},
        {"N_Segments", double(s.N_Segments), 10},
        {"N_CaDomains", double(s.N_CaDomains), 9},
        {"numRyRs", double(s.numRyRs), 9000},
        {"RyRModelType", double(s.RyRModelType), 3},
        {"RandomSeed", s.RandomSeedGiven ? double(s.RandomSeed) : -1.0, 20240611},
        {"RyR_NP_Params size", double(s.RyR_NP_Params.size()), 25},
        {"RyR_NP_Params[0]", at(s.RyR_NP_Params, 0), 0.25},
        {"Params_ICaL size", double(s.Params_ICaL.size()), 25},
        {"Params_ICaL[0]", at(s.Params_ICaL, 0), 0.6},
        {"StrandLength", double(s.StrandLength), 200},
        {"tissueSizeX", double(tissueSizeX), 40},
        {"tissueSizeY", double(tissueSizeY), 5},
        {"ECGEnd", double(s.ECGEnd), 185},
        {"paced cells", double(std::count(s.pacingLocation.begin(), s.pacingLocation.end(), true)), 5},
        {"pacingLocation2 size", double(s.pacingLocation2.size()), 200},
        {"DivisionEndoMid", double(s.DivisionEndoMid), 40},
        {"DivisionMidEpi", double(s.DivisionMidEpi), 90},
        {"LowConductionStart", double(s.LowConductionStart), 60},
        {"LowConductionEnd", double(s.LowConductionEnd), 70},
        {"LowConductionFactor", s.LowConductionFactor, 3},
        {"GapJunction", s.GapJunction, 2},
        {"loadX0", double(loadX0), 1},
        {"updateX0", double(updateX0), 1},
        {"nrOfRyRPoTimes", double(nrOfRyRPoTimes), 2},
        {"RyRPo_levels[1]", at(RyRPo_levels, 1), -1},
        {"nrOfRyRPoIndices", double(s.nrOfRyRPoIndices), 3},
        {"RyRPo_Indices[1]", at(s.RyRPo_Indices, 1), 7},
        {"nrOfNCXClampTimes", double(nrOfNCXClampTimes), 2},
        {"NCX_clamp_levels[0]", at(NCX_clamp_levels, 0), 1.5},
        {"nrOfRyRStateTimes", double(nrOfRyRStateTimes), 2},
        {"RyR_State_times[1]", at(RyR_State_times, 1), 2500},
        {"RyR_State_levels groups", double(RyR_State_levels.size()), 2},
        {"RyR_State_levels[0][2]", RyR_State_levels.empty() ? -99 : at(RyR_State_levels[0], 2), 5},
    };
    // The comparison can be exact: a decimal text and the same literal in the code convert to the
    // same double.
    for (const Row& r : rows) EXPECT_EQ(r.actual, r.expected) << r.what;

    EXPECT_EQ(x0filename, "states.txt");
    EXPECT_EQ(bclsString, "1000,500");
    EXPECT_EQ(bcl2sString, "400,300");
    // The texts are kept as written: 2.0 does not become 2, and the semicolons stay in the level
    // groups below.
    EXPECT_EQ(s_Cao_levels, "2.0,0.9,2.0");
    EXPECT_EQ(s_Cao_times, "0,1000,2000");
    EXPECT_EQ(s_RyRPo_times, "500,1500");
    EXPECT_EQ(s_RyRPo_levels, "0.3,-1");
    EXPECT_EQ(s_RyRPo_Indices, "3,7,12");
    EXPECT_EQ(s_NCX_clamp_times, "200,400");
    EXPECT_EQ(s_NCX_clamp_levels, "1.5,-10");
    EXPECT_EQ(s_RyR_State_times, "100,2500");
    EXPECT_EQ(s_RyR_State_levels, "0,0,5,0;-1,-1,-1,-1");
    EXPECT_EQ(s_RyR_State_Indices, (std::vector<std::string>{"0-2,20", "0-2"}));

    struct Field {
        const char* what;
        // Applied to each of the four sets in turn, so a key that misses one set is caught.
        double Constants::*field;
        double expected;
    } fields[] = {
        {"Bmax_exo", &Constants::Bmax_exo, 0.05},
        {"kon_exo", &Constants::kon_exo, 100},
        {"koff_exo", &Constants::koff_exo, 0.000864 * 100.0},
        {"tau_diff_Cai_Segment", &Constants::tau_diff_Cai_Segment, 1.1},
        {"tau_diff_Cai_Domain", &Constants::tau_diff_Cai_Domain, 1.2},
        {"tau_diff_Casr_Segment", &Constants::tau_diff_Casr_Segment, 1.3},
        {"tau_diff_Casr_Domain", &Constants::tau_diff_Casr_Domain, 1.4},
        {"tau_diff_Casrs_Segment", &Constants::tau_diff_Casrs_Segment, 1.5},
        {"tau_diff_Casrs_Domain", &Constants::tau_diff_Casrs_Domain, 1.6},
        {"tau_diff_Casl_Segment", &Constants::tau_diff_Casl_Segment, 1.7},
        {"tau_diff_srs_i", &Constants::tau_diff_srs_i, 1.8},
        {"Kmf", &Constants::Kmf, 0.0003},
        {"Kmr", &Constants::Kmr, 2.5},
    };
    for (const Constants* c : {dataEndo, dataEpi, dataEndo_AF, dataEpi_AF}) {
        for (const Field& f : fields) EXPECT_EQ(c->*(f.field), f.expected) << f.what;
        EXPECT_NEAR(c->Bmax_SLlowj, 0.598, kVolumeRounding);
        EXPECT_NEAR(c->Bmax_SLhighj, 0.2145, kVolumeRounding);
    }
    EXPECT_TRUE(dataEpi_AF->isAF) << "the keys change single fields, not the remodelling";
    EXPECT_FALSE(dataEpi->isAF);
}

} // namespace

namespace {

// docs/settings.md is written from the key table (target settings-doc); a key
// added, renamed or redescribed without regenerating it fails here.
TEST(SettingsReference, CommittedFileEqualsTheOneGeneratedFromTheKeyTable)
{
    // Opened in binary mode so that line ends are not translated and the comparison is byte for
    // byte.
    std::ifstream in(VIRELO_SETTINGS_REFERENCE, std::ios::binary);
    ASSERT_TRUE(in.is_open()) << VIRELO_SETTINGS_REFERENCE;
    std::stringstream committed;
    committed << in.rdbuf();
    // EXPECT_TRUE on the equality keeps a failure short; EXPECT_EQ would print the documents
    // themselves.
    EXPECT_TRUE(committed.str() == settingsReferenceMarkdown())
        << "docs/settings.md differs from the key table: run cmake --build build --target settings-doc";
}

TEST(SettingsReference, EveryKeyTextAppearsWithItsTypeAndDefault)
{
    const std::string doc = settingsReferenceMarkdown();
    for (const KeyInfo& key : settingsKeyInfo()) {
        // The line breaks on both sides make the match a whole heading, so BCL is not satisfied by
        // the heading of BCL_S2.
        EXPECT_NE(doc.find("\n### " + key.texts[0] + "\n"), std::string::npos) << key.texts[0];
        // Starts at 1, as texts[0] was the heading. The backquotes around an alias keep it from
        // matching inside a longer word.
        for (size_t i = 1; i < key.texts.size(); ++i)
            EXPECT_NE(doc.find("`" + key.texts[i] + "`"), std::string::npos) << key.texts[i];
        // Both fields are C strings that must not be null, as the first character is read
        // directly; a terminator there means the text is empty.
        EXPECT_NE(*key.doc.description, '\0') << key.texts[0] << " has no description";
        EXPECT_NE(*key.doc.defaultValue, '\0') << key.texts[0] << " has no default";
    }
}

} // namespace
