#pragma once

#include <span>
#include <string>
#include <vector>

class Virelo;
struct MembraneBlock;
struct DomainArrays;
struct Segment;

// Column tables of the cell's output records.  Each output mode is one
// RecordLayout: the whole-cell values, then, for modes with a spatial part,
// for every visited segment the values of its two membrane blocks (block 0,
// then block 1), of its visited domains and of the segment itself.
// Virelo::outputData writes a record by walking its layout, and
// recordColumns() names the columns by walking the same layout, so a result
// file and its column description cannot disagree.

template <class Part> struct Column {
    const char* name;
    const char* unit; // "1" for fractions and gates
    double (*value)(const Part&);
};
using CellColumn = Column<Virelo>;
using BlockColumn = Column<MembraneBlock>;
// A domain's values: index i (s * N_CaDomains + d) of the cell's field arrays.
struct DomainAt {
    const DomainArrays* arrays;
    int i;
};
using DomainColumn = Column<DomainAt>;
using SegmentColumn = Column<Segment>;

// Which segments and domains the spatial part visits: none, every r-th
// segment and every q-th domain (segOutputResolution, domOutputResolution),
// or all of them.
enum class DomainVisit { None, Selected, Every };

struct RecordLayout {
    const char* textFormat; // C conversion of every value, ending in its tab
    bool binary;            // raw 8-byte doubles instead of text
    std::span<const CellColumn> cell;
    DomainVisit visit;
    std::span<const BlockColumn> block;
    std::span<const DomainColumn> domain;
    std::span<const SegmentColumn> segment;
};

// Unit of the RyR state columns: fractions with deterministic release,
// channel counts with stochastic release.  recordColumns() resolves it.
inline constexpr const char* kRyRStateUnit = "RyR states";

// The record outputData(file, mode, ., binary) writes; nullptr for a mode that
// writes nothing.  Only modes 5, 51, 52 and 53 have a binary layout; for the
// others `binary` is ignored and their text layout is returned.
const RecordLayout* recordLayout(int mode, bool binary);

struct RecordColumn {
    std::string name; // e.g. "Vm", "Ca_i@seg2.dom0", "INa_m@seg0.mem1", "Na_i@seg3"
    std::string unit;
};

// Every column `cell` writes in this mode, in file order, for its geometry,
// output resolutions and release model.  Empty for a mode that writes nothing.
std::vector<RecordColumn> recordColumns(const Virelo& cell, int mode, bool binary);
