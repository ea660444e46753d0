#include "settings/settings_keys.h"

#include <climits>
#include <cstdint>

#include "Virelo/Constants.h"
#include "settings/GenPurpose.h"
#include "settings/Settings.h"
#include "settings/run_variables.h"
#include "settings/timed_interventions.h"

std::string strandSizeKey;
std::string strandSizeValue;
bool strandSizeValid = true;

void resetStrandSizeRecord()
{
    strandSizeKey.clear();
    strandSizeValue.clear();
    strandSizeValid = true;
}

std::string randomSeedValue;
bool randomSeedValid = true;

void resetRandomSeedRecord()
{
    randomSeedValue.clear();
    randomSeedValid = true;
}

std::string threadsValue;
bool threadsValid = true;

void resetThreadsRecord()
{
    threadsValue.clear();
    threadsValid = true;
}

std::string checkpointIntervalValue;

namespace {

// Value forms.  Text that is not a number reads as 0 everywhere.
double real(const std::string& v) { return GenPurpose::readReal(v); }
int integer(const std::string& v) { return GenPurpose::truncToInt(GenPurpose::readReal(v)); }
bool boolean(const std::string& v) { return GenPurpose::sCompI(v, "True") || v == "1"; }
std::vector<double> list(const std::string& v) { return GenPurpose::parseArray(v, ","); }
int listCount(const std::string& v) { return GenPurpose::countOccurences(v, ",") + 1; }

// The texts between ";" separators, in order (grouped values).
std::vector<std::string> groups(const std::string& v)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at = v.find(';'); at != std::string::npos; at = v.find(';', from)) {
        out.push_back(v.substr(from, at - from));
        from = at + 1;
    }
    out.push_back(v.substr(from));
    return out;
}

template <double Settings::*F> void settingsReal(const std::string& v) { settings->*F = real(v); }
template <int Settings::*F> void settingsInt(const std::string& v) { settings->*F = integer(v); }
template <bool Settings::*F> void settingsBool(const std::string& v) { settings->*F = boolean(v); }
template <std::vector<double> Settings::*F> void settingsList(const std::string& v) { settings->*F = list(v); }
template <bool* G> void globalBool(const std::string& v) { *G = boolean(v); }

// One field of the four built-in parameter sets at once.
void allSets(double Constants::*field, double value)
{
    setConstantsForAllCellTypes(&(dataEndo->*field), &(dataEpi->*field), &(dataEndo_AF->*field),
                                &(dataEpi_AF->*field), value);
}
template <double Constants::*F> void constantReal(const std::string& v) { allSets(F, real(v)); }

// Stimulus flags for a strand of `cells` cells, rows of `rowLength`: the first cell
// of every row is paced.
void rebuildPacing(int cells, int rowLength)
{
    const size_t n = static_cast<size_t>(cells);
    settings->pacingLocation.assign(n, false);
    for (size_t k = 0; k < n; k += static_cast<size_t>(rowLength)) settings->pacingLocation[k] = true;
    settings->pacingLocation2 = settings->pacingLocation;
}

void applyStrandLength(const std::string& v)
{
    const int n = integer(v);
    strandSizeKey = "StrandLength";
    strandSizeValue = v;
    strandSizeValid = n >= 1 && n <= kMostStrandCells;
    settings->StrandLength = n;
    tissueSizeX = n;
    tissueSizeY = 1;
    if (!strandSizeValid) return; // kept for the settings check; no flag array of that size
    settings->ECGEnd = n - 15;
    rebuildPacing(n, n);
}

void applyTissueSize(const std::string& v)
{
    const std::vector<double> xy = list(v);
    strandSizeKey = "TissueSize";
    strandSizeValue = v;
    const int x = GenPurpose::truncToInt(xy[0]);
    tissueSizeX = x;
    if (xy.size() < 2) {
        strandSizeValid = false;
        return;
    }
    const int y = GenPurpose::truncToInt(xy[1]);
    tissueSizeY = y;
    const long long cells = static_cast<long long>(x) * y;
    strandSizeValid = x >= 1 && y >= 1 && cells <= kMostStrandCells;
    settings->StrandLength = static_cast<int>(cells > INT_MAX ? INT_MAX : (cells < INT_MIN ? INT_MIN : cells));
    if (!strandSizeValid) return;
    settings->ECGEnd = settings->StrandLength - 15;
    rebuildPacing(settings->StrandLength, x);
}

