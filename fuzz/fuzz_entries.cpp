/*
 * Feeds arbitrary bytes to the settings reader, the value-list helpers, the initial-state loader
 * and the APD read-back, and aborts when a result breaks an expectation. Except in apdReadBack,
 * the first byte picks a mode, a separator or options, and the rest is the text under test. Text
 * that has to be read from a file goes through one temporary folder per process. The settings and
 * initial-state entries hold a FreshState while they run, because the code they call works on
 * process-wide globals. Input that is rejected also returns 0, so a finding shows as an abort or a
 * crash.
 */
#include "fuzz_entries.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "Virelo/Constants.h"
#include "Virelo/Virelo.h"
#include "driver/beat_measures.h"
#include "driver/parameter_report.h"
#include "driver/result_files.h"
#include "driver/run_sequence.h"
#include "driver/strand.h"
#include "driver/time_loop.h"
#include "settings/GenPurpose.h"
#include "settings/Settings.h"
#include "settings/run_variables.h"
#include "settings/settings_check.h"
#include "settings/settings_reader.h"
#include "settings/timed_interventions.h"

namespace {

// Stops the process with a message when an expectation about a reader's
// result does not hold; a fuzzer reports it like a crash.
void expect(bool ok, const char* what)
{
    if (ok) return;
    std::fprintf(stderr, "fuzz entry: expectation failed: %s\n", what);
    // abort() skips the atexit handlers, so the temporary folder and the input files in it stay on
    // disk after a failure.
    std::abort();
}

// Discards everything written to it.
class NullBuffer : public std::streambuf {
protected:
    // Both overrides report success: not_eof() gives a non-EOF value even for EOF, and xsputn
    // claims all n characters. Otherwise std::cout would set its error state and skip later
    // formatting, leaving that code unexercised.
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Silences std::cout for the lifetime of the object.
class QuietCout {
public:
    QuietCout() : old_(std::cout.rdbuf(&null_)) {}
    ~QuietCout() { std::cout.rdbuf(old_); }
    QuietCout(const QuietCout&) = delete;
    QuietCout& operator=(const QuietCout&) = delete;

private:
    // Declared before old_ because members are initialised in this order: the buffer must exist
    // when old_'s initialiser points std::cout at it.
    NullBuffer null_;
    std::streambuf* old_;
};

// The entries' own temporary folder, created on first use and removed when
// the process ends.
std::filesystem::path g_folder;

void removeFolder()
{
    // The error_code overload keeps a failed removal from throwing inside an exit handler, which
    // would terminate the process.
    std::error_code ec;
    if (!g_folder.empty()) std::filesystem::remove_all(g_folder, ec);
}

const std::filesystem::path& folder()
{
    // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards. The
    // handler is registered once, after g_folder was constructed, and therefore runs before
    // g_folder is destroyed.
    if (g_folder.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "virelo_fuzz_XXXXXX").string();
        expect(mkdtemp(pattern.data()) != nullptr, "temporary folder created");
        g_folder = pattern;
        std::atexit(removeFolder);
    }
    return g_folder;
}

void writeFile(const std::filesystem::path& path, const std::string& content)
{
    // Truncation drops the previous input's content, and binary mode keeps the bytes as given. The
    // stream closes on return, so a reader opened afterwards sees the whole text.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    expect(static_cast<bool>(out), "input file written");
}

// Fresh process state for one input: run variables at their defaults, the
// settings globals emptied, a default Settings record and the four
// parameter sets.  The records live in the object.
struct FreshState {
    Settings record;
    Constants endo, epi, endoAF, epiAF;

