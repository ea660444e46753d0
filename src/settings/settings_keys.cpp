/*
 * Maps each settings key to a setter and its documentation through one static table, which
 * parsing, key listing, value warnings and spelling suggestions share. parseKeyValuePair finds the
 * row, and its setter writes into the settings record, the run variables, the timed schedules or
 * the four parameter sets, which must exist by then. Setters report nothing: settingsValueWarnings
 * separately tells how a doubtful text is read, while refused strand, seed and thread values leave
 * a flag and their raw text for the later settings check. A later line for the same key normally
 * replaces what the earlier one stored.
 */
#include "settings/settings_keys.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <sstream>

#include "Virelo/Constants.h"
#include "settings/GenPurpose.h"
#include "settings/Settings.h"
#include "settings/run_variables.h"
#include "settings/timed_interventions.h"

// Main name of the size key applied last, also when an alias was written; empty until one is
// applied. It selects the wording of the error message.
std::string strandSizeKey;
// The text exactly as given, since the parsed numbers can't show what was typed.
std::string strandSizeValue;
// Starts true, so a run that never names a strand size passes the settings check on its defaults.
bool strandSizeValid = true;

// Resets the record of the key alone. The sizes it led to, in the run variables and the settings
// record, keep their values.
void resetStrandSizeRecord()
{
    strandSizeKey.clear();
    strandSizeValue.clear();
    strandSizeValid = true;
}

// Raw text of the seed. It is needed for the message because a refused seed is stored as 0.
std::string randomSeedValue;
// True means "nothing refused so far", not "a seed was given"; the latter is RandomSeedGiven in
// the settings record.
bool randomSeedValid = true;

void resetRandomSeedRecord()
{
    randomSeedValue.clear();
    randomSeedValid = true;
}

// Set by the "Strict" key. The functions here only store it: settingsValueWarnings returns the
// same lines whatever its value.
bool strictSettings = false;

// Raw text of the thread count, quoted when the value is refused.
std::string threadsValue;
// True until a refused value is read, so leaving the key out is not an error.
bool threadsValid = true;

void resetThreadsRecord()
{
    threadsValue.clear();
    threadsValid = true;
}

// Has no validity flag beside it: the settings check tests the parsed number and uses this text
// only to quote the value.
std::string checkpointIntervalValue;

namespace {

// Value forms.  Text that is not a number reads as 0 everywhere.
double real(const std::string& v) { return GenPurpose::readReal(v); }
// Goes through the real reader first, so number forms with a fraction or an exponent are accepted:
// "2.9" becomes 2 and "1e3" becomes 1000.
int integer(const std::string& v) { return GenPurpose::truncToInt(GenPurpose::readReal(v)); }
// Everything except "True" in any case and exactly "1" counts as false, so "yes" switches an
// option off; settingsValueWarnings reports such words.
bool boolean(const std::string& v) { return GenPurpose::sCompI(v, "True") || v == "1"; }
// Shared by all plain list keys, so they agree on the comma as separator.
std::vector<double> list(const std::string& v) { return GenPurpose::parseArray(v, ","); }
// Counts separators, not parsed numbers: "1000,500" gives 2 and an empty text gives 1. Code that
// indexes a list by this count should also respect the size of the list.
int listCount(const std::string& v) { return GenPurpose::countOccurences(v, ",") + 1; }

// The texts between ";" separators, in order (grouped values).
std::vector<std::string> groups(const std::string& v)
{
    // The result has at least one element, even for an empty text. "0-17;20" gives "0-17" and
    // "20", and a trailing ";" adds an empty last group.
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at = v.find(';'); at != std::string::npos; at = v.find(';', from)) {
        out.push_back(v.substr(from, at - from));
        from = at + 1;
    }
    // The loop stops at the last separator, so the text behind it still has to be added.
    out.push_back(v.substr(from));
    return out;
}

// The member is a template argument, not a run-time one, so each use is an ordinary function whose
// address fits KeyEntry::apply. The settings pointer is read when the key is applied, not when the
// table is built.
template <double Settings::*F> void settingsReal(const std::string& v) { settings->*F = real(v); }
// The number is cut to its whole part and stored without a range test; limits are enforced later
// by the settings check where it has a rule.
template <int Settings::*F> void settingsInt(const std::string& v) { settings->*F = integer(v); }
// Same pattern for flags kept in the settings record, as opposed to the free-standing ones served
// by globalBool.
template <bool Settings::*F> void settingsBool(const std::string& v) { settings->*F = boolean(v); }
// Replaces the whole list, so built-in values don't survive behind a shorter one.
template <std::vector<double> Settings::*F> void settingsList(const std::string& v) { settings->*F = list(v); }
// Takes the address of a global as template argument, because the run variables are not members of
// a structure.
template <bool* G> void globalBool(const std::string& v) { *G = boolean(v); }

// One field of the four built-in parameter sets at once.
void allSets(double Constants::*field, double value)
{
    // Writing all four sets makes the setting independent of the cell type and of the order in
    // which the keys stand. Any difference between the sets in this field is lost.
    setConstantsForAllCellTypes(&(dataEndo->*field), &(dataEpi->*field), &(dataEndo_AF->*field),
                                &(dataEpi_AF->*field), value);
}
// For constants that are stored exactly as written; those that need scaling or a second field have
// setters of their own.
template <double Constants::*F> void constantReal(const std::string& v) { allSets(F, real(v)); }

// Stimulus flags for a strand of `cells` cells, rows of `rowLength`: the first cell
// of every row is paced.
void rebuildPacing(int cells, int rowLength)
{
    // Both arguments must be at least 1: a row length of 0 would keep the loop below from
    // advancing. The callers ensure this by returning early on a refused size.
    const size_t n = static_cast<size_t>(cells);
    // Sizes the flags to the strand and clears those of an earlier size key in one step.
    settings->pacingLocation.assign(n, false);
    // Six cells in rows of three get flags at 0 and 3.
    for (size_t k = 0; k < n; k += static_cast<size_t>(rowLength)) settings->pacingLocation[k] = true;
    // The second stimulus set starts as a copy, so both pace the same cells and have the same
    // length.
    settings->pacingLocation2 = settings->pacingLocation;
}

void applyStrandLength(const std::string& v)
{
    // A fraction is cut off before the range test, so "20.5" is accepted as 20 cells.
    const int n = integer(v);
    strandSizeKey = "StrandLength";
    strandSizeValue = v;
    // The upper limit guards the allocation in rebuildPacing, whose arrays hold one flag per cell.
    strandSizeValid = n >= 1 && n <= kMostStrandCells;
    // Length and both tissue sizes are written together, also for a refused value, so that they
    // describe the same strand. An earlier sheet size is overwritten.
    settings->StrandLength = n;
    tissueSizeX = n;
    tissueSizeY = 1;
    if (!strandSizeValid) return; // kept for the settings check; no flag array of that size
    // Tied to the strand size, so it has to be derived again whenever the size changes: 165 cells
    // give 150.
    settings->ECGEnd = n - 15;
    // A row as long as the strand leaves a single flag, at cell 0.
    rebuildPacing(n, n);
}

