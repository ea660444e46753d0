#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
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

// tools/virelo_io.py on the files of real short runs: every kind of result
// file (text, binary, mixed; per-beat; strand series and ECG) read through its
// description.  The checks are Python asserts; a failing one prints its line.
TEST_F(PlotTool, PythonModuleReadsEveryFileKindOfRealRuns)
{
    run(kSmallCell + "levelOfElectroDetail = 2\n", "text", "cell");                               // FT 25: beat 3 unfinished
    run(kSmallCell + "FT = 30\nlevelOfElectroDetail = 51\nOutput_Binary_Data = True\n", "bin", "cell"); // binary
    run(kSmallCell + "levelOfElectroDetail = 2\nOutput_Binary_Data = True\n", "mix", "cell");      // raw time, text
    run(kSmallStrand + "levelOfElectroDetail = 2\n", "strand", "strand");
    run(kSmallStrand + "Output_Binary_Data = True\nOutput_Cai = True\n", "sbin", "strand");
    partialCopy("bin_10_ms.txt", "partbin_10_ms.txt", 100); // a run in progress: cut inside a binary record
    const std::string script = std::string(R"PY(
import sys
sys.path.insert(0, ")PY") + std::string(VIRELO_PLOT_TOOL).substr(0, std::string(VIRELO_PLOT_TOOL).rfind('/')) +
                               R"PY(")
import numpy as np
import virelo_io as vio

def check(ok, what):
    if not ok:
        print("FAILED:", what)
        sys.exit(1)

for name in ("text_10_ms.txt", "bin_10_ms.txt", "mix_10_ms.txt"):
    r = vio.read(name)
    check(r.kind == "time courses", name + " kind " + r.kind)
    check(r.units["Vm"] == "mV" and r.units["time"] == "ms", name + " units")
    check(len(r) > 40 and r["time"][0] == 0 and np.all(np.diff(r["time"]) > 0), name + " time column")
    check(np.all((r["Vm"] > -100) & (r["Vm"] < 60)), name + " Vm in range")
    check(r.provenance["program"] == "virelo version 131018", name + " provenance")
    check(r.provenance["seed"].startswith("none"), name + " seed line")
mix, text = vio.read("mix_10_ms.txt"), vio.read("text_10_ms.txt")
check(np.array_equal(mix["Vm"], text["Vm"]), "the mixed file's text values are the text file's")
check(np.allclose(mix["time"], text["time"], rtol=1e-6, atol=0), "raw times equal the printed ones to 7 digits")
part = vio.read("partbin_10_ms.txt")
check(len(part) == len(vio.read("bin_10_ms.txt")) - 1, "a partial last record is dropped")

apd = vio.read("text_10_ms_APD.txt")   # rows at 0, 10, 20 and the closing row at 25
check(apd.kind == "beats", "APD kind " + apd.kind)
check(list(apd.start_row) == [True, False, False, False], "start row %r" % list(apd.start_row))
check(list(apd.closing_row) == [False, False, False, True], "closing row %r" % list(apd.closing_row))
check(list(apd.is_beat) == [False, True, True, False], "beat 3 (5 of 10 ms) is unfinished: %r" % list(apd.is_beat))
check(apd["CaT"][0] == -2000 and np.all(apd.beats()["CaT"] > 0), "start values are not beats")
done = vio.read("bin_10_ms_APD.txt")   # FT 30: the closing row reports a whole beat
check(list(done.is_beat) == [False, True, True, True], "finished closing beat %r" % list(done.is_beat))

vm = vio.read("strand_10_Vm.txt")
check(vm.kind == "strand series", "strand kind " + vm.kind)
check(vm.series["Vm"].shape == (len(vm), 33), "Vm over time x cells %r" % (vm.series["Vm"].shape,))
check(list(vm.cells) == list(range(33)) and vm.tissue == (33, 1), "cells and tissue")
check(abs(vm.distance_mm[-1] - 32 * 12.9 / 33) < 1e-12, "distance of the last cell")
binvm = vio.read("sbin_10_Vm.dat")
check(binvm.series["Vm"].shape == vm.series["Vm"].shape, "binary strand file")
check(np.allclose(binvm.series["Vm"], vm.series["Vm"], rtol=1e-5, atol=1e-9), "binary and text strand runs agree (text: 6 digits)")
check(vio.read("sbin_10_Cai.dat").series["Ca_i"].shape[1] == 33, "Cai file")
ecg = vio.read("strand_10_ECG.txt")
check(ecg.kind == "ecg" and "E5" in ecg, "ECG")
sapd = vio.read("strand_10_ms_APD.txt")
check(sapd.kind == "strand beats" and sapd.start_row[0] and not sapd.is_beat[0] and sapd.is_beat[1:].all(), "strand beats")
print("ok")
)PY";
    dir.write("check.py", script);
    const auto r = testsupport::runCommand("cd '" + dir.path().string() + "' && " + kPython + " check.py 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "ok\n");
}