    FreshState()
    {
        // The resets come first, so an entry must set its own run variables after constructing
        // this object. Only one instance may be alive at a time, since the destructor clears the
        // shared pointers.
        resetRunVariables();
        resetSettingsGlobals();
        setSinusRhythmConstants(endo);
        setSinusRhythmConstants(epi);
        setAFConstants(endoAF);
        setAFConstants(epiAF);
        settings = &record;
        dataEndo = &endo;
        dataEpi = &epi;
        dataEndo_AF = &endoAF;
        dataEpi_AF = &epiAF;
    }
    ~FreshState()
    {
        // The records die with this object, so the global pointers are cleared rather than left
        // dangling.
        resetSettingsGlobals();
        settings = nullptr;
        dataEndo = dataEpi = dataEndo_AF = dataEpi_AF = nullptr;
    }
    FreshState(const FreshState&) = delete;
    FreshState& operator=(const FreshState&) = delete;
};

// Sections of the settings input, separated by lines "%%".
std::vector<std::string> splitSections(const std::string& text, size_t maxSections)
{
    // The separator includes both newlines, so a "%%" on the very first line does not split. Of
    // two adjacent separator lines only the first does: "a\n%%\n%%\nb" gives "a" and "%%\nb".
    const std::string sep = "\n%%\n";
    std::vector<std::string> out;
    size_t from = 0;
    // At most maxSections - 1 cuts are made; later separators stay in the last section. The result
    // has at least one section, even for empty text.
    while (out.size() + 1 < maxSections) {
        const size_t at = text.find(sep, from);
        if (at == std::string::npos) break;
        out.push_back(text.substr(from, at - from));
        from = at + sep.size();
    }
    out.push_back(text.substr(from));
    return out;
}

// Keeps includes inside the working directory: no "/" in an include line.
std::string confineIncludes(std::string text)
{
    // Characters are replaced one for one, so the length and the position in end stay valid:
    // "#include a/b" becomes "#include a_b". A last line without a newline ends at text.size(),
    // which also ends the loop.
    for (size_t line = 0; line < text.size();) {
        size_t end = text.find('\n', line);
        if (end == std::string::npos) end = text.size();
        if (text.compare(line, 8, "#include") == 0)
            std::replace(text.begin() + static_cast<std::ptrdiff_t>(line), text.begin() + static_cast<std::ptrdiff_t>(end),
                         '/', '_');
        line = end + 1;
    }
    return text;
}

// Restores the working directory when it goes out of scope.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path& dir) : old_(std::filesystem::current_path())
    {
        std::filesystem::current_path(dir);
    }
    ~WorkingDirectory()
    {
        std::error_code ec;
        // A destructor must not throw, hence the error_code overload here but not in the
        // constructor.
        std::filesystem::current_path(old_, ec);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path old_;
};

// Range expansion by repeated replacement of the first range, the textbook
// form of the algorithm, with ranges cut at `limit`; the library expands every
// field in one pass and must give the same text.
std::string expandByRepeatedReplacement(std::string text, long long limit)
{
    // For "1,3-5,8" and limit 5, left is "1,3" and right is "5,8"; the range runs from 3 to 5, is
    // cut to 4, and the text becomes "1,3,4,8". The numbers inserted carry no minus sign, so each
    // turn leaves fewer '-' and the loop ends.
    for (size_t p = text.find('-'); p != std::string::npos; p = text.find('-')) {
        std::string left = text.substr(0, p);
        std::string right = text.substr(p + 1);
        double a = 0, b = 0;
        const size_t lastComma = left.rfind(',');
        if (lastComma != std::string::npos) {
            a = GenPurpose::readReal(left.substr(lastComma + 1));
            left.erase(lastComma + 1);
        } else {
            a = GenPurpose::readReal(left);
            left.clear();
        }
        const size_t firstComma = right.find(',');
        if (firstComma != std::string::npos) {
            b = GenPurpose::readReal(right.substr(0, firstComma));
            right.erase(0, firstComma);
        } else {
            b = GenPurpose::readReal(right);
            right.clear();
        }
        // Converting a double outside the range of long long is undefined, so large values are
        // clamped first. Only b needs the lower bound: a is read from text before the first '-',
        // while b can be negative, as in "2--3".
        const long long lo = a >= 9.2e18 ? LLONG_MAX : static_cast<long long>(a);
        long long hi = b >= 9.2e18 ? LLONG_MAX : (b <= -9.2e18 ? LLONG_MIN : static_cast<long long>(b));
        // The cut also bounds the loop below, which could not end with hi at LLONG_MAX. A range
        // wholly above the limit expands to nothing but keeps its commas: with limit 6, "1,8-9,2"
        // becomes "1,,2".
        if (lo <= hi && hi >= limit) hi = limit - 1;
        std::string expansion;
        for (long long k = lo; k <= hi; ++k) expansion += std::to_string(k) + ",";
        if (!expansion.empty()) expansion.pop_back();
        text = left + expansion + right;
    }
    return text;
}

} // namespace

