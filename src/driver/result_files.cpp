/*
 * Names the result files of a cycle length, writes the frame of a single-cell row around the
 * cell's own output, and closes files while checking that their data got out. A row is
 * writeSingleCellRowHead followed by finishSingleCellRow with the same binary flag.
 */
#include "driver/result_files.h"

#include <cmath>
#include <iostream>

#include "Virelo/Virelo.h"
#include "driver/result_columns.h"
#include "settings/GenPurpose.h"

namespace {

std::string cycleLengthTag(double bcl)
{
    return std::to_string(GenPurpose::truncToInt(bcl));
}

} // namespace

std::string singleCellFileName(const std::string& base, double bcl)
{
    return base + "_" + cycleLengthTag(bcl) + "_ms.txt";
}

std::string apdFileName(const std::string& base, double bcl)
{
    return base + "_" + cycleLengthTag(bcl) + "_ms_APD.txt";
}

std::string finalStateFileName(const std::string& x0file, bool loadsX0)
{
    return loadsX0 ? x0file + "_new" : x0file;
}

double savingOrigin(double startSave, double currentBCL)
{
    // With startSave 2500 and a cycle length of 1000, floor(2.5) * 1000 gives 2000.
    return std::floor(startSave / currentBCL) * currentBCL;
}

void writeSingleCellRowHead(FILE* file, Virelo& cell, double tOut, bool binary, int electroDetail,
                            int signalingDetail)
{
    if (!file) return;
    if (binary)
        std::fwrite(&tOut, sizeof tOut, 1, file);
    else
        std::fprintf(file, kSingleCellTime.format, tOut);
    cell.outputData(file, electroDetail, signalingDetail, binary);
}

void finishSingleCellRow(FILE* file, bool binary)
{
    if (file && !binary) std::fputc('\n', file);
}

bool closeFile(FILE*& file)
{
    if (!file) return true;
    // The error flag has to be read before fclose ends the stream; fclose can fail by itself when
    // it flushes the last buffered rows.
    const bool failed = std::ferror(file) != 0;
    const bool closeFailed = std::fclose(file) != 0;
    file = nullptr;
    return !failed && !closeFailed;
}

void reportWriteFailure(const std::string& name)
{
    std::cout << "Error: writing " << name << " failed; the file is incomplete" << std::endl;
}