void applyCellType(const std::string& v)
{
    if (GenPurpose::sCompI(v, "Epi"))
        cellType = 3;
    else if (GenPurpose::sCompI(v, "Mid"))
        cellType = 2;
    else if (GenPurpose::sCompI(v, "Endo"))
        cellType = 1;
    else
        cellType = integer(v);
}

void applyRyRModelType(const std::string& v)
{
    if (v == "2" || v == "Det" || v == "Markov" || GenPurpose::sCompI(v, "Markov_Det"))
        settings->RyRModelType = 2;
    else if (v == "3" || v == "Stoch" || GenPurpose::sCompI(v, "Markov_Stoch"))
        settings->RyRModelType = 3;
}

void applyFluo3(const std::string& v)
{
    allSets(&Constants::Bmax_exo, real(v));
    allSets(&Constants::kon_exo, 100.0);
    allSets(&Constants::koff_exo, 0.000864 * dataEpi->kon_exo);
}

// Sarcolemmal buffer capacities at the junction, scaled from their reference
// densities by the cytosol-to-junction volume ratio of the epicardial set.
void applyBmaxSLlowj(const std::string& v)
{
    allSets(&Constants::Bmax_SLlowj, real(v) * (0.0046 * dataEpi->Vmyo / dataEpi->Vjunc * 0.1));
}
void applyBmaxSLhighj(const std::string& v)
{
    allSets(&Constants::Bmax_SLhighj, real(v) * (0.00165 * dataEpi->Vmyo / dataEpi->Vjunc * 0.1));
}

// "RandomSeed": plain decimal digits only, 0 ... 4294967295.  Signs, points,
// exponents and any trailing text are refused, so that the seed a run uses is
// always exactly the number written; the settings check reports a refused value.
void applyRandomSeed(const std::string& v)
{
    randomSeedValue = v;
    const unsigned long long largest = 4294967295ull;
    unsigned long long n = 0;
    bool ok = !v.empty();
    for (char ch : v) {
        if (ch < '0' || ch > '9') {
            ok = false;
            break;
        }
        n = n * 10 + static_cast<unsigned long long>(ch - '0');
        if (n > largest) ok = false; // stops growing below the unsigned limit
        if (!ok) break;
    }
    randomSeedValid = ok;
    settings->RandomSeedGiven = ok;
    settings->RandomSeed = ok ? static_cast<std::uint32_t>(n) : 0;
}

// "Threads": a whole number of threads from 1 to kMostThreads (a larger team
// would only make the runtime fail to start its threads); anything else is
// kept for the settings check, and the run keeps the runtime's default.
constexpr int kMostThreads = 1024;
void applyThreads(const std::string& v)
{
    threadsValue = v;
    const double n = real(v);
    threadsValid = n >= 1.0 && n <= kMostThreads && n == static_cast<double>(static_cast<int>(n));
    settings->Threads = threadsValid ? static_cast<int>(n) : 0;
}

struct KeyEntry {
    std::vector<std::string> texts; // main name first, then the aliases
    void (*apply)(const std::string& value);
};

