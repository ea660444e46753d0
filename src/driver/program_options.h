#pragma once

// The command lines that are not a run: "virelo --help", "virelo --version" and
// "virelo --check SETTINGS OUTPUT_BASE MODE [extra arguments]".  Returns the
// exit status, or -1 when argv is none of them (a run's command line).
int runProgramOption(int argc, char** argv);
