#include "driver/memory_ceiling.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// A number of bytes in a control group's limit file ("max": no limit).
double readLimitFile(const std::string& name)
{
    std::ifstream in(name);
    std::string word;
    if (!(in >> word) || word.empty() || word[0] < '0' || word[0] > '9') return HUGE_VAL;
    return std::strtod(word.c_str(), nullptr);
}

// The smallest memory limit of the control groups this process is in, walking
// from its own group up to the root (cgroup v2 memory.max, v1
// memory.limit_in_bytes).  HUGE_VAL where there is none.
double controlGroupLimit()
{
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    double limit = HUGE_VAL;
    while (std::getline(groups, line)) {
        // "0::/path" (v2) or "4:memory:/path" (v1)
        const size_t a = line.find(':');
        const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        std::string path = line.substr(b + 1);
        std::string root, file;
        if (line.compare(0, 2, "0:") == 0 && controllers.empty()) {
            root = "/sys/fs/cgroup";
            file = "memory.max";
        } else if (controllers == "memory" || controllers.find("memory,") == 0 ||
                   controllers.find(",memory") != std::string::npos) {
            root = "/sys/fs/cgroup/memory";
            file = "memory.limit_in_bytes";
        } else {
            continue;
        }
        // Inside a container the group's path may not exist under the mount,
        // whose root is then the group itself.
        for (;;) {
            limit = std::min(limit, readLimitFile(root + path + "/" + file));
            if (path.empty() || path == "/") break;
            const size_t slash = path.rfind('/');
            path = slash == std::string::npos ? std::string() : path.substr(0, slash);
        }
    }
    return limit;
}

} // namespace

double memoryCeilingBytes(std::string* which)
{
    double ceiling = HUGE_VAL;
    std::string source = "the machine";
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && pageSize > 0) {
        ceiling = static_cast<double>(pages) * static_cast<double>(pageSize);
        source = "the machine's physical memory";
    }
    struct rlimit as = {};
    if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY &&
        static_cast<double>(as.rlim_cur) < ceiling) {
        ceiling = static_cast<double>(as.rlim_cur);
        source = "the address-space limit (ulimit -v)";
    }
    const double group = controlGroupLimit();
    if (group < ceiling) {
        ceiling = group;
        source = "the control group's memory limit";
    }
    if (which != nullptr) *which = source;
    return ceiling;
}

