/*
 * Packs the key/value pairs that rank 0 applied into one string of length-prefixed texts,
 * broadcasts its size and then its bytes, and replays the pairs on the other ranks through
 * parseKeyValuePair. Both branches must make the same collective calls in the same order: size,
 * bytes, verdict. A separate check compares the cell count with the number of ranks.
 */
#include "parallel/mpi_settings.h"

#include <cstdint>
#include <cstring>
#include <iostream>
#include <utility>
#include <vector>

#include "parallel/mpi_job.h"
#include "settings/settings_keys.h"
#include "settings/settings_reader.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The length goes first as eight raw bytes, so a text may be empty or hold any character: "dt"
// takes 10 bytes.
void appendText(std::string& out, const std::string& text)
{
    const std::uint64_t n = text.size();
    out.append(reinterpret_cast<const char*>(&n), sizeof n);
    out.append(text);
}

// Expects `at` on a length and leaves it just past the text, ready for the next call.
std::string takeText(const std::string& in, std::size_t& at)
{
    std::uint64_t n = 0;
    std::memcpy(&n, in.data() + at, sizeof n);
    at += sizeof n;
    std::string text = in.substr(at, static_cast<std::size_t>(n));
    at += static_cast<std::size_t>(n);
    return text;
}

} // namespace

bool readSettingsOnce(int argc, char** argv, const std::string& fileName, std::istream* answers)
{
    const auto parse = [&] {
        return answers ? parseSettingsFile(argc, argv, fileName, *answers) : parseSettingsFile(argc, argv, fileName);
    };
    if (!mpiDistributed()) return parse();
    std::string packed;
    bool read = true;
    if (mpiRoot()) {
        Pairs applied;
        appliedSettingsRecord = &applied;
        read = parse();
        // The record points at a local of this block, so it is cleared before the block ends.
        appliedSettingsRecord = nullptr;
        for (const auto& [key, value] : applied) {
            appendText(packed, key);
            appendText(packed, value);
        }
    }
    std::uint64_t size = packed.size();
    mpiBroadcast(&size, sizeof size);
    if (mpiRoot()) {
        mpiBroadcast(packed.data(), packed.size());
        return mpiAgreeOnRoot(read);
    }
    packed.resize(static_cast<std::size_t>(size));
    mpiBroadcast(packed.data(), packed.size());
    for (std::size_t at = 0; at < packed.size();) {
        const std::string key = takeText(packed, at);
        const std::string value = takeText(packed, at);
        parseKeyValuePair(key, value);
    }
    // `read` is still true here; rank 0's result replaces it.
    return mpiAgreeOnRoot(read);
}

bool strandFitsJob(int nCells)
{
    if (nCells >= mpiRanks()) return true;
    if (mpiRoot())
        std::cout << "Error: a strand of " << nCells << (nCells == 1 ? " cell" : " cells") << " cannot be shared among "
                  << mpiRanks() << " processes; start at most " << nCells << " with mpirun -np" << std::endl;
    return false;
}
