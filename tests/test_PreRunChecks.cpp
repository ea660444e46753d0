/*
 * Runs the program on small setups, each in its own temporary directory, and checks how it ends. A
 * table row gives the files and hard links to create, the arguments, and the expected exit status
 * and message. For rows that must be refused, the directory is then compared with what the row put
 * there, to prove that inputs are unchanged and no result file appeared. Rows with status 0 mark
 * combinations that must stay allowed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

using testsupport::runVirelo;
using testsupport::TempDir;

namespace {

// The BCL value becomes part of the result names: with the base name run, 100 gives
// run_100_ms.txt. The file names in the table depend on it, so change them together.
const std::string kCell = "N_Segments = 1\nN_CaDomains = 1\nBCL = 100\nFT = 5\nStartSave = 0\n";

// Names of the files in dir starting with "run" that the case did not put there.
std::vector<std::string> newRunFiles(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& given)
{
    // Only names that begin with run are of interest, because every case uses run as the base name
    // of its results. Names listed in given are left out, since some cases deliberately create an
    // input that is named like a result.
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        bool before = false;
        for (const auto& g : given) before = before || g.first == name;
        if (name.rfind("run", 0) == 0 && !before) out.push_back(name);
    }
    return out;
}

} // namespace

// A result file that is the settings file, one of its includes or the
// initial-state file read, or two result files that are one file, would lose
// data the moment the run opens its files: settings errors, before anything
// is written.  Names are compared as files (inode, or canonical path for a
// file still to be created), not as text.
TEST(PreRunChecks, ResultFilesThatAreTheRunsInputsOrEachOtherStopItBeforeAnythingIsWritten)
{
    // The message is searched for as a part of the output, so a row may give only its beginning,
    // up to the point that matters for the case.
    struct Case {
        const char* why;
        std::vector<std::pair<std::string, std::string>> files; // name, content (settings files among them)
        std::vector<std::pair<std::string, std::string>> links; // hard link name, existing file
        const char* args;
        int status;
        const char* message;
    };
    const std::string quiet = kCell + "hideOutput = True\n";
    // The hard link row has two unlike names, run_100_ms.txt and s.txt, for one file, so comparing
    // text would miss it. In the row with ./sub/../run_100_ms.txt the target does not exist yet;
    // sub/keep is there only to create the directory sub, through which the path leads back to
    // run_100_ms.txt.
    const Case cases[] = {
        {"final states into the per-beat file",
         {{"s.txt", kCell + "Output_APD = True\nX0_File = run_100_ms_APD.txt\nUpdate_X0 = True\n"}}, {}, "s.txt run cell",
         2,
         "Settings error: the per-beat file run_100_ms_APD.txt and the final-state file run_100_ms_APD.txt "
         "(\"X0_File\" with \"Update_X0\") are the same file; both would be written into it\n"},
        {"initial states read from the time-course file",
         {{"s.txt", kCell + "X0_File = run_100_ms.txt\nLoad_X0 = True\n"}, {"run_100_ms.txt", "0\t1\t\n"}}, {},
         "s.txt run cell", 2,
         "Settings error: the result file run_100_ms.txt is the initial-state file run_100_ms.txt (\"X0_File\" with "
         "\"Load_X0\"); the run would overwrite what it reads\n"},
        {"settings file named like a result file", {{"run_100_ms.txt", quiet}}, {}, "run_100_ms.txt run cell", 2,
         "Settings error: the result file run_100_ms.txt is the settings file run_100_ms.txt; the run would "
         "overwrite what it reads\n"},
        {"an include that is the per-beat file",
         {{"s.txt", kCell + "#include run_100_ms_APD.txt\n"}, {"run_100_ms_APD.txt", "Output_APD = True\n"}}, {},
         "s.txt run cell", 2,
         "Settings error: the per-beat file run_100_ms_APD.txt is the included settings file run_100_ms_APD.txt; "},
        {"a column description over the settings file", {{"run_100_ms.txt.columns", quiet}}, {},
         "run_100_ms.txt.columns run cell", 2,
         "Settings error: the column description run_100_ms.txt.columns is the settings file "
         "run_100_ms.txt.columns; "},
        {"a hard link to the settings file", {{"s.txt", quiet}}, {{"run_100_ms.txt", "s.txt"}}, "s.txt run cell", 2,
         "Settings error: the result file run_100_ms.txt is the settings file s.txt; "},
        {"another spelling of a file still to be created",
         {{"s.txt", kCell + "X0_File = ./sub/../run_100_ms.txt\nUpdate_X0 = True\n"}, {"sub/keep", ""}}, {},
         "s.txt run cell", 2,
         "Settings error: the result file run_100_ms.txt and the final-state file ./sub/../run_100_ms.txt "
         "(\"X0_File\" with \"Update_X0\") are the same file; "},
        {"strand file as final-state file",
         {{"s.txt", kCell + "StrandLength = 2\nX0_File = run_100_ECG.txt\nUpdate_X0 = True\n"}}, {}, "s.txt run strand",
         2, "Settings error: the result file run_100_ECG.txt and the final-state file run_100_ECG.txt "},
        {"final states beside the file read", {{"s.txt", quiet + "X0_File = x0.txt\nLoad_X0 = True\nUpdate_X0 = True\n"}},
         {}, "s.txt run cell", 0, ""},
        {"devices may be shared", {{"s.txt", quiet + "X0_File = /dev/null\nUpdate_X0 = True\n"}}, {}, "s.txt run cell", 0,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir;
        for (const auto& f : c.files) {
            // Needed for names with a directory part, such as sub/keep. For plain names the parent
            // is the temporary directory itself, which already exists, and the call does nothing.
            std::filesystem::create_directories((dir.path() / f.first).parent_path());
            dir.write(f.first, f.second);
        }
        // Comes after the files are written, because a hard link needs an existing target. The
        // call takes the target first and the new name second, the reverse of the order in the
        // table.
        for (const auto& l : c.links) std::filesystem::create_hard_link(dir.path() / l.second, dir.path() / l.first);
        const auto r = runVirelo(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        // An accepted run may create and change files, so the checks below apply only to refused
        // ones.
        if (c.status == 0) continue;
        for (const auto& f : c.files) EXPECT_EQ(dir.read(f.first), f.second) << f.first << " was changed";
        std::vector<std::pair<std::string, std::string>> given = c.files;
        // A link such as run_100_ms.txt also begins with run and would otherwise be reported as
        // newly written.
        for (const auto& l : c.links) given.push_back(l);
        // The text after << is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(newRunFiles(dir, given).empty()) << "nothing written: " << newRunFiles(dir, given).front();
        // The refusal must come before the program prints this text.
        EXPECT_EQ(r.output.find("Current cycle length"), std::string::npos);
    }
}
