/*
 * Runs the real program as a separate process on settings, includes and initial-state files that
 * are missing, endless, over-long or of the wrong size, and checks its exit status, both output
 * streams and whether a time-course file appeared. The initial-state lines are not written by
 * hand: a short run stores its final state, which is split into fields and joined again cut short,
 * relabelled or taken from another geometry. One table holds the cases, and each case gets its own
 * temporary folder, so no result file carries over to the next.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "driver/run_sequence.h"
#include "test_support.h"

using testsupport::runCommand;
using testsupport::TempDir;

namespace {

// Under AddressSanitizer the program reserves terabytes of address space, so
// an address-space limit cannot be tried there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// GCC announces the sanitizer by the macro above, Clang through __has_feature. That query sits in
// an #if of its own because a preprocessor without __has_feature could not parse it.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A cell of 2 segments x 1 domain: a complete state vector has
// 1 + 2 x (84 + 23) = 215 values.
const std::string kCell = "N_Segments = 2\nN_CaDomains = 1\nBCL = 100\nFT = 5\nStartSave = 0\nThreads = 1\n";

// Splits at tabs and keeps empty fields between two tabs, but a tab at the very end opens no
// further field: "100\t1" and "100\t1\t" both give two fields.
std::vector<std::string> fieldsOf(const std::string& line)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
        out.push_back(line.substr(from, tab - from));
    if (from < line.size()) out.push_back(line.substr(from));
    return out;
}

// The stored final state of a short run of the given geometry: the cycle
// length 100 and then the state values (without their tabs).
std::vector<std::string> storedState(int segments, int domains)
{
    TempDir dir;
    dir.write("a.txt", "N_Segments = " + std::to_string(segments) + "\nN_CaDomains = " + std::to_string(domains) +
                           "\nBCL = 100\nFT = 2\nStartSave = 1e9\nThreads = 1\nhideOutput = True\n"
                           "X0_File = x0.txt\nUpdate_X0 = True\n");
    // The exit status is not looked at here; the caller's check of the field count catches a run
    // that stored no complete state.
    runCommand("cd '" + dir.path().string() + "' && '" + VIRELO_EXECUTABLE + "' a.txt a cell >/dev/null 2>&1");
    std::string line = dir.read("x0.txt");
    while (!line.empty() && (line.back() == '\n' || line.back() == '\t')) line.pop_back();
    return fieldsOf(line);
}

// A line of the first n values (cycle length included), each followed by a tab.
std::string lineOf(const std::vector<std::string>& fields, size_t n, const std::string& cycleLength = "100")
{
    // Field 0 is replaced by the given cycle length, so the same state can be stored under another
    // one, such as 250.
    std::string line = cycleLength + "\t";
    // n counts the cycle length too: n = 201 writes 200 state values. An n beyond the stored
    // fields is cut to what there is.
    for (size_t i = 1; i < n && i < fields.size(); ++i) line += fields[i] + "\t";
    return line + "\n";
}

// One row of the table: what the folder holds, how the program is started in it, and what it must
// leave behind. Empty settings mean that no s.txt is written.
struct Case {
    const char* why;
    std::string settings;                                   // s.txt
    std::vector<std::pair<std::string, std::string>> files; // further files of the folder
    std::vector<std::string> folders;
    std::string settingsFile; // argument 1
    // Counted in KiB as the shell's ulimit does: 4000000 KiB are 4,096,000,000 bytes, the 4.1 GB
    // named in the expected message.
    long long memoryLimitKiB; // ulimit -v; 0: none
    int status;
    std::string out; // part of standard output
    std::string err; // part of standard error ("" for none expected)
    bool simulated;  // the run's time-course file exists
};

} // namespace

// Inputs that cannot make the run it asks for stop it before anything is
// simulated, with one message naming the input; inputs the run can do without
// only warn.
TEST(InputSafety, UnusableInputsStopBeforeSimulatingWithOneMessageNamingThem)
{
    const std::vector<std::string> own = storedState(2, 1);
    ASSERT_EQ(own.size(), 216u) << "cycle length and 215 state values";
    // 131 values fit neither form a 2 x 1 run accepts: 215 for the whole cell or 1 + 84 + 23 = 108
    // for one segment.
    const std::vector<std::string> other = storedState(1, 2); // 1 + 84 + 2 x 23 = 131 values
    ASSERT_EQ(other.size(), 132u);
    const std::string full = lineOf(own, own.size());
    std::string withoutLastTab = full;
    // The line ends in a tab and a line end, so the second character from the back is the tab; the
    // last value then stands directly before the line end.
    withoutLastTab.erase(withoutLastTab.size() - 2, 1);
    const std::string huge(2 << 20, '0'); // 2 MiB: over the 1 MiB and a bit this cell's lines may take
    const std::string x0 = "X0_File = x0.txt\nLoad_X0 = True\n";

    // The largest cell the address-space limit seems to allow, which does not fit.
    const long long limitKiB = 300000;
    // Doubling gets near the limit quickly but may stop at little more than half of it; the steps
    // of 1000 then close the gap. The estimate ends within one step of the limit less 4 MiB, so
    // the program's own check lets the cell pass and the allocation itself has to fail. This
    // relies on the estimate growing with the segment count.
    long long segments = 1000;
    while (estimatedCellBytes(1, static_cast<int>(segments * 2), 1) < limitKiB * 1024.0 - (4 << 20)) segments *= 2;
    while (estimatedCellBytes(1, static_cast<int>(segments + 1000), 1) < limitKiB * 1024.0 - (4 << 20))
        segments += 1000;

    const Case cases[] = {
        {"missing settings file", "", {}, {}, "absent.txt", 0, 2, "File absent.txt could not be opened\n", "", false},
        {"a directory as settings file", "", {}, {"folder.txt"}, "folder.txt", 0, 2,
         "File folder.txt could not be opened\n", "", false},
        {"missing include", kCell + "#include absent.txt\n", {}, {}, "s.txt", 0, 2,
         "Settings error in file s.txt, line 7: the included file \"absent.txt\" could not be read "
         "(No such file or directory)\n",
         "", false},
        {"a directory as include", kCell + "#include sub\n", {}, {"sub"}, "s.txt", 0, 2,
         "Settings error in file s.txt, line 7: the included file \"sub\" could not be read (it is a directory)\n", "",
         false},
        {"missing initial-state file", kCell + x0, {}, {}, "s.txt", 0, 0, "File x0.txt could not be opened\n",
         "Warning: initial-state file x0.txt could not be opened; the cells start from their built-in state\n", true},

        {"a directory as initial-state file", kCell + "X0_File = states\nLoad_X0 = True\n", {}, {"states"}, "s.txt", 0,
         0, "File states could not be opened\n",
         "Warning: initial-state file states could not be opened; the cells start from their built-in state\n", true},

        {"endless include", kCell + "#include /dev/zero\n", {}, {}, "s.txt", 0, 2,
         "Settings error in file /dev/zero, line 1: the line is longer than 16 MiB (16777216 characters); the rest "
         "of this file is not read\n",
         "", false},
        {"endless initial-state file", kCell + "X0_File = /dev/zero\nLoad_X0 = True\n", {}, {}, "s.txt", 0, 2,
         "Error: initial-state file /dev/zero, line 1 is longer than ", "", false},
        {"over-long line of another cycle length is skipped", kCell + x0,
         {{"x0.txt", "250\t" + huge + "\n" + full}}, {}, "s.txt", 0, 0,
         "Using data from every individual Segment to populate 2 Segments", "", true},
        {"over-long line of the running cycle length", kCell + x0, {{"x0.txt", "100\t" + huge + "\n"}}, {}, "s.txt", 0,
         2, "Error: initial-state file x0.txt, line 1 (cycle length 100 ms) is longer than ", "", false},

        {"24 GB cell under a 4 GB address-space limit", "N_Segments = 10000\nN_CaDomains = 10000\nBCL = 100\nFT = 5\n",
         {}, {}, "s.txt", 4000000, 2,
         "would need about 24 GB of memory; the address-space limit (ulimit -v) allows at most 4.1 GB\n", "", false},
        {"cell that passes the estimate but does not fit",
         "N_Segments = " + std::to_string(segments) + "\nN_CaDomains = 1\nBCL = 100\nFT = 5\nThreads = 1\n", {}, {},
         "s.txt", limitKiB, 2,
         "Error: not enough memory for this run (1 cell of " + std::to_string(segments) + " x 1 calcium domains)", "",
         false},

        {"endless run", kCell + "FT = 1e400\n", {}, {}, "s.txt", 0, 2,
         "Settings error: \"FT\" = inf: a finite number expected\n", "", false},
        {"cycle length below the smallest step", kCell + "BCL = 1e-300\n", {}, {}, "s.txt", 0, 2,
         "Settings error: \"BCL\" = 1e-300: every cycle length must be at least \"DT_MIN\" = 0.005 ms", "", false},

        {"complete line lacking its last tab", kCell + x0, {{"x0.txt", withoutLastTab}}, {}, "s.txt", 0, 0,
         "Using data from every individual Segment to populate 2 Segments", "", true},
        {"line of another geometry", kCell + x0, {{"x0.txt", lineOf(other, other.size())}}, {}, "s.txt", 0, 2,
         "Error: initial-state file x0.txt, line 1 (cycle length 100 ms) holds 131 state values; expected 215 (one "
         "cell's state vector) or 108 (a one-segment cell: its segment for both segments) for this run\n",
         "", false},
        {"truncated line", kCell + x0, {{"x0.txt", lineOf(own, 201)}}, {}, "s.txt", 0, 2,
         "(cycle length 100 ms) holds 200 state values; expected 215", "", false},
        {"segment 0 for every segment", kCell + x0, {{"x0.txt", lineOf(own, 109)}}, {}, "s.txt", 0, 0,
         "Using data from first Segment to populate all 2 Segments", "", true},
        {"no line for the cycle length", kCell + x0, {{"x0.txt", lineOf(own, own.size(), "250")}}, {}, "s.txt", 0, 0,
         " X0 CL Data = 250, tot vars = 216\n",
         "Warning: initial-state file x0.txt holds no line for cycle length 100 ms; the cells start from their "
         "built-in state\n",
         true},
        {"refused line of a later cycle length", kCell + "BCL = 100,50\n" + x0,
         {{"x0.txt", full + lineOf(own, 100, "50")}}, {}, "s.txt", 0, 2,
         "Error: initial-state file x0.txt, line 2 (cycle length 50 ms) holds 99 state values", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.memoryLimitKiB > 0 && kSanitized) continue;
        TempDir dir;
        if (!c.settings.empty()) dir.write("s.txt", c.settings);
        for (const auto& f : c.files) dir.write(f.first, f.second);
        for (const std::string& d : c.folders) std::filesystem::create_directory(dir.path() / d);
        // The limit is set in the shell that starts the program, so it does not bind the test
        // program; with && the program is not started when the limit cannot be set.
        const std::string limit = c.memoryLimitKiB > 0 ? "ulimit -v " + std::to_string(c.memoryLimitKiB) + " && " : "";
        // Standard error goes to a file of its own so that the two streams can be checked apart,
        // and input from /dev/null keeps a read from waiting for a terminal.
        const testsupport::RunResult r = runCommand("cd '" + dir.path().string() + "' && " + limit + "'" +
                                                    VIRELO_EXECUTABLE + "' " + c.settingsFile +
                                                    " run cell </dev/null 2>stderr.txt");
        const std::string err = dir.read("stderr.txt");
        EXPECT_EQ(r.status, c.status) << r.output << err;
        EXPECT_NE(r.output.find(c.out), std::string::npos) << r.output;
        // Searching for an empty text succeeds in any output, so a case that expects no warning
        // needs this exact comparison.
        if (c.err.empty())
            EXPECT_EQ(err, "");
        else
            EXPECT_NE(err.find(c.err), std::string::npos) << err;
        EXPECT_EQ(dir.exists("run_100_ms.txt"), c.simulated);
        // A refused run must stop before it loads a state or finishes a computation. This matters
        // for the bad line of cycle length 50: the good line for 100 comes first, yet even that
        // cycle length must not be started.
        if (c.status != 0) {
            EXPECT_EQ(r.output.find("Computations took"), std::string::npos) << r.output;
            EXPECT_EQ(r.output.find("successfully loaded"), std::string::npos) << r.output;
        }
    }
}