// Several runs named together: each file's figures and an overlay on shared
// axes with a legend; per-beat figures count whole beats and label APD90.
// SVG keeps its text, so the labels can be read back.
TEST_F(PlotTool, OverlaysRunsWithALegendInEveryFormat)
{
    run(kSmallCell, "a", "cell");
    run(kSmallCell + "IKrB = 0.5\nFT = 30\n", "b", "cell");
    const auto svg = runTool(dir, "--format svg -o svg a_10_ms.txt b_10_ms.txt a_10_ms_APD.txt b_10_ms_APD.txt");
    ASSERT_EQ(svg.status, 0) << svg.output;
    for (const char* f : {"a_10_ms.txt.cell.svg", "b_10_ms.txt.cell.svg", "a_10_ms_APD.txt.beats.svg",
                          "a_10_ms.txt.overlay.cell.svg", "a_10_ms_APD.txt.overlay.beats.svg"})
        EXPECT_NE(dir.read(std::string("svg/") + f).find("<svg"), std::string::npos) << f << "\n" << svg.output;
    const std::string beats = dir.read("svg/a_10_ms_APD.txt.overlay.beats.svg");
    for (const char* text : {">APD90 (ms)<", ">a<", ">b<", ">beat<", ">1<", ">3<"})
        EXPECT_NE(beats.find(text), std::string::npos) << text;
    EXPECT_EQ(beats.find(">1.5<"), std::string::npos) << "beat ticks are whole numbers";

    const auto pdf = runTool(dir, "--format pdf -o pdf a_10_ms.txt");
    EXPECT_EQ(pdf.status, 0) << pdf.output;
    EXPECT_EQ(dir.read("pdf/a_10_ms.txt.cell.pdf").rfind("%PDF", 0), 0u);
    const auto bad = runTool(dir, "--format jpg a_10_ms.txt");
    EXPECT_EQ(bad.status, 2) << bad.output;
}

// Run directly with a python3 that lacks numpy (here /usr/bin/python3 without
// its site packages) first on the PATH, the tool runs itself with
// /usr/bin/python3.
TEST_F(PlotTool, RunsItselfWithTheSystemPythonWhenTheFirstOneLacksNumpy)
{
    run(kSmallCell, "a", "cell");
    std::filesystem::create_directories(dir.path() / "bin");
    dir.write("bin/python3", "#!/bin/sh\nexec /usr/bin/python3 -S \"$@\"\n");
    ASSERT_EQ(std::system(("chmod +x '" + dir.file("bin/python3") + "'").c_str()), 0);
    const auto lacking = testsupport::runCommand("PATH='" + dir.file("bin") + "':$PATH python3 -c 'import numpy' 2>&1");
    ASSERT_NE(lacking.status, 0) << "the stand-in python3 must lack numpy";
    const auto r = testsupport::runCommand("cd '" + dir.path().string() + "' && PATH='" + dir.file("bin") +
                                           "':$PATH '" + VIRELO_PLOT_TOOL + "' -o figs a_10_ms.txt 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(pngSize(dir.read("figs/a_10_ms.txt.cell.png")).first, 0u) << r.output;
}
