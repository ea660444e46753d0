/*
 * Feeds timed schedules through the settings parser, then calls the schedule check at chosen times
 * and compares the printed message, the returned flag and the resulting settings. Each schedule
 * pairs times with levels by position and keeps an index to its next event, which fires once the
 * time passed in has reached it. The indices and settings carry over from one step to the next, so
 * the order of the calls within a test matters.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "settings/settings_keys.h"
#include "settings/timed_interventions.h"
#include "settings_test_env.h"

namespace {

class TimedInterventions : public settingstest::SettingsEnv {
protected:
    // One call, returning what it printed; `fired` receives the return value.
    std::string step(double t, double* fired = nullptr)
    {
        // The capture has to start before the call, because the messages are printed while the
        // call runs.
        settingstest::CoutCapture capture;
        const double r = checkForTimeDependentSettingChanges(t);
        if (fired) *fired = r;
        return capture.text();
    }
};

TEST_F(TimedInterventions, CaoScheduleChangesTheConcentrationAtItsTimes)
{
    parseKeyValuePair("Ca_o", "1.8,0.9,1.8");
    parseKeyValuePair("Ca_o_times", "0,5000,10000");
    settings->Ca_o = 3.0; // so that the first event visibly writes 1.8
    // The rows are consecutive calls on one schedule, so they can't be reordered. At 0.005 the
    // first event is already spent, and at 10000.2 the third still fires although its exact time
    // was stepped over.
    struct Row {
        double t;
        double fired;
        double cao;
        const char* message;
    } rows[] = {
        {0.0, 1.0, 1.8, "Ca_o now equals1.8\n"},  {0.005, 0.0, 1.8, ""},
        {4999.99, 0.0, 1.8, ""},                  {5000.0, 1.0, 0.9, "Ca_o now equals0.9\n"},
        {9999.0, 0.0, 0.9, ""},                   {10000.2, 1.0, 1.8, "Ca_o now equals1.8\n"},
        {20000.0, 0.0, 1.8, ""},
    };
    for (const Row& r : rows) {
        // Starting from -1, which is neither of the expected results 0 and 1, shows that the value
        // really came from the call.
        double fired = -1;
        EXPECT_EQ(step(r.t, &fired), r.message) << "t = " << r.t;
        EXPECT_EQ(fired, r.fired) << "t = " << r.t;
        EXPECT_EQ(settings->Ca_o, r.cao) << "t = " << r.t;
    }
}

TEST_F(TimedInterventions, EventsDueTogetherInOneScheduleFireOnePerCall)
{
    parseKeyValuePair("NCX_Clamp_Times", "100,100");
    parseKeyValuePair("NCX_Clamp_levels", "1,2");
    EXPECT_EQ(step(100), "NCX clamp now equals1 pA/pF\n");
    EXPECT_EQ(settings->NCX_Clamp, 1.0);
    // The second event was due at 100 as well, but one call advances a schedule by one event at
    // most, so its level arrives with the next call.
    EXPECT_EQ(step(100.01), "NCX clamp now equals2 pA/pF\n");
    EXPECT_EQ(settings->NCX_Clamp, 2.0);
    double fired = -1;
    EXPECT_EQ(step(200, &fired), "");
    EXPECT_EQ(fired, 0.0) << "exhausted schedules report no change";
}

TEST_F(TimedInterventions, DifferentSchedulesFireInTheSameCallInFixedOrder)
{
    parseKeyValuePair("Ca_o_times", "10");
    parseKeyValuePair("Ca_o", "2");
    parseKeyValuePair("NCX_Clamp_Times", "10");
    parseKeyValuePair("NCX_Clamp_levels", "0.5");
    parseKeyValuePair("RyRPo_Times", "10");
    parseKeyValuePair("RyRPo_levels", "0.25");
    // 2 segments times 3 domains give the 6 matrix rows in the message, which makes index 5 the
    // last valid row.
    parseKeyValuePair("N_Segments", "2");
    parseKeyValuePair("N_CaDomains", "3");
    parseKeyValuePair("RyR_State_Times", "10");
    parseKeyValuePair("RyR_State_Levels", "1,2,3,4");
    parseKeyValuePair("RyR_State_Indices", "5");
    double fired = 0;
    EXPECT_EQ(step(10, &fired),
              "RyR Po clamp now equals0.25\n"
              "NCX clamp now equals0.5 pA/pF\n"
              "Ca_o now equals2\n"
              "Creating matrix for RyR State (6,4)\n"
              "Setting RyR State for 5 at t = 10 to [1,2,3,4]\n");
    // Four schedules fired, yet the result is 1: it is a flag, not a count.
    EXPECT_EQ(fired, 1.0);
    EXPECT_EQ(settings->RyRPo_Clamp, 0.25);
    EXPECT_EQ(settings->NCX_Clamp, 0.5);
    EXPECT_EQ(settings->Ca_o, 2.0);
}

TEST_F(TimedInterventions, AnEventWhoseTimeHasNotComeBlocksLaterEvents)
{
    parseKeyValuePair("RyRPo_Times", "500,100");
    parseKeyValuePair("RyRPo_levels", "0.3,0.6");
    // 200 is past the second time, 100, but the index still points at the event for 500, and later
    // entries aren't looked at until that one has fired.
    EXPECT_EQ(step(200), "");
    EXPECT_EQ(step(500), "RyR Po clamp now equals0.3\n");
    EXPECT_EQ(step(500.1), "RyR Po clamp now equals0.6\n");
}

TEST_F(TimedInterventions, PoLevelOutsideTheClampRangeSwitchesTheClampOff)
{
    parseKeyValuePair("RyRPo_Times", "0,10");
    parseKeyValuePair("RyRPo_levels", "0,-1");
    step(0);
    EXPECT_EQ(settings->RyRPo_Clamp, 0.0) << "a level of 0 is a clamp in force";
    EXPECT_EQ(step(10), "RyR Po clamp now equals-1\n");
    // -1 is also the value the clamp holds when no event has fired, so this level puts it back to
    // its unclamped state.
    EXPECT_EQ(settings->RyRPo_Clamp, -1.0);
}

TEST_F(TimedInterventions, ScheduleWithoutTimesNeverFires)
{
    parseKeyValuePair("RyRPo_levels", "0.5");
    parseKeyValuePair("Ca_o", "2,3");
    double fired = -1;
    EXPECT_EQ(step(1e9, &fired), "");
    EXPECT_EQ(fired, 0.0);
    EXPECT_EQ(settings->RyRPo_Clamp, -1.0);
    // Without times the list has no events, and the setting simply keeps its first value, 2.
    EXPECT_EQ(settings->Ca_o, 2.0);
}

TEST_F(TimedInterventions, TimeThatIsNotANumberNeverFires)
{
    parseKeyValuePair("Ca_o_times", "0");
    parseKeyValuePair("Ca_o", "2");
    // Comparisons with NaN are false, so the Ca_o event due at 0 stays pending and can still fire
    // in the last step.
    EXPECT_EQ(step(std::nan("")), "");
    // The lists are filled directly here, so the event count has to be set along with them.
    NCX_clamp_times = {std::nan("")};
    NCX_clamp_levels = {1.0};
    nrOfNCXClampTimes = 1;
    EXPECT_EQ(step(1e9), "Ca_o now equals2\n");
}

TEST_F(TimedInterventions, RyRStateEventCreatesTheMatrixOnceAndSetsTheNamedRows)
{
    parseKeyValuePair("RyR_State_Times", "1000,2000");
    parseKeyValuePair("RyR_State_Levels", "0,0,5,0;-1,-1,-1,-1");
    // Semicolons separate events and commas separate entries within one. The range includes both
    // ends, so the first event names rows 0, 1, 2 and 20, and the second only row 1.
    parseKeyValuePair("RyR_State_Indices", "0-2,20;1");
    EXPECT_EQ(step(999.9), "");
    EXPECT_TRUE(settings->RyR_State_Clamp.empty()) << "no matrix before the first event";

    EXPECT_EQ(step(1000),
              "Creating matrix for RyR State (900,4)\n"
              "Setting RyR State for 0-2,20 at t = 1000 to [0,0,5,0]\n");
    ASSERT_EQ(settings->RyR_State_Clamp.size(), 900u);
    const std::array<double, 4> set = {0, 0, 5, 0}, free = {-1, -1, -1, -1};
    for (size_t k = 0; k < 900; ++k) {
        const bool named = k <= 2 || k == 20;
        EXPECT_EQ(settings->RyR_State_Clamp[k], named ? set : free) << "row " << k;
    }

    EXPECT_EQ(step(2000.5), "Setting RyR State for 1 at t = 2000.5 to [-1,-1,-1,-1]\n")
        << "the second event does not create the matrix again";
    EXPECT_EQ(settings->RyR_State_Clamp[0], set);
    EXPECT_EQ(settings->RyR_State_Clamp[1], free) << "released again";
    EXPECT_EQ(settings->RyR_State_Clamp[2], set);
}

TEST_F(TimedInterventions, NewRunRestartsThreeSchedulesButKeepsLevelsAndTheRyRStateSchedule)
{
    parseKeyValuePair("Ca_o_times", "50,100");
    parseKeyValuePair("Ca_o", "1.2,0.9");
    parseKeyValuePair("RyR_State_Times", "100");
    parseKeyValuePair("RyR_State_Levels", "1,1,1,1");
    parseKeyValuePair("RyR_State_Indices", "0");
    step(50);
    step(100);
    // An index equals the number of events fired so far: two for Ca_o, at 50 and 100, and one for
    // the RyR state, at 100.
    ASSERT_EQ(Cao_index, 2);
    ASSERT_EQ(RyR_State_index, 1);
    ASSERT_EQ(settings->Ca_o, 0.9);

    resetScheduleIndicesForNewRun();
    EXPECT_EQ(Cao_index, 0);
    EXPECT_EQ(RyR_State_index, 1) << "the RyR-state schedule runs once per program run";
    // The restarted schedule waits for its first time again, and 0 is before 50.
    EXPECT_EQ(step(0), "");
    EXPECT_EQ(settings->Ca_o, 0.9) << "the last level stays until the first event of the new run";
    EXPECT_EQ(step(50), "Ca_o now equals1.2\n");
    EXPECT_EQ(step(100), "Ca_o now equals0.9\n") << "no second RyR-state event";
}

TEST_F(TimedInterventions, MessagesUseSixSignificantDigitsAndIgnoreHideOutput)
{
    hideOutput = true;
    parseKeyValuePair("RyRPo_Times", "0");
    parseKeyValuePair("RyRPo_levels", "0.123456789");
    EXPECT_EQ(step(0), "RyR Po clamp now equals0.123457\n");
}

// Files that reach a run have passed the settings check; without it, an event
// lacking its level or naming rows beyond the matrix still reads nothing that
// was never given.
TEST_F(TimedInterventions, EventsWithoutTheirDataNeverReadPastTheLists)
{
    parseKeyValuePair("NCX_Clamp_Times", "0,10");
    parseKeyValuePair("NCX_Clamp_levels", "1");
    step(0);
    // The second time has no matching level, so nothing is printed and the clamp keeps 1.
    EXPECT_EQ(step(10), "");
    EXPECT_EQ(settings->NCX_Clamp, 1.0);

    parseKeyValuePair("N_Segments", "1");
    parseKeyValuePair("N_CaDomains", "4");
    parseKeyValuePair("RyR_State_Times", "0,0");
    parseKeyValuePair("RyR_State_Levels", "7,7,7,7;1,2");
    // With 1 segment times 4 domains only rows 0 to 3 exist. The range therefore reaches rows 2
    // and 3, and 99 matches none.
    parseKeyValuePair("RyR_State_Indices", "2-4000000000,99;0");
    // Both events are due at 0, but this call takes only the first; the one with two levels is
    // left for the next step.
    step(0);
    ASSERT_EQ(settings->RyR_State_Clamp.size(), 4u);
    EXPECT_EQ(settings->RyR_State_Clamp[3], (std::array<double, 4>{7, 7, 7, 7}));
    EXPECT_EQ(settings->RyR_State_Clamp[1], (std::array<double, 4>{-1, -1, -1, -1}));
    EXPECT_EQ(step(1), "") << "a group of fewer than four levels does not fire";
    EXPECT_EQ(settings->RyR_State_Clamp[0], (std::array<double, 4>{-1, -1, -1, -1}));
}

} // namespace