void applyTissueSize(const std::string& v)
{
    const std::vector<double> xy = list(v);
    // The main name is recorded even if the alias was written. Since both size keys fill the same
    // record, the one read last decides.
    strandSizeKey = "TissueSize";
    strandSizeValue = v;
    const int x = GenPurpose::truncToInt(xy[0]);
    tissueSizeX = x;
    // With a single value there is no row count. The width is already stored, while tissueSizeY
    // and StrandLength keep what they had; the flag makes the settings check refuse the run.
    if (xy.size() < 2) {
        strandSizeValid = false;
        return;
    }
    const int y = GenPurpose::truncToInt(xy[1]);
    tissueSizeY = y;
    // Widened before multiplying: 100000 x 100000 is 10^10, which an int can't hold. A wrapped
    // product could look like a valid size.
    const long long cells = static_cast<long long>(x) * y;
    // Both factors are tested as well as the product, because two negative values would multiply
    // to a positive cell count.
    strandSizeValid = x >= 1 && y >= 1 && cells <= kMostStrandCells;
    // Limits the product to the int range before the cast, so that a refused size is stored as a
    // large number and not as an arbitrary one.
    settings->StrandLength = static_cast<int>(cells > INT_MAX ? INT_MAX : (cells < INT_MIN ? INT_MIN : cells));
    // Same rule as in applyStrandLength: no flag array is built for a refused size.
    if (!strandSizeValid) return;
    settings->ECGEnd = settings->StrandLength - 15;
    // Rows are x cells long: "4,3" gives 12 cells with flags at 0, 4 and 8.
    rebuildPacing(settings->StrandLength, x);
}

void applyCellType(const std::string& v)
{
    // The words are tried first, because a word read as a number would give 0. They map to 1, 2
    // and 3 in the order Endo, Mid, Epi; a plain number is taken as it stands, including one
    // outside 1 to 4.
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
    // The short words must match in case, while the two joined ones need not: "markov_det" is
    // accepted, "det" is not. Unknown text changes nothing, so the earlier model stays.
    // settingsValueWarnings repeats this list of spellings, and both have to change together.
    if (v == "2" || v == "Det" || v == "Markov" || GenPurpose::sCompI(v, "Markov_Det"))
        settings->RyRModelType = 2;
    else if (v == "3" || v == "Stoch" || GenPurpose::sCompI(v, "Markov_Stoch"))
        settings->RyRModelType = 3;
}

void applyFluo3(const std::string& v)
{
    // Shares its field with "EGTA", so the later of the two lines sets the concentration. The
    // rates below stay in force even if an "EGTA" line follows.
    allSets(&Constants::Bmax_exo, real(v));
    allSets(&Constants::kon_exo, 100.0);
    // Must come after the line that writes kon_exo, since it reads that field back: 0.000864 x 100
    // = 0.0864.
    allSets(&Constants::koff_exo, 0.000864 * dataEpi->kon_exo);
}

// Sarcolemmal buffer capacities at the junction, scaled from their reference
// densities by the cytosol-to-junction volume ratio of the epicardial set.
void applyBmaxSLlowj(const std::string& v)
{
    // The volumes are read when the key is applied, so the parameter sets must be filled before.
    // With a volume ratio of 650, a factor of 1 gives 0.0046 x 650 x 0.1 = 0.299, and 2 doubles
    // it.
    allSets(&Constants::Bmax_SLlowj, real(v) * (0.0046 * dataEpi->Vmyo / dataEpi->Vjunc * 0.1));
}
void applyBmaxSLhighj(const std::string& v)
{
    // The same scaling with another density: a ratio of 650 and a factor of 1 give 0.00165 x 650 x
    // 0.1 = 0.10725.
    allSets(&Constants::Bmax_SLhighj, real(v) * (0.00165 * dataEpi->Vmyo / dataEpi->Vjunc * 0.1));
}

// "RandomSeed": plain decimal digits only, 0 ... 2^64 - 1.  Signs, points,
// exponents and any trailing text are refused, so that the seed a run uses is
// always exactly the number written; the settings check reports a refused value.
void applyRandomSeed(const std::string& v)
{
    randomSeedValue = v;
    constexpr std::uint64_t largest = UINT64_MAX;
    std::uint64_t n = 0;
    // An empty text has no digit to fail on, so it is refused here, before the loop.
    bool ok = !v.empty();
    for (char ch : v) {
        // For a character that is not a digit this wraps to a meaningless number, which is
        // harmless because the test below rejects the character before using it.
        const auto digit = static_cast<std::uint64_t>(ch - '0');
        // Tests before multiplying, as unsigned overflow would wrap unnoticed. With n at
        // 1844674407370955161, a next digit of 5 gives the bound 1844674407370955161 and passes; a
        // 6 lowers the bound to ...160 and is refused.
        if (ch < '0' || ch > '9' || n > (largest - digit) / 10) { // not a digit, or past 2^64 - 1
            ok = false;
            break;
        }
        // Leading zeros add nothing, so "007" is the seed 7.
        n = n * 10 + digit;
    }
    randomSeedValid = ok;
    // Kept apart from the number because 0 is itself a valid seed and could not also mean "none
    // given".
    settings->RandomSeedGiven = ok;
    // A partly read number is dropped, so a refused text can't leave its leading digits behind as
    // a seed.
    settings->RandomSeed = ok ? n : 0;
}

// "Threads": a whole number of threads from 1 to kMostThreads (a larger team
// would only make the runtime fail to start its threads); anything else is
// kept for the settings check, and the run keeps the runtime's default.
constexpr int kMostThreads = 1024;
void applyThreads(const std::string& v)
{
    threadsValue = v;
    const double n = real(v);
    // The range tests come first, so the cast to int is evaluated only for values it can hold.
    // "4.0" passes, "2.5" fails the comparison with its whole part, and not-a-number fails the
    // first test.
    threadsValid = n >= 1.0 && n <= kMostThreads && n == static_cast<double>(static_cast<int>(n));
    // Stores 0 for a refused value, which can't be confused with a valid count because those start
    // at 1.
    settings->Threads = threadsValid ? static_cast<int>(n) : 0;
}

