#pragma once

#include <array>
#include <cstdio>
#include <iosfwd>
#include <string>
#include <vector>

class MpiStrand;
class Virelo;
struct Constants;
struct PlannedFile;
struct Settings;

// Strand and sheet of gap-junction coupled cells: arrangement, neighbour
// potentials, pseudo-ECG, per-beat conduction report, strand result files and
// the initial-state (X0) lines that hold every cell.
//
// The time loop calls, per cycle length:
//   startStrandRun -> initStrandCells -> loadX0States (if loadX0) ->
//   openStrandFiles -> [steps] -> writeX0Line (if updateX0) -> endStrandRun
// and per step:
//   reportStrandBeat (new beat, outputAPD) -> writeStrandRowHead (row due) ->
//   beginStrandStep -> for every cell k: neighbourPotentials, Virelo::update ->
//   finishStrandRow (row due)
// All per-run state lives in StrandRun, owned by the driver.

// Reference cells of the strand report, the Endo/Mid/Epi files and the X0
// messages, clamped to existing cells 0 .. N-1.
struct StrandReferenceCells {
    int endo = 0; // ECGStart
    int mid = 0;  // halfway between DivisionEndoMid and DivisionMidEpi
    int epi = 0;  // ECGEnd
};

// Result files of one cycle length's strand run; nullptr when not open.
struct StrandFiles {
    FILE* Vm = nullptr;
    FILE* ECG = nullptr;
    FILE* Cai = nullptr;
    FILE* IKs = nullptr;
    FILE* IKr = nullptr;
    FILE* ICaL = nullptr;
    FILE* Endo = nullptr;
    FILE* Mid = nullptr;
    FILE* Epi = nullptr;
    // Names of the open files, in the order Vm, ECG, Cai, IKs, IKr, ICaL, Endo, Mid, Epi.
    std::string names[9];
};

// The strand files in the order of StrandFiles::names (nullptr where not open).
inline std::array<FILE*, 9> strandFileList(const StrandFiles& f)
{
    return {f.Vm, f.ECG, f.Cai, f.IKs, f.IKr, f.ICaL, f.Endo, f.Mid, f.Epi};
}

// The time-course series of the strand files (Vm, Ca_i, IKs, IKr, ICaL_junc;
// driver/result_columns.h).
constexpr int kStrandSeriesCount = 5;

// A due row's values of a block of cells, one piece per series in the form
// of its file (text, or raw doubles in binary mode).  The pieces of
// consecutive blocks, joined in cell order, are the row's values.
struct StrandRowPieces {
    std::string series[kStrandSeriesCount];
};

// Per cycle length's run.  The previous-step potentials make every coupling of
// a step use start-of-step values, so the cells can be advanced in any order.
struct StrandRun {
    int sizeX = 1;                  // cells along the strand
    int sizeY = 1;                  // rows of a sheet
    int nCells = 1;                 // sizeX * sizeY
    std::vector<double> previousVm; // Vm of every cell at the start of the step
    double E1 = 0, E2 = 0, E3 = 0, E4 = 0, E5 = 0; // pseudo-ECG sums of the step
    StrandReferenceCells reference;
    StrandFiles files;
    const Settings* settings = nullptr; // the run's options (ECG range, divisions)
    MpiStrand* mpi = nullptr; // this rank's share of a run across an MPI job; null in one process
    StrandRowPieces rowPieces; // the values of a due row, kept for their capacity
};

struct NeighbourPotentials {
    double vleft, vright, vup, vdown;
};

// Reference cells for a strand of nCells cells (nCells >= 1), each clamped to
// 0 .. nCells-1.  The mid cell falls back to nCells/2 when halfway between the
// divisions lies outside the strand.
StrandReferenceCells strandReferenceCells(const Settings& s, int nCells);

// Parameter set of strand cell k: endocardial below DivisionEndoMid, epicardial
// from there on; remodelled (AF) sets when cellType >= 3.
Constants* strandParameterSet(int k, int divisionEndoMid, int cellType, Constants* endo, Constants* epi,
                              Constants* endoAF, Constants* epiAF);

