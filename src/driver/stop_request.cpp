#include "driver/stop_request.h"

#include <iostream>

#if !defined(_WIN32)
#include <signal.h>
#endif

volatile std::sig_atomic_t stopSignal = 0;

namespace {

// Only async-signal-safe work: record the first signal; on a second one put
// back the default action and raise it again, which ends the process.
void onStopSignal(int sig)
{
#if !defined(_WIN32)
    if (sig == SIGPIPE) {
        // Every later write to the closed pipe would raise it again.
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, nullptr);
        if (stopSignal == 0) stopSignal = sig;
        return;
    }
#endif
    if (stopSignal == 0) {
        stopSignal = sig;
        return;
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

} // namespace

void installStopHandlers()
{
#if defined(_WIN32)
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
#else
    // SA_RESTART: a write interrupted by the signal carries on, so no row is
    // lost to an interrupted system call.
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction old = {};
        sigaction(sig, nullptr, &old);
        // nohup and background jobs ignore these; the user meant the run to go on.
        if ((sig == SIGHUP || sig == SIGINT) && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &action, nullptr);
    }
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
#endif
}

int stopExitStatus(int sig) { return 128 + sig; }

const char* stopSignalName(int sig)
{
    if (sig == SIGINT) return "SIGINT";
    if (sig == SIGTERM) return "SIGTERM";
#if !defined(_WIN32)
    if (sig == SIGHUP) return "SIGHUP";
    if (sig == SIGPIPE) return "SIGPIPE";
#endif
    return "a signal";
}

void silenceClosedStandardOutput(int sig)
{
#if !defined(_WIN32)
    if (sig == SIGPIPE) std::cout.setstate(std::ios::badbit);
#else
    (void)sig;
#endif
}