// One row of the key table. Keeping names, setter and documentation together means a new key is
// added in one place, and the listing and suggestion functions pick it up by themselves.
struct KeyEntry {
    std::vector<std::string> texts; // main name first, then the aliases
    // A plain function pointer: the template setters fit it directly, and a lambda fits as long as
    // it captures nothing. State therefore has to live in globals.
    void (*apply)(const std::string& value);
    // Besides being listed, the kind in this entry selects the test in settingsValueWarnings, so
    // it has to match how the setter reads its text.
    KeyDoc doc;
};

// Documentation entries by value kind (see KeyDoc).
KeyDoc onOff(const char* dflt, int modes, const char* what) { return {ValueKind::Boolean, "", dflt, "", modes, what}; }
KeyDoc number(const char* unit, const char* dflt, const char* range, int modes, const char* what)
{
    // The fields are filled by position, so this order has to follow the declaration of KeyDoc.
    return {ValueKind::Real, unit, dflt, range, modes, what};
}
KeyDoc whole(const char* unit, const char* dflt, const char* range, int modes, const char* what)
{
    // Choosing this instead of number() also changes the warnings: a value such as "2.5" is then
    // reported as cut to 2.
    return {ValueKind::Integer, unit, dflt, range, modes, what};
}
KeyDoc values(const char* unit, const char* dflt, int modes, const char* what)
{
    // The range stays empty; where a list has limits, they are given in the description.
    return {ValueKind::RealList, unit, dflt, "", modes, what};
}
// The factor b leaves 1 - b of the current: 0.5 gives half, and -0.35 gives 1.35 times the
// current.
constexpr const char* kBlockRange = "any; 0 none, 1 removes the current, negative enlarges it";
// All block factors share unit, range text and modes, so a row names just its default and its
// description.
KeyDoc block(const char* dflt, const char* what) { return {ValueKind::Real, "", dflt, kBlockRange, kBothModes, what}; }
constexpr const char* kSetsNote = " Written into all four built-in parameter sets.";

