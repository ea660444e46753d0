// The settings reference (docs/settings.md), written from the key table so
// that the document and the program cannot disagree.

#include <string>

#include "settings/settings_keys.h"

namespace {

// Answers to what users keep asking, ahead of the key list.
constexpr const char* kIntroduction = R"(# Settings reference

This file is generated from the program's own key table (`src/settings/settings_keys.cpp`)
by `cmake --build build --target settings-doc`; a test fails when it differs from the table.

A settings file holds one `key = value` per line. Keys are matched ignoring letter case;
blanks around keys and values are dropped. `//` in the first two columns starts a comment,
`#include other.txt` reads another file in place, a value `#ASK` asks on the console, and a
value `#N` takes the N-th command-line argument after the run mode
(`virelo run.settings out cell 5000` with `FT = #1` sets `FT` to 5000). A key given twice
keeps the later value.

Check a file without simulating: `virelo --check run.settings out cell`.

## What users keep asking

- **Block factors** (`ICaLB`, `IKrB`, ... the keys ending in `B`): a factor b scales its
  current by (1 − b). 0 leaves the current as it is, 1 removes it, 0.5 halves it, and a
  negative factor enlarges it (−0.5 gives 1.5 times the current). Three defaults are not 0:
  `INaCaB` −0.35, `ICabB` −0.85 and `IupB` 0.5.
- **`Flec`** (flecainide) acts on the RyRs only, not on the sodium current: open release
  channels bind the drug with the occupancy 1 / (1 + (50 / Flec)^1.5) and bound channels do
  not release. Its unit is the unit of the half-blocking concentration, entry 22 of
  `RyR_NP_Params` (50 by default): at 50 half of the channels are bound at equilibrium.
- **`cellType` words**: `Endo` gives 1, `Mid` 2 and `Epi` **3**, which in a single cell is
  the *endocardial AF* set (1 endocardial, 2 epicardial, 3 endocardial AF, 4 epicardial AF).
  Write the number to be sure.
- **Endocardial and epicardial sets**: the sinus-rhythm endocardial and epicardial parameter
  sets are identical by design, and so are the two AF sets; only the AF remodelling changes
  the cell. In a strand `DivisionEndoMid` still marks which cells are "endocardial".
- **`FT`**: the default end time is 750 000 ms (750 s, 750 beats at 1000 ms). Set `FT` (and
  `StartSave`, default 740 000 ms) for shorter runs.
- **`UPDATE`** is counted in time steps, not ms: a "% complete" line every `UPDATE` steps
  (7 500 000 by default, about half an hour of wall time for the default cell). On a terminal
  a progress bar on standard error shows the run's progress anyway.

## Warnings and `Strict`

The reader warns on standard error, naming the file and the line, about a key that matches
no entry (with the closest key when one is near: "did you mean Output_APD?"), a number with
text after it (`1OOO` is read as 1), a value that is no number (read as 0), a fraction for a
whole-number key (`20.9` is read as 20), a list for a single-valued key (`IKrB = 0,5` is read
as 0), and a True/False key given another word. Lines starting with `#` and lines without a
key are notes and are not warned about. `Strict = True` anywhere in the reading turns every
warning into a settings error: the run stops with exit status 2 before simulating.

## Value forms

- number: a decimal number such as `0.5`, `-12.5` or `1e-3`;
- whole number: a number truncated toward zero;
- True or False: `True` (any letter case) or `1` is true, anything else false;
- list: numbers separated by commas, `1000,500,250`;
- groups: lists separated by `;`, `0,220,0,0;-1,-1,-1,-1`;
- text: kept as written.

Run modes: `cell` (single cell) and `strand` (strand or sheet of cells).

## Keys
)";

// Only an exact match with one of the two single-mode constants names one mode; every other value
// comes out as both. A third run mode would need a case of its own here, or its keys would be
// listed as cell, strand.
std::string modesText(int modes)
{
    if (modes == kCellOnly) return "cell";
    if (modes == kStrandOnly) return "strand";
    return "cell, strand";
}

// Looks at the first character, so text must point to a string: an empty one is fine, a null
// pointer is not. The dash keeps a table cell from being blank when a key has no unit, default or
// range.
std::string orDash(const char* text) { return *text ? std::string(text) : std::string("—"); }

} // namespace

// Appends one section per table entry to the introduction, in table order and without sorting, so
// moving an entry in the key table moves its section too.
std::string settingsReferenceMarkdown()
{
    std::string out = kIntroduction;
    for (const KeyInfo& key : settingsKeyInfo()) {
        // The first spelling is read without a check, so each table entry needs at least one. The
        // introduction ends with a single newline after its last heading; the newline put first
        // here makes the blank line between them.
        out += "\n### " + key.texts[0] + "\n\n";
        if (key.texts.size() > 1) {
            out += "Also written: ";
            // Starts at 1 because spelling 0 is already the heading. The comma goes ahead of each
            // item but the first: spellings A, B, C give B and C in backquotes with one comma
            // between them and none at the end.
            for (size_t i = 1; i < key.texts.size(); ++i) out += (i > 1 ? ", `" : "`") + key.texts[i] + "`";
            out += ".\n\n";
        }
        out += "| Type | Unit | Default | Accepted | Run modes |\n|---|---|---|---|---|\n";
        // Five cells in the order of the header above; a column added there needs one here and
        // another dash group in the separator row. The texts go in unescaped, so a vertical bar
        // inside a unit, default or range would be taken as a column border.
        out += "| " + std::string(valueKindName(key.doc.kind)) + " | " + orDash(key.doc.unit) + " | " +
               orDash(key.doc.defaultValue) + " | " + orDash(key.doc.range) + " | " + modesText(key.doc.modes) +
               " |\n\n";
        out += std::string(key.doc.description) + "\n";
    }
    return out;
}
