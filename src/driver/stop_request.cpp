#include "driver/stop_request.h"

#if !defined(_WIN32)
#include <signal.h>
#endif

volatile std::sig_atomic_t stopSignal = 0;

namespace {

// Only async-signal-safe work: record the first signal; on a second one put
// back the default action and raise it again, which ends the process.
void onStopSignal(int sig)
{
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
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

int stopExitStatus(int sig) { return 128 + sig; }

const char* stopSignalName(int sig)
{
    if (sig == SIGINT) return "SIGINT";
    if (sig == SIGTERM) return "SIGTERM";
    return "a signal";
}