namespace fuzzentry {

int settingsFile(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const bool strandMode = (data[0] & 1) != 0;
    const std::vector<std::string> sections =
        splitSections(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), 5);

    const std::filesystem::path& dir = folder();
    // Section i goes to the file named here; the null entry marks section 1, which supplies the
    // typed answers instead. Files without a section are removed, so that an include cannot pick
    // up one left by an earlier input.
    const char* const fileNames[] = {"0", nullptr, "1", "2", "3"};
    for (size_t i = 0; i < 5; ++i) {
        if (!fileNames[i]) continue;
        std::error_code ec;
        if (i < sections.size())
            writeFile(dir / fileNames[i], confineIncludes(sections[i]));
        else
            std::filesystem::remove(dir / fileNames[i], ec);
    }
    std::istringstream answers(sections.size() > 1 ? sections[1] : std::string());

    // The strings own the writable characters argv points to and must outlive the parsing. The
    // closing null pointer is not counted in argc.
    std::string args[] = {"virelo", "0", "out", strandMode ? "strand" : "cell", "5000", "2", "x0.txt"};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(),
                    args[4].data(), args[5].data(), args[6].data(), nullptr};
    const int argc = 7;

    QuietCout quiet;
    FreshState state;
    // Set after FreshState, whose constructor resets the run variables.
    runStrandSims = strandMode;
    std::vector<std::string> errors;
    {
        // File names such as "0" are relative, so parsing runs inside the folder; the block ends
        // the change of directory even when an exception passes through.
        WorkingDirectory cwd(dir);
        parseSettingsFile(argc, argv, "0", answers);
        errors = checkRunSettings(strandMode);
    }
    for (const std::string& e : errors) expect(!e.empty(), "settings error messages are not empty");
    if (!errors.empty()) return 0; // the program stops here with its messages

    // What the driver computes from the settings before the first step.
    expect(settings->DT_MIN > 0 && settings->DT_MIN <= settings->DT_MAX, "accepted step sizes are usable");
    dt = settings->DT_MIN;
    if (bcl2sString.empty()) {
        numS2s = 0;
        // Without max(), a negative count would turn into a huge size_t.
        bcl_s2s.assign(static_cast<size_t>(std::max(nrOfBCLs, 0)), 0.0);
    }
    if (!hideOutput) printParameterReport();
    // The smaller of the two counts keeps the index inside bcls.
    const int runs = std::min(nrOfBCLs, static_cast<int>(bcls.size()));
    for (int i = 0; i < runs; ++i) {
        expect(bcls[static_cast<size_t>(i)] > 0, "accepted cycle lengths are positive");
        const CycleProtocol p = cycleProtocol(i, bcls[static_cast<size_t>(i)]);
        (void)p;
        expect(!singleCellFileName("out", bcls[static_cast<size_t>(i)]).empty(), "result file name");
        expect(!apdFileName("out", bcls[static_cast<size_t>(i)]).empty(), "APD file name");
    }
    if (strandMode) {
        expect(settings->StrandLength >= 1 && tissueSizeX >= 1 && tissueSizeY >= 1, "accepted strand has cells");
        // Widened before multiplying, so a product beyond the range of int is compared at its true
        // value.
        expect(static_cast<long long>(tissueSizeX) * tissueSizeY == settings->StrandLength,
               "strand length is the product of its sizes");
        StrandRun run;
        startStrandRun(run, tissueSizeX, tissueSizeY, *settings);
    }
    return 0;
}

