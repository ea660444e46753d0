/*
 * Checks that the column description written beside a result file agrees with the bytes of that
 * file. The fixture tests compare three sources for one small cell: the counts worked out by hand
 * in kModes, the values outputData really writes, and the columns that recordColumns and
 * sidecarText announce. The run tests start the program in a temporary directory, parse the
 * .columns file with parseSidecar and let the parsed description alone steer decode through the
 * result file. Parser and mode table are separate from the code under test, so a new output mode
 * or encoding has to be entered here too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Virelo/output_columns.h"
#include "driver/sidecars.h"
#include "single_cell_test_support.h"
#include "test_support.h"

using cellsupport::captureFile;
using cellsupport::SmallCell;
using testsupport::runVirelo;
using testsupport::TempDir;

namespace {

// ---- An independent reader of the column descriptions ----

struct Described {
    // The tests look entries up with at(), so a missing key throws and fails the test instead of
    // reading as an empty value.
    std::map<std::string, std::string> header; // "# key: value" lines
    struct Column {
        std::string name, unit, encoding;
    };
    // Kept in file order, because decode walks a record's bytes in this order.
    std::vector<Column> columns;
};

Described parseSidecar(const std::string& text)
{
    Described d;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("# ", 0) == 0) {
            const std::size_t colon = line.find(": ");
            // For "# encoding: binary" the colon is at 10, so the key is the 8 characters from 2
            // and the value starts at 12. Lines without ": " are skipped as plain remarks.
            if (colon != std::string::npos) d.header[line.substr(2, colon - 2)] = line.substr(colon + 2);
            continue;
        }
        std::vector<std::string> f;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            f.push_back(line.substr(start, tab - start));
        // The piece after the last tab is a field too. Empty pieces are kept, so a column with an
        // empty unit still splits into three fields.
        f.push_back(line.substr(start));
        // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns
        // void. A malformed line is reported and left out of the columns.
        EXPECT_EQ(f.size(), 3u) << "column line: " << line;
        if (f.size() == 3) d.columns.push_back({f[0], f[1], f[2]});
    }
    return d;
}

// Splits a result file into records exactly as its description lays them
// out: "float64" is 8 raw bytes, "text+tab" a number and a tab, "text" a
// number ended by the record's line end.  Fails unless every byte belongs to
// a complete record.  Returns the records' values (text parsed as numbers).
std::vector<std::vector<double>> decode(const std::string& bytes, const Described& d, std::string& error)
{
    std::vector<std::vector<double>> rows;
    // Any value other than "line end" means that the next record follows directly after the last
    // value.
    const bool lineEnd = d.header.at("record end") == "line end";
    std::size_t p = 0;
    while (p < bytes.size()) {
        std::vector<double> row;
        for (const Described::Column& c : d.columns) {
            if (c.encoding == "float64") {
                // The comma expression sets the message and then returns the complete records read
                // so far; the unfinished row is dropped.
                if (p + 8 > bytes.size()) return error = "truncated double", rows;
                double v;
                // Copied bytewise because a raw value may start at any offset: in mixed records
                // the text before it has no fixed length.
                std::memcpy(&v, bytes.data() + p, 8);
                row.push_back(v);
                p += 8;
                continue;
            }
            const char stop = c.encoding == "text+tab" ? '\t' : '\n';
            const std::size_t e = bytes.find(stop, p);
            if (e == std::string::npos) return error = "unterminated text value", rows;
            const std::string field = bytes.substr(p, e - p);
            // A line end inside a tab-terminated field means the record holds fewer values than
            // described, and a tab inside the last text field means it holds more. Without this
            // check the values would slide into the wrong columns.
            if (field.find_first_of("\t\n") != std::string::npos) return error = "separator inside " + c.name, rows;
            row.push_back(GenPurpose::readReal(field));
            // The tab belongs to its value and is skipped. The line end is left in place for the
            // record check below, which would fail if it were consumed here.
            p = c.encoding == "text+tab" ? e + 1 : e;
        }
        if (lineEnd) {
            if (p >= bytes.size() || bytes[p] != '\n') return error = "missing line end", rows;
            ++p;
        }
        rows.push_back(row);
    }
    return rows;
}

// ---- Value counts of the output modes, from the mode table ----

// A mode's record: whole-cell values (with the header and probe blocks),
// then values per visited domain; binary gives the counts of the binary form.
struct ModeCount {
    int mode;
    int cellValues;
    int perDomain;
    int cellValuesBinary; // binary form (modes 5, 51-53), -1: same as text
    int perDomainBinary;
    // Selected counts the domains picked by the two output resolutions, Every counts all of them
    // whatever the resolutions, and None adds nothing per domain.
    enum { None, Selected, Every } domains;
};
// H = 8 header values, P = 9 probe values.
const ModeCount kModes[] = {
    {1, 1, 0, -1, 0, ModeCount::None},        {2, 17, 0, -1, 0, ModeCount::None},
    {3, 3, 0, -1, 0, ModeCount::None},        {4, 2, 0, -1, 0, ModeCount::None},
    {5, 8, 3, 8, 1, ModeCount::Selected},     {9, 16, 0, -1, 0, ModeCount::None},
    {21, 17, 0, -1, 0, ModeCount::None},      {41, 3, 0, -1, 0, ModeCount::None},
    {42, 5, 0, -1, 0, ModeCount::None},       {43, 3, 0, -1, 0, ModeCount::None},
    {44, 3, 0, -1, 0, ModeCount::None},       {45, 7, 3, -1, 0, ModeCount::Every},
    {46, 16, 0, -1, 0, ModeCount::None},      {47, 6, 0, -1, 0, ModeCount::None},
    {48, 9, 8, -1, 0, ModeCount::Every},      {49, 7, 0, -1, 0, ModeCount::None},
    {51, 8 + 9, 4, 8 + 9, 4, ModeCount::Selected}, {52, 8 + 9, 8, 8 + 9, 8, ModeCount::Selected},
    {53, 8 + 9, 5, 8 + 9, 5, ModeCount::Selected},
};
// Only these modes have a binary form; the others write text whatever the flag says.
bool hasBinaryForm(const ModeCount& m) { return m.cellValuesBinary >= 0; }

// Geometry of the tests: 3 segments x 4 domains, every 2nd segment (0, 2)
// and every 3rd domain (0, 3): 4 selected domains, 12 in all.
constexpr int kSeg = 3, kDom = 4, kSelected = 2 * 2, kEvery = kSeg * kDom;

// The time is not included, so callers that compare whole records add 1. Mode 5 gives 8 + 3 x 4 =
// 20 values as text but 8 + 1 x 4 = 12 as binary; mode 45 visits all 12 domains and gives 7 + 3 x
// 12 = 43 with either flag.
int expectedValues(const ModeCount& m, bool binary)
{
    const bool b = binary && hasBinaryForm(m);
    const int cellValues = b ? m.cellValuesBinary : m.cellValues;
    const int perDomain = b ? m.perDomainBinary : m.perDomain;
    const int domains = m.domains == ModeCount::Selected ? kSelected : (m.domains == ModeCount::Every ? kEvery : 0);
    return cellValues + perDomain * domains;
}

// Holds the cell whose geometry the expected counts assume. kSelected is a literal 2 x 2, so other
// resolutions in SetUp, or another kSeg or kDom, need it worked out again.
struct SidecarCell : ::testing::Test {
    SmallCell c{kSeg, kDom};
    void SetUp() override
    {
        c.settings.segOutputResolution = 2;
        c.settings.domOutputResolution = 3;
    }
    // Values outputData writes: tabs of the text form, doubles of the binary form.
    int written(int mode, bool binary)
    {
        const std::string out = captureFile([&](FILE* f) { c->outputData(f, mode, 0, binary); });
        const RecordLayout* layout = recordLayout(mode, binary);
        // The flag alone does not tell the form, since modes without a binary form write text even
        // when it is set, and a mode without a layout yields a null pointer. Both go on to the tab
        // count, which works because each text value ends in a tab.
        if (layout && layout->binary) return static_cast<int>(out.size() / 8);
        int tabs = 0;
        for (char ch : out) tabs += ch == '\t';
        return tabs;
    }
};

} // namespace

// Each mode is tried with both flags, and the hand count must match the written values as well as
// the described columns. Comparing only the last two would miss a value absent from both.
TEST_F(SidecarCell, DescribesAsManyColumnsAsEveryOutputModeWrites)
{
    for (const ModeCount& m : kModes) {
        for (bool binary : {false, true}) {
            const int expected = expectedValues(m, binary);
            const std::string what = "mode " + std::to_string(m.mode) + (binary ? " binary" : " text");
            EXPECT_EQ(written(m.mode, binary), expected) << what;
            const Described d = parseSidecar(sidecarText(singleCellRecord(*c, m.mode, binary)));
            // The time column comes first.
            ASSERT_EQ(d.columns.size(), static_cast<std::size_t>(1 + expected)) << what;
            EXPECT_EQ(d.header.at("values per record"), std::to_string(1 + expected)) << what;
            const bool binaryValues = binary && hasBinaryForm(m);
            for (std::size_t i = 1; i < d.columns.size(); ++i)
                EXPECT_EQ(d.columns[i].encoding, binaryValues ? "float64" : "text+tab") << what << " " << i;
            // The time follows the flag even where the values stay text, which is what makes a
            // record mixed.
            EXPECT_EQ(d.columns[0].encoding, binary ? "float64" : "text+tab") << what;
        }
    }
}

TEST_F(SidecarCell, StateVectorModeDescribesEveryStateValue)
{
    // 1 + N_Segments x (84 + 23 x N_CaDomains), regardless of the resolutions.
    const int expected = 1 + kSeg * (84 + 23 * kDom);
    // With 3 segments and 4 domains this is 1 + 3 x (84 + 92) = 529.
    EXPECT_EQ(written(10, false), expected);
    const std::vector<RecordColumn> cols = recordColumns(*c, 10, false);
    ASSERT_EQ(cols.size(), static_cast<std::size_t>(expected));
    // Column names at the joints of the layout: two blocks of 41 values, 4 x 23 = 92 domain
    // values, then two values of the segment itself. A segment thus takes 176 columns, and segment
    // 1 starts at 1 + 176 = 177.
    EXPECT_EQ(cols[1].name, "INa_m@seg0.mem0");
    EXPECT_EQ(cols[1 + 41].name, "INa_m@seg0.mem1");
    EXPECT_EQ(cols[1 + 82].name, "RyR_State[0]@seg0.dom0");
    EXPECT_EQ(cols[1 + 82 + 23 * kDom].name, "Na_i@seg0");
    EXPECT_EQ(cols[1 + 82 + 23 * kDom + 2].name, "INa_m@seg1.mem0");
}

TEST_F(SidecarCell, UnlistedModesDescribeOnlyTheTime)
{
    // Numbers below, between and beyond the listed modes. Such a mode writes no values, yet its
    // description must still parse and hold one column.
    for (int mode : {0, 6, 7, 11, 50, 54, -1}) {
        EXPECT_EQ(written(mode, false), 0) << mode;
        EXPECT_EQ(parseSidecar(sidecarText(singleCellRecord(*c, mode, false))).columns.size(), 1u) << mode;
    }
}

TEST_F(SidecarCell, PerDomainColumnsNameTheirSegmentAndDomainOnce)
{
    for (int mode : {5, 45, 48, 51, 52, 53, 10}) {
        std::set<std::string> names;
        for (const RecordColumn& col : recordColumns(*c, mode, false))
            EXPECT_TRUE(names.insert(col.name).second) << "mode " << mode << ": " << col.name << " twice";
    }
    // recordColumns leaves out the time, so the 8 cell values of mode 5 come first and the domain
    // columns start at index 8. Domains run inside segments: with domains 1 and 2 and segment 1
    // skipped, seg0.dom3 is followed by seg2.dom0.
    const std::vector<RecordColumn> cols = recordColumns(*c, 5, false);
    ASSERT_EQ(cols.size(), 8u + 3 * kSelected);
    const char* expected[] = {"Ca_i@seg0.dom0", "Ca_sr@seg0.dom0", "J_rel@seg0.dom0", "Ca_i@seg0.dom3",
                              "Ca_sr@seg0.dom3", "J_rel@seg0.dom3", "Ca_i@seg2.dom0"};
    for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(cols[8 + i].name, expected[i]);
    EXPECT_EQ(cols[1].name, "Cai_uM");
    EXPECT_EQ(cols[1].unit, "uM");
}

TEST(SidecarUnits, RyRStatesAreFractionsOrChannelCountsByReleaseModel)
{
    // The third argument is the release model: 2 keeps the states as fractions, 3 as channel
    // counts. The geometry is the same, so the two lists can be compared index by index.
    SmallCell det{1, 2, 2}, stoch{1, 2, 3};
    const std::vector<RecordColumn> a = recordColumns(*det, 52, true), b = recordColumns(*stoch, 52, true);
    ASSERT_EQ(a.size(), b.size());
    // Counts the matches, since the loop would pass without checking anything if the name were no
    // longer found. The expected total is 8 + 2 x 4 = 16.
    int ryr = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].name.find("RyR_State") == std::string::npos) continue;
        ++ryr;
        EXPECT_EQ(a[i].unit, "1") << a[i].name;
        EXPECT_EQ(b[i].unit, "channels") << b[i].name;
    }
    EXPECT_EQ(ryr, 8 + 2 * 4) << "binary probe block and four states per domain";
}

// ---- Real runs: every result file has its description and matches it ----

namespace {

// Same geometry and resolutions as the fixture, so expectedValues holds for these runs too. The
// tests append the output mode, and the 20 in the result names matches BCL.
const char* kCellRun = "N_Segments = 3\nN_CaDomains = 4\nsegOutputResolution = 2\ndomOutputResolution = 3\n"
                       "RyRModelType = 2\nBCL = 20\nFT = 30\nStartSave = 0\nSKIP = 0.5\nOutput_APD = True\n"
                       "hideOutput = True\n";
// This cell is 1 x 2, so expectedValues, which assumes 3 x 4, does not apply here; the strand test
// works out its own counts.
const char* kStrandRun = "N_Segments = 1\nN_CaDomains = 2\nStrandLength = 33\ntissueOutputResolution = 2\n"
                         "ISTIM = -60\nBCL = 10\nFT = 15\nStartSave = 0\nSKIP = 1\nOutput_APD = True\n"
                         "Output_EndoMidEpi = True\nOutput_Cai = True\nOutput_IKs = True\nOutput_IKr = True\n"
                         "Output_ICaL = True\nhideOutput = True\n";

// Checks one result file against its description: every byte belongs to a
// record, and the first column is a time that never decreases.  Returns the
// number of records.
std::size_t checkAgainstDescription(const TempDir& dir, const std::string& name, std::size_t expectedValues)
{
    // The parameter expectedValues includes the leading time column, unlike the function of the
    // same name.
    EXPECT_TRUE(dir.exists(name + ".columns")) << name;
    const Described d = parseSidecar(dir.read(name + ".columns"));
    EXPECT_EQ(d.columns.size(), expectedValues) << name;
    std::string error;
    const auto rows = decode(dir.read(name), d, error);
    EXPECT_EQ(error, "") << name;
    // With fewer than two records the time comparison below would have nothing to compare.
    EXPECT_GE(rows.size(), 2u) << name;
    for (std::size_t i = 1; i < rows.size(); ++i)
        if (d.columns[0].name == "time") {
            EXPECT_GE(rows[i][0], rows[i - 1][0]) << name << " record " << i;
        }
    return rows.size();
}

} // namespace

TEST(SidecarRuns, BinaryRecordLengthIsTheBytesPerRecordOfTheFile)
{
    for (int mode : {5, 51, 52, 53}) {
        TempDir dir;
        dir.write("s.txt", std::string(kCellRun) + "levelOfElectroDetail = " + std::to_string(mode) +
                               "\nOutput_Binary_Data = True\n");
        const auto r = runVirelo(dir, "s.txt run cell");
        ASSERT_EQ(r.status, 0) << r.output;
        const Described d = parseSidecar(dir.read("run_20_ms.txt.columns"));
        EXPECT_EQ(d.header.at("encoding"), "binary");
        const std::size_t record = std::stoul(d.header.at("bytes per record"));
        // Mode 5 gives 8 x (1 + 12) = 104 bytes and mode 51 gives 8 x (1 + 17 + 16) = 272. The
        // check must stop the test on failure, because the length is the divisor and the loop step
        // below.
        ASSERT_EQ(record, 8 * (1 + static_cast<std::size_t>(
                                       expectedValues(*std::find_if(std::begin(kModes), std::end(kModes),
                                                                    [&](const ModeCount& m) { return m.mode == mode; }),
                                                      true))));
        const std::string bytes = dir.read("run_20_ms.txt");
        // An empty file would pass the remainder check, so more than one record is required first.
        ASSERT_GT(bytes.size(), record);
        EXPECT_EQ(bytes.size() % record, 0u) << "mode " << mode;
        // Record starts hold the saved times: 0, then at least SKIP apart, up to FT.
        double previous = -1;
        for (std::size_t p = 0; p < bytes.size(); p += record) {
            double t;
            std::memcpy(&t, bytes.data() + p, 8);
            // previous starts at -1 so that the first time, 0, passes as 0 >= -0.5.
            EXPECT_GE(t, previous + 0.5) << "mode " << mode << " record " << p / record;
            EXPECT_LE(t, 30.0);
            previous = t;
        }
        checkAgainstDescription(dir, "run_20_ms.txt", d.columns.size());
    }
}

TEST(SidecarRuns, MixedSingleCellRecordsDecodeExactly)
{
    // Binary mode with a text record: a raw time, then tab-terminated text
    // values and no line end; and the plain text form of the same mode.
    for (const char* binary : {"True", "False"}) {
        TempDir dir;
        dir.write("s.txt", std::string(kCellRun) + "levelOfElectroDetail = 2\nOutput_Binary_Data = " + binary + "\n");
        const auto r = runVirelo(dir, "s.txt run cell");
        ASSERT_EQ(r.status, 0) << r.output;
        const Described d = parseSidecar(dir.read("run_20_ms.txt.columns"));
        // Mode 2 has no binary form, so the flag changes only the time column and the record
        // becomes mixed, not binary.
        EXPECT_EQ(d.header.at("encoding"), std::string(binary) == "True" ? "mixed" : "text");
        checkAgainstDescription(dir, "run_20_ms.txt", 1 + 17);
        const std::size_t beats = checkAgainstDescription(dir, "run_20_ms_APD.txt", 6);
        EXPECT_EQ(beats, 3u) << "beat starts at 0 and 20 ms, then the closing row";
    }
}

TEST(SidecarRuns, EveryStrandFileIsDescribedAndDecodesExactly)
{
    for (const char* binary : {"True", "False"}) {
        for (int mode : {2, 51}) {
            TempDir dir;
            dir.write("s.txt", std::string(kStrandRun) + "levelOfElectroDetail = " + std::to_string(mode) +
                                   "\nOutput_Binary_Data = " + binary + "\n");
            const auto r = runVirelo(dir, "s.txt run strand");
            ASSERT_EQ(r.status, 0) << r.output;
            // Only the five series files change their extension with the flag; the other files
            // checked here end in .txt either way.
            const std::string ext = std::string(binary) == "True" ? ".dat" : ".txt";
            const std::size_t written = 17; // cells 0, 2, ..., 32
            for (const char* series : {"Vm", "Cai", "IKs", "IKr", "ICaL"})
                checkAgainstDescription(dir, "run_10_" + std::string(series) + ext, 1 + written);
            checkAgainstDescription(dir, "run_10_ECG.txt", 6);
            // Endo/Mid/Epi: text time, the 1 x 2 cell's record, line end;
            // mode 51 visits segment 0 with both its domains.
            const int record = mode == 2 ? 17 : 8 + 9 + 2 * 4;
            for (const char* ref : {"Endo", "Mid", "Epi"})
                checkAgainstDescription(dir, "run_10_" + std::string(ref) + ".txt", 1 + record);
            checkAgainstDescription(dir, "run_10_ms_APD.txt", 1 + 33 + 3);

            // A description for every result file and none for a file not written.
            int described = 0;
            for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
                const std::string name = e.path().filename().string();
                // The size test comes first because name.size() - 8 is unsigned and would wrap
                // around for shorter names.
                if (name.size() > 8 && name.substr(name.size() - 8) == ".columns") {
                    EXPECT_TRUE(dir.exists(name.substr(0, name.size() - 8))) << name;
                    ++described;
                }
            }
            // Ten in all: five series, the ECG, three reference cells and the APD file. Each was
            // found above, so an equal total rules out extra descriptions.
            EXPECT_EQ(described, 5 + 1 + 3 + 1);
        }
    }
}

TEST(SidecarRuns, DescriptionThatCannotBeWrittenIsReportedAndTheRunGoesOn)
{
    TempDir dir;
    dir.write("s.txt", std::string(kCellRun) + "levelOfElectroDetail = 1\n");
    // A directory of that name cannot be opened as a file for writing, so exactly this description
    // fails.
    std::filesystem::create_directory(dir.path() / "run_20_ms.txt.columns"); // occupies the name
    const auto r = runVirelo(dir, "s.txt run cell");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Warning: column description run_20_ms.txt.columns could not be written"),
              std::string::npos)
        << r.output;
    EXPECT_GT(dir.read("run_20_ms.txt").size(), 100u) << "the result file is written as usual";
    // One failed description must not keep the next one from being written.
    EXPECT_TRUE(dir.exists("run_20_ms_APD.txt.columns"));
}
