#pragma once

#include <chrono>
#include <string>

// A progress bar on standard error while a cycle length runs, drawn only when
// standard error is a terminal (never into files or pipes): the cycle length,
// simulated time out of the end time, per cent, simulated ms per wall second,
// elapsed and remaining wall time.  It is redrawn at most four times a second
// and cleared at the end of each cycle length and, when standard output goes
// to the same terminal, before every line the program prints there.  The
// specified "% complete" lines are not touched.
//
// Cost inside the time loop: one decrement and test per step (due()); the
// clock is read only when the countdown runs out, and the countdown is set
// so that that happens about ten times a second.
class ProgressBar {
public:
    // Whether the bar draws at all (standard error is a terminal).
    bool active() const { return active_; }

    // Start of a cycle length's run from t = 0 to tEnd.
    void beginCycle(double cycleLength, double tEnd);

    // Once per time step: whether to call update now.
    bool due() { return active_ && --countdown_ <= 0; }

    // Redraws the bar for simulated time t when a quarter of a second has
    // passed since the last drawing, and sets the next countdown.
    void update(double t);

    // Removes the bar from the terminal (end of a cycle length).
    void clear();

    // The bar's text for the given state (no terminal control characters).
    static std::string text(double cycleLength, double t, double tEnd, double elapsedSeconds);

    // Turns the bar on or off (on: standard error is a terminal), and makes
    // standard output clear it before it writes when both share one terminal.
    // Called once by the run sequence.
    void attach();
    void detach();

    // Standard output is about to write: the bar goes first.
    void clearForOutput();

private:
    using Clock = std::chrono::steady_clock;
    bool active_ = false;
    bool shown_ = false;
    long long countdown_ = 1;
    long long stepsPerCheck_ = 1;
    double cycleLength_ = 0, tEnd_ = 0;
    Clock::time_point start_{}, lastCheck_{}, lastDraw_{};
    bool drawnOnce_ = false;
};

// The process's bar (inactive until attached).
ProgressBar& progressBar();
