/*
 * Turns the values stored by the key setters into a list of error lines. checkSettings starts from
 * the reader's errors and passes one growing vector through helper checks that append to it, so a
 * failed check does not hide later ones. Two derived figures steer the work: how many cycle
 * lengths are run, and when the longest run ends, which bounds the timed events that need a level.
 * The settings record must exist before the check starts. resetSettingsGlobals clears the shared
 * records, so that another reading in the same process begins without old errors or texts.
 */
#include "settings/settings_check.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "settings/GenPurpose.h"
#include "settings/Settings.h"
#include "settings/run_variables.h"
#include "settings/settings_keys.h"
#include "settings/settings_reader.h"
#include "settings/timed_interventions.h"

namespace {

const char* const kPrefix = "Settings error: ";
// This is 2^31. Any positive value below it, even 2147483647.5, has a whole part that still fits a
// 32-bit int.
constexpr double kLongestCycleLength = 2147483648.0; // ms, exclusive
constexpr double kSmallestStep = 1e-6;               // ms: DT_MIN below it would never finish a beat

// A number as the console prints it (six significant digits).
std::string num(double x)
{
    // Default stream formatting rounds large values: 2147483648 comes out as 2.14748e+09. The
    // cycle-length messages therefore also quote the text as it was written.
    std::ostringstream s;
    s << x;
    return s.str();
}

std::string plural(size_t n, const char* one, const char* many)
{
    // Zero takes the plural form, as in "0 levels".
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Whether the S2 phase was asked for: a "BCL_S2" list, a positive "NUMS2S" and not
// more S2 cycle lengths than cycle lengths (otherwise the run has no S2 phase).
bool s2PhaseRequested()
{
    // The comparison uses the counts taken from the commas. Three S2 entries for two cycle lengths
    // switch the phase off without an error; one S2 entry for two keeps it on, and checkSettings
    // then reports the missing one.
    return !bcl2sString.empty() && numS2s > 0 && nrOfS2BCLs <= nrOfBCLs;
}

// The end time of the longest cycle length's run: ft plus the S2 beats.  Minus
// infinity when no run is made, so that no timed event counts as reachable.
double longestRunEnd()
{
    // Starting from minus infinity makes the result correct for an empty loop: no time is below
    // it, so reachableEvents returns 0 and no levels are demanded.
    double end = -std::numeric_limits<double>::infinity();
    // The count and the list are separate globals, so the smaller one bounds the index. A negative
    // count is raised to 0 first, because the cast to size_t would turn it into a huge number.
    const size_t runs = std::min(static_cast<size_t>(std::max(nrOfBCLs, 0)), bcls.size());
    for (size_t i = 0; i < runs; ++i) {
        double s2 = 0.0;
        // With ft 1000, three S2 beats and an S2 cycle length of 300, this run ends at 1000 + 3 x
        // 300 = 1900 ms. The size test keeps a short S2 list from being indexed past its end.
        if (s2PhaseRequested() && i < bcl_s2s.size()) s2 = numS2s * bcl_s2s[i];
        end = std::max(end, ft + s2);
    }
    return end;
}

// Number of leading events of a schedule that can fire before tEnd.  An event
// waits for all earlier ones, so it is reachable when no time up to it lies at or
// beyond tEnd.
size_t reachableEvents(const std::vector<double>& times, int count, double tEnd)
{
    const size_t n = std::min(static_cast<size_t>(std::max(count, 0)), times.size());
    size_t k = 0;
    // The running maximum models events that wait their turn. For times 100, 500, 300 and a tEnd
    // of 500 the result is 1: the second event is not before the end, and the third can't overtake
    // it although 300 is.
    for (double latest = -std::numeric_limits<double>::infinity(); k < n; ++k) {
        latest = std::max(latest, times[k]);
        // Written as a negated "less than" so that a tEnd that is not a number also stops the
        // count, at 0.
        if (!(latest < tEnd)) break;
    }
    return k;
}

void checkLevels(std::vector<std::string>& out, const char* timesKey, const char* levelsKey, size_t reachable,
                 size_t levels)
{
    // Surplus levels are accepted; just a shortage among the reachable events is an error. Events
    // after the end of the longest run need no level.
    if (levels >= reachable) return;
    out.push_back(std::string(kPrefix) + "\"" + levelsKey + "\" gives " + plural(levels, "level", "levels") +
                  ", but " + plural(reachable, "event", "events") + " of \"" + timesKey +
                  "\" fall within the run; one level per time expected");
}

void checkCycleLengths(std::vector<std::string>& out, const char* key, const std::string& text,
                       const std::vector<double>& values, size_t n)
{
    // Collects every bad entry into one line, so a list with several faults gives a single
    // message. Entries are numbered from 1, as a reader of the settings file would count them.
    std::string bad;
    for (size_t i = 0; i < n && i < values.size(); ++i) {
        // The result file names and the initial-state lines hold the cycle
        // length as an int, so it must stay below 2^31 ms (about 24.8 days).
        if (!(values[i] > 0.0 && values[i] < kLongestCycleLength))
            bad += (bad.empty() ? "" : ", ") + std::string("entry ") + std::to_string(i + 1) + " is " + num(values[i]);
    }
    if (!bad.empty())
        out.push_back(std::string(kPrefix) + "\"" + key + "\" = " + text +
                      ": every cycle length must be above 0 ms and below 2147483648 ms (" + bad + ")");
}

// The result files of a run are named after its cycle length in whole
// milliseconds, so two entries with the same whole part would make the later
// run overwrite the earlier run's files.
void checkDistinctFileNames(std::vector<std::string>& out, const std::vector<double>& values, size_t n)
{
    // Compares each pair once. For 1000.2 and 1000.9 both whole parts are 1000, so the pair is
    // reported even though the values differ.
    for (size_t i = 0; i < n && i < values.size(); ++i)
        for (size_t j = i + 1; j < n && j < values.size(); ++j)
            if (GenPurpose::truncToInt(values[i]) == GenPurpose::truncToInt(values[j])) {
                out.push_back(std::string(kPrefix) + "\"BCL\" = " + bclsString + ": entries " + std::to_string(i + 1) +
                              " and " + std::to_string(j + 1) + " (" + num(values[i]) + " and " + num(values[j]) +
                              ") would write the same result files; cycle lengths with different whole milliseconds "
                              "expected (run repeats with different output names)");
                // One clash is enough: a list with many equal entries would otherwise give a line
                // for each pair.
                return;
            }
}

void checkRyRStateSchedule(std::vector<std::string>& out, size_t reachable)
{
    // The group count and the index-text count are tested separately because they come from
    // different keys, and either can be short while the other is complete.
    if (RyR_State_levels.size() < reachable)
        out.push_back(std::string(kPrefix) + "\"RyR_State_Levels\" gives " +
                      plural(RyR_State_levels.size(), "group", "groups") + " of levels, but " +
                      plural(reachable, "event", "events") +
                      " of \"RyR_State_Times\" fall within the run; one group of four levels per event expected");
    if (s_RyR_State_Indices.size() < reachable)
        out.push_back(std::string(kPrefix) + "\"RyR_State_Indices\" gives " +
                      plural(s_RyR_State_Indices.size(), "index text", "index texts") + ", but " +
                      plural(reachable, "event", "events") +
                      " of \"RyR_State_Times\" fall within the run; one index text per event expected");

    // Bounded by both counts: groups for events that can't fire are ignored, and missing groups
    // were already reported above.
    for (size_t g = 0; g < reachable && g < RyR_State_levels.size(); ++g) {
        if (RyR_State_levels[g].size() < 4)
            out.push_back(std::string(kPrefix) + "\"RyR_State_Levels\" group " + std::to_string(g + 1) + " gives " +
                          plural(RyR_State_levels[g].size(), "value", "values") +
                          "; four expected (channels in the first four RyR states)");
    }

    // Widened before multiplying, so that two large int settings can't overflow. 50 segments of 18
    // domains give 900, hence indices 0 to 899.
    const long long domains = static_cast<long long>(settings->N_Segments) * settings->N_CaDomains;
    // Without this return the messages below would state a meaningless index range for a fault
    // that has its own line.
    if (domains < 1) return; // reported with N_Segments / N_CaDomains
    for (size_t g = 0; g < reachable && g < s_RyR_State_Indices.size(); ++g) {
        const std::string& text = s_RyR_State_Indices[g];
        // Only the largest index matters: found without writing the ranges out.
        if (GenPurpose::largestExpandedIndex(text) >= domains)
            out.push_back(std::string(kPrefix) + "\"RyR_State_Indices\" group " + std::to_string(g + 1) + " (" +
                          text + ") names a calcium domain beyond the cell's " + std::to_string(domains) +
                          " domains; indices from 0 to " + std::to_string(domains - 1) +
                          " expected (N_Segments x N_CaDomains)");
    }
}

void checkStrandSize(std::vector<std::string>& out)
{
    // The setters keep a refused size as a flag plus the raw text, so the message can quote what
    // was written. The wording depends on which key was read last.
    if (!strandSizeValid) {
        if (strandSizeKey == "StrandLength")
            out.push_back(std::string(kPrefix) + "\"StrandLength\" = " + strandSizeValue +
                          ": a whole number of cells from 1 to " + std::to_string(kMostStrandCells) + " expected");
        else
            out.push_back(std::string(kPrefix) + "\"" + strandSizeKey + "\" = " + strandSizeValue +
                          ": two values X,Y (cells along and across the strand) expected, each at least 1" +
                          (GenPurpose::countOccurences(strandSizeValue, ",") >= 1 && tissueSizeX >= 1 && tissueSizeY >= 1
                               ? ", at most " + std::to_string(kMostStrandCells) + " cells in all"
                               : ""));
        // The sizes tested below stem from the same refused value, so going on could report it
        // twice.
        return;
    }
    // Covers sizes that did not come through one of the two keys, whose flag therefore still has
    // its initial value of true.
    if (tissueSizeX < 1 || tissueSizeY < 1 || settings->StrandLength < 1)
        out.push_back(std::string(kPrefix) + "the strand has " + std::to_string(tissueSizeX) + " x " +
                      std::to_string(tissueSizeY) + " cells (\"StrandLength\", \"TissueSize\"); at least 1 x 1 expected");
}

// A value that must be a finite number (1e400 reads as infinity).
void checkFinite(std::vector<std::string>& out, const char* key, double value)
{
    // Catches both infinities and not-a-number, which could slip through range tests built on
    // plain comparisons.
    if (!std::isfinite(value))
        out.push_back(std::string(kPrefix) + "\"" + key + "\" = " + num(value) + ": a finite number expected");
}

// Cycle lengths shorter than the smallest step cannot be paced: the step
// lands on every beat, so the run would crawl at steps of the cycle length.
void checkCycleLengthsAgainstStep(std::vector<std::string>& out, const char* key, const std::string& text,
                                  const std::vector<double>& values, size_t n, double dtMin)
{
    std::string bad;
    // Values of 0 or less are left to checkCycleLengths, which reports them already. With DT_MIN
    // at 0.005, an entry of 0.001 is listed here and one of 0.005 passes.
    for (size_t i = 0; i < n && i < values.size(); ++i)
        if (values[i] > 0.0 && values[i] < dtMin)
            bad += (bad.empty() ? "" : ", ") + std::string("entry ") + std::to_string(i + 1) + " is " + num(values[i]);
    if (!bad.empty())
        out.push_back(std::string(kPrefix) + "\"" + key + "\" = " + text + ": every cycle length must be at least " +
                      "\"DT_MIN\" = " + num(dtMin) + " ms (" + bad + ")");
}

} // namespace

std::vector<std::string> checkSettings(bool strandMode)
{
    // A copy, so the reader's own list stays as it was and a second call gives the same result.
    std::vector<std::string> out = settingsReaderErrors;
    const Settings& s = *settings;

    // The key replaces the whole built-in list, so a short list leaves fewer entries than the 25
    // the model expects.
    if (s.RyR_NP_Params.size() < 25)
        out.push_back(std::string(kPrefix) + "\"RyR_NP_Params\" gives " +
                      plural(s.RyR_NP_Params.size(), "value", "values") + "; 25 expected");
    if (s.Params_ICaL.size() < 25)
        out.push_back(std::string(kPrefix) + "\"Params_ICaL\" gives " +
                      plural(s.Params_ICaL.size(), "value", "values") + "; 25 expected");

    // The same bound as in longestRunEnd: the checks look at exactly the entries that count as
    // runs.
    const size_t runs = std::min(static_cast<size_t>(std::max(nrOfBCLs, 0)), bcls.size());
    checkCycleLengths(out, "BCL", bclsString, bcls, runs);
    checkDistinctFileNames(out, bcls, runs);
    if (s2PhaseRequested()) {
        // s2PhaseRequested has already excluded a longer S2 list, so together the two tests demand
        // equal lengths: "1000,500" with "300" fails here.
        if (bcl_s2s.size() < runs)
            out.push_back(std::string(kPrefix) + "\"BCL_S2\" = " + bcl2sString + " gives " +
                          plural(bcl_s2s.size(), "cycle length", "cycle lengths") + " for the " +
                          plural(runs, "cycle length", "cycle lengths") +
                          " of \"BCL\"; with \"NUMS2S\" above 0 one S2 cycle length per entry of \"BCL\" expected");
        // S2 entries share the range rule but not the file-name rule, since the files are named
        // after the entries of BCL.
        checkCycleLengths(out, "BCL_S2", bcl2sString, bcl_s2s, runs);
    }

    checkFinite(out, "FT", ft);
    checkFinite(out, "StartSave", startsave);
    checkFinite(out, "SKIP", skip);
    checkFinite(out, "ISTIM", s.ISTIM);
    checkFinite(out, "DT_MIN", s.DT_MIN);
    checkFinite(out, "DT_MAX", s.DT_MAX);
    // Values that are not finite were reported just above; comparing them here would only add
    // confusing follow-up lines.
    if (std::isfinite(s.DT_MIN) && std::isfinite(s.DT_MAX)) {
        // The order of the branches matters: a step of zero or below gets the range message, and
        // only an otherwise valid step is held against the smallest allowed one.
        if (!(s.DT_MIN > 0.0) || !(s.DT_MIN <= s.DT_MAX))
            out.push_back(std::string(kPrefix) + "\"DT_MIN\" = " + num(s.DT_MIN) + " and \"DT_MAX\" = " +
                          num(s.DT_MAX) + ": 0 < DT_MIN <= DT_MAX expected");
        else if (s.DT_MIN < kSmallestStep)
            out.push_back(std::string(kPrefix) + "\"DT_MIN\" = " + num(s.DT_MIN) +
                          ": at least 1e-06 ms expected (smaller steps would never finish a beat)");
        checkCycleLengthsAgainstStep(out, "BCL", bclsString, bcls, runs, s.DT_MIN);
        if (s2PhaseRequested()) checkCycleLengthsAgainstStep(out, "BCL_S2", bcl2sString, bcl_s2s, runs, s.DT_MIN);
    }

    checkStrandSize(out);
    // A refused seed is stored as 0 in the settings record, so the message has to quote the
    // recorded text.
    if (!randomSeedValid)
        out.push_back(std::string(kPrefix) + "\"RandomSeed\" = " + randomSeedValue +
                      ": a whole number from 0 to 18446744073709551615 expected (digits only)");
    if (!threadsValid)
        out.push_back(std::string(kPrefix) + "\"Threads\" = " + threadsValue +
                      ": a whole number of threads from 1 to 1024 expected");
    if (!(std::isfinite(s.Checkpoint_Interval) && s.Checkpoint_Interval >= 0.0))
        out.push_back(std::string(kPrefix) + "\"Checkpoint_Interval\" = " + checkpointIntervalValue +
                      ": a finite time in ms expected, 0 (no checkpoints) or above");
    if (s.N_Segments < 1)
        out.push_back(std::string(kPrefix) + "\"N_Segments\" = " + std::to_string(s.N_Segments) +
                      ": at least 1 segment per cell expected");
    if (s.N_CaDomains < 1)
        out.push_back(std::string(kPrefix) + "\"N_CaDomains\" = " + std::to_string(s.N_CaDomains) +
                      ": at least 1 calcium domain per segment expected");

    // In a strand the number is compared with thresholds to pick parameter sets, so values outside
    // 1 to 4 are not refused there.
    if (!strandMode && (cellType < 1 || cellType > 4))
        out.push_back(std::string(kPrefix) + "\"cellType\" = " + std::to_string(cellType) +
                      ": accepted 1 to 4 (1 endocardial, 2 epicardial, 3 endocardial AF, 4 epicardial AF; "
                      "the words Endo, Mid, Epi give 1, 2, 3)");
    if (s.RyRModelType == 3 && s.numRyRs < 1)
        out.push_back(std::string(kPrefix) + "\"numRyRs\" = " + std::to_string(s.numRyRs) +
                      ": the stochastic release (\"RyRModelType\" 3) needs at least 1 RyR");

    // These modes thin their output by the two resolutions, so the resolutions are tested for them
    // alone, and in a strand only when the reference cells write records.
    const bool perDomainOutput = levelOfElectroDetail == 5 || levelOfElectroDetail == 51 ||
                                 levelOfElectroDetail == 52 || levelOfElectroDetail == 53;
    if (perDomainOutput && (!strandMode || outputEndoMidEpi)) {
        const std::string mode = std::to_string(levelOfElectroDetail);
        if (s.segOutputResolution < 1)
            out.push_back(std::string(kPrefix) + "\"segOutputResolution\" = " + std::to_string(s.segOutputResolution) +
                          ": at least 1 expected with \"levelOfElectroDetail\" " + mode);
        if (s.domOutputResolution < 1)
            out.push_back(std::string(kPrefix) + "\"domOutputResolution\" = " + std::to_string(s.domOutputResolution) +
                          ": at least 1 expected with \"levelOfElectroDetail\" " + mode);
    }

    if (s.applyVoltageClamp && s.VC_Values.size() < s.VC_Times.size())
        out.push_back(std::string(kPrefix) + "\"VC_Values\" gives " + plural(s.VC_Values.size(), "value", "values") +
                      " for " + plural(s.VC_Times.size(), "time", "times") +
                      " of \"VC_Times\"; one clamp potential per time expected");

    // Computed once and shared, so all four schedules are measured against the same end time.
    const double tEnd = longestRunEnd();
    checkLevels(out, "RyRPo_Times", "RyRPo_levels", reachableEvents(RyRPo_times, nrOfRyRPoTimes, tEnd),
                RyRPo_levels.size());
    checkLevels(out, "NCX_Clamp_Times", "NCX_Clamp_levels",
                reachableEvents(NCX_clamp_times, nrOfNCXClampTimes, tEnd), NCX_clamp_levels.size());
    checkLevels(out, "Ca_o_times", "Ca_o", reachableEvents(Cao_times, nrOfCaoTimes, tEnd), Cao_levels.size());
    checkRyRStateSchedule(out, reachableEvents(RyR_State_times, nrOfRyRStateTimes, tEnd));

    return out;
}

void resetSettingsGlobals()
{
    // The schedules go first, but the order is free: each record is independent. The settings
    // record and its values are left untouched.
    resetTimedInterventions();
    settingsReaderErrors.clear();
    settingsFilesRead.clear();
    settingsFileDigests.clear();
    settingsAnswersRead.clear();
    resetStrandSizeRecord();
    resetRandomSeedRecord();
    resetThreadsRecord();
    checkpointIntervalValue.clear();
    strictSettings = false;
}
