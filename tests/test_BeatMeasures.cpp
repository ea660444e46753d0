/*
 * Checks the beat measures on two levels: direct calls on a small cell or on APD rows held in
 * memory, and whole program runs in a temporary directory whose console output and APD file are
 * read back. For the direct variability tests, made-up APDs are written as file text and parsed
 * again by the code under test. For the runs, pacedCell supplies the settings text, and the
 * expected figures come from hand-worked numbers or from a second calculation on the file just
 * written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "driver/beat_measures.h"
#include "single_cell_test_support.h"
#include "test_support.h"

using cellsupport::captureFile;
using cellsupport::lines;
using cellsupport::tabFields;
using testsupport::runVirelo;
using testsupport::TempDir;

namespace {

// Divides the sum of a window's 29 differences between 30 successive beats. Alternating APDs 2 ms
// apart therefore give 58 / 42.426, about 1.367, and not 2 / sqrt(2).
constexpr double kNorm = 42.42640687119285; // 30 * sqrt(2)

// An APD file: four lines that must be skipped (absurd APDs), then one row per
// APD given, in the file's own row format.
std::string apdFile(const std::vector<double>& apds)
{
    std::ostringstream out;
    // With 1e6 in the APD column, a single one of these rows taken into an average of about 30
    // would shift it by tens of thousands of ms.
    for (int i = 0; i < 4; ++i) out << i * 1000 << "\t" << 1e6 << "\t0\t0\t9\t" << i + 1 << "\n";
    for (std::size_t i = 0; i < apds.size(); ++i) {
        char row[256];
        // The %e format keeps seven significant digits. The APDs used here are whole numbers up to
        // 596, so they come back from the text exactly and tight tolerances can hold.
        std::snprintf(row, sizeof row, "%e\t%e\t%e\t%e\t%e\t%d\n", 1000.0 * (i + 4), apds[i], 0.5, 100.0, 9.1,
                      static_cast<int>(i + 5));
        out << row;
    }
    return out.str();
}

ApdVariability variabilityOf(const std::vector<double>& apds)
{
    std::istringstream in(apdFile(apds));
    return computeApdVariability(in);
}

// Alternating APDs: every beat-to-beat difference is 2 ms.
std::vector<double> alternating(int m)
{
    // Starts with 100, so an odd count holds one more 100 than 102; the expected mean relies on
    // this.
    std::vector<double> a(m);
    for (int i = 0; i < m; ++i) a[i] = i % 2 ? 102.0 : 100.0;
    return a;
}

// A single-cell settings file of a 1 x 1 cell paced at `bcl` until `ft`.
std::string pacedCell(double bcl, double ft, const std::string& extra = "")
{
    std::ostringstream s;
    // The extra text goes last, so a key repeated in it replaces the value set here.
    s << "N_Segments = 1\nN_CaDomains = 1\nBCL = " << bcl << "\nFT = " << ft
      << "\nStartSave = 1e9\nOutput_APD = True\n"
      << extra;
    return s.str();
}

} // namespace

TEST(BeatMeasures, ApdRowAndBeatLineFormats)
{
    cellsupport::SmallCell c(1, 1);
    c->APD = 185.734;
    c->dVdt_max = 30.913;
    c->Ca_i_min = 0.0002;
    c->Ca_i_max = 0.00025;
    c->Na_i = 9.122;
    c->Ca_sr = 0.27488;
    const std::string row = captureFile([&](FILE* f) { writeApdRow(f, *c, 1000.0, 2); });
    // The columns are time, APD, calcium transient, dVdt, Na_i and beat number. The third is
    // (0.00025 - 0.0002) * 1000 = 0.05; Ca_sr is left out of the row and shows only in the console
    // line below.
    EXPECT_EQ(row, "1.000000e+03\t1.857340e+02\t5.000000e-02\t3.091300e+01\t9.122000e+00\t2\n");
    std::ostringstream line;
    printBeatLine(line, *c);
    EXPECT_EQ(line.str(), "APD: 185.734, dVdt: 30.913, CaT: 0.05, SR: 0.27488, Nai = 9.122\n");

    // The measures as init leaves them: CaT from the start values 1.0 and -1.0.
    cellsupport::SmallCell fresh(1, 1);
    // The minimum starts above the maximum, so the amplitude is (-1.0 - 1.0) * 1000 = -2000 until
    // a beat has been measured.
    EXPECT_DOUBLE_EQ(calciumTransientAmplitude(*fresh), -2000.0);
}

TEST(BeatMeasures, VariabilityNeedsMoreThanThirtyRowsAfterTheFirstFour)
{
    struct Case {
        int m;
        bool printed;
        const char* why;
    };
    // m counts the rows after the four skipped ones, and m - 30 windows fit: none at 30, one at
    // 31, 67 at 97. The cases sit on both sides of that limit.
    const Case cases[] = {
        {0, false, "nothing after the first four lines"},
        {27, false, "31 beats: no complete window, nothing printed"},
        {30, false, "33 beats: no window (m - 30 = 0)"},
        {31, true, "34 beats: one window"},
        {32, true, "35 beats: two windows"},
        {97, true, "100 beats"},
    };
    for (const Case& k : cases) {
        const ApdVariability v = variabilityOf(alternating(k.m));
        EXPECT_EQ(v.lines, k.m) << k.why;
        EXPECT_EQ(v.print, k.printed) << k.why;
        if (!v.print) continue;
        // 29 differences of 2 ms per window.
        EXPECT_NEAR(v.meanSTV, 29 * 2.0 / kNorm, 1e-12) << k.why;
        // For m = 31 there are 16 values of 100 and 15 of 102, a sum of 3130 = 101 * 31 - 1. An
        // even m has equally many of both and averages 101.
        EXPECT_NEAR(v.meanAPD, k.m % 2 ? (101.0 * k.m - 1) / k.m : 101.0, 1e-12) << k.why;
        EXPECT_NEAR(v.sdSTV, 0.0, 1e-12) << k.why;
    }
}

TEST(BeatMeasures, VariabilityAveragesTheWindowsAndTheirSpread)
{
    // APD_i = 100 + i(i+1)/2: the differences are 1, 2, 3, ...  With 32 rows the
    // two windows sum the differences 1..29 and 2..30.
    std::vector<double> a(32);
    double sum = 0;
    for (int i = 0; i < 32; ++i) {
        // The product i(i+1) is even, so each APD is a whole number; the last one is 100 + 31 * 32
        // / 2 = 596.
        a[i] = 100 + i * (i + 1) / 2.0;
        sum += a[i];
    }
    const ApdVariability v = variabilityOf(a);
    ASSERT_TRUE(v.print);
    // The sums 1..29 = 435 and 2..30 = 464 give about 10.253 and 10.937. The 32 rows have a 31st
    // difference too, which lies in neither window, so a window too many or too long changes these
    // figures.
    const double s0 = 435 / kNorm, s1 = 464 / kNorm, mean = (s0 + s1) / 2;
    // Tolerance: a few rounding steps of sums of about 10^3.
    EXPECT_NEAR(v.meanAPD, sum / 32, 1e-10);
    EXPECT_NEAR(v.meanSTV, mean, 1e-12);
    // The squares are divided by the number of windows less one, here 1, so no divisor appears.
    // The result is 29 / 60, about 0.483.
    EXPECT_NEAR(v.sdSTV, std::sqrt((s0 - mean) * (s0 - mean) + (s1 - mean) * (s1 - mean)), 1e-12);

    std::ostringstream out;
    printApdVariability(out, v);
    std::ostringstream expected;
    // Built with the same default stream precision as the printed line, so the comparison is about
    // wording and order, not digits.
    expected << "APD = " << v.meanAPD << " STV = " << v.meanSTV << "+/-" << v.sdSTV << " (ms)\n";
    EXPECT_EQ(out.str(), expected.str());
}

TEST(BeatMeasures, EveryBeatStartReportsTheBeatThatEnded)
{
    TempDir dir;
    dir.write("s.txt", pacedCell(100, 300));
    const auto r = runVirelo(dir, "s.txt run cell");
    ASSERT_EQ(r.status, 0) << r.output;
    const auto rows = lines(dir.read("run_100_ms_APD.txt"));
    // Beats start at 0, 100 and 200 ms, and the closing row is written at 300. The check is fatal
    // because the rows are indexed below.
    ASSERT_EQ(rows.size(), 4u) << "three beat starts and the closing row";
    // The first row holds the measures as init leaves them.
    EXPECT_EQ(rows[0], "0.000000e+00\t0.000000e+00\t-2.000000e+03\t0.000000e+00\t9.136600e+00\t1");
    const double times[] = {0, 100, 200, 300};
    // No beat starts at 300 ms, so the closing row repeats number 3.
    const int beats[] = {1, 2, 3, 3};
    for (int i = 0; i < 4; ++i) {
        const auto f = tabFields(rows[i]);
        ASSERT_EQ(f.size(), 6u) << rows[i];
        EXPECT_DOUBLE_EQ(f[0], times[i]) << rows[i];
        EXPECT_EQ(f[5], beats[i]) << "beat number: the starting beat, then beatCount at the end";
    }
    // Console: one line per beat start, then "Almost done..." and the last beat.
    const auto out = lines(r.output);
    std::vector<std::string> beatLines;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (out[i].rfind("APD: ", 0) == 0) beatLines.push_back(out[i]);
    ASSERT_EQ(beatLines.size(), 4u) << r.output;
    // The first beat start has no finished beat behind it, so the line shows the initial state,
    // with the -2000 of an unmeasured transient.
    EXPECT_EQ(beatLines[0], "APD: 0, dVdt: 0, CaT: -2000, SR: 0.25, Nai = 9.1366");
    // Searching for both pieces as one string proves that the last beat's line directly follows
    // the closing message.
    const auto almost = r.output.find("Almost done...\nAPD: ");
    EXPECT_NE(almost, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("STV"), std::string::npos) << "three beats are too few";
}

TEST(BeatMeasures, HiddenOutputKeepsOnlyTheClosingLines)
{
    TempDir dir;
    dir.write("s.txt", pacedCell(100, 300, "hideOutput = True\n"));
    const auto r = runVirelo(dir, "s.txt run cell");
    ASSERT_EQ(r.status, 0) << r.output;
    int beatLines = 0;
    // rfind with position 0 tests the start of the line only; each match adds 1 to the count.
    for (const auto& l : lines(r.output)) beatLines += l.rfind("APD: ", 0) == 0;
    EXPECT_EQ(beatLines, 1) << r.output;
    EXPECT_NE(r.output.find("Almost done...\nAPD: "), std::string::npos) << r.output;
    EXPECT_EQ(lines(dir.read("run_100_ms_APD.txt")).size(), 4u) << "the APD file is written all the same";
}

TEST(BeatMeasures, WithoutApdOutputNothingIsMeasuredOrPrinted)
{
    TempDir dir;
    // Written out here because pacedCell always turns Output_APD on.
    dir.write("s.txt", "N_Segments = 1\nN_CaDomains = 1\nBCL = 100\nFT = 200\nStartSave = 1e9\n");
    const auto r = runVirelo(dir, "s.txt run cell");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(dir.exists("run_100_ms_APD.txt"));
    EXPECT_EQ(r.output.find("APD"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Almost done"), std::string::npos) << r.output;
}

TEST(BeatMeasures, ShortTermVariabilityOfAPacedRun)
{
    // 10 ms pacing keeps the runs short; beats: 33 give no window, 34 one
    // window (deviation printed as 0), 35 two windows.
    struct Case {
        int beats;
        bool printed;
    };
    // An end time of 10 * beats gives beats + 1 rows, hence m = beats - 3 after the four skipped:
    // 33 beats give m = 30, 34 give 31 and 35 give 32.
    for (const Case k : {Case{33, false}, Case{34, true}, Case{35, true}}) {
        TempDir dir;
        dir.write("s.txt", pacedCell(10, 10.0 * k.beats));
        const auto r = runVirelo(dir, "s.txt run cell");
        ASSERT_EQ(r.status, 0) << r.output;
        const auto rows = lines(dir.read("run_10_ms_APD.txt"));
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(k.beats + 1)) << "one row per beat start and the closing row";
        const auto at = r.output.find("APD = ");
        if (!k.printed) {
            EXPECT_EQ(at, std::string::npos) << k.beats << ": " << r.output;
            // Leaves before the substr below, which would throw for a position of npos.
            continue;
        }
        ASSERT_NE(at, std::string::npos) << k.beats << ": " << r.output;
        // Recompute from the file: APD column of the rows after the first four.
        std::vector<double> a;
        for (std::size_t i = 4; i < rows.size(); ++i) a.push_back(tabFields(rows[i])[1]);
        const int m = static_cast<int>(a.size()), w = m - 30;
        double sum = 0;
        for (double x : a) sum += x;
        std::vector<double> stv(w, 0.0);
        double mean = 0;
        for (int j = 0; j < w; ++j) {
            // Window j spans rows j to j + 29. The last window starts at m - 31 and so reads up to
            // row m - 2; the final row counts in the mean APD but in no window.
            for (int i = j; i < j + 29; ++i) stv[j] += std::fabs(a[i + 1] - a[i]);
            stv[j] /= kNorm;
            mean += stv[j];
        }
        mean /= w;
        double sq = 0;
        for (double s : stv) sq += (s - mean) * (s - mean);
        // m - 31 equals w - 1, the divisor of a sample deviation. With one window that would be 0
        // / 0, hence the separate case giving 0.
        const double sd = w > 1 ? std::sqrt(sq / (m - 31)) : 0.0;
        std::ostringstream expected;
        expected << "APD = " << sum / m << " STV = " << mean << "+/-" << sd << " (ms)\n";
        // Cut to the length of the expected line, newline included, so whatever the program prints
        // afterwards does not matter.
        EXPECT_EQ(r.output.substr(at, expected.str().size()), expected.str()) << k.beats;
        if (w == 1) {
            EXPECT_NE(r.output.find("+/-0 (ms)"), std::string::npos) << r.output.substr(at);
        }
    }
}
