#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_entries.h"

namespace {

// Every stored input that once made a fuzz harness crash, hang or trip a
// sanitizer, replayed through the harness's own entry function.  A fault
// that comes back aborts the test program (or, in the sanitizer build, is
// reported by the sanitizer); an entry returns 0 otherwise.
struct Harness {
    const char* folder;
    int (*entry)(const std::uint8_t*, std::size_t);
};

const Harness kHarnesses[] = {
    {"settings_file", &fuzzentry::settingsFile},
    {"value_lists", &fuzzentry::valueLists},
    {"initial_state_file", &fuzzentry::initialStateFile},
    {"apd_read_back", &fuzzentry::apdReadBack},
};

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FuzzRegressions, StoredInputsReplayCleanlyThroughTheHarnessEntries)
{
    const std::filesystem::path root = std::filesystem::path(VIRELO_TEST_DATA_DIR) / "fuzz_regressions";
    ASSERT_TRUE(std::filesystem::is_directory(root)) << root;
    size_t replayed = 0;
    for (const Harness& h : kHarnesses) {
        const std::filesystem::path dir = root / h.folder;
        if (!std::filesystem::is_directory(dir)) continue; // that harness found no fault
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (!entry.is_regular_file()) continue;
            const std::vector<std::uint8_t> bytes = readBytes(entry.path());
            EXPECT_EQ(h.entry(bytes.data(), bytes.size()), 0) << entry.path();
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0u) << "no stored input found under " << root;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        bool known = false;
        for (const Harness& h : kHarnesses) known = known || entry.path().filename() == h.folder;
        EXPECT_TRUE(known) << entry.path() << " is no harness folder; its inputs would never be replayed";
    }
}

} // namespace
