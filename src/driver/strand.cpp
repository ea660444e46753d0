/*
 * Sets up a strand of cells, keeps each step's starting potentials, derives five pseudo-ECG sums
 * from them, and writes the time courses, beat results and state lines. A StrandRun carries the
 * sizes, potentials, sums and open files from call to call. startStrandRun has to come first,
 * since it stores the settings pointer that later calls read. For each output row,
 * writeStrandRowHead writes the time and cell values, and finishStrandRow adds the ECG sums,
 * reference records and line ends.
 */
#include "driver/strand.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "Virelo/Virelo.h"
#include "driver/initial_state_file.h"
#include "driver/result_columns.h"
#include "driver/result_file_lock.h"
#include "settings/GenPurpose.h"
#include "settings/run_variables.h"

// Loops and arrays below are sized by the constant but index the table, so the two must agree.
static_assert(std::size(kStrandSeries) == kStrandSeriesCount);

namespace {

// The columns and row formats of the strand files are the entries of
// driver/result_columns.h, which their column descriptions also use.

int clampToCells(int k, int nCells)
{
    // Needs at least one cell: with nCells = 0 the upper bound would be -1. strandReferenceCells
    // returns before calling it in that case.
    if (k < 0) return 0;
    if (k > nCells - 1) return nCells - 1;
    return k;
}

// Every n-th cell of the written rows; a step below 1 would never advance.
int outputStride()
{
    // The result is also used as a divisor in renderStrandRowValues, where 0 would be a division
    // by zero.
    return tissueOutputResolution < 1 ? 1 : tissueOutputResolution;
}

void writeDouble(FILE* f, double v)
{
    // The bytes go out in the machine's own order, which the column description names.
    std::fwrite(&v, sizeof(double), 1, f);
}

// One value of a time-course row: text with the given C format, or one raw double.
void writeValue(FILE* f, const char* textFormat, double v)
{
    // Skipping a closed file lets callers loop over all series without testing each one.
    if (f == nullptr) return;
    if (outputBinaryData)
        writeDouble(f, v);
    else
        std::fprintf(f, textFormat, v);
}

} // namespace

double firstDomainCai(const Virelo& cell)
{
    // Domain (0, 0) exists only if there is a segment with at least one domain; 0 stands in for it
    // otherwise.
    if (cell.segments.empty() || cell.domainsPerSegment() == 0) return 0.0;
    return cell.domain(0, 0).Ca_i;
}

// A file in a pair may be null when its output is off, so callers have to test it before writing.
std::array<StrandReferenceFile, 3> strandReferenceFiles(const StrandRun& run)
{
    const StrandFiles& f = run.files;
    return {{{f.Endo, run.reference.endo}, {f.Mid, run.reference.mid}, {f.Epi, run.reference.epi}}};
}

// Writes no line end of its own; writeReferenceRecords adds it after the record.
void writeReferenceRecord(FILE* file, Virelo& cell)
{
    cell.outputData(file, levelOfElectroDetail, 0, outputBinaryData);
}

// With divisions at 60 and 105 the middle cell is 82 (82.5 truncated). In a strand of 50 cells
// that lies outside, so cell 25 is taken. Without cells the record keeps its defaults.
StrandReferenceCells strandReferenceCells(const Settings& s, int nCells)
{
    StrandReferenceCells r;
    if (nCells < 1) return r;
    r.endo = clampToCells(s.ECGStart, nCells);
    r.epi = clampToCells(s.ECGEnd, nCells);
    // Halfway between the two divisions, computed in double so that extreme
    // settings cannot overflow; outside the strand the middle cell is used.
    const double mid = std::trunc((static_cast<double>(s.DivisionEndoMid) + s.DivisionMidEpi) * 0.5);
    if (mid < 0 || mid >= nCells)
        r.mid = static_cast<int>(std::trunc(nCells * 0.5));
    else
        r.mid = static_cast<int>(mid);
    r.mid = clampToCells(r.mid, nCells);
    return r;
}

// There are just two zones: cells below the division get an endo set and all others an epi set,
// including those between the two divisions. With a division of 2, cells 0 and 1 are endo. A
// cellType of 3 or more selects the AF pair.
Constants* strandParameterSet(int k, int divisionEndoMid, int cellType, Constants* endo, Constants* epi,
                              Constants* endoAF, Constants* epiAF)
{
    const bool isEndo = k < divisionEndoMid;
    if (cellType >= 3) return isEndo ? endoAF : epiAF;
    return isEndo ? endo : epi;
}