const std::vector<KeyEntry>& keyTable()
{
    // Built on the first call and kept until the program ends, so it does not depend on the
    // initialisation order of other globals, and pointers to its rows stay valid. Name comparison
    // ignores case, and the first matching row wins, so names must differ in more than case.
    static const std::vector<KeyEntry> table = {
        // Output and console
        {{"hideOutput"}, &globalBool<&hideOutput>,
         onOff("False", kBothModes,
               "Hides the parameter report and most console messages (the reader's comment and count lines, the "
               "cycle-length and timing lines). Warnings, errors and the progress lines stay.")},
        {{"Output_Binary_Data", "OutputBinaryData", "OutputDataBinary"}, &globalBool<&outputBinaryData>,
         onOff("False", kBothModes,
               "Writes the time-course files as raw 8-byte doubles instead of text (the names keep their "
               "endings; the ECG and Endo/Mid/Epi files stay text). The `.columns` sidecar says how to read them.")},
        {{"Output_Cai"}, &globalBool<&outputCai>,
         onOff("False", kStrandOnly, "Writes the strand's cytosolic calcium file `<base>_<CL>_Cai.txt` (or `.dat`).")},
        {{"Output_IKs"}, &globalBool<&outputIKs>,
         onOff("False", kStrandOnly, "Writes the strand's IKs file `<base>_<CL>_IKs.txt` (or `.dat`).")},
        {{"Output_ICaL"}, &globalBool<&outputICaL>,
         onOff("False", kStrandOnly, "Writes the strand's junctional ICaL file `<base>_<CL>_ICaL.txt` (or `.dat`).")},
        {{"Output_IKr"}, &globalBool<&outputIKr>,
         onOff("False", kStrandOnly, "Writes the strand's IKr file `<base>_<CL>_IKr.txt` (or `.dat`).")},
        {{"Output_EndoMidEpi"}, &globalBool<&outputEndoMidEpi>,
         onOff("False", kStrandOnly,
               "Writes the full records of the endocardial, mid and epicardial reference cells "
               "(`_Endo.txt`, `_Mid.txt`, `_Epi.txt`).")},
        {{"Output_APD"}, &globalBool<&outputAPD>,
         onOff("False", kBothModes,
               "Writes the per-beat file `<base>_<CL>_ms_APD.txt` (APD90, upstroke velocity, calcium transient, SR "
               "content; in a strand also conduction velocity) and prints one line per beat.")},
        {{"levelOfElectroDetail"}, [](const std::string& v) { levelOfElectroDetail = integer(v); },
         whole("", "2", "1-5, 9, 10, 21, 41-49, 51-53", kBothModes,
               "Output mode: which values the cell writes in each time-course row (10 writes the complete state "
               "vector, 5 and 51-53 per-domain calcium). The `.columns` sidecar names every column.")},
        {{"segOutputResolution", "segOutputRes"}, &settingsInt<&Settings::segOutputResolution>,
         whole("segments", "2", "1 or more", kBothModes,
               "Per-segment output modes write every n-th segment only.")},
        {{"domOutputResolution", "domOutputRes"}, &settingsInt<&Settings::domOutputResolution>,
         whole("domains", "1", "1 or more", kBothModes, "Per-domain output modes write every n-th domain only.")},
        {{"tissue_Output_Resolution", "tissueOutputResolution"},
         [](const std::string& v) { tissueOutputResolution = integer(v); },
         whole("cells", "1", "1 or more", kStrandOnly,
               "Strand files write every n-th cell in both directions.")},

        // Computation: threads and the call profiler
        {{"Threads"}, &applyThreads,
         {ValueKind::ThreadCount, "threads", "all cores (or OMP_NUM_THREADS)", "1-1024", kBothModes,
          "Threads that step the cells and the domains. Results are the same bit for bit on any thread count."}},
        {{"Profiler"}, &settingsBool<&Settings::Profiler>,
         onOff("True", kBothModes, "False skips the call profiler's timing and its log at the end of the run.")},
        {{"Strict"}, [](const std::string& v) { strictSettings = boolean(v); },
         onOff("False", kBothModes,
               "Turns every settings warning (unknown key, a value that is no number or has text after the "
               "number, a fraction for a whole-number key, a list for a single-valued key) into a settings "
               "error: the run stops with exit status 2 before simulating. Acts on the whole reading, wherever "
               "the line stands.")},
        {{"Checkpoint_Interval"},
         [](const std::string& v) {
             // Text and number are stored together: the settings check tests the number and quotes
             // the text.
             checkpointIntervalValue = v;
             settings->Checkpoint_Interval = real(v);
         },
         number("ms", "0 (none)", "0 or more", kBothModes,
                "Simulated time between checkpoints: the run writes `<base>.checkpoint` at the start of every cycle "
                "length and at the first step at or after every multiple of it (and when a stop signal ends it), "
                "from which `virelo --resume <base>.checkpoint` continues to the same files.")},

        // Pacing, duration and time step
        {{"BCL"},
         [](const std::string& v) {
             // List, count and text describe one value and must be replaced together. The checks
             // combine the count with the list size, and the messages quote the text.
             bcls = list(v);
             nrOfBCLs = listCount(v);
             bclsString = v;
         },
         values("ms", "none (nothing is simulated)", kBothModes,
                "Cycle lengths, comma separated: one complete run from t = 0 with fresh cells and its own "
                "result files per value.")},
        {{"BCL_S2"},
         [](const std::string& v) {
             // Stored without a look at BCL, so the two lines may come in either order; their
             // counts are compared once everything has been read.
             bcl_s2s = list(v);
             nrOfS2BCLs = listCount(v);
             bcl2sString = v;
         },
         values("ms", "none", kBothModes,
                "S2 cycle length for each entry of BCL, used for NUMS2S beats after FT.")},
        {{"NUMS2S", "NUM_S2S"}, [](const std::string& v) { numS2s = integer(v); },
         whole("beats", "0", "0 or more", kBothModes, "Number of S2 beats after the S1 phase (needs BCL_S2).")},
        {{"FT"}, [](const std::string& v) { ft = real(v); },
         number("ms", "750000 (750 s)", "above 0", kBothModes,
                "End of the S1 phase and, without S2 beats, of each run. The default of 750 s simulates 750 beats "
                "at 1000 ms: set FT for shorter runs.")},
        {{"StartSave"}, [](const std::string& v) { startsave = real(v); },
         number("ms", "740000", "0 or more", kBothModes,
                "Time from which time-course rows are written; the written time counts from the last beat start "
                "at or before it.")},
        {{"SKIP"}, [](const std::string& v) { skip = real(v); },
         number("ms", "0.5", "0 or more", kBothModes, "Least time between two written time-course rows.")},
        {{"UPDATE"}, [](const std::string& v) { update = integer(v); },
         whole("time steps", "7500000", "1 or more; 0 or less prints none", kBothModes,
               "A \"% complete\" line every this many time steps (not ms). With adaptive steps of 0.005-0.2 ms "
               "the default is rarely reached: use for example 100000, or watch the progress bar on a terminal.")},
        {{"ISTIM"}, &settingsReal<&Settings::ISTIM>,
         number("pA/pF", "-12.5", "negative depolarises", kBothModes, "Stimulus current.")},
        {{"stimdur"}, &settingsReal<&Settings::stimdur>,
         number("ms", "5", "above 0", kBothModes, "Stimulus duration from each beat start.")},
        {{"DT_MIN"}, &settingsReal<&Settings::DT_MIN>,
         number("ms", "0.005", "above 0, at most DT_MAX", kBothModes,
                "Smallest time step, used at every beat start and after every timed intervention.")},
        {{"DT_MAX"}, &settingsReal<&Settings::DT_MAX>,
         number("ms", "0.2", "DT_MIN or more", kBothModes, "Largest time step, reached at rest.")},
        {{"Adaptive_dt_Alpha"}, &settingsReal<&Settings::Adaptive_dt_Alpha>,
         number("", "1", "0-1", kBothModes,
                "Weight of the current step when the adaptive step grows (1: it grows by about 2.5e-5 ms per "
                "step).")},

        // Ionic environment and clamps
        {{"Na_o"}, &settingsReal<&Settings::Na_o>,
         number("mM", "140", "above 0", kBothModes, "Extracellular sodium.")},
        {{"K_o"}, &settingsReal<&Settings::K_o>,
         number("mM", "5.4", "above 0", kBothModes, "Extracellular potassium.")},
        {{"Cl_o"}, &settingsReal<&Settings::Cl_o>,
         number("mM", "150", "above 0", kBothModes, "Extracellular chloride.")},
        {{"Cl_i"}, &settingsReal<&Settings::Cl_i>,
         number("mM", "15", "above 0", kBothModes, "Intracellular chloride (constant).")},
        {{"Ca_o"},
         [](const std::string& v) {
             // The list serves the timed changes, and its first value is also the starting
             // concentration: "1.8,3.6" starts at 1.8.
             Cao_levels = list(v);
             s_Cao_levels = v;
             // Writes the starting value at once, so a single value works without any schedule.
             settings->Ca_o = Cao_levels[0];
         },
         values("mM", "1.8", kBothModes,
                "Extracellular calcium. One value sets it; a list gives the levels of the Ca_o_times schedule "
                "(the first value is in force from the start).")},
        {{"Ca_o_times", "Caotimes"},
         [](const std::string& v) {
             // The times are kept in the order written, unsorted. The settings check accounts for
             // this by letting an event wait for all earlier ones.
             Cao_times = list(v);
             nrOfCaoTimes = listCount(v);
             s_Cao_times = v;
         },
         values("ms", "none", kBothModes, "Times at which Ca_o changes to its next level.")},
        {{"Clamp_K_i", "Clamp_Ki"}, &settingsReal<&Settings::Clamp_K_i>,
         number("mM", "-1 (off)", "0 or more holds K_i", kBothModes, "Holds intracellular potassium at this value.")},
        {{"Clamp_Na_i", "Clamp_Nai"}, &settingsReal<&Settings::Clamp_Na_i>,
         number("mM", "-1 (off)", "0 or more holds Na_i", kBothModes, "Holds intracellular sodium at this value.")},
        {{"Clamp_Ca_i", "Clamp_Cai"}, &settingsReal<&Settings::Clamp_Ca_i>,
         number("mM", "-1 (off)", "0 or more holds Ca_i", kBothModes,
                "Holds (and starts) cytosolic calcium at this value.")},
        {{"applyVoltageClamp"}, &settingsBool<&Settings::applyVoltageClamp>,
         onOff("False", kBothModes, "The voltage-clamp protocol VC_Times/VC_Values replaces the stimulus.")},
        {{"VC_Values"}, &settingsList<&Settings::VC_Values>,
         values("mV", "none", kBothModes, "Clamp potentials of the protocol steps, one per entry of VC_Times.")},
        {{"VC_Times"}, &settingsList<&Settings::VC_Times>,
         values("ms", "none", kBothModes, "Times from each beat start at which the clamp moves to its next step.")},

        // Current block and drug.  A factor b scales its current by (1 - b).
        {{"ICaLB"}, &settingsReal<&Settings::ICaLB>, block("0", "Block factor of the L-type calcium current ICaL.")},
        {{"IKsB"}, &settingsReal<&Settings::IKsB>, block("0", "Block factor of the slow delayed rectifier IKs.")},
        {{"IKrB"}, &settingsReal<&Settings::IKrB>, block("0", "Block factor of the rapid delayed rectifier IKr.")},
        {{"INaKB"}, &settingsReal<&Settings::INaKB>, block("0", "Block factor of the Na/K pump current INaK.")},
        {{"INaCaB"}, &settingsReal<&Settings::INaCaB>,
         block("-0.35", "Block factor of the Na/Ca exchanger INaCa; the default -0.35 enlarges it by 35 %.")},
        {{"IKpB"}, &settingsReal<&Settings::IKpB>, block("0", "Block factor of the plateau K current IKp.")},
        {{"IKurB"}, &settingsReal<&Settings::IKurB>, block("0", "Block factor of the ultrarapid delayed rectifier IKur.")},
        {{"IK1B"}, &settingsReal<&Settings::IK1B>, block("0", "Block factor of the inward rectifier IK1.")},
        {{"INabB"}, &settingsReal<&Settings::INabB>, block("0", "Block factor of the background sodium current.")},
        {{"ITo1B"}, &settingsReal<&Settings::ITo1B>, block("0", "Block factor of the transient outward current Ito.")},
        {{"INaB"}, &settingsReal<&Settings::INaB>, block("0", "Block factor of the fast sodium current INa.")},
        {{"INaLB"}, &settingsReal<&Settings::INaLB>, block("0", "Block factor of the late sodium current INaL.")},
        {{"IpCaB"}, &settingsReal<&Settings::IpCaB>, block("0", "Block factor of the sarcolemmal calcium pump.")},
        {{"ICabB"}, &settingsReal<&Settings::ICabB>,
         block("-0.85", "Block factor of the background calcium current; the default -0.85 enlarges it by 85 %.")},
        {{"IrelB"}, &settingsReal<&Settings::IrelB>, block("0", "Block factor of the SR calcium release through the RyRs.")},
        {{"IupB"}, &settingsReal<&Settings::IupB>,
         block("0.5", "Block factor of the SR calcium uptake (SERCA); the default 0.5 halves it.")},
        {{"IleakB"}, &settingsReal<&Settings::IleakB>,
         block("0", "Shown in the parameter report as the SR leak block; no current uses it.")},
        {{"IKAchB"}, &settingsReal<&Settings::IKAchB>,
         block("0", "Block factor of the acetylcholine-activated K current IKACh.")},
        {{"IClbB"}, &settingsReal<&Settings::IClbB>, block("0", "Block factor of the background chloride current.")},
        {{"ITo2B", "IClCaB"}, &settingsReal<&Settings::ITo2B>,
         block("0", "Block factor of the calcium-activated chloride current IClCa.")},
        {{"Flec", "Flecainide"}, &settingsReal<&Settings::Flec>,
         number("same unit as RyR_NP_Params entry 22 (half-blocking concentration 50)", "0 (none)", "0 or more",
                kBothModes,
                "Flecainide concentration. It acts on the RyRs only (not on INa): open channels bind the drug "
                "with occupancy 1 / (1 + (50 / Flec)^1.5) and then cannot release.")},

        // Potassium current options
        {{"simIKAch", "sim_IKAch"}, &settingsBool<&Settings::simIKAch>,
         onOff("False", kBothModes, "Switches the acetylcholine-activated K current IKACh on.")},
        {{"clampIK1NaDependence", "clamp_IK1_Na_Dependence"}, &settingsReal<&Settings::clampIK1NaDependence>,
         number("mM", "-1 (off)", "", kBothModes, "Sodium value of the Na dependence of IK1.")},
        {{"clampIKAChNaDependence", "clamp_IKACh_Na_Dependence"}, &settingsReal<&Settings::clampIKAChNaDependence>,
         number("mM", "-1 (off)", "", kBothModes, "Sodium value of the Na dependence of IKACh.")},
        {{"simIKAChNaDependence", "simIKAChNaDep"}, &settingsInt<&Settings::simIKAChNaDependence>,
         whole("", "-1", "", kBothModes, "Selects the Na dependence of IKACh.")},

        // Cell type and cell structure
        {{"cellType"}, &applyCellType,
         {ValueKind::CellTypeWord, "", "2 (epicardial)", "1-4, or Endo, Mid, Epi", kBothModes,
          "Parameter set. Single cell: 1 endocardial, 2 epicardial, 3 endocardial AF, 4 epicardial AF. Strand: "
          "below 3 sinus rhythm, 3 or more AF-remodelled (endocardial cells below DivisionEndoMid). The words "
          "give Endo 1, Mid 2, Epi 3 - so Epi selects set 3, endocardial AF, in a single cell. The endocardial and epicardial sinus-rhythm "
          "sets are identical by design (and so are the two AF sets): only the AF remodelling changes the "
          "cell."}},
        {{"N_Segments", "NSegments"}, &settingsInt<&Settings::N_Segments>,
         whole("segments", "50", "1 or more", kBothModes, "Segments along the cell's long axis.")},
        {{"N_CaDomains", "NCaDomains"}, &settingsInt<&Settings::N_CaDomains>,
         whole("domains", "18", "1 or more", kBothModes, "Calcium release domains per segment.")},
        {{"numRyRs", "numIRelChannels"}, &settingsInt<&Settings::numRyRs>,
         whole("channels", "198000", "1 or more", kBothModes,
               "RyRs of the whole cell, shared evenly among the domains (220 per domain by default).")},
        {{"RyRModelType", "IRelModelType"}, &applyRyRModelType,
         {ValueKind::ReleaseModelWord, "", "2 (deterministic)", "2, Det, Markov, Markov_Det; 3, Stoch, Markov_Stoch",
          kBothModes,
          "RyR release model: deterministic fractions or stochastic whole channels. Any other value leaves it "
          "unchanged."}},
        {{"RyR_NP_Params"}, &settingsList<&Settings::RyR_NP_Params>,
         values("", "25 built-in values", kBothModes, "RyR gating parameters; exactly 25 values.")},
        {{"RandomSeed"}, &applyRandomSeed,
         {ValueKind::Seed, "", "none (a fresh seed from /dev/urandom, printed on standard error)",
          "0-18446744073709551615, digits only", kBothModes,
          "Seed of the stochastic release: cell k of the run draws a stream of its own from the seed and k. "
          "The same seed repeats a stochastic run exactly; a run without it prints the seed it drew."}},
        {{"Params_ICaL"}, &settingsList<&Settings::Params_ICaL>,
         values("", "25 built-in values", kBothModes, "L-type calcium channel parameters; exactly 25 values.")},

        // Calcium diffusion, buffers and uptake (all four parameter sets)
        {{"EGTA"}, &constantReal<&Constants::Bmax_exo>,
         {ValueKind::Real, "mM", "0 (none)", "0 or more", kBothModes,
          "Total exogenous calcium buffer (EGTA rates unless Fluo3 set them)."}},
        {{"Fluo3"}, &applyFluo3,
         {ValueKind::Real, "mM", "0 (none)", "0 or more", kBothModes,
          "Total exogenous buffer with the Fluo-3 rates (kon 100 /(mM ms), koff 0.0864 /ms)."}},
        {{"tau_diff_Cai_Segment", "taudiffCaiSegment"}, &constantReal<&Constants::tau_diff_Cai_Segment>,
         number("ms", "0.6", "above 0", kBothModes, "Cytosolic calcium (and sodium) diffusion time between segments.")},
        {{"tau_diff_Cai_Domain", "taudiffCaiDomain"}, &constantReal<&Constants::tau_diff_Cai_Domain>,
         number("ms", "0.6", "above 0", kBothModes, "Cytosolic calcium diffusion time between domains.")},
        {{"tau_diff_Casr_Segment", "taudiffCasrSegment"}, &constantReal<&Constants::tau_diff_Casr_Segment>,
         number("ms", "15", "above 0", kBothModes, "SR calcium diffusion time between segments.")},
        {{"tau_diff_Casr_Domain", "taudiffCasrDomain"}, &constantReal<&Constants::tau_diff_Casr_Domain>,
         number("ms", "15", "above 0", kBothModes, "SR calcium diffusion time between domains.")},
        {{"tau_diff_Casrs_Segment", "taudiffCasrsSegment"}, &constantReal<&Constants::tau_diff_Casrs_Segment>,
         number("ms", "0.3", "above 0", kBothModes, "Release-site calcium diffusion time between segments.")},
        {{"tau_diff_Casrs_Domain", "taudiffCasrsDomain"}, &constantReal<&Constants::tau_diff_Casrs_Domain>,
         number("ms", "0.125", "above 0", kBothModes, "Release-site calcium diffusion time between domains.")},
        {{"tau_diff_Casl_Segment", "taudiffCaslSegment"}, &constantReal<&Constants::tau_diff_Casl_Segment>,
         number("ms", "3.4", "above 0", kBothModes, "Subsarcolemmal calcium diffusion time between segments.")},
        {{"tau_diff_srs_i", "taudiffsrsi"}, &constantReal<&Constants::tau_diff_srs_i>,
         number("ms", "12", "above 0", kBothModes, "Exchange time between release site and cytosol.")},
        {{"fact_Bmax_SLlowj", "factBmaxSLlowj"}, &applyBmaxSLlowj,
         number("", "1 (0.299 mM)", "0 or more", kBothModes,
                "Factor on the junctional low-affinity sarcolemmal buffer capacity.")},
        {{"fact_Bmax_SLhighj", "factBmaxSLhighj"}, &applyBmaxSLhighj,
         number("", "1 (0.10725 mM)", "0 or more", kBothModes,
                "Factor on the junctional high-affinity sarcolemmal buffer capacity.")},
        {{"SERCA_Kmf_NP", "SERCAKmfNP"}, &constantReal<&Constants::Kmf>,
         number("mM", "0.000625", "above 0", kBothModes, "SERCA forward half-saturation.")},
        {{"SERCA_Kmr", "SERCAKmr"}, &constantReal<&Constants::Kmr>,
         number("mM", "1", "above 0", kBothModes, "SERCA reverse half-saturation.")},

        // Strand geometry and conduction
        {{"StrandLength"}, &applyStrandLength,
         whole("cells", "1", "1-10000000", kStrandOnly,
               "Cells in one row; the stimulus goes to cell 0. A single-cell run ignores it.")},
        {{"TissueSize", "Tissue_Size"}, &applyTissueSize,
         {ValueKind::IntegerList, "cells", "1,1", "two values X,Y, each 1 or more", kStrandOnly,
          "A sheet of X cells along by Y across; the first cell of every row is paced."}},
        {{"DivisionEndoMid"}, &settingsInt<&Settings::DivisionEndoMid>,
         whole("cell index", "35", "", kStrandOnly, "Cells below this index get the endocardial parameter set.")},
        {{"DivisionMidEpi"}, &settingsInt<&Settings::DivisionMidEpi>,
         whole("cell index", "100", "", kStrandOnly, "With DivisionEndoMid places the mid reference cell halfway.")},
        {{"LowConductionStart"}, &settingsInt<&Settings::LowConductionStart>,
         whole("cell index", "95", "", kStrandOnly, "First cell of the low-conduction zone.")},
        {{"LowConductionEnd"}, &settingsInt<&Settings::LowConductionEnd>,
         whole("cell index", "105", "", kStrandOnly, "Last cell of the low-conduction zone.")},
        {{"LowConductionFactor"}, &settingsReal<&Settings::LowConductionFactor>,
         number("", "5", "above 0", kStrandOnly, "Factor on the gap-junction resistance inside the low-conduction zone.")},
        {{"GapJunction"}, &settingsReal<&Settings::GapJunction>,
         number("", "2.6", "above 0", kStrandOnly, "Gap-junction resistance between neighbouring cells.")},

        // Initial-state file
        {{"X0_File"}, [](const std::string& v) { x0filename = v; },
         {ValueKind::Text, "", "none", "a file name", kBothModes,
          "Initial-state file: read with Load_X0, written (or `<name>_new` with Load_X0) with Update_X0."}},
        {{"Load_X0"}, &globalBool<&loadX0>,
         onOff("False", kBothModes, "Starts each cycle length from its line of X0_File.")},
        {{"Update_X0"}, &globalBool<&updateX0>,
         onOff("False", kBothModes, "Writes the final state of every cycle length to the initial-state file.")},

        // Timed interventions
        {{"RyRPo_Times", "RyRPoTimes"},
         [](const std::string& v) {
             // Times and levels come from separate keys and are matched by position. Their lengths
             // are compared only after the whole file is read, so either line may come first.
             RyRPo_times = list(v);
             nrOfRyRPoTimes = listCount(v);
             s_RyRPo_times = v;
         },
         values("ms", "none", kBothModes, "Times at which the RyR open-probability clamp changes.")},
        {{"RyRPo_levels", "RyRPolevels"},
         [](const std::string& v) {
             // No count is kept for levels: the settings check takes the size of this list and
             // compares it with the number of reachable times.
             RyRPo_levels = list(v);
             s_RyRPo_levels = v;
         },
         values("", "none", kBothModes,
                "Clamped RyR open probability per time; in force from -0.1 to 1 (outside: released).")},
        {{"RyRPo_Indices", "RyRPoIndices"},
         [](const std::string& v) {
             // Unlike the times and levels, the indices and their count are kept in the settings
             // record; the text alone is a global.
             settings->RyRPo_Indices = GenPurpose::parseIntArray(v, ",");
             settings->nrOfRyRPoIndices = listCount(v);
             s_RyRPo_Indices = v;
         },
         {ValueKind::IntegerList, "domain index", "all domains", "", kBothModes,
          "Domains the open-probability clamp acts on."}},
        {{"NCX_Clamp_Times", "NCXClampTimes"},
         [](const std::string& v) {
             // Follows the pattern of the other schedules: parsed times, comma count and original
             // text are set together.
             NCX_clamp_times = list(v);
             nrOfNCXClampTimes = listCount(v);
             s_NCX_clamp_times = v;
         },
         values("ms", "none", kBothModes, "Times at which the Na/Ca exchanger clamp changes.")},
        {{"NCX_Clamp_levels", "NCXClampLevels"},
         [](const std::string& v) {
             // Matched by position with the clamp times; extra levels at the end are accepted by
             // the settings check.
             NCX_clamp_levels = list(v);
             s_NCX_clamp_levels = v;
         },
         values("pA/pF", "none", kBothModes, "Imposed exchanger current per time; in force above -9.9.")},
        {{"RyR_State_Times", "RyRState_Times", "RyRStateTimes"},
         [](const std::string& v) {
             // These times index two further lists, the level groups and the index texts, each of
             // which needs an entry for every reachable event.
             RyR_State_times = list(v);
             nrOfRyRStateTimes = listCount(v);
             s_RyR_State_times = v;
         },
         values("ms", "none", kBothModes, "Times at which RyR states are imposed (stochastic release).")},
        {{"RyR_State_Levels", "RyRState_levels", "RyRStatelevels"},
         [](const std::string& v) {
             // The groups are appended one by one, so without clearing, a repeated key would put
             // its groups behind those of the earlier line.
             RyR_State_levels.clear();
             // "10,5,3,2;-1,-1,-1,-1" gives two groups of four. A group of another length is
             // stored as it is and left to the settings check.
             for (const std::string& g : groups(v)) RyR_State_levels.push_back(list(g));
             s_RyR_State_levels = v;
         },
         {ValueKind::GroupedRealList, "channels", "none", "four values per group", kBothModes,
          "Per time (groups separated by \";\") the channel counts of RyR states 0-3; -1 releases."}},
        {{"RyR_State_Indices", "RyRState_Indices", "RyRStateIndices"},
         [](const std::string& v) { s_RyR_State_Indices = groups(v); },
         {ValueKind::IndexGroups, "domain index", "none", "", kBothModes,
          "Per time (groups separated by \";\") the domains, with ranges such as 0-17."}},
    };
    return table;
}

