#pragma once

#include <csignal>

// Stopping a run on request (SIGINT, SIGTERM, as sent by Ctrl-C or by a batch
// system at its time limit), or because the console went away: a closed
// terminal (SIGHUP) or a closed pipe on standard output (SIGPIPE, as in
// `virelo ... | head`).  The first signal only records itself; the time loop
// looks at the record once per step, finishes that step, and the run is
// closed as at its normal end, so every file written so far is complete.  A
// second signal ends the program at once, except SIGPIPE, which is ignored
// from its first arrival on (writes to the closed pipe then simply fail).
// SIGHUP and SIGINT that were ignored when the program started (nohup, a
// background job) stay ignored.  SIGXFSZ is ignored, so that a write beyond
// the file-size limit (ulimit -f) fails and is reported like a full disk.

// Number of the first stop signal received, 0 while none.  Written only by the
// signal handler.
extern volatile std::sig_atomic_t stopSignal;

// Installs the handlers for SIGINT, SIGTERM, SIGHUP and SIGPIPE (interrupted
// writes resume) and ignores SIGXFSZ.
void installStopHandlers();

// Exit status after a stop by signal sig: 128 + sig (129 SIGHUP, 130 SIGINT,
// 141 SIGPIPE, 143 SIGTERM).
int stopExitStatus(int sig);

// Name of a stop signal for messages: "SIGHUP", "SIGINT", "SIGPIPE",
// "SIGTERM" or "a signal".
const char* stopSignalName(int sig);

// After a stop by SIGPIPE standard output is a closed pipe: nothing more is
// written to it (the stop message included).
void silenceClosedStandardOutput(int sig);