// Cell k lies in the low-conduction zone (LowConductionStart <= k <= LowConductionEnd).
bool inLowConductionZone(int k, const Settings& s);

// Sizes the run for sizeX x sizeY cells (the driver passes tissueSizeX and
// tissueSizeY in strand mode, 1 x 1 for a single cell), creates the previous-step
// array and fixes the reference cells.
void startStrandRun(StrandRun& run, int sizeX, int sizeY, const Settings& s);

// Initialises every cell with the parameter set of its position (global
// dataEndo ... dataEpi_AF, cellType, settings) and copies each Vm into the
// previous-step array.
void initStrandCells(StrandRun& run, std::vector<Virelo>& cells);
// The same for cell k alone.
void initStrandCell(StrandRun& run, std::vector<Virelo>& cells, int k);

// Names of the strand files of cycle length bcl for output base name baseName,
// in the order of StrandFiles::names; empty for files this run does not write.
std::array<std::string, 9> strandFileNames(const std::string& baseName, double bcl);

// Adds the strand files of cycle length bcl to a set of files to be opened
// together (driver/result_file_lock.h), with the run's slots as targets.
void planStrandFiles(StrandRun& run, const std::string& baseName, double bcl, std::vector<PlannedFile>& plan);

// Opens (locks, then truncates) the strand files of cycle length bcl for
// output base name baseName.  Returns false if a file cannot be opened or is
// being written by another run; failedName then holds its name and no file
// has been truncated.
bool openStrandFiles(StrandRun& run, const std::string& baseName, double bcl, std::string& failedName);
// Closes every open strand file.  Returns false when a write or the closing of
// a file failed (rows may be lost); failedName then names the first such file.
bool closeStrandFiles(StrandRun& run, std::string* failedName = nullptr);

// Closes the files and frees the previous-step array at the end of a run.
void endStrandRun(StrandRun& run);

// Start of the cell sweep of a step: copies every cell's Vm into the
// previous-step array and sums the pseudo-ECG E1..E5 over the ECG range in
// index order (from the start-of-step potentials, so the sums do not depend on
// the order in which the cells are then advanced).
void beginStrandStep(StrandRun& run, const std::vector<Virelo>& cells);
// The pseudo-ECG part of it, from the previous-step array as it stands.
void sumPseudoECG(StrandRun& run);

// Adds cell k's share to the pseudo-ECG sums; dV = vleft - vright.  Cells
// outside [ECGStart, ECGEnd] add nothing.
void addPseudoECGShare(StrandRun& run, const Settings& s, int k, double vleft, double vright);

// Neighbour potentials of cell k from the previous-step array; a missing
// neighbour (sealed edge) is the cell's own present Vm.
inline NeighbourPotentials neighbourPotentials(const StrandRun& run, int k, double ownVm)
{
    const int y = k / run.sizeX;
    const int x = k - y * run.sizeX;
    const double* P = run.previousVm.data();
    NeighbourPotentials n;
    n.vleft = x > 0 ? P[k - 1] : ownVm;
    n.vright = x < run.sizeX - 1 ? P[k + 1] : ownVm;
    n.vup = y > 0 ? P[k - run.sizeX] : ownVm;
    n.vdown = y < run.sizeY - 1 ? P[k + run.sizeX] : ownVm;
    return n;
}

// Position (x, y) of cell k.
inline void strandCellPosition(const StrandRun& run, int k, int& x, int& y)
{
    y = k / run.sizeX;
    x = k - y * run.sizeX;
}