const KeyEntry* findKey(const std::string& key)
{
    // A linear search over all names, main names and aliases alike. The pointer returned refers to
    // the static table, so the caller must not delete it and may keep it.
    for (const KeyEntry& entry : keyTable()) {
        for (const std::string& text : entry.texts) {
            // Case is ignored, so "bcl" finds "BCL".
            if (GenPurpose::sCompI(key, text)) return &entry;
        }
    }
    return nullptr;
}

} // namespace

void parseKeyValuePair(std::string key, std::string value)
{
    // An unknown key is dropped without a message. A caller that wants to report it has to ask
    // isSettingsKey, and can get a suggestion from closestSettingsKey.
    if (const KeyEntry* entry = findKey(key)) entry->apply(value);
}

// True for aliases too, and free of side effects: no setter runs.
bool isSettingsKey(const std::string& key) { return findKey(key) != nullptr; }

// Returns one inner list per key, main name first, in table order. The texts are copied, so
// changing the result does not touch the table.
std::vector<std::vector<std::string>> settingsKeyTexts()
{
    std::vector<std::vector<std::string>> out;
    for (const KeyEntry& entry : keyTable()) out.push_back(entry.texts);
    return out;
}

// Pairs the names with their documentation and leaves the setters out, so that a listing can be
// made without access to them.
std::vector<KeyInfo> settingsKeyInfo()
{
    std::vector<KeyInfo> out;
    for (const KeyEntry& entry : keyTable()) out.push_back({entry.texts, entry.doc});
    return out;
}

