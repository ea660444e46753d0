#include "driver/pre_run_checks.h"

#include <algorithm>

#include "driver/initial_state_file.h"
#include "settings/run_variables.h"
#include "settings/Settings.h"

std::vector<std::string> preRunChecks(const std::string& /*baseName*/, bool strandMode)
{
    std::vector<std::string> out;
    const Settings& s = *settings;
    const int runs = std::min(nrOfBCLs, static_cast<int>(bcls.size()));
    const std::vector<double> cycleLengths(bcls.begin(), bcls.begin() + std::max(runs, 0));

    if (loadX0) {
        const StateLineGeometry geometry{strandMode ? s.StrandLength : 1, s.N_Segments, s.N_CaDomains};
        const std::vector<std::string> lines = checkStateLines(x0filename, cycleLengths, geometry);
        out.insert(out.end(), lines.begin(), lines.end());
    }
    return out;
}