// Cells written to the strand time-course files, in file order: rows
// y = 0, r, 2r, ... and within each row x = 0, r, 2r, ..., with r the stride
// (tissueOutputResolution, at least 1: strandOutputStride()).  visit(k) gets
// the cell index k = x + y * sizeX.  The row writer and the column
// descriptions both enumerate the cells through this function.
template <class Visit> void forEachWrittenCell(const StrandRun& run, int stride, Visit&& visit)
{
    for (int y = 0; y < run.sizeY; y += stride)
        for (int x = 0; x < run.sizeX; x += stride) visit(x + y * run.sizeX);
}
int strandOutputStride();

// Head of a due row, before the cells are advanced: time column of every open
// file, then Vm (and Cai, IKs, IKr, ICaL_junc) of every tissueOutputResolution-th
// cell in both directions.
void writeStrandRowHead(StrandRun& run, std::vector<Virelo>& cells, double tOut);
// Its two parts: the time column of every open file, and the values.  The
// values of cells first ... last-1 are rendered into `pieces`, for the series
// whose files are open (`written`, indexed as the series; the other pieces
// stay empty), and then written to the open files.
void writeStrandRowTimes(StrandRun& run, double tOut);
void renderStrandRowValues(const StrandRun& run, const std::vector<Virelo>& cells, int first, int last,
                           const bool* written, StrandRowPieces& pieces);
void writeStrandRowPieces(StrandRun& run, const StrandRowPieces& pieces);
// Which series files of the run are open.
void strandSeriesWritten(const StrandRun& run, bool* written);

// End of a due row, after all cells are advanced: the pseudo-ECG values, line
// ends, and the Endo/Mid/Epi records of the reference cells.
void finishStrandRow(StrandRun& run, std::vector<Virelo>& cells);
// Its two parts: the ECG values and line ends, and the reference records.
void finishStrandSeriesRows(StrandRun& run);
void writeReferenceRecords(StrandRun& run, std::vector<Virelo>& cells);

// The Endo, Mid and Epi files (nullptr when not open) with their cells, and
// the record one of them gets per row (without its line end).
struct StrandReferenceFile {
    FILE* file;
    int cell;
};
std::array<StrandReferenceFile, 3> strandReferenceFiles(const StrandRun& run);
void writeReferenceRecord(FILE* file, Virelo& cell);

// Conduction velocity between the endocardial and epicardial reference cells.
double strandConductionVelocity(const StrandRun& run, const std::vector<Virelo>& cells);

// Per-beat strand report when a new beat starts (outputAPD): the APD-file row
// (beat number, every cell's APD, CV, CT, TDR; skipped when apdFile is nullptr)
// and the console line.  beatNumber is the number of the beat that is starting.
void reportStrandBeat(FILE* apdFile, const StrandRun& run, const std::vector<Virelo>& cells, int beatNumber);

// Strand block of the parameter report (strand mode only).
void printStrandParameterBlock(std::ostream& out);

// X0 input: reads fileName and loads the line of cycle length currentBCL
// (truncated) into the cells: every cell its own share when the line holds one
// complete state vector per cell, otherwise (one cell's vector, or segment 0's
// block) the whole line for every cell ("Using first cell to initialize
// strand"); driver/initial_state_file.h says which lines are accepted.
// strandMode selects the success message.  Reference cells come from run.
// A missing file or a missing line leaves the cells as they are (with a
// warning on standard error); a refused line prints one message and returns
// false: the run must not start.
bool loadX0States(const StrandRun& run, std::vector<Virelo>& cells, const std::string& fileName,
                  double currentBCL, bool strandMode);

// The parts of loadX0States.  reportStateLineSearch prints what a run prints
// about the search for its line and returns 1 when the line is to be loaded,
// 0 when the cells keep their state, -1 when the line is refused.
struct StateLineSearch;
int reportStateLineSearch(const StateLineSearch& found, const std::string& fileName, double currentBCL);
void printStrandX0Loaded(double endoVm, double endoCai, double epiVm, double epiCai);
double firstDomainCai(const Virelo& cell);

// X0 output: one line, the cycle length then every cell's state vector.
void writeX0Line(FILE* file, std::vector<Virelo>& cells, double currentBCL);