// Gives the column descriptions the same corrected step that the row writer uses, so columns and
// values cannot drift apart.
int strandOutputStride()
{
    return outputStride();
}

// Both ends belong to the zone; a start beyond the end leaves it empty.
bool inLowConductionZone(int k, const Settings& s)
{
    return s.LowConductionStart <= k && k <= s.LowConductionEnd;
}

// Sizes below 1 are raised to 1. The settings are kept by pointer, not copied, so they must
// outlive the run's use of them.
void startStrandRun(StrandRun& run, int sizeX, int sizeY, const Settings& s)
{
    run.sizeX = sizeX < 1 ? 1 : sizeX;
    run.sizeY = sizeY < 1 ? 1 : sizeY;
    run.nCells = run.sizeX * run.sizeY;
    run.previousVm.assign(static_cast<std::size_t>(run.nCells), 0.0);
    run.E1 = run.E2 = run.E3 = run.E4 = run.E5 = 0.0;
    run.reference = strandReferenceCells(s, run.nCells);
    run.settings = &s;
}

void initStrandCells(StrandRun& run, std::vector<Virelo>& cells)
{
    const int n = static_cast<int>(cells.size());
    if (n != run.nCells) {
        // The cell array decides; keep the arrays consistent with it.
        run.sizeX = n < 1 ? 1 : n;
        run.sizeY = 1;
        run.nCells = n;
        run.previousVm.assign(static_cast<std::size_t>(n), 0.0);
        run.reference = strandReferenceCells(*run.settings, n);
    }
    for (int k = 0; k < n; ++k) initStrandCell(run, cells, k);
}

// The potential is copied after init, which gives the cell its starting state. previousVm must
// already have an entry for k, which startStrandRun or initStrandCells provides.
void initStrandCell(StrandRun& run, std::vector<Virelo>& cells, int k)
{
    Constants* c =
        strandParameterSet(k, settings->DivisionEndoMid, cellType, dataEndo, dataEpi, dataEndo_AF, dataEpi_AF);
    cells[static_cast<std::size_t>(k)].init(c, settings);
    run.previousVm[static_cast<std::size_t>(k)] = cells[static_cast<std::size_t>(k)].Vm;
}

// The position in the array is the file's identity: planStrandFiles and closeStrandFiles list
// their file pointers in this same order. An empty name means that the file is not wanted. With
// base name "out" and a cycle length of 1000 the first name is out_1000_Vm.txt in text mode.
std::array<std::string, 9> strandFileNames(const std::string& baseName, double bcl)
{
    const std::string stem = baseName + "_" + std::to_string(GenPurpose::truncToInt(bcl)) + "_";
    const char* tsExt = outputBinaryData ? ".dat" : ".txt";
    std::array<std::string, 9> n;
    n[0] = stem + "Vm" + tsExt;
    n[1] = stem + "ECG.txt";
    if (outputCai) n[2] = stem + "Cai" + tsExt;
    if (outputIKs) n[3] = stem + "IKs" + tsExt;
    if (outputIKr) n[4] = stem + "IKr" + tsExt;
    if (outputICaL) n[5] = stem + "ICaL" + tsExt;
    if (outputEndoMidEpi) {
        n[6] = stem + "Endo.txt";
        n[7] = stem + "Mid.txt";
        n[8] = stem + "Epi.txt";
    }
    return n;
}

void planStrandFiles(StrandRun& run, const std::string& baseName, double bcl, std::vector<PlannedFile>& plan)
{
    // Files still open from an earlier cycle length are closed first, as their pointers are about
    // to be reused.
    closeStrandFiles(run);
    StrandFiles& f = run.files;
    // The plan keeps the addresses of these members, so the run must stay where it is until the
    // files have been opened.
    FILE** slots[] = {&f.Vm, &f.ECG, &f.Cai, &f.IKs, &f.IKr, &f.ICaL, &f.Endo, &f.Mid, &f.Epi};
    const std::array<std::string, 9> names = strandFileNames(baseName, bcl);
    for (std::size_t i = 0; i < names.size(); ++i) {
        f.names[i] = names[i];
        // The Endo, Mid and Epi records are text also in binary mode.
        if (!names[i].empty()) plan.push_back({names[i], outputBinaryData && i < 6, slots[i], false});
    }
}

