#pragma once

#include <csignal>

// Stopping a run on request (SIGINT, SIGTERM, as sent by Ctrl-C or by a batch
// system at its time limit).  The first signal only records itself; the time
// loop looks at the record once per step, finishes that step, and the run is
// closed as at its normal end, so every file written so far is complete.  A
// second signal ends the program at once.

// Number of the first stop signal received, 0 while none.  Written only by the
// signal handler.
extern volatile std::sig_atomic_t stopSignal;

// Installs the handler for SIGINT and SIGTERM (interrupted writes resume).
void installStopHandlers();

// Exit status after a stop by signal sig: 128 + sig (130 SIGINT, 143 SIGTERM).
int stopExitStatus(int sig);

// Name of a stop signal for messages: "SIGINT", "SIGTERM" or "a signal".
const char* stopSignalName(int sig);
