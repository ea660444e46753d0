#pragma once

#include <string>

// Memory this process can use: the smallest of the machine's physical memory,
// the address-space limit (RLIMIT_AS, ulimit -v) and the memory limit of the
// control groups it runs in (cgroup v2 memory.max, v1 memory.limit_in_bytes).
// `which` (if given) receives a description of the limit that decides, for
// messages.
double memoryCeilingBytes(std::string* which = nullptr);