bool openStrandFiles(StrandRun& run, const std::string& baseName, double bcl, std::string& failedName)
{
    std::vector<PlannedFile> plan;
    planStrandFiles(run, baseName, bcl, plan);
    const FileSetResult r = openResultFileSet(plan);
    if (r.ok) return true;
    failedName = r.failedName;
    // Leaves all file pointers null after a failure, so that later row writers skip every file.
    closeStrandFiles(run);
    return false;
}

// Closes every file even after a failure and reports the name of the first one that failed. Each
// pointer is set to null, so calling it again does nothing.
bool closeStrandFiles(StrandRun& run, std::string* failedName)
{
    bool ok = true;
    FILE** all[] = {&run.files.Vm,  &run.files.ECG,  &run.files.Cai, &run.files.IKs, &run.files.IKr,
                    &run.files.ICaL, &run.files.Endo, &run.files.Mid, &run.files.Epi};
    for (std::size_t i = 0; i < sizeof(all) / sizeof(all[0]); ++i) {
        FILE*& f = *all[i];
        if (f == nullptr) continue;
        // The error flag has to be read before fclose, after which the stream may no longer be
        // touched. It catches earlier failed writes that a successful close would hide.
        const bool failed = std::ferror(f) != 0;
        if (std::fclose(f) != 0 || failed) {
            if (ok && failedName != nullptr) *failedName = run.files.names[i];
            ok = false;
        }
        f = nullptr;
    }
    return ok;
}

void endStrandRun(StrandRun& run)
{
    // The result of closing is dropped here; a caller that must know about failed writes calls
    // closeStrandFiles itself beforehand.
    closeStrandFiles(run);
    run.previousVm.clear();
    // clear alone keeps the memory reserved; this asks for it to be given back.
    run.previousVm.shrink_to_fit();
}

void addPseudoECGShare(StrandRun& run, const Settings& s, int k, double vleft, double vright)
{
    if (k < s.ECGStart || k > s.ECGEnd) return;
    const double dV = vleft - vright;
    // Held as double so that m / N below is not an integer division, which would give 0 for every
    // k above 0.
    const double N = run.nCells;
    const double m = N - k;
    const double D = s.ECGDistance;
    const double a1 = (m / N) * 1.29 + 2.0;
    const double a2 = m / 100 + D;
    const double m2 = 0.01 * m + 2.0, k2 = 0.01 * k + 2.0;
    const double mD = 0.01 * m + D, kD = 0.01 * k + D;
    run.E1 += dV / (a1 * a1);
    run.E2 += dV / (a2 * a2);
    run.E3 += dV * (1 / (m2 * m2) - 1 / (k2 * k2));
    run.E4 += dV * (1 / (mD * mD) - 1 / (kD * kD));
    run.E5 += dV * (1 / (mD * mD) + 1 / (kD * kD));
}

// Copies the potentials before the cells advance, so that every neighbour difference in the step
// comes from the same moment, whatever the order in which cells are updated. The ECG sums use this
// copy.
void beginStrandStep(StrandRun& run, const std::vector<Virelo>& cells)
{
    double* P = run.previousVm.data();
    for (int k = 0; k < run.nCells; ++k) P[k] = cells[static_cast<std::size_t>(k)].Vm;
    sumPseudoECG(run);
}

void sumPseudoECG(StrandRun& run)
{
    const int n = run.nCells;
    const double* P = run.previousVm.data();
    run.E1 = run.E2 = run.E3 = run.E4 = run.E5 = 0.0;
    const Settings& s = *run.settings;
    // The range is cut to existing cells so that P[k] stays inside the array: with 165 cells, -5
    // to 200 becomes 0 to 164. A range that lies wholly outside leaves the sums at 0.
    const int first = s.ECGStart < 0 ? 0 : s.ECGStart;
    const int last = s.ECGEnd > n - 1 ? n - 1 : s.ECGEnd;
    for (int k = first; k <= last; ++k) {
        const NeighbourPotentials nb = neighbourPotentials(run, k, P[k]);
        addPseudoECGShare(run, s, k, nb.vleft, nb.vright);
    }
}

// Handles the whole row as one block. The same row results from rendering several blocks and
// writing their pieces in ascending cell order.
void writeStrandRowHead(StrandRun& run, std::vector<Virelo>& cells, double tOut)
{
    writeStrandRowTimes(run, tOut);
    bool written[kStrandSeriesCount];
    strandSeriesWritten(run, written);
    renderStrandRowValues(run, cells, 0, run.nCells, written, run.rowPieces);
    writeStrandRowPieces(run, run.rowPieces);
}

