#pragma once

#include <string>
#include <vector>

// Schedules of timed interventions: at given times of a cycle length's run the RyR
// open-probability clamp, the Na/Ca exchanger clamp, the extracellular calcium and
// imposed RyR states of chosen calcium domains change.  Event k of a schedule has
// times[k] and levels[k]; the count is set by the schedule's times key, the s_
// texts are the settings values as written.  All filled by the settings file.

extern std::vector<double> RyRPo_times, RyRPo_levels;
extern int nrOfRyRPoTimes, RyRPo_index;
extern std::string s_RyRPo_times, s_RyRPo_levels, s_RyRPo_Indices;

extern std::vector<double> NCX_clamp_times, NCX_clamp_levels; // levels in pA/pF
extern int nrOfNCXClampTimes, NCX_clamp_index;
extern std::string s_NCX_clamp_times, s_NCX_clamp_levels;

extern std::vector<double> Cao_times, Cao_levels; // levels in mM
extern int nrOfCaoTimes, Cao_index;
extern std::string s_Cao_times, s_Cao_levels;

extern std::vector<double> RyR_State_times;
extern std::vector<std::vector<double>> RyR_State_levels; // one group of (at least) four channel counts per event
extern std::vector<std::string> s_RyR_State_Indices;      // one unexpanded domain-index text per event
extern int nrOfRyRStateTimes, RyR_State_index;
extern std::string s_RyR_State_times, s_RyR_State_levels;

// Fires the events due at time t, at most one per schedule, in the order RyR Po,
// exchanger, Ca_o, RyR states; writes the levels into `settings` and announces each
// change.  Returns 1.0 when anything fired (the caller then steps with DT_MIN),
// else 0.0.  Allocates only when an event fires.
double checkForTimeDependentSettingChanges(double t);

// The start of every cycle length's run: the RyR Po, exchanger and Ca_o schedules
// start again from their first event (the RyR-state schedule runs once per program).
void resetScheduleIndicesForNewRun();

// Empties every schedule, text and count and sets the indices to 0.
void resetTimedInterventions();
