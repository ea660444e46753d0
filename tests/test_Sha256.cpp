/*
 * Checks the in-memory digest against known answers and then uses it as the reference for the file
 * functions, so the vectors must hold before the file comparisons mean anything.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "digest/sha256.h"

// Published SHA-256 test vectors (FIPS 180-2 examples), and a file range that
// must equal the digest of the same bytes in memory.
TEST(Sha256, MatchesPublishedVectorsAndFileRanges)
{
    struct Case { std::string in, hex; } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case& c : cases) EXPECT_EQ(sha256Hex(c.in), c.hex) << c.in;

    const std::string path = testing::TempDir() + "sha256_range.bin";
    std::string bytes;
    // i * 7 alone repeats every 256 bytes; the i >> 9 term shifts the pattern every 512 bytes, so
    // a range read 512 bytes off differs.
    for (int i = 0; i < 200000; ++i) bytes.push_back(static_cast<char>(i * 7 + (i >> 9)));
    std::ofstream(path, std::ios::binary) << bytes;
    std::string hex;
    ASSERT_TRUE(sha256OfFile(path, hex));
    EXPECT_EQ(hex, sha256Hex(bytes));
    ASSERT_TRUE(sha256OfFileRange(path, 70000, 65536, hex));
    EXPECT_EQ(hex, sha256Hex(bytes.substr(70000, 65536)));
    // 150000 + 65536 = 215536, beyond the 200000 bytes written.
    EXPECT_FALSE(sha256OfFileRange(path, 150000, 65536, hex)) << "range past the end of the file";
    EXPECT_FALSE(sha256OfFile(path + ".missing", hex));
    std::remove(path.c_str());
}
