#pragma once

#include <string>
#include <vector>

class Virelo;
struct StrandRun;

// Column descriptions ("sidecar" files): beside every time-course and APD
// file the program writes "<file name>.columns", a small text file that
// names every column of a record with its unit and says how the record is
// laid out in bytes, so that any tool can read the result files.  Written
// when the result files are opened, never during the time loop.

struct SidecarColumn {
    std::string name;
    std::string unit;
    bool float64 = false; // one raw 8-byte double; otherwise a number as text
    bool tabAfter = false; // a text value followed by one tab
};

// One record (row) of a result file.
struct SidecarRecord {
    std::vector<SidecarColumn> columns;
    bool lineEnd = false; // every record ends with "\n"
    int tissueX = 0, tissueY = 0; // strand files: cells along and across ("@cell<k>", k = x + y * tissueX)
    bool hasTimeOrigin = false;   // the time column counts from timeOrigin (ms of the run)
    double timeOrigin = 0;
};

// Records of the result files, built from the tables the writers use.
SidecarRecord singleCellRecord(const Virelo& cell, int electroDetail, bool binary);
SidecarRecord singleCellApdRecord();
SidecarRecord strandSeriesRecord(const StrandRun& run, int series, bool binary); // index into kStrandSeries
SidecarRecord strandEcgRecord();
SidecarRecord strandReferenceRecord(const Virelo& cell, int electroDetail, bool binary); // Endo/Mid/Epi
SidecarRecord strandApdRecord(const StrandRun& run, int nCells);

// The sidecar's content and file name.
std::string sidecarText(const SidecarRecord& record);
std::string sidecarFileName(const std::string& resultFile); // resultFile + ".columns"

// Writes the sidecar of `resultFile`.  On failure prints one warning line
// naming it and returns false; the result file itself is not affected.
bool writeSidecar(const std::string& resultFile, const SidecarRecord& record);

// Sidecars of every result file of a cycle length's run that is open (the
// time columns of the time courses count from the saving origin `origin`):
// the single-cell file (cellFile, empty in strand mode) or the strand files
// held by `run`, and the APD file (apdFile, empty when it is not open).
void writeRunSidecars(const std::vector<Virelo>& cells, const StrandRun& run, bool strandMode,
                      const std::string& cellFile, const std::string& apdFile, double origin);
