#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "random/MTRand.h"
#include "random/word_lookahead.h"

namespace {

using uint32 = MTRand::uint32;

// Inverse of the MT19937 output tempering (each step is a bijection on
// 32-bit words), so a test can place a chosen output in the state.
uint32 untemper(uint32 z) {
    auto undoRight = [](uint32 v, int s) {
        uint32 x = v;
        for (int k = 0; k < 32; ++k) x = v ^ (x >> s);
        return x;
    };
    auto undoLeft = [](uint32 v, int s, uint32 mask) {
        uint32 x = v;
        for (int k = 0; k < 32; ++k) x = v ^ ((x << s) & mask);
        return x;
    };
    z = undoRight(z, 18);
    z = undoLeft(z, 15, 0xEFC60000u);
    z = undoLeft(z, 7, 0x9D2C5680u);
    return undoRight(z, 11);
}

TEST(MTRand, SeedFromWordReproducesReferenceSequenceAcrossRegenerations) {
    // std::mt19937 implements the same reference single-word seeding.
    const uint32 seeds[] = {0u, 1u, 5489u, 19650218u, 0xFFFFFFFFu};
    for (uint32 s : seeds) {
        MTRand rng;
        rng.seedFromWord(s);
        EXPECT_EQ(rng.cursor, 0);
        EXPECT_EQ(rng.wordsLeft, MTRand::N);
        std::mt19937 reference(s);
        for (int k = 0; k < 2000; ++k) // three regenerations
            ASSERT_EQ(rng.nextWord(), reference()) << "seed " << s << ", output " << k;
    }
}

TEST(MTRand, SeedFromArrayGivesPublishedReferenceOutput) {
    // First outputs of the reference init_by_array test program.
    const uint32 key[] = {0x123u, 0x234u, 0x345u, 0x456u};
    const uint32 expected[] = {1067595299u, 955945823u, 477289528u, 4107218783u, 4228976476u};
    MTRand rng;
    rng.seedFromArray(key, 4);
    for (uint32 e : expected) EXPECT_EQ(rng.nextWord(), e);
}

TEST(MTRand, CallAfterBlockIsUsedUpRegeneratesLikeReference) {
    const uint32 key[] = {0x123u, 0x234u, 0x345u, 0x456u};
    MTRand rng;
    rng.seedFromArray(key, 4);
    for (int k = 0; k < MTRand::N; ++k) rng.nextWord();
    EXPECT_EQ(rng.wordsLeft, 0);

    // Hand the used-up block to the standard engine, which regenerates from it.
    std::ostringstream state;
    for (uint32 w : rng.words) state << w << ' ';
    state << MTRand::N;
    std::mt19937 reference;
    std::istringstream(state.str()) >> reference;

    for (int k = 0; k < 1500; ++k) {
        ASSERT_EQ(rng.nextWord(), reference()) << "output " << MTRand::N + k;
        if (k == 0) {
            EXPECT_EQ(rng.cursor, 1);
            EXPECT_EQ(rng.wordsLeft, MTRand::N - 1);
        }
    }
}

TEST(MTRand, EmptyKeyAddsNoKeyMaterial) {
    // A zero-length key must not be read; it seeds as the one-word key {0}.
    const uint32 zeroKey[] = {0u};
    MTRand empty, zero;
    empty.seedFromArray(nullptr, 0);
    zero.seedFromArray(zeroKey, 1);
    for (int k = 0; k < 700; ++k) ASSERT_EQ(empty.nextWord(), zero.nextWord()) << k;
}

TEST(MTRand, UniformClosedCoversBothEndsOfTheInterval) {
    struct Row { uint32 output; double expected; double tolerance; const char* why; };
    const Row rows[] = {
        {0u, 0.0, 0.0, "smallest word is exactly 0"},
        {0xFFFFFFFFu, 1.0, 0.0, "largest word is exactly 1"},
        // Product with the rounded reciprocal vs. exact quotient: within 1 ulp.
        {0x80000000u, 2147483648.0 / 4294967295.0, 1.2e-16, "midpoint just above 0.5"},
        {1u, 1.0 / 4294967295.0, 1e-25, "smallest positive value"},
    };
    MTRand rng;
    rng.seedFromWord(42u);
    // The first draw after seeding takes words[0] of the regenerated block.
    for (int k = 0; k < 4; ++k) rng.words[k] = untemper(rows[k].output);
    for (const Row& r : rows) EXPECT_NEAR(rng.uniformClosed(), r.expected, r.tolerance) << r.why;
}

TEST(MTRand, HashFoldsBytesLeastSignificantFirstAndCountsCalls) {
    struct Row { long value; uint32 folded; const char* why; };
    const Row rows[] = {
        {0x01020304L, ((4u * 257u + 3u) * 257u + 2u) * 257u + 1u, "low byte enters first"},
        {0xFFL, 255u * 257u * 257u * 257u, "a lone low byte is scaled most"},
        {-1L, ((255u * 257u + 255u) * 257u + 255u) * 257u + 255u, "all four bytes set; wraps modulo 2^32"},
        {0x700000005L, 5u * 257u * 257u * 257u, "only the low 32 bits count"},
    };
    // hash(0, 0) returns the process-wide call counter itself.
    uint32 differ = MTRand::hash(0, 0);
    EXPECT_EQ(MTRand::hash(0, 0), differ + 1u);
    differ += 2u;
    for (const Row& r : rows) {
        EXPECT_EQ(MTRand::hash(r.value, 0), r.folded + differ++) << "time: " << r.why;
        EXPECT_EQ(MTRand::hash(0, r.value), differ++ ^ r.folded) << "clock: " << r.why;
    }
}

class MTRandDevice : public ::testing::Test {
protected:
    std::string path = (std::filesystem::temp_directory_path() /
                        ("virelo_mtrand_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                         "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                           .string();
    std::vector<uint32> key;

    void SetUp() override {
        for (int k = 0; k < MTRand::N; ++k) key.push_back(2654435761u * static_cast<uint32>(k + 1));
    }
    void TearDown() override { std::remove(path.c_str()); }

    void writeDevice(std::size_t bytes) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(key.data(), 1, bytes, f), bytes);
        std::fclose(f);
    }
    static std::vector<uint32> draws(MTRand& rng, int n) {
        std::vector<uint32> out;
        for (int k = 0; k < n; ++k) out.push_back(rng.nextWord());
        return out;
    }
};

TEST_F(MTRandDevice, FullDeviceKeySeedsAsArray) {
    writeDevice(MTRand::N * sizeof(uint32));
    MTRand fromDevice, fromArray;
    fromDevice.seedFromDevice(path.c_str());
    fromArray.seedFromArray(key.data(), MTRand::N);
    EXPECT_EQ(draws(fromDevice, 700), draws(fromArray, 700));
}

TEST_F(MTRandDevice, ShortOrMissingDeviceFallsBackToDistinctClockSeeds) {
    // Seeded back to back, normally within one clock second: the call counter
    // in the hash still keeps the seeds apart.
    writeDevice(MTRand::N * sizeof(uint32) - 1);
    MTRand fromArray;
    fromArray.seedFromArray(key.data(), MTRand::N);
    const std::vector<uint32> keyed = draws(fromArray, 8);

    std::vector<std::vector<uint32>> seen;
    const std::string missing = path + "_missing";
    for (const char* device : {path.c_str(), path.c_str(), missing.c_str(), missing.c_str(),
                               static_cast<const char*>(nullptr)}) {
        MTRand rng;
        rng.seedFromDevice(device);
        EXPECT_EQ(rng.wordsLeft, MTRand::N);
        const std::vector<uint32> out = draws(rng, 8);
        EXPECT_NE(out, keyed) << "a partial key must be discarded";
        for (const auto& other : seen) EXPECT_NE(out, other);
        seen.push_back(out);
    }
}

TEST(MTRand, ConstructedGeneratorsAreSeededIndependently) {
    MTRand a, b;
    EXPECT_EQ(a.wordsLeft, MTRand::N);
    std::vector<uint32> da, db;
    for (int k = 0; k < 4; ++k) {
        da.push_back(a.nextWord());
        db.push_back(b.nextWord());
    }
    EXPECT_NE(da, db);
}

TEST(MTRand, CopyContinuesTheSameSequenceOnItsOwnState) {
    MTRand original;
    original.seedFromWord(7u);
    for (int k = 0; k < 600; ++k) original.nextWord();
    MTRand copy = original;
    std::mt19937 reference(7u);
    reference.discard(600);
    for (int k = 0; k < 100; ++k) original.nextWord(); // original regenerates first
    for (int k = 0; k < 1000; ++k) ASSERT_EQ(copy.nextWord(), reference()) << k;
}

} // namespace

