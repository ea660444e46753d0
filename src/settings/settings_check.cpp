#include "settings/settings_check.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include <sys/resource.h>
#include <unistd.h>

#include "Virelo/Virelo.h"
#include "driver/run_variables.h"
#include "settings/GenPurpose.h"
#include "settings/Settings.h"
#include "settings/settings_keys.h"
#include "settings/settings_reader.h"
#include "settings/timed_interventions.h"

namespace {

const char* const kPrefix = "Settings error: ";
constexpr double kLongestCycleLength = 2147483648.0; // ms, exclusive
constexpr double kSmallestStep = 1e-6;               // ms: DT_MIN below it would never finish a beat

// A number as the console prints it (six significant digits).
std::string num(double x)
{
    std::ostringstream s;
    s << x;
    return s.str();
}

std::string plural(size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Whether the S2 phase was asked for: a "BCL_S2" list, a positive "NUMS2S" and not
// more S2 cycle lengths than cycle lengths (otherwise the run has no S2 phase).
bool s2PhaseRequested()
{
    return !bcl2sString.empty() && numS2s > 0 && nrOfS2BCLs <= nrOfBCLs;
}

// The end time of the longest cycle length's run: ft plus the S2 beats.  Minus
// infinity when no run is made, so that no timed event counts as reachable.
double longestRunEnd()
{
    double end = -std::numeric_limits<double>::infinity();
    const size_t runs = std::min(static_cast<size_t>(std::max(nrOfBCLs, 0)), bcls.size());
    for (size_t i = 0; i < runs; ++i) {
        double s2 = 0.0;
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
    for (double latest = -std::numeric_limits<double>::infinity(); k < n; ++k) {
        latest = std::max(latest, times[k]);
        if (!(latest < tEnd)) break;
    }
    return k;
}

void checkLevels(std::vector<std::string>& out, const char* timesKey, const char* levelsKey, size_t reachable,
                 size_t levels)
{
    if (levels >= reachable) return;
    out.push_back(std::string(kPrefix) + "\"" + levelsKey + "\" gives " + plural(levels, "level", "levels") +
                  ", but " + plural(reachable, "event", "events") + " of \"" + timesKey +
                  "\" fall within the run; one level per time expected");
}

void checkCycleLengths(std::vector<std::string>& out, const char* key, const std::string& text,
                       const std::vector<double>& values, size_t n)
{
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
    for (size_t i = 0; i < n && i < values.size(); ++i)
        for (size_t j = i + 1; j < n && j < values.size(); ++j)
            if (GenPurpose::truncToInt(values[i]) == GenPurpose::truncToInt(values[j])) {
                out.push_back(std::string(kPrefix) + "\"BCL\" = " + bclsString + ": entries " + std::to_string(i + 1) +
                              " and " + std::to_string(j + 1) + " (" + num(values[i]) + " and " + num(values[j]) +
                              ") would write the same result files; cycle lengths with different whole milliseconds "
                              "expected (run repeats with different output names)");
                return;
            }
}

void checkRyRStateSchedule(std::vector<std::string>& out, size_t reachable)
{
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

    for (size_t g = 0; g < reachable && g < RyR_State_levels.size(); ++g) {
        if (RyR_State_levels[g].size() < 4)
            out.push_back(std::string(kPrefix) + "\"RyR_State_Levels\" group " + std::to_string(g + 1) + " gives " +
                          plural(RyR_State_levels[g].size(), "value", "values") +
                          "; four expected (channels in the first four RyR states)");
    }

    const long long domains = static_cast<long long>(settings->N_Segments) * settings->N_CaDomains;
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
        return;
    }
    if (tissueSizeX < 1 || tissueSizeY < 1 || settings->StrandLength < 1)
        out.push_back(std::string(kPrefix) + "the strand has " + std::to_string(tissueSizeX) + " x " +
                      std::to_string(tissueSizeY) + " cells (\"StrandLength\", \"TissueSize\"); at least 1 x 1 expected");
}

// Memory the cells would take, estimated from the sizes of their records: more
// than the machine (or this process) may use would only end in a failed
// allocation after the files of the run were created.
void checkCellMemory(std::vector<std::string>& out, bool strandMode)
{
    const Settings& s = *settings;
    if (s.N_Segments < 1 || s.N_CaDomains < 1) return; // reported on their own
    if (strandMode && (!strandSizeValid || s.StrandLength < 1)) return;
    const long long cells = strandMode ? std::max(s.StrandLength, 1) : 1;
    const double bytes = estimatedCellBytes(cells, s.N_Segments, s.N_CaDomains);
    std::string limit;
    const double ceiling = memoryCeilingBytes(&limit);
    if (bytes <= ceiling) return;
    const auto gb = [](double b) {
        std::ostringstream t;
        t.setf(std::ios::fixed);
        t.precision(b < 10e9 ? 1 : 0);
        t << b / 1e9;
        return t.str();
    };
    out.push_back(std::string(kPrefix) + std::to_string(cells) + (cells == 1 ? " cell" : " cells") + " of " +
                  std::to_string(s.N_Segments) + " x " + std::to_string(s.N_CaDomains) +
                  " calcium domains (\"N_Segments\" x \"N_CaDomains\"" +
                  (strandMode ? ", \"StrandLength\" / \"TissueSize\"" : "") + ") would need about " + gb(bytes) +
                  " GB of memory; " + limit + " allows at most " + gb(ceiling) + " GB");
}

// A value that must be a finite number (1e400 reads as infinity).
void checkFinite(std::vector<std::string>& out, const char* key, double value)
{
    if (!std::isfinite(value))
        out.push_back(std::string(kPrefix) + "\"" + key + "\" = " + num(value) + ": a finite number expected");
}

// Cycle lengths shorter than the smallest step cannot be paced: the step
// lands on every beat, so the run would crawl at steps of the cycle length.
void checkCycleLengthsAgainstStep(std::vector<std::string>& out, const char* key, const std::string& text,
                                  const std::vector<double>& values, size_t n, double dtMin)
{
    std::string bad;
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
    std::vector<std::string> out = settingsReaderErrors;
    const Settings& s = *settings;

    if (s.RyR_NP_Params.size() < 25)
        out.push_back(std::string(kPrefix) + "\"RyR_NP_Params\" gives " +
                      plural(s.RyR_NP_Params.size(), "value", "values") + "; 25 expected");
    if (s.Params_ICaL.size() < 25)
        out.push_back(std::string(kPrefix) + "\"Params_ICaL\" gives " +
                      plural(s.Params_ICaL.size(), "value", "values") + "; 25 expected");

    const size_t runs = std::min(static_cast<size_t>(std::max(nrOfBCLs, 0)), bcls.size());
    checkCycleLengths(out, "BCL", bclsString, bcls, runs);
    checkDistinctFileNames(out, bcls, runs);
    if (s2PhaseRequested()) {
        if (bcl_s2s.size() < runs)
            out.push_back(std::string(kPrefix) + "\"BCL_S2\" = " + bcl2sString + " gives " +
                          plural(bcl_s2s.size(), "cycle length", "cycle lengths") + " for the " +
                          plural(runs, "cycle length", "cycle lengths") +
                          " of \"BCL\"; with \"NUMS2S\" above 0 one S2 cycle length per entry of \"BCL\" expected");
        checkCycleLengths(out, "BCL_S2", bcl2sString, bcl_s2s, runs);
    }

    checkFinite(out, "FT", ft);
    checkFinite(out, "StartSave", startsave);
    checkFinite(out, "SKIP", skip);
    checkFinite(out, "ISTIM", s.ISTIM);
    checkFinite(out, "DT_MIN", s.DT_MIN);
    checkFinite(out, "DT_MAX", s.DT_MAX);
    if (std::isfinite(s.DT_MIN) && std::isfinite(s.DT_MAX)) {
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
    checkCellMemory(out, strandMode);
    if (!randomSeedValid)
        out.push_back(std::string(kPrefix) + "\"RandomSeed\" = " + randomSeedValue +
                      ": a whole number from 0 to 4294967295 expected (digits only)");
    if (!threadsValid)
        out.push_back(std::string(kPrefix) + "\"Threads\" = " + threadsValue +
                      ": a whole number of threads from 1 to 1024 expected");
    if (s.N_Segments < 1)
        out.push_back(std::string(kPrefix) + "\"N_Segments\" = " + std::to_string(s.N_Segments) +
                      ": at least 1 segment per cell expected");
    if (s.N_CaDomains < 1)
        out.push_back(std::string(kPrefix) + "\"N_CaDomains\" = " + std::to_string(s.N_CaDomains) +
                      ": at least 1 calcium domain per segment expected");

    if (!strandMode && (cellType < 1 || cellType > 4))
        out.push_back(std::string(kPrefix) + "\"cellType\" = " + std::to_string(cellType) +
                      ": accepted 1 to 4 (1 endocardial, 2 epicardial, 3 endocardial AF, 4 epicardial AF; "
                      "the words Endo, Mid, Epi give 1, 2, 3)");
    if (s.RyRModelType == 3 && s.numRyRs < 1)
        out.push_back(std::string(kPrefix) + "\"numRyRs\" = " + std::to_string(s.numRyRs) +
                      ": the stochastic release (\"RyRModelType\" 3) needs at least 1 RyR");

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

    const double tEnd = longestRunEnd();
    checkLevels(out, "RyRPo_Times", "RyRPo_levels", reachableEvents(RyRPo_times, nrOfRyRPoTimes, tEnd),
                RyRPo_levels.size());
    checkLevels(out, "NCX_Clamp_Times", "NCX_Clamp_levels",
                reachableEvents(NCX_clamp_times, nrOfNCXClampTimes, tEnd), NCX_clamp_levels.size());
    checkLevels(out, "Ca_o_times", "Ca_o", reachableEvents(Cao_times, nrOfCaoTimes, tEnd), Cao_levels.size());
    checkRyRStateSchedule(out, reachableEvents(RyR_State_times, nrOfRyRStateTimes, tEnd));

    return out;
}

double estimatedCellBytes(long long cells, int nSegments, int nCaDomains)
{
    const double domains = static_cast<double>(nSegments) * nCaDomains;
    // Per domain its record and three start-of-step copies; per segment its
    // record, five start-of-step copies and their array headers.
    const double perCell = sizeof(Virelo) + nSegments * (sizeof(Segment) + 5 * (sizeof(double) + 24.0)) +
                           domains * (sizeof(CaDomain) + 3 * sizeof(double));
    return static_cast<double>(cells) * perCell;
}

namespace {

// A number of bytes in a control group's limit file ("max": no limit).
double readLimitFile(const std::string& name)
{
    std::ifstream in(name);
    std::string word;
    if (!(in >> word) || word.empty() || word[0] < '0' || word[0] > '9') return HUGE_VAL;
    return std::strtod(word.c_str(), nullptr);
}

// The smallest memory limit of the control groups this process is in, walking
// from its own group up to the root (cgroup v2 memory.max, v1
// memory.limit_in_bytes).  HUGE_VAL where there is none.
double controlGroupLimit()
{
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    double limit = HUGE_VAL;
    while (std::getline(groups, line)) {
        // "0::/path" (v2) or "4:memory:/path" (v1)
        const size_t a = line.find(':');
        const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        std::string path = line.substr(b + 1);
        std::string root, file;
        if (line.compare(0, 2, "0:") == 0 && controllers.empty()) {
            root = "/sys/fs/cgroup";
            file = "memory.max";
        } else if (controllers == "memory" || controllers.find("memory,") == 0 ||
                   controllers.find(",memory") != std::string::npos) {
            root = "/sys/fs/cgroup/memory";
            file = "memory.limit_in_bytes";
        } else {
            continue;
        }
        // Inside a container the group's path may not exist under the mount,
        // whose root is then the group itself.
        for (;;) {
            limit = std::min(limit, readLimitFile(root + path + "/" + file));
            if (path.empty() || path == "/") break;
            const size_t slash = path.rfind('/');
            path = slash == std::string::npos ? std::string() : path.substr(0, slash);
        }
    }
    return limit;
}

} // namespace

double memoryCeilingBytes(std::string* which)
{
    double ceiling = HUGE_VAL;
    std::string source = "the machine";
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && pageSize > 0) {
        ceiling = static_cast<double>(pages) * static_cast<double>(pageSize);
        source = "the machine's physical memory";
    }
    struct rlimit as = {};
    if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY &&
        static_cast<double>(as.rlim_cur) < ceiling) {
        ceiling = static_cast<double>(as.rlim_cur);
        source = "the address-space limit (ulimit -v)";
    }
    const double group = controlGroupLimit();
    if (group < ceiling) {
        ceiling = group;
        source = "the control group's memory limit";
    }
    if (which != nullptr) *which = source;
    return ceiling;
}

void resetSettingsGlobals()
{
    resetTimedInterventions();
    settingsReaderErrors.clear();
    settingsFilesRead.clear();
    resetStrandSizeRecord();
    resetRandomSeedRecord();
    resetThreadsRecord();
}