void writeStrandRowTimes(StrandRun& run, double tOut)
{
    StrandFiles& f = run.files;
    const char* timeFormat = kStrandTime.format;
    // The ECG and reference files get their time as text in both modes, while the series switch to
    // raw doubles through writeValue.
    if (f.ECG) std::fprintf(f.ECG, timeFormat, tOut);
    for (const StrandSeries& s : kStrandSeries) writeValue(f.*s.file, timeFormat, tOut);
    if (f.Endo) std::fprintf(f.Endo, timeFormat, tOut);
    if (f.Mid) std::fprintf(f.Mid, timeFormat, tOut);
    if (f.Epi) std::fprintf(f.Epi, timeFormat, tOut);
}

// The array must have room for kStrandSeriesCount entries.
void strandSeriesWritten(const StrandRun& run, bool* written)
{
    for (int i = 0; i < kStrandSeriesCount; ++i) written[i] = run.files.*kStrandSeries[i].file != nullptr;
}

// Renders the cells from first up to, but not including, last into memory. It reads the run and
// the cells and changes nothing but the pieces, which are emptied first, so each block needs its
// own pieces until they are written.
void renderStrandRowValues(const StrandRun& run, const std::vector<Virelo>& cells, int first, int last,
                           const bool* written, StrandRowPieces& pieces)
{
    for (std::string& p : pieces.series) p.clear();
    // The cells forEachWrittenCell visits, those of the block only, in the same order.
    const int stride = outputStride();
    const bool binary = outputBinaryData;
    for (int k = first; k < last; ++k) {
        int x = 0, y = 0;
        strandCellPosition(run, k, x, y);
        // The stride applies along both axes: in a 4 x 2 tissue with stride 2, cells 0 and 2 are
        // kept and the second row is left out.
        if (x % stride != 0 || y % stride != 0) continue;
        const Virelo& c = cells[static_cast<std::size_t>(k)];
        for (int i = 0; i < kStrandSeriesCount; ++i) {
            if (!written[i]) continue;
            const double v = c.*kStrandSeries[i].value;
            if (binary) {
                pieces.series[i].append(reinterpret_cast<const char*>(&v), sizeof v);
            } else {
                char text[64];
                const int n = std::snprintf(text, sizeof text, kStrandSeries[i].column.format, v);
                if (n > 0) pieces.series[i].append(text, static_cast<std::size_t>(n));
            }
        }
    }
}

void writeStrandRowPieces(StrandRun& run, const StrandRowPieces& pieces)
{
    for (int i = 0; i < kStrandSeriesCount; ++i) {
        FILE* f = run.files.*kStrandSeries[i].file;
        const std::string& p = pieces.series[i];
        if (f && !p.empty()) std::fwrite(p.data(), 1, p.size(), f);
    }
}

// Completes the row begun by writeStrandRowHead and has to follow it, since it writes the line
// ends.
void finishStrandRow(StrandRun& run, std::vector<Virelo>& cells)
{
    finishStrandSeriesRows(run);
    writeReferenceRecords(run, cells);
}

void finishStrandSeriesRows(StrandRun& run)
{
    StrandFiles& f = run.files;
    if (f.ECG) {
        const double E[] = {run.E1, run.E2, run.E3, run.E4, run.E5};
        // A sum without a matching column would shift the ECG file against its description.
        static_assert(std::size(E) == std::size(kEcgColumns));
        for (std::size_t i = 0; i < std::size(E); ++i) std::fprintf(f.ECG, kEcgColumns[i].format, E[i]);
    }
    // All cells of a series share one format, so the line end is added here. Binary rows have
    // none, which keeps their record size fixed.
    if (!outputBinaryData) {
        FILE* rows[] = {f.Vm, f.Cai, f.IKs, f.IKr, f.ICaL};
        for (FILE* r : rows)
            if (r) std::fputc('\n', r);
    }
}

void writeReferenceRecords(StrandRun& run, std::vector<Virelo>& cells)
{
    // The reference cells' records are taken after the sweep, so they show the
    // state at the end of the step.
    for (const StrandReferenceFile& ref : strandReferenceFiles(run)) {
        if (ref.file == nullptr || cells.empty()) continue;
        writeReferenceRecord(ref.file, cells[static_cast<std::size_t>(ref.cell)]);
        std::fputc('\n', ref.file);
    }
}

