#pragma once

#include <cstddef>
#include <cstdint>

// Entry functions of the fuzz harnesses: each takes one input of arbitrary
// bytes, feeds it to a reader of the program's input files the way a run
// would, and returns 0.  They parse, check and load; nothing is simulated.
// A violated expectation aborts with a message on standard error, so a
// fuzzer and the regression test both see it.  Standard output is silenced
// while an entry runs.  The libFuzzer harnesses in this folder and the
// regression test of the stored inputs call the same functions.
namespace fuzzentry {

// Settings file reader and settings check.  Input: one mode byte (odd: strand
// mode, even: single cell), then up to five sections separated by a line
// "%%": the main settings file "0", the answers to "#ASK" questions, and the
// files "1", "2" and "3" that it may include.  The files are written into the
// harness's own temporary folder, which is the working directory while they
// are read; a "/" in an include line becomes "_", so no include leaves it.
// Command line: virelo 0 out <mode> 5000 2 x0.txt.
int settingsFile(const std::uint8_t* data, std::size_t size);

// Value-list helpers.  Input: one separator byte, then the text.
int valueLists(const std::uint8_t* data, std::size_t size);

// Initial-state (X0) file read into cells of 2 segments x 3 domains.  Input:
// one option byte (bit 0: strand of two cells; bit 1: stochastic release;
// bit 2: small channel number; bits 3-4: cycle length 1000, 500, 3e9 or 0.5),
// then the file's content.
int initialStateFile(const std::uint8_t* data, std::size_t size);

// Read-back of the APD file for the short-term variability.  Input: the file's
// content.
int apdReadBack(const std::uint8_t* data, std::size_t size);

} // namespace fuzzentry
