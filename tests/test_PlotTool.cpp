#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

#include "test_support.h"

using testsupport::runVirelo;
using testsupport::TempDir;

// tools/virelo-plot on the files of short real runs.  The tool needs numpy
// and matplotlib for the system's /usr/bin/python3; without them the tests
// are skipped.

namespace {

const std::string kPython = "/usr/bin/python3";

// The tool's exit status and its standard output and error.
testsupport::RunResult runTool(const TempDir& dir, const std::string& args)
{
    return testsupport::runCommand("cd '" + dir.path().string() + "' && " + kPython + " '" + VIRELO_PLOT_TOOL + "' " +
                                   args + " 2>&1");
}

bool plottingAvailable()
{
    const std::string cmd = kPython + " -c 'import numpy, matplotlib' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Width and height from the IHDR chunk of a PNG file; {0, 0} if it is none.
std::pair<unsigned, unsigned> pngSize(const std::string& bytes)
{
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    auto be32 = [&](std::size_t at) {
        unsigned v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

const std::string kSmallCell = "N_Segments = 2\nN_CaDomains = 2\nsegOutputResolution = 1\nRyRModelType = 2\n"
                               "BCL = 10\nFT = 25\nStartSave = 0\nSKIP = 0.5\nOutput_APD = True\nhideOutput = True\n";
const std::string kSmallStrand = "N_Segments = 1\nN_CaDomains = 1\nStrandLength = 33\nISTIM = -60\nBCL = 10\n"
                                 "FT = 12\nStartSave = 0\nSKIP = 0.5\nOutput_APD = True\nhideOutput = True\n";

class PlotTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!plottingAvailable()) GTEST_SKIP() << kPython << " lacks numpy or matplotlib";
    }
    void run(const std::string& settings, const std::string& base, const char* mode)
    {
        dir.write(base + ".settings", settings);
        const auto r = runVirelo(dir, base + ".settings " + base + " " + mode);
        ASSERT_EQ(r.status, 0) << r.output;
    }
    // A copy of a result file and its description, cut `cut` bytes short,
    // as a file of a run still in progress looks.
    void partialCopy(const std::string& from, const std::string& to, std::size_t cut)
    {
        const std::string bytes = dir.read(from);
        ASSERT_GT(bytes.size(), cut);
        dir.write(to, bytes.substr(0, bytes.size() - cut));
        dir.write(to + ".columns", dir.read(from + ".columns"));
    }
    // Runs the tool on `files` at 500 x 360 pixels; every listed figure must
    // be a PNG of exactly that size.
    void expectFigures(const std::string& files, std::initializer_list<const char*> figures)
    {
        const auto r = runTool(dir, "-o figs --width 500 --height 360 --dpi 60 " + files);
        EXPECT_EQ(r.status, 0) << r.output;
        for (const char* f : figures) {
            const auto size = pngSize(dir.read(std::string("figs/") + f));
            EXPECT_EQ(size.first, 500u) << f << "\n" << r.output;
            EXPECT_EQ(size.second, 360u) << f;
        }
    }
    TempDir dir;
};

} // namespace

TEST_F(PlotTool, DrawsSingleCellFilesAtTheRequestedPixelSize)
{
    run(kSmallCell + "levelOfElectroDetail = 45\n", "text", "cell");                           // per-domain text
    run(kSmallCell + "levelOfElectroDetail = 51\nOutput_Binary_Data = True\n", "bin", "cell"); // binary
    run(kSmallCell + "levelOfElectroDetail = 2\nOutput_Binary_Data = True\n", "mix", "cell");  // raw time, text values
    partialCopy("bin_10_ms.txt", "partbin_10_ms.txt", 100); // a run in progress: cut inside a binary record
    expectFigures("text_10_ms.txt text_10_ms_APD.txt bin_10_ms.txt mix_10_ms.txt partbin_10_ms.txt",
                  {
                      "text_10_ms.txt.cell.png",        // Vm and Ca_i with beat starts
                      "text_10_ms.txt.linescan.png",    // per-domain text values
                      "text_10_ms_APD.txt.beats.png",   // APD, CaT, dV/dt, Na_i per beat
                      "bin_10_ms.txt.cell.png",
                      "bin_10_ms.txt.linescan.png",     // per-domain binary values
                      "mix_10_ms.txt.cell.png",
                      "partbin_10_ms.txt.linescan.png",
                  });
}

TEST_F(PlotTool, DrawsStrandFilesAtTheRequestedPixelSize)
{
    run(kSmallStrand + "levelOfElectroDetail = 2\nOutput_EndoMidEpi = True\n", "strand", "strand");
    // Binary: raw Vm records; Endo rows of a text time, raw per-domain values and a line end.
    run(kSmallStrand + "N_CaDomains = 2\nlevelOfElectroDetail = 51\nOutput_Binary_Data = True\nOutput_EndoMidEpi = True\n",
        "sbin", "strand");
    partialCopy("strand_10_Vm.txt", "partvm_10_Vm.txt", 7); // a run in progress: cut inside a line
    expectFigures("strand_10_Vm.txt strand_10_ECG.txt strand_10_ms_APD.txt strand_10_Endo.txt sbin_10_Vm.dat "
                  "sbin_10_Endo.txt partvm_10_Vm.txt",
                  {
                      "strand_10_Vm.txt.spacetime.png",
                      "strand_10_Vm.txt.activation.png", // activation time and CV
                      "strand_10_ECG.txt.ecg.png",
                      "strand_10_ms_APD.txt.beats.png",
                      "strand_10_Endo.txt.cell.png",
                      "sbin_10_Vm.dat.spacetime.png",
                      "sbin_10_Endo.txt.linescan.png",
                      "partvm_10_Vm.txt.spacetime.png",
                  });
}

TEST_F(PlotTool, FileItCannotInterpretGivesAClearErrorAndExitStatus1)
{
    run(kSmallCell + "levelOfElectroDetail = 2\n", "c", "cell");
    const std::string description = dir.read("c_10_ms.txt.columns");
    struct Case {
        std::string file, content, sidecar; // sidecar "" = none
        std::string message;
        const char* why;
    };
    const Case cases[] = {
        {"short.txt", "0.0\t1.0\t2.0\t\n", description, "short.txt: record 1: 3 values where the description lists 18",
         "rows shorter than described"},
        {"word.txt", std::string(dir.read("c_10_ms.txt")).replace(0, 3, "abc"), description,
         "is not a number", "a value that is no number"},
        {"alien.txt", "1\t\n", "time\tms\ttext+tab\n", "alien.txt.columns: not a Virelo column description",
         "a description without its format line"},
        {"bad.txt", "1\t2\n", "# format: virelo-columns 1\n# record end: line end\ntime ms text+tab\n",
         "bad.txt.columns: line 3: expected 'name<TAB>unit<TAB>encoding'", "a malformed column line"},
        {"plain.txt", "1\t2\t\n", "", "plain.txt: no column description plain.txt.columns", "no description"},
    };
    for (const Case& c : cases) {
        dir.write(c.file, c.content);
        if (!c.sidecar.empty()) dir.write(c.file + ".columns", c.sidecar);
        const auto r = runTool(dir, "-o figs " + c.file);
        EXPECT_EQ(r.status, 1) << c.why << "\n" << r.output;
        EXPECT_NE(r.output.find("virelo-plot: error: "), std::string::npos) << c.why << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.why << "\n" << r.output;
        EXPECT_FALSE(dir.exists("figs/" + c.file + ".cell.png")) << c.why;
    }
}