// The factor 1000 turns milliseconds into seconds: cells 10 and 90 of 100, activated at 10 and 30
// ms, give 0.8 * 1.29 * 1000 / 20 = 51.6 cm/s. Equal activation times divide by zero and give an
// infinite value or NaN. The cell array must not be empty.
double strandConductionVelocity(const StrandRun& run, const std::vector<Virelo>& cells)
{
    // Distance between the reference cells as a fraction of the strand, scaled
    // to 1.29 cm, over the difference of their activation times (cm/s).
    const int a = run.reference.endo, b = run.reference.epi;
    const double N = static_cast<double>(cells.size());
    return (static_cast<double>(b - a) / N) * 1.29 * 1000 /
           (cells[static_cast<std::size_t>(b)].t_dVdt_max - cells[static_cast<std::size_t>(a)].t_dVdt_max);
}

// Writes one APD line in the column order of strandApdRecord: beat, one APD per cell, then the
// three strand values. A null file skips just the file output; the console line is still printed.
void reportStrandBeat(FILE* apdFile, const StrandRun& run, const std::vector<Virelo>& cells, int beatNumber)
{
    if (cells.empty()) return;
    const double CV = strandConductionVelocity(run, cells);
    // Measured from the first to the last cell of the array, unlike CV, which uses the reference
    // cells.
    const double CT = cells.back().t_dVdt_max - cells.front().t_dVdt_max;

    if (apdFile) std::fprintf(apdFile, kStrandApdBeat.format, beatNumber);
    double earliest = 1e8, latest = -1e8; // repolarisation times
    for (const Virelo& c : cells) {
        if (apdFile) std::fprintf(apdFile, kStrandApdCell.format, c.APD);
        const double tRepol = c.t_dVdt_max + c.APD;
        if (tRepol < earliest) earliest = tRepol;
        if (tRepol > latest) latest = tRepol;
    }
    // Cells activated at 10 and 30 ms with APDs of 300 and 260 ms repolarise at 310 and 290 ms,
    // which gives 20 ms.
    const double TDR = latest - earliest;
    if (apdFile) {
        const double tail[] = {CV, CT, TDR};
        static_assert(std::size(tail) == std::size(kStrandApdTail));
        for (std::size_t i = 0; i < std::size(tail); ++i) std::fprintf(apdFile, kStrandApdTail[i].format, tail[i]);
    }

    const Virelo& endo = cells[static_cast<std::size_t>(run.reference.endo)];
    const Virelo& mid = cells[static_cast<std::size_t>(run.reference.mid)];
    const Virelo& epi = cells[static_cast<std::size_t>(run.reference.epi)];
    std::cout << "APDs & dVdt: ENDO = " << endo.APD << " & " << endo.dVdt_max << ", MID = " << mid.APD << " & "
              << mid.dVdt_max << ", EPI = " << epi.APD << " & " << epi.dVdt_max << ", CV = " << CV << ", CT = " << CT
              << ", TDR = " << TDR << std::endl;
}

void printStrandParameterBlock(std::ostream& out)
{
    const Settings& s = *settings;
    const auto flags = [&out, &s](const std::vector<bool>& v) {
        out << "[";
        // Prints one flag per cell of StrandLength and shows 0 where the list is shorter: {1, 0}
        // with length 4 gives [1,0,0,0,].
        for (int k = 0; k < s.StrandLength; ++k) out << (static_cast<std::size_t>(k) < v.size() && v[k] ? 1 : 0) << ",";
        out << "]";
    };
    out << "==================================================\n";
    out << "== Strand Parameters:                           ==\n";
    out << "==   Tissue Size           = " << tissueSizeX << " x " << tissueSizeY << "\n";
    out << "==   Tissue Output         = " << "res: " << tissueOutputResolution << ", bin: " << outputBinaryData << "\n";
    out << "==   Res. Gap Junction     = " << s.GapJunction << "\n";
    out << "==   Division Endo Mid     = " << s.DivisionEndoMid << "\n";
    out << "==   Division Mid Epi      = " << s.DivisionMidEpi << "\n";
    out << "==   Low Conduction Start  = " << s.LowConductionStart << "\n";
    out << "==   Low Conduction End    = " << s.LowConductionEnd << "\n";
    out << "==   Low Conduction Factor = " << s.LowConductionFactor << "\n";
    out << "==   ECG Start             = " << s.ECGStart << "\n";
    out << "==   ECG End               = " << s.ECGEnd << "\n";
    out << "==   ECG Distance          = " << s.ECGDistance << "\n";
    out << "==   Pacing location       = ";
    flags(s.pacingLocation);
    out << "\n";
    out << "==   2nd Pacing location   = ";
    flags(s.pacingLocation2);
    out << "\n";
}