int valueLists(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    // Built by count and character, so a zero byte also makes a separator of length one.
    const std::string sep(1, static_cast<char>(data[0]));
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    // Empty fields count too: "1,,2" has two commas and must give three values, and an empty text
    // gives one.
    const int count = GenPurpose::countOccurences(text, sep);
    expect(count == static_cast<int>(std::count(text.begin(), text.end(), sep[0])), "separators counted");
    expect(GenPurpose::parseArray(text, sep).size() == static_cast<size_t>(count) + 1, "one real per field");
    expect(GenPurpose::parseIntArray(text, sep).size() == static_cast<size_t>(count) + 1, "one integer per field");
    expect(GenPurpose::parseArray(text, ",").size() == static_cast<size_t>(GenPurpose::countOccurences(text, ",")) + 1,
           "one real per comma field");

    // Only ASCII letters are raised, by hand, so the result does not depend on the locale.
    std::string upper = text;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    expect(GenPurpose::sCompI(text, upper), "case-insensitive comparison ignores case");
    expect(!GenPurpose::sCompI(text, text + " "), "texts of different lengths differ");

    // Nothing is compared for these three calls; they just have to return for whatever text
    // arrives.
    const double r = GenPurpose::readReal(text);
    (void)GenPurpose::truncToInt(r);
    (void)GenPurpose::readInt(text);

    // Range expansion as the settings check and the RyR-state interventions
    // use it: cut at the number of calcium domains of a cell.
    for (long long limit : {6LL, 900LL}) {
        // The limits match cells of 2 x 3 = 6 and 50 x 18 = 900 domains. When a range is cut,
        // within turns false and the checks against the uncut text are skipped.
        bool within = true;
        const std::string expanded = GenPurpose::expandArrayRanges(text, limit, &within);
        expect(expanded.find('-') == std::string::npos, "no range left after expansion");
        if (within) expect(GenPurpose::expandArrayRanges(text) == expanded, "a range within the limit is not cut");
        // The reference is quadratic in the number of ranges: short texts only.
        if (text.size() <= 256)
            expect(expandByRepeatedReplacement(text, limit) == expanded, "one-pass expansion equals the reference");
        // The starting value is always replaced, because parsing yields at least one field.
        long long largest = LLONG_MIN;
        for (int index : GenPurpose::parseIntArray(expanded, ",")) largest = std::max<long long>(largest, index);
        if (within) expect(GenPurpose::largestExpandedIndex(text) == largest, "largest index without expansion");
    }
    return 0;
}

int initialStateFile(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    // Bit 0 selects strand mode, bit 1 the release model, bit 2 numRyRs and bits 3 and 4 the cycle
    // length. For example 0x13 means a strand, model 3, 600 RyRs and cycleLengths[2] = 3e9, which
    // exceeds a 32-bit int.
    const std::uint8_t options = data[0];
    const bool strandMode = (options & 1) != 0;
    const double cycleLengths[] = {1000.0, 500.0, 3e9, 0.5};
    const double bcl = cycleLengths[(options >> 3) & 3];

    const std::filesystem::path file = folder() / "x0.txt";
    writeFile(file, std::string(reinterpret_cast<const char*>(data) + 1, size - 1));

    QuietCout quiet;
    FreshState state;
    Settings& s = *settings;
    // The sizes must be set before the cells are initialised from these settings.
    s.N_Segments = 2;
    s.N_CaDomains = 3;
    s.RyRModelType = (options & 2) ? 3 : 2;
    s.numRyRs = (options & 4) ? 7 : 600;
    s.ECGStart = 0;
    s.ECGEnd = 1;
    runStrandSims = strandMode;
    const int nCells = strandMode ? 2 : 1;
    if (strandMode) {
        tissueSizeX = nCells;
        tissueSizeY = 1;
        s.StrandLength = nCells;
    }

    std::vector<Virelo> cells(static_cast<size_t>(nCells));
    StrandRun run;
    startStrandRun(run, nCells, 1, s);
    for (Virelo& cell : cells) cell.init(dataEpi, settings);
    loadX0States(run, cells, file.string(), bcl, strandMode);

    // Whatever the file contains, loading must not resize a cell: 2 segments of 3 domains, 6 in
    // total.
    for (const Virelo& cell : cells) {
        expect(cell.segments.size() == 2, "segments kept");
        expect(cell.domainsPerSegment() == 3 && cell.domains.count == 6, "domains kept");
    }
    return 0;
}

int apdReadBack(const std::uint8_t* data, std::size_t size)
{
    // There is no option byte here; an empty input is a valid case with no rows.
    std::istringstream rows(std::string(reinterpret_cast<const char*>(data), size));
    QuietCout quiet;
    const ApdVariability v = computeApdVariability(rows);
    expect(v.lines >= 0, "line count");
    if (v.print) {
        expect(v.lines > 30, "variability needs more than 30 rows");
        // The output is discarded by QuietCout, but the formatting of the computed values still
        // runs.
        printApdVariability(std::cout, v);
    }
    return 0;
}

} // namespace fuzzentry
