/*
 * Describes the layout of each result file and writes that description as text beside the file.
 * The record builders turn the shared column tables into a SidecarRecord, sidecarText renders it,
 * and writeSidecar stores it under the result file's name plus a suffix. writeRunSidecars ties
 * these together for the files that are open. The tables also hold the print formats, so tabs and
 * line ends are derived from those formats, and a changed format changes the description with it.
 */
#include "driver/sidecars.h"

#include <bit>
#include <cstdio>
#include <iostream>
#include <iterator>

#include "Virelo/Virelo.h"
#include "Virelo/output_columns.h"
#include "driver/provenance.h"
#include "driver/result_columns.h"
#include "driver/strand.h"
#include "settings/run_variables.h"

namespace {

// The separator is read off the last character of the print format: "%g\t" gives a value with a
// tab, "%g\n" one without. A line end is a property of the whole row and is found by
// endsWithLineEnd.
SidecarColumn textColumn(const TextColumn& c, const std::string& name)
{
    SidecarColumn s;
    s.name = name;
    s.unit = c.unit;
    std::string format = c.format;
    s.tabAfter = !format.empty() && format.back() == '\t';
    return s;
}
SidecarColumn textColumn(const TextColumn& c) { return textColumn(c, c.name); }

// A raw double has no separator, so the tab taken over from the text format has to be cleared
// again.
SidecarColumn timeColumn(const TextColumn& c, bool float64)
{
    SidecarColumn s = textColumn(c);
    if (float64) {
        s.float64 = true;
        s.tabAfter = false;
    }
    return s;
}

// A row whose last text format ends in the line end is a line.
bool endsWithLineEnd(const TextColumn& c)
{
    const std::string format = c.format;
    return !format.empty() && format.back() == '\n';
}

// The cell's record appended to a row.
void appendCellRecord(SidecarRecord& r, const Virelo& cell, int electroDetail, bool binary)
{
    // Without a layout for this detail level no columns are added, and the record keeps just what
    // the caller put in. The layout's own flag, not the argument, decides how the values are
    // described.
    const RecordLayout* layout = recordLayout(electroDetail, binary);
    if (!layout) return;
    for (const RecordColumn& c : recordColumns(cell, electroDetail, binary)) {
        SidecarColumn s;
        s.name = c.name;
        s.unit = c.unit;
        s.float64 = layout->binary;
        s.tabAfter = !layout->binary;
        r.columns.push_back(s);
    }
}

const char* encodingName(const SidecarColumn& c)
{
    if (c.float64) return "float64";
    return c.tabAfter ? "text+tab" : "text";
}

// The number is the cell's index in the whole tissue, not its position in the row, so it stays
// right when cells are skipped.
std::string cellTag(int k) { return "@cell" + std::to_string(k); }

} // namespace

SidecarRecord singleCellRecord(const Virelo& cell, int electroDetail, bool binary)
{
    SidecarRecord r;
    r.columns.push_back(timeColumn(kSingleCellTime, binary));
    appendCellRecord(r, cell, electroDetail, binary);
    r.lineEnd = !binary;
    return r;
}

// The last column's format carries the line end here, so it is looked up there and not assumed.
SidecarRecord singleCellApdRecord()
{
    SidecarRecord r;
    for (const TextColumn& c : kApdColumns) r.columns.push_back(textColumn(c));
    r.lineEnd = endsWithLineEnd(kApdColumns[std::size(kApdColumns) - 1]);
    return r;
}

// The cells must come in the order in which renderStrandRowValues writes them. With a stride of 2
// and a tissue of 4 x 1 the columns after the time are @cell0 and @cell2.
SidecarRecord strandSeriesRecord(const StrandRun& run, int series, bool binary)
{
    const StrandSeries& s = kStrandSeries[series];
    SidecarRecord r;
    r.columns.push_back(timeColumn(kStrandTime, binary));
    forEachWrittenCell(run, strandOutputStride(), [&](int k) {
        SidecarColumn c = textColumn(s.column, s.column.name + cellTag(k));
        if (binary) {
            c.float64 = true;
            c.tabAfter = false;
        }
        r.columns.push_back(c);
    });
    r.lineEnd = !binary;
    r.tissueX = run.sizeX;
    r.tissueY = run.sizeY;
    return r;
}

// Takes no binary flag because the ECG rows are printed as text in both output modes.
SidecarRecord strandEcgRecord()
{
    SidecarRecord r;
    r.columns.push_back(textColumn(kStrandTime));
    for (const TextColumn& c : kEcgColumns) r.columns.push_back(textColumn(c));
    r.lineEnd = endsWithLineEnd(kEcgColumns[std::size(kEcgColumns) - 1]);
    return r;
}

// Time and line end are text even when the cell's record is binary, because writeStrandRowTimes
// and writeReferenceRecords write them so. Such a file is then described as mixed.
SidecarRecord strandReferenceRecord(const Virelo& cell, int electroDetail, bool binary)
{
    SidecarRecord r;
    r.columns.push_back(textColumn(kStrandTime));
    appendCellRecord(r, cell, electroDetail, binary);
    r.lineEnd = true;
    return r;
}

// Lists every cell whatever the output stride, as reportStrandBeat prints an APD for each one.
SidecarRecord strandApdRecord(const StrandRun& run, int nCells)
{
    SidecarRecord r;
    r.tissueX = run.sizeX;
    r.tissueY = run.sizeY;
    r.columns.push_back(textColumn(kStrandApdBeat));
    for (int k = 0; k < nCells; ++k) r.columns.push_back(textColumn(kStrandApdCell, kStrandApdCell.name + cellTag(k)));
    for (const TextColumn& c : kStrandApdTail) r.columns.push_back(textColumn(c));
    r.lineEnd = endsWithLineEnd(kStrandApdTail[std::size(kStrandApdTail) - 1]);
    return r;
}