// Wording for people, not an identifier: several kinds share a phrase, so the kind can't be
// recovered from it.
const char* valueKindName(ValueKind kind)
{
    switch (kind) {
    case ValueKind::Real: return "number";
    case ValueKind::Integer: return "whole number";
    case ValueKind::Boolean: return "True or False";
    case ValueKind::RealList: return "list of numbers";
    case ValueKind::IntegerList: return "list of whole numbers";
    case ValueKind::GroupedRealList: return "groups of numbers";
    case ValueKind::IndexGroups: return "groups of index lists";
    case ValueKind::Text: return "text";
    case ValueKind::CellTypeWord: return "word or whole number";
    case ValueKind::ReleaseModelWord: return "word";
    // Seeds and thread counts read like other whole numbers but are kinds of their own, because
    // settingsValueWarnings leaves them to the settings check.
    case ValueKind::Seed: return "whole number";
    case ValueKind::ThreadCount: return "whole number";
    }
    // Reached by a value without a case above, so a newly added kind needs its phrase here or it
    // is listed with an empty one.
    return "";
}

namespace {

std::string shown(double v)
{
    std::ostringstream out;
    // Six significant digits, so a message may show a rounded value: 0.1234567 appears as
    // 0.123457.
    out << v;
    return out.str();
}

// An empty text counts as blank too, since the search then finds nothing. Only spaces and tabs are
// skipped.
bool blankText(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

// One number of a value: what it is read as, and whether that hides a typo.
void checkNumber(std::vector<std::string>& out, const std::string& key, const std::string& text, bool whole)
{
    size_t used = 0;
    // The reader also tells how many characters it used; that number separates "no number",
    // "number with a rest" and "clean number" below.
    const double v = GenPurpose::readReal(text, &used);
    const std::string quoted = "\"" + text + "\"";
    // Nothing was read, so no further test makes sense. An empty value is described in words,
    // because a pair of quotes with nothing inside is easily overlooked.
    if (used == 0) {
        out.push_back("key \"" + key + "\": " + (blankText(text) ? std::string("an empty value") : quoted + " is no number") +
                      "; read as 0");
        return;
    }
    // Blanks behind the number are accepted, so "5 " passes while "5 ms" is reported.
    if (!blankText(text.substr(used))) {
        // Shows the value the setter will store: for a whole-number key "2.7x" is reported as read
        // as 2. The fraction gets no second warning.
        const double read = whole ? static_cast<double>(GenPurpose::truncToInt(v)) : v;
        out.push_back("key \"" + key + "\": " + quoted + " has text after the number; read as " + shown(read));
        return;
    }
    // The finite test matters for not-a-number, which differs even from itself and would otherwise
    // be reported as a fraction. "1e3" passes because its value is whole.
    if (whole && std::isfinite(v) && v != std::trunc(v))
        out.push_back("key \"" + key + "\": " + quoted + " is not a whole number; read as " +
                      shown(static_cast<double>(GenPurpose::truncToInt(v))));
}

void checkList(std::vector<std::string>& out, const std::string& key, const std::string& text, bool whole)
{
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        // Cuts out one element without its comma; the last one runs to the end of the text.
        const std::string element = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        // The comma test tells a gap in a list from a value that is empty altogether. "1,,3"
        // reports an empty element, while "" goes to checkNumber and is reported as an empty
        // value.
        if (blankText(element) && text.find(',') != std::string::npos)
            out.push_back("key \"" + key + "\": empty list element in \"" + text + "\"; read as 0");
        else
            checkNumber(out, key, element, whole);
        // Leaves only after the last element has been tested, so a trailing comma, as in "1,2,",
        // counts as an empty third element.
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
}

// Case-insensitive edit distance (insertions, deletions, substitutions).
size_t editDistance(const std::string& a, const std::string& b)
{
    // A single row is enough, because each cell depends on the row above and on its left
    // neighbour. After round i, row[j] holds the distance between the first i characters of a and
    // the first j of b.
    std::vector<size_t> row(b.size() + 1);
    // Start row: turning an empty text into the first j characters of b takes j insertions.
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // Holds the value up and to the left, which would be lost once the row is overwritten.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Saved before row[j] changes, as it becomes the diagonal of the next column.
            const size_t above = row[j];
            // The cast to unsigned char is required: std::toupper is undefined for the negative
            // values that a plain char can have outside ASCII.
            const bool same = std::toupper(static_cast<unsigned char>(a[i - 1])) ==
                              std::toupper(static_cast<unsigned char>(b[j - 1]));
            // The cheapest of a deletion, an insertion and a substitution, the last being free for
            // equal letters. Two swapped letters cost 2, as for "BLC" and "BCL".
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

} // namespace

// Describes how the setter of the key would read a text, without applying it. The tests here
// repeat the reading rules of the setters, so a change in one needs the same change in the other.
std::vector<std::string> settingsValueWarnings(const std::string& key, const std::string& value)
{
    std::vector<std::string> out;
    const KeyEntry* entry = findKey(key);
    // An unknown key is no matter of its value, so it yields an empty list here.
    if (!entry) return out;
    // Messages use the main name even if the line was written with an alias.
    const std::string& name = entry->texts[0];
    const ValueKind kind = entry->doc.kind;
    // The kinds whose setters read one number. Flags and release-model words are left out, since a
    // list there already fails their own word test.
    const bool single = kind == ValueKind::Real || kind == ValueKind::Integer || kind == ValueKind::CellTypeWord;
    // Tested before the number itself, because the part from the comma on would otherwise be
    // reported as stray text, which hides the real mistake.
    if (single && value.find(',') != std::string::npos) {
        const double first = GenPurpose::readReal(value);
        // The shown value follows the kind: "2.7,3" is read as 2.7 for a real key and as 2 for a
        // whole-number one.
        out.push_back("key \"" + name + "\" takes one value, but \"" + value + "\" is a list; read as " +
                      shown(kind == ValueKind::Real ? first : static_cast<double>(GenPurpose::truncToInt(first))));
        return out;
    }
    switch (kind) {
    case ValueKind::Real: checkNumber(out, name, value, false); break;
    case ValueKind::Integer: checkNumber(out, name, value, true); break;
    case ValueKind::RealList: checkList(out, name, value, false); break;
    case ValueKind::IntegerList: checkList(out, name, value, true); break;
    // Each group is tested as a list of its own, so a warning quotes the group at fault and not
    // the whole value.
    case ValueKind::GroupedRealList: {
        size_t from = 0;
        for (;;) {
            const size_t semicolon = value.find(';', from);
            checkList(out, name, value.substr(from, semicolon == std::string::npos ? std::string::npos : semicolon - from),
                      false);
            // The exit comes after the check, so the last group, or an only one without a
            // separator, is tested as well.
            if (semicolon == std::string::npos) break;
            from = semicolon + 1;
        }
        break;
    }
    case ValueKind::Boolean:
        // Spells out all four accepted forms, although boolean() looks for just the two true ones;
        // that is how "yes" is noticed, with a warning that it is read as False.
        if (!GenPurpose::sCompI(value, "True") && !GenPurpose::sCompI(value, "False") && value != "1" && value != "0")
            out.push_back("key \"" + name + "\": \"" + value + "\" is neither True nor False; read as " +
                          (boolean(value) ? "True" : "False"));
        break;
    case ValueKind::CellTypeWord:
        // Anything but the three words must be a whole number, just as applyCellType reads it:
        // "Endocard" is reported as no number and read as 0.
        if (!GenPurpose::sCompI(value, "Epi") && !GenPurpose::sCompI(value, "Mid") && !GenPurpose::sCompI(value, "Endo"))
            checkNumber(out, name, value, true);
        break;
    case ValueKind::ReleaseModelWord: {
        // An unknown word leaves the model alone, so the current number is also the one that stays
        // in force. Without a settings record 0 is shown.
        const int before = settings ? settings->RyRModelType : 0;
        // Must list the same spellings, with the same case rules, as applyRyRModelType; otherwise
        // an accepted word would be reported or an ignored one passed over.
        const bool known = value == "2" || value == "Det" || value == "Markov" || GenPurpose::sCompI(value, "Markov_Det") ||
                           value == "3" || value == "Stoch" || GenPurpose::sCompI(value, "Markov_Stoch");
        if (!known)
            out.push_back("key \"" + name + "\": \"" + value +
                          "\" names no release model (2, Det, Markov, Markov_Det; 3, Stoch, Markov_Stoch); left at " +
                          std::to_string(before));
        break;
    }
    // Index texts may contain ranges such as "0-17", which the number test would report as text
    // after the number; free text has no form to test.
    case ValueKind::IndexGroups:
    case ValueKind::Text:
    case ValueKind::Seed:        // refused values stop the run in the settings check
    case ValueKind::ThreadCount: // likewise
        break;
    }
    return out;
}

std::string closestSettingsKey(const std::string& key)
{
    std::string best;
    // One more than the largest distance accepted, so a suggestion differs from the key by at most
    // two edits. If nothing is that close, the result is empty.
    size_t bestDistance = 3;
    for (const KeyEntry& entry : keyTable()) {
        for (const std::string& text : entry.texts) {
            const size_t d = editDistance(key, text);
            // The strict comparison keeps the first of several equally close names. "BLC" is two
            // edits away from both "BCL" and "Flec", and "BCL" is suggested because it stands
            // earlier in the table.
            if (d < bestDistance) {
                bestDistance = d;
                best = text;
            }
        }
    }
    return best;
}
