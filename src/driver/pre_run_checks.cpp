/*
 * Gathers the reasons why a run could not start as message lines instead of stopping at the first.
 * The state lines are checked first, then the inputs and the planned outputs are compared for
 * names that lead to one file, and on request the outputs are probed for locks. The list from
 * runOutputs serves both of the last two steps, so a new kind of result file has to be added there
 * to be covered. The checks use the global run variables, which must hold the final settings by
 * then.
 */
#include "driver/pre_run_checks.h"

#include <algorithm>
#include <filesystem>

#include <sys/stat.h>

#include "driver/initial_state_file.h"
#include "driver/result_file_lock.h"
#include "driver/result_files.h"
#include "driver/sidecars.h"
#include "driver/strand.h"
#include "settings/Settings.h"
#include "settings/run_variables.h"
#include "settings/settings_reader.h"

namespace {

// A file the run reads or writes, with how messages name it.
struct RunFile {
    std::string name;
    std::string role; // "the per-beat file", ...
    bool input = false;
};

// Every file the run would write, for all its cycle lengths.
std::vector<RunFile> runOutputs(const std::string& baseName, bool strandMode, const std::vector<double>& cycleLengths)
{
    std::vector<RunFile> out;
    const auto add = [&out](const std::string& name, const char* role, bool sidecar) {
        out.push_back({name, std::string(role) + " " + name, false});
        if (sidecar) out.push_back({sidecarFileName(name), "the column description " + sidecarFileName(name), false});
    };
    // A cycle length listed twice yields the same names twice, which checkCollisions then reports
    // as two result files in one.
    for (double bcl : cycleLengths) {
        if (strandMode) {
            // Empty names in the list stand for no output here and must not reach the identity or
            // lock checks.
            for (const std::string& name : strandFileNames(baseName, bcl))
                if (!name.empty()) add(name, "the result file", true);
        } else {
            add(singleCellFileName(baseName, bcl), "the result file", true);
        }
        if (outputAPD) add(apdFileName(baseName, bcl), "the per-beat file", true);
    }
    // Added once, outside the loop, because the name does not depend on the cycle length. Inside
    // the loop, two cycle lengths would make the file collide with itself.
    if (updateX0) {
        const std::string name = finalStateFileName(x0filename, loadX0);
        out.push_back({name, "the final-state file " + name + " (\"X0_File\" with \"Update_X0\")", false});
    }
    return out;
}

// What makes two names one file: device and inode of an existing file (through
// links), else the canonical path it would get.  Devices and pipes (/dev/null)
// may be shared freely and get no identity.
std::string fileIdentity(const std::string& name)
{
    struct stat st = {};
    // stat follows symbolic links, so a link and its target share one identity. The prefixes
    // "inode" and "path" keep the two kinds of identity from matching by chance.
    if (::stat(name.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return std::string();
        return "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(name, ec);
    if (ec) return "path " + name;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
    return "path " + (ec ? absolute.lexically_normal() : canonical).string();
}

// Pairs each file's identity with its index in the joined list, sorts by identity and walks over
// the runs of equal ones. A group gives at most one message: three outputs in one file are
// reported by naming the first two.
void checkCollisions(std::vector<std::string>& out, const std::vector<RunFile>& outputs,
                     const std::vector<RunFile>& inputs)
{
    std::vector<RunFile> all = inputs;
    all.insert(all.end(), outputs.begin(), outputs.end());
    std::vector<std::pair<std::string, std::size_t>> ids;
    for (std::size_t i = 0; i < all.size(); ++i) {
        std::string id = fileIdentity(all[i].name);
        if (!id.empty()) ids.emplace_back(std::move(id), i);
    }
    // The sort has to be stable. The comparison sees only the identity, so stability is what keeps
    // the indices rising within a group, and with them the inputs ahead of the outputs.
    std::stable_sort(ids.begin(), ids.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t g = 0; g < ids.size();) {
        std::size_t end = g;
        while (end < ids.size() && ids[end].first == ids[g].first) ++end;
        // Inputs come first in `all`, so the group's first entry is an input if it has one.
        const RunFile& first = all[ids[g].second];
        const RunFile* writer = nullptr;
        // Looks for an output other than the group's first entry. Two inputs that are one file
        // find no writer and give no message, since reading a file twice does no harm.
        for (std::size_t k = g; k < end; ++k)
            if (!all[ids[k].second].input && ids[k].second != ids[g].second) {
                writer = &all[ids[k].second];
                break;
            }
        if (writer != nullptr) {
            if (first.input)
                out.push_back("Settings error: " + writer->role + " is " + first.role +
                              "; the run would overwrite what it reads");
            else
                out.push_back("Settings error: " + first.role + " and " + writer->role +
                              " are the same file; both would be written into it");
        }
        // end is at least g + 1, because entry g matches itself, so the loop moves on.
        g = end;
    }
}

} // namespace

std::vector<std::string> preRunChecks(const std::string& baseName, bool strandMode, bool probeLocks)
{
    std::vector<std::string> out;
    const Settings& s = *settings;
    // The smaller of the two counts keeps the copy below inside bcls: a count of 5 with 3 entries
    // gives 3. A negative count becomes 0 there and gives an empty list.
    const int runs = std::min(nrOfBCLs, static_cast<int>(bcls.size()));
    const std::vector<double> cycleLengths(bcls.begin(), bcls.begin() + std::max(runs, 0));

    if (loadX0) {
        const StateLineGeometry geometry{strandMode ? s.StrandLength : 1, s.N_Segments, s.N_CaDomains};
        const std::vector<std::string> lines = checkStateLines(x0filename, cycleLengths, geometry);
        out.insert(out.end(), lines.begin(), lines.end());
    }

    std::vector<RunFile> inputs;
    // The first name is taken as the main settings file and the others as includes, so the
    // messages depend on the order of settingsFilesRead.
    for (std::size_t i = 0; i < settingsFilesRead.size(); ++i)
        inputs.push_back({settingsFilesRead[i],
                          (i == 0 ? "the settings file " : "the included settings file ") + settingsFilesRead[i], true});
    // Without loadX0 the file is not read, so it is no input and a final-state file of the same
    // name is no collision.
    if (loadX0)
        inputs.push_back({x0filename, "the initial-state file " + x0filename + " (\"X0_File\" with \"Load_X0\")", true});
    const std::vector<RunFile> outputs = runOutputs(baseName, strandMode, cycleLengths);
    checkCollisions(out, outputs, inputs);

    if (probeLocks)
        for (const RunFile& f : outputs)
            if (lockedByAnotherRun(f.name))
                out.push_back("Error: result file " + f.name + " is being written by another run");
    return out;
}