const std::vector<KeyEntry>& keyTable()
{
    static const std::vector<KeyEntry> table = {
        // Output and console
        {{"hideOutput"}, &globalBool<&hideOutput>},
        {{"Output_Binary_Data", "OutputBinaryData", "OutputDataBinary"}, &globalBool<&outputBinaryData>},
        {{"Output_Cai"}, &globalBool<&outputCai>},
        {{"Output_IKs"}, &globalBool<&outputIKs>},
        {{"Output_ICaL"}, &globalBool<&outputICaL>},
        {{"Output_IKr"}, &globalBool<&outputIKr>},
        {{"Output_EndoMidEpi"}, &globalBool<&outputEndoMidEpi>},
        {{"Output_APD"}, &globalBool<&outputAPD>},
        {{"levelOfElectroDetail"}, [](const std::string& v) { levelOfElectroDetail = integer(v); }},
        {{"segOutputResolution", "segOutputRes"}, &settingsInt<&Settings::segOutputResolution>},
        {{"domOutputResolution", "domOutputRes"}, &settingsInt<&Settings::domOutputResolution>},
        {{"tissue_Output_Resolution", "tissueOutputResolution"},
         [](const std::string& v) { tissueOutputResolution = integer(v); }},

        // Computation: threads and the call profiler
        {{"Threads"}, &applyThreads},
        {{"Profiler"}, &settingsBool<&Settings::Profiler>},
        {{"Checkpoint_Interval"},
         [](const std::string& v) {
             checkpointIntervalValue = v;
             settings->Checkpoint_Interval = real(v);
         }},

        // Pacing, duration and time step
        {{"BCL"},
         [](const std::string& v) {
             bcls = list(v);
             nrOfBCLs = listCount(v);
             bclsString = v;
         }},
        {{"BCL_S2"},
         [](const std::string& v) {
             bcl_s2s = list(v);
             nrOfS2BCLs = listCount(v);
             bcl2sString = v;
         }},
        {{"NUMS2S", "NUM_S2S"}, [](const std::string& v) { numS2s = integer(v); }},
        {{"FT"}, [](const std::string& v) { ft = real(v); }},
        {{"StartSave"}, [](const std::string& v) { startsave = real(v); }},
        {{"SKIP"}, [](const std::string& v) { skip = real(v); }},
        {{"UPDATE"}, [](const std::string& v) { update = integer(v); }},
        {{"ISTIM"}, &settingsReal<&Settings::ISTIM>},
        {{"stimdur"}, &settingsReal<&Settings::stimdur>},
        {{"DT_MIN"}, &settingsReal<&Settings::DT_MIN>},
        {{"DT_MAX"}, &settingsReal<&Settings::DT_MAX>},
        {{"Adaptive_dt_Alpha"}, &settingsReal<&Settings::Adaptive_dt_Alpha>},

        // Ionic environment and clamps
        {{"Na_o"}, &settingsReal<&Settings::Na_o>},
        {{"K_o"}, &settingsReal<&Settings::K_o>},
        {{"Cl_o"}, &settingsReal<&Settings::Cl_o>},
        {{"Cl_i"}, &settingsReal<&Settings::Cl_i>},
        {{"Ca_o"},
         [](const std::string& v) {
             Cao_levels = list(v);
             s_Cao_levels = v;
             settings->Ca_o = Cao_levels[0];
         }},
        {{"Ca_o_times", "Caotimes"},
         [](const std::string& v) {
             Cao_times = list(v);
             nrOfCaoTimes = listCount(v);
             s_Cao_times = v;
         }},
        {{"Clamp_K_i", "Clamp_Ki"}, &settingsReal<&Settings::Clamp_K_i>},
        {{"Clamp_Na_i", "Clamp_Nai"}, &settingsReal<&Settings::Clamp_Na_i>},
        {{"Clamp_Ca_i", "Clamp_Cai"}, &settingsReal<&Settings::Clamp_Ca_i>},
        {{"applyVoltageClamp"}, &settingsBool<&Settings::applyVoltageClamp>},
        {{"VC_Values"}, &settingsList<&Settings::VC_Values>},
        {{"VC_Times"}, &settingsList<&Settings::VC_Times>},

        // Current block and drug
        {{"ICaLB"}, &settingsReal<&Settings::ICaLB>},
        {{"IKsB"}, &settingsReal<&Settings::IKsB>},
        {{"IKrB"}, &settingsReal<&Settings::IKrB>},
        {{"INaKB"}, &settingsReal<&Settings::INaKB>},
        {{"INaCaB"}, &settingsReal<&Settings::INaCaB>},
        {{"IKpB"}, &settingsReal<&Settings::IKpB>},
        {{"IKurB"}, &settingsReal<&Settings::IKurB>},
        {{"IK1B"}, &settingsReal<&Settings::IK1B>},
        {{"INabB"}, &settingsReal<&Settings::INabB>},
        {{"ITo1B"}, &settingsReal<&Settings::ITo1B>},
        {{"INaB"}, &settingsReal<&Settings::INaB>},
        {{"INaLB"}, &settingsReal<&Settings::INaLB>},
        {{"IpCaB"}, &settingsReal<&Settings::IpCaB>},
        {{"ICabB"}, &settingsReal<&Settings::ICabB>},
        {{"IrelB"}, &settingsReal<&Settings::IrelB>},
        {{"IupB"}, &settingsReal<&Settings::IupB>},
        {{"IleakB"}, &settingsReal<&Settings::IleakB>},
        {{"IKAchB"}, &settingsReal<&Settings::IKAchB>},
        {{"IClbB"}, &settingsReal<&Settings::IClbB>},
        {{"ITo2B", "IClCaB"}, &settingsReal<&Settings::ITo2B>},
        {{"Flec", "Flecainide"}, &settingsReal<&Settings::Flec>},

        // Potassium current options
        {{"simIKAch", "sim_IKAch"}, &settingsBool<&Settings::simIKAch>},
        {{"clampIK1NaDependence", "clamp_IK1_Na_Dependence"}, &settingsReal<&Settings::clampIK1NaDependence>},
        {{"clampIKAChNaDependence", "clamp_IKACh_Na_Dependence"}, &settingsReal<&Settings::clampIKAChNaDependence>},
        {{"simIKAChNaDependence", "simIKAChNaDep"}, &settingsInt<&Settings::simIKAChNaDependence>},

        // Cell type and cell structure
        {{"cellType"}, &applyCellType},
        {{"N_Segments", "NSegments"}, &settingsInt<&Settings::N_Segments>},
        {{"N_CaDomains", "NCaDomains"}, &settingsInt<&Settings::N_CaDomains>},
        {{"numRyRs", "numIRelChannels"}, &settingsInt<&Settings::numRyRs>},
        {{"RyRModelType", "IRelModelType"}, &applyRyRModelType},
        {{"RyR_NP_Params"}, &settingsList<&Settings::RyR_NP_Params>},
        {{"RandomSeed"}, &applyRandomSeed},
        {{"Params_ICaL"}, &settingsList<&Settings::Params_ICaL>},

        // Calcium diffusion, buffers and uptake (all four parameter sets)
        {{"EGTA"}, &constantReal<&Constants::Bmax_exo>},
        {{"Fluo3"}, &applyFluo3},
        {{"tau_diff_Cai_Segment", "taudiffCaiSegment"}, &constantReal<&Constants::tau_diff_Cai_Segment>},
        {{"tau_diff_Cai_Domain", "taudiffCaiDomain"}, &constantReal<&Constants::tau_diff_Cai_Domain>},
        {{"tau_diff_Casr_Segment", "taudiffCasrSegment"}, &constantReal<&Constants::tau_diff_Casr_Segment>},
        {{"tau_diff_Casr_Domain", "taudiffCasrDomain"}, &constantReal<&Constants::tau_diff_Casr_Domain>},
        {{"tau_diff_Casrs_Segment", "taudiffCasrsSegment"}, &constantReal<&Constants::tau_diff_Casrs_Segment>},
        {{"tau_diff_Casrs_Domain", "taudiffCasrsDomain"}, &constantReal<&Constants::tau_diff_Casrs_Domain>},
        {{"tau_diff_Casl_Segment", "taudiffCaslSegment"}, &constantReal<&Constants::tau_diff_Casl_Segment>},
        {{"tau_diff_srs_i", "taudiffsrsi"}, &constantReal<&Constants::tau_diff_srs_i>},
        {{"fact_Bmax_SLlowj", "factBmaxSLlowj"}, &applyBmaxSLlowj},
        {{"fact_Bmax_SLhighj", "factBmaxSLhighj"}, &applyBmaxSLhighj},
        {{"SERCA_Kmf_NP", "SERCAKmfNP"}, &constantReal<&Constants::Kmf>},
        {{"SERCA_Kmr", "SERCAKmr"}, &constantReal<&Constants::Kmr>},

        // Strand geometry and conduction
        {{"StrandLength"}, &applyStrandLength},
        {{"TissueSize", "Tissue_Size"}, &applyTissueSize},
        {{"DivisionEndoMid"}, &settingsInt<&Settings::DivisionEndoMid>},
        {{"DivisionMidEpi"}, &settingsInt<&Settings::DivisionMidEpi>},
        {{"LowConductionStart"}, &settingsInt<&Settings::LowConductionStart>},
        {{"LowConductionEnd"}, &settingsInt<&Settings::LowConductionEnd>},
        {{"LowConductionFactor"}, &settingsReal<&Settings::LowConductionFactor>},
        {{"GapJunction"}, &settingsReal<&Settings::GapJunction>},

        // Initial-state file
        {{"X0_File"}, [](const std::string& v) { x0filename = v; }},
        {{"Load_X0"}, &globalBool<&loadX0>},
        {{"Update_X0"}, &globalBool<&updateX0>},

        // Timed interventions
        {{"RyRPo_Times", "RyRPoTimes"},
         [](const std::string& v) {
             RyRPo_times = list(v);
             nrOfRyRPoTimes = listCount(v);
             s_RyRPo_times = v;
         }},
        {{"RyRPo_levels", "RyRPolevels"},
         [](const std::string& v) {
             RyRPo_levels = list(v);
             s_RyRPo_levels = v;
         }},
        {{"RyRPo_Indices", "RyRPoIndices"},
         [](const std::string& v) {
             settings->RyRPo_Indices = GenPurpose::parseIntArray(v, ",");
             settings->nrOfRyRPoIndices = listCount(v);
             s_RyRPo_Indices = v;
         }},
        {{"NCX_Clamp_Times", "NCXClampTimes"},
         [](const std::string& v) {
             NCX_clamp_times = list(v);
             nrOfNCXClampTimes = listCount(v);
             s_NCX_clamp_times = v;
         }},
        {{"NCX_Clamp_levels", "NCXClampLevels"},
         [](const std::string& v) {
             NCX_clamp_levels = list(v);
             s_NCX_clamp_levels = v;
         }},
        {{"RyR_State_Times", "RyRState_Times", "RyRStateTimes"},
         [](const std::string& v) {
             RyR_State_times = list(v);
             nrOfRyRStateTimes = listCount(v);
             s_RyR_State_times = v;
         }},
        {{"RyR_State_Levels", "RyRState_levels", "RyRStatelevels"},
         [](const std::string& v) {
             RyR_State_levels.clear();
             for (const std::string& g : groups(v)) RyR_State_levels.push_back(list(g));
             s_RyR_State_levels = v;
         }},
        {{"RyR_State_Indices", "RyRState_Indices", "RyRStateIndices"},
         [](const std::string& v) { s_RyR_State_Indices = groups(v); }},
    };
    return table;
}

const KeyEntry* findKey(const std::string& key)
{
    for (const KeyEntry& entry : keyTable()) {
        for (const std::string& text : entry.texts) {
            if (GenPurpose::sCompI(key, text)) return &entry;
        }
    }
    return nullptr;
}

} // namespace

void parseKeyValuePair(std::string key, std::string value)
{
    if (const KeyEntry* entry = findKey(key)) entry->apply(value);
}

bool isSettingsKey(const std::string& key) { return findKey(key) != nullptr; }

std::vector<std::vector<std::string>> settingsKeyTexts()
{
    std::vector<std::vector<std::string>> out;
    for (const KeyEntry& entry : keyTable()) out.push_back(entry.texts);
    return out;
}
