/*
 * Changes clamps and calcium levels in the shared settings record as simulated time passes. Each
 * schedule is a cursor over parallel lists: a call compares the event under the cursor with t,
 * writes its level and moves the cursor on by one. Later events are not looked at, so times have
 * to ascend; an event placed after a later one waits for it. The settings pointer must refer to a
 * live record before an event can fire.
 */
#include "settings/timed_interventions.h"

#include <algorithm>
#include <iostream>

#include "settings/GenPurpose.h"
#include "settings/Settings.h"
#include "settings/run_variables.h"

std::vector<double> RyRPo_times, RyRPo_levels;
int nrOfRyRPoTimes = 0, RyRPo_index = 0;
std::string s_RyRPo_times, s_RyRPo_levels, s_RyRPo_Indices;

std::vector<double> NCX_clamp_times, NCX_clamp_levels;
int nrOfNCXClampTimes = 0, NCX_clamp_index = 0;
std::string s_NCX_clamp_times, s_NCX_clamp_levels;

std::vector<double> Cao_times, Cao_levels;
int nrOfCaoTimes = 0, Cao_index = 0;
std::string s_Cao_times, s_Cao_levels;

std::vector<double> RyR_State_times;
std::vector<std::vector<double>> RyR_State_levels;
std::vector<std::string> s_RyR_State_Indices;
int nrOfRyRStateTimes = 0, RyR_State_index = 0;
std::string s_RyR_State_times, s_RyR_State_levels;

namespace {

// Event `index` of a schedule is due when it exists and its time has come; a time
// that is not a number never compares true, so it never fires.  An event whose time
// or level was never given cannot fire either (the settings check rejects such
// files before a run; this keeps the step from reading past the lists regardless).
bool eventDue(int index, int count, const std::vector<double>& times, size_t nrOfLevels, double t)
{
    if (index >= count || index < 0) return false;
    const size_t k = static_cast<size_t>(index);
    // The two length tests must come before times[k] is read. With a count of 3, three times and
    // two levels, event 2 is never due; the cursor stays on it, as it does on a time that is not a
    // number, and later events of that schedule wait behind it.
    return k < times.size() && k < nrOfLevels && t >= times[k];
}

} // namespace

double checkForTimeDependentSettingChanges(double t)
{
    bool changed = false;

    // An if and not a loop: with times 10 and 20 and a first call at t = 25, this call applies
    // event 0 and the next call event 1.
    if (eventDue(RyRPo_index, nrOfRyRPoTimes, RyRPo_times, RyRPo_levels.size(), t)) {
        settings->RyRPo_Clamp = RyRPo_levels[static_cast<size_t>(RyRPo_index)];
        std::cout << "RyR Po clamp now equals" << settings->RyRPo_Clamp << std::endl;
        ++RyRPo_index;
        changed = true;
    }

    if (eventDue(NCX_clamp_index, nrOfNCXClampTimes, NCX_clamp_times, NCX_clamp_levels.size(), t)) {
        settings->NCX_Clamp = NCX_clamp_levels[static_cast<size_t>(NCX_clamp_index)];
        std::cout << "NCX clamp now equals" << settings->NCX_Clamp << " pA/pF" << std::endl;
        ++NCX_clamp_index;
        changed = true;
    }

    if (eventDue(Cao_index, nrOfCaoTimes, Cao_times, Cao_levels.size(), t)) {
        settings->Ca_o = Cao_levels[static_cast<size_t>(Cao_index)];
        std::cout << "Ca_o now equals" << settings->Ca_o << std::endl;
        ++Cao_index;
        changed = true;
    }

    const size_t e = static_cast<size_t>(RyR_State_index);
    // A state event needs both a group of counts and an index text, so the shorter list sets how
    // many events can fire.
    const size_t nrOfCompleteGroups =
        std::min(RyR_State_levels.size(), s_RyR_State_Indices.size());
    // eventDue comes first because it proves that e is a valid index. A group with fewer than four
    // values does not fire and keeps the cursor where it is.
    if (eventDue(RyR_State_index, nrOfRyRStateTimes, RyR_State_times, nrOfCompleteGroups, t) &&
        RyR_State_levels[e].size() >= 4) {
        auto& clamp = settings->RyR_State_Clamp;
        if (clamp.empty()) {
            // Widened before the multiplication, so that the product of two large counts is not
            // computed in int.
            const long long n = static_cast<long long>(settings->N_Segments) * settings->N_CaDomains;
            std::cout << "Creating matrix for RyR State (" << n << ",4)" << std::endl;
            // Rows that no event names keep -1 in all four places. The matrix is built when the
            // first event finds it empty; later events write into the same one, so rows set
            // earlier keep their values unless named again.
            clamp.assign(static_cast<size_t>(n > 0 ? n : 0), {-1.0, -1.0, -1.0, -1.0});
        }
        const std::vector<double>& L = RyR_State_levels[e];
        const std::string& S = s_RyR_State_Indices[e];
        std::cout << "Setting RyR State for " << S << " at t = " << t << " to [" << L[0] << "," << L[1] << ","
                  << L[2] << "," << L[3] << "]" << std::endl;
        // Indices outside the matrix are skipped (the settings check reports them
        // before a run); the cut expansion keeps a huge range from being written out.
        const long long rows = static_cast<long long>(clamp.size());
        const std::string expanded = GenPurpose::expandArrayRanges(S, rows, nullptr);
        for (int row : GenPurpose::parseIntArray(expanded, ",")) {
            if (row < 0 || row >= rows) continue;
            for (size_t j = 0; j < 4; ++j) clamp[static_cast<size_t>(row)][j] = L[j];
        }
        // Moves on even when every index was skipped, so such an event still counts as fired.
        ++RyR_State_index;
        changed = true;
    }

    return changed ? 1.0 : 0.0;
}

// Rewinds cursors only: levels already written into the settings record stay until the first event
// of the new run replaces them.
void resetScheduleIndicesForNewRun()
{
    RyRPo_index = 0;
    NCX_clamp_index = 0;
    Cao_index = 0;
}

// Leaves the settings record alone, including a state matrix built by an earlier event.
void resetTimedInterventions()
{
    RyRPo_times.clear();
    RyRPo_levels.clear();
    nrOfRyRPoTimes = 0;
    RyRPo_index = 0;
    s_RyRPo_times.clear();
    s_RyRPo_levels.clear();
    s_RyRPo_Indices.clear();

    NCX_clamp_times.clear();
    NCX_clamp_levels.clear();
    nrOfNCXClampTimes = 0;
    NCX_clamp_index = 0;
    s_NCX_clamp_times.clear();
    s_NCX_clamp_levels.clear();

    Cao_times.clear();
    Cao_levels.clear();
    nrOfCaoTimes = 0;
    Cao_index = 0;
    s_Cao_times.clear();
    s_Cao_levels.clear();

    RyR_State_times.clear();
    RyR_State_levels.clear();
    s_RyR_State_Indices.clear();
    nrOfRyRStateTimes = 0;
    RyR_State_index = 0;
    s_RyR_State_times.clear();
    s_RyR_State_levels.clear();
}