// Returns 1 when the line can be loaded, 0 when the run goes on from the built-in state, and -1
// when the line was refused. loadX0States turns the first two into success and the last into
// failure.
int reportStateLineSearch(const StateLineSearch& found, const std::string& fileName, double currentBCL)
{
    const std::string cycleLength = std::to_string(GenPurpose::truncToInt(std::trunc(currentBCL)));
    switch (found.outcome) {
    case StateLineSearch::CannotOpen:
        std::cout << "File " << fileName << " could not be opened\n";
        std::cerr << "Warning: initial-state file " << fileName
                  << " could not be opened; the cells start from their built-in state" << std::endl;
        return 0;
    case StateLineSearch::NoLine:
        std::cerr << "Warning: initial-state file " << fileName << " holds no line for cycle length " << cycleLength
                  << " ms; the cells start from their built-in state" << std::endl;
        return 0;
    case StateLineSearch::Refused:
        std::cout << found.error << std::endl;
        return -1;
    case StateLineSearch::Found:
        break;
    }
    return 1;
}

void printStrandX0Loaded(double endoVm, double endoCai, double epiVm, double epiCai)
{
    std::cout << "Start conditions successfully loaded from file" << std::endl;
    std::cout << "  Endo: Vm = " << endoVm << ", Cai = " << endoCai << std::endl;
    std::cout << "  Epi : Vm = " << epiVm << ", Cai = " << epiCai << std::endl;
}

bool loadX0States(const StrandRun& run, std::vector<Virelo>& cells, const std::string& fileName,
                  double currentBCL, bool strandMode)
{
    if (cells.empty()) return true;
    // Read from the first cell, so the cells must have been initialised before states are loaded.
    const Settings& s = *cells[0].settings;
    const StateLineGeometry geometry{static_cast<int>(cells.size()), s.N_Segments, s.N_CaDomains};
    StateLineSearch found = findStateLine(fileName, currentBCL, geometry, hideOutput);
    const int outcome = reportStateLineSearch(found, fileName, currentBCL);
    if (outcome <= 0) return outcome == 0;

    std::vector<double>& values = found.values;
    // The first value is the cycle length that writeX0Line puts in front, so the state starts at
    // index 1. For 2 cells and 41 values each cell gets 20, the second one from index 21.
    const int stateValues = static_cast<int>(values.size()) - 1;
    if (found.form == StateLineForm::PerCell) {
        const int n = stateValues / static_cast<int>(cells.size());
        for (std::size_t c = 0; c < cells.size(); ++c)
            cells[c].loadX0Data(values.data() + 1 + c * static_cast<std::size_t>(n), n);
    } else {
        // One cell's vector, or segment 0's block, for every cell.
        if (!hideOutput && cells.size() > 1)
            std::cout << "Not enough x0 variables for all cells. Using first cell to initialize strand." << std::endl;
        for (Virelo& cell : cells) cell.loadX0Data(values.data() + 1, stateValues);
    }
    if (!hideOutput) {
        if (strandMode) {
            const Virelo& endo = cells[static_cast<std::size_t>(run.reference.endo)];
            const Virelo& epi = cells[static_cast<std::size_t>(run.reference.epi)];
            printStrandX0Loaded(endo.Vm, firstDomainCai(endo), epi.Vm, firstDomainCai(epi));
        } else {
            const double nai = cells[0].segments.empty() ? 0.0 : cells[0].segments[0].Na_i;
            std::cout << "Start conditions successfully loaded from file (Na_i = " << nai << ")" << std::endl;
        }
    }
    return true;
}

// Puts the cells' states one after another on a single line, in the cell order that loadX0States
// expects for a line with one block per cell. The line is text even when the result files are
// binary.
void writeX0Line(FILE* file, std::vector<Virelo>& cells, double currentBCL)
{
    if (file == nullptr) return;
    std::fprintf(file, "%d\t", GenPurpose::truncToInt(currentBCL));
    for (Virelo& cell : cells) cell.outputData(file, 10, 10, false);
    std::fputc('\n', file);
}