std::string sidecarText(const SidecarRecord& record)
{
    std::size_t binaryValues = 0;
    for (const SidecarColumn& c : record.columns)
        if (c.float64) ++binaryValues;
    const std::size_t n = record.columns.size();
    // A line end adds a byte that is not part of a double, so only a record without one has the
    // fixed size of 8 * n bytes: 3 values give 24.
    const bool allBinary = n > 0 && binaryValues == n && !record.lineEnd;

    std::string out = "# format: virelo-columns 1\n";
    out += "# encoding: ";
    out += allBinary ? "binary" : (binaryValues == 0 ? "text" : "mixed");
    out += "\n# values per record: " + std::to_string(n) + "\n";
    if (binaryValues > 0) {
        out += "# value type: float64 (IEEE 754 double, 8 bytes)\n";
        out += std::string("# byte order: ") +
               (std::endian::native == std::endian::little ? "little-endian" : "big-endian") + "\n";
    }
    if (allBinary) out += "# bytes per record: " + std::to_string(8 * n) + "\n";
    if (record.hasTimeOrigin) {
        char origin[64];
        // 17 significant digits are enough to read back exactly the same double.
        std::snprintf(origin, sizeof origin, "%.17g", record.timeOrigin);
        out += std::string("# time origin (ms): ") + origin + "\n";
    }
    if (record.tissueX > 0)
        out += "# tissue size: " + std::to_string(record.tissueX) + " x " + std::to_string(record.tissueY) + "\n";

    // The record as runs of equally encoded values, then what ends it.
    out += "# record:";
    // Neighbours with the same encoding are counted as one run: one tabbed text value followed by
    // two doubles gives "text+tab x1, float64 x2". The names are compared as strings, since
    // comparing the pointers would not compare the text.
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i;
        while (j < n && std::string(encodingName(record.columns[j])) == encodingName(record.columns[i])) ++j;
        out += std::string(i == 0 ? " " : ", ") + encodingName(record.columns[i]) + " x" + std::to_string(j - i);
        i = j;
    }
    out += std::string(n == 0 ? " " : ", ") + (record.lineEnd ? "line end" : "no record end") + "\n";
    out += "# record end: ";
    out += record.lineEnd ? "line end" : "none";
    out += "\n";
    out += provenanceLines();
    out += "# columns: name, unit, encoding\n";
    for (const SidecarColumn& c : record.columns) out += c.name + "\t" + c.unit + "\t" + encodingName(c) + "\n";
    return out;
}

std::string sidecarFileName(const std::string& resultFile)
{
    return resultFile + ".columns";
}

bool writeSidecar(const std::string& resultFile, const SidecarRecord& record)
{
    const std::string name = sidecarFileName(resultFile);
    const std::string text = sidecarText(record);
    FILE* f = std::fopen(name.c_str(), "w");
    bool ok = f != nullptr;
    if (f) {
        ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        // fclose stands first so that the file is closed even after a short write. Its result
        // counts too, because buffered text may reach the disk only at this point.
        ok = std::fclose(f) == 0 && ok;
    }
    if (!ok) std::cout << "Warning: column description " << name << " could not be written" << std::endl;
    return ok;
}

void writeRunSidecars(const std::vector<Virelo>& cells, const StrandRun& run, bool strandMode,
                      const std::string& cellFile, const std::string& apdFile, double origin)
{
    if (cells.empty()) return;
    // Time courses count from the saving origin, the APD file from the run's start.
    const auto timed = [origin](SidecarRecord r) {
        r.hasTimeOrigin = true;
        r.timeOrigin = origin;
        return r;
    };
    if (!strandMode) {
        if (!cellFile.empty())
            writeSidecar(cellFile, timed(singleCellRecord(cells[0], levelOfElectroDetail, outputBinaryData)));
        if (!apdFile.empty()) {
            SidecarRecord apd = singleCellApdRecord();
            // timeOrigin keeps its default of 0, which the description then states explicitly.
            apd.hasTimeOrigin = true;
            writeSidecar(apdFile, apd);
        }
        return;
    }
    const StrandFiles& f = run.files;
    for (int i = 0; i < static_cast<int>(std::size(kStrandSeries)); ++i) {
        const StrandSeries& s = kStrandSeries[i];
        // The open file is the test, not the name, so a series that is switched off gets no
        // description.
        if (f.*s.file) writeSidecar(f.names[s.nameSlot], timed(strandSeriesRecord(run, i, outputBinaryData)));
    }
    if (f.ECG) writeSidecar(f.names[1], timed(strandEcgRecord()));
    // The slots 6, 7 and 8 are the places strandFileNames gives to the Endo, Mid and Epi names;
    // the two must change together.
    const struct {
        FILE* file;
        int slot;
        int cell;
    } refs[] = {{f.Endo, 6, run.reference.endo}, {f.Mid, 7, run.reference.mid}, {f.Epi, 8, run.reference.epi}};
    for (const auto& ref : refs)
        if (ref.file)
            writeSidecar(f.names[ref.slot], timed(strandReferenceRecord(cells[static_cast<std::size_t>(ref.cell)],
                                                                        levelOfElectroDetail, outputBinaryData)));
    // No time origin is set, because the first column of this file is a beat number and not a
    // time.
    if (!apdFile.empty()) writeSidecar(apdFile, strandApdRecord(run, static_cast<int>(cells.size())));
}