// Words formed ahead and the generator moved past a prefix of them: the same
// words, and the same generator state after, as taking them one by one --
// from a fresh block, mid-block and at a block's end, for prefixes ending
// inside the current block, at its end, inside a later block and at a later
// block's end.
TEST(WordLookahead, PrefixTakenAheadEqualsTheWordsTakenOneByOne) {
    const std::size_t N = MTRand::N;
    for (int before : {0, 1, 300, 623, 624}) {
        for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{324}, N - before % N, N - before % N + 1,
                              3 * N - before % N, 3 * N + 17}) {
            MTRand g, oneByOne;
            g.seedFromWord(5489u);
            oneByOne.seedFromWord(5489u);
            for (int k = 0; k < before; ++k) {
                g.nextRawWord();
                oneByOne.nextRawWord();
            }
            WordLookahead ahead;
            ahead.form(g, n / 2);
            ASSERT_TRUE(ahead.formedFrom(g));
            ahead.extend(g, n);
            ASSERT_GE(ahead.size(), n);
            for (std::size_t k = 0; k < n; ++k)
                ASSERT_EQ(ahead.data()[k], oneByOne.nextRawWord()) << "before " << before << ", word " << k;
            ahead.advance(g, n);
            EXPECT_EQ(g.cursor, oneByOne.cursor) << "before " << before << ", n " << n;
            EXPECT_EQ(g.wordsLeft, oneByOne.wordsLeft) << "before " << before << ", n " << n;
            EXPECT_FALSE(n > 0 && ahead.formedFrom(g)) << "the generator has moved";
            for (int k = 0; k < 1000; ++k) ASSERT_EQ(g.nextWord(), oneByOne.nextWord()) << "after, word " << k;
        }
    }
}
