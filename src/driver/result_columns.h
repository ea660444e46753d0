#pragma once

#include <cstdio>
#include <iterator>

#include "Virelo/Virelo.h"
#include "driver/strand.h"

// Columns the driver writes itself into the result files: the writers print
// each value with its column's format and the column descriptions (sidecar
// files) are built from the same entries.  A format's last character is what
// follows the value in the file: a tab, or the line end that closes the row.
// The cell's own part of a row is described by Virelo/output_columns.h.
//
// The formats are the documented "%-04e", "%-06e", "%-05e", "%-08e" and
// "%-03e" without their 0 flag, which C ignores next to '-';
// the bytes are the same and the compiler's format check stays quiet.

struct TextColumn {
    const char* name;
    const char* unit;
    const char* format; // C conversion and the character that follows the value
};

// Time column of the single-cell time-course file (text form; in binary
// files one raw double).
inline constexpr TextColumn kSingleCellTime{"time", "ms", "%-12e\t"};

// Single-cell APD-file row: beat start time, the measures of the beat that
// has just ended, and the number of the beat that starts (an integer).
inline constexpr TextColumn kApdColumns[] = {
    {"time", "ms", "%-4e\t"},       {"APD", "ms", "%-4e\t"},  {"CaT", "uM", "%-6e\t"},
    {"dVdt_max", "mV/ms", "%-6e\t"}, {"Na_i", "mM", "%-6e\t"}, {"beat", "1", "%d\n"},
};

// Strand APD-file row: the beat number, the APD of every cell, then the
// conduction velocity, conduction time and dispersion of repolarisation.
inline constexpr TextColumn kStrandApdBeat{"beat", "1", "%d\t"};
inline constexpr TextColumn kStrandApdCell{"APD", "ms", "%-3e\t"};
inline constexpr TextColumn kStrandApdTail[] = {
    {"CV", "cm/s", "%-3e\t"},
    {"CT", "ms", "%-3e\t"},
    {"TDR", "ms", "%-3e\n"},
};

// Time column of every strand file (text form; one raw double in the binary
// Vm, Cai, IKs, IKr and ICaL files).
inline constexpr TextColumn kStrandTime{"time", "ms", "%-5e\t"};

// The five pseudo-ECG leads E1 ... E5 after the time of the ECG file.
inline constexpr TextColumn kEcgColumns[] = {
    {"E1", "a.u.", "%-8e\t"}, {"E2", "a.u.", "%-8e\t"}, {"E3", "a.u.", "%-8e\t"},
    {"E4", "a.u.", "%-8e\t"}, {"E5", "a.u.", "%08e\n"},
};

// Strand time-course files with one value per written cell: the file, the
// slot of its name in StrandFiles::names, the column and the cell's field.
struct StrandSeries {
    FILE* StrandFiles::*file;
    int nameSlot;
    TextColumn column;
    double Virelo::*value;
};
inline constexpr StrandSeries kStrandSeries[] = {
    {&StrandFiles::Vm, 0, {"Vm", "mV", "%-5e\t"}, &Virelo::Vm},
    {&StrandFiles::Cai, 2, {"Ca_i", "mM", "%-8e\t"}, &Virelo::Ca_i},
    {&StrandFiles::IKs, 3, {"IKs", "pA/pF", "%-8e\t"}, &Virelo::IKs},
    {&StrandFiles::IKr, 4, {"IKr", "pA/pF", "%-8e\t"}, &Virelo::IKr},
    {&StrandFiles::ICaL, 5, {"ICaL_junc", "pA/pF", "%-8e\t"}, &Virelo::ICaL_junc},
};
