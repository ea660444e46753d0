// Reproducible stochastic runs: the "RandomSeed" key, the seeding of every
// cell and clone from it, its line in the parameter report, and whole runs
// that repeat byte for byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Virelo/Virelo.h"
#include "driver/parameter_report.h"
#include "random/MTRand.h"
#include "settings_test_env.h"
#include "single_cell_test_support.h"
#include "test_support.h"

namespace {

using Key = std::vector<MTRand::uint32>;

// The first n words of a generator seeded with seedFromArray(key); n above 624
// also covers a block regeneration.
std::vector<MTRand::uint32> referenceStream(const Key& key, int n)
{
    // The expected words come from a separate generator seeded directly with the key, so the tests
    // pin down which key a cell uses without storing any random numbers.
    MTRand r;
    r.seedFromArray(key.data(), static_cast<int>(key.size()));
    std::vector<MTRand::uint32> out;
    for (int i = 0; i < n; ++i) out.push_back(r.nextWord());
    return out;
}

// The generator is taken by reference and moves on by n words; a second call continues the stream
// instead of repeating it.
std::vector<MTRand::uint32> draw(MTRand& r, int n)
{
    std::vector<MTRand::uint32> out;
    for (int i = 0; i < n; ++i) out.push_back(r.nextWord());
    return out;
}

// ---------------------------------------------------------------- settings key

using Pairs = std::vector<std::pair<const char*, const char*>>;

class RandomSeedKey : public settingstest::SettingsEnv {
protected:
    // Every call starts from fresh settings, so table rows cannot influence each other. The pairs
    // are parsed in order, like successive lines of a settings file, and the returned messages are
    // those of the check made after the last pair.
    std::vector<std::string> apply(const Pairs& pairs)
    {
        fresh();
        for (const auto& [key, value] : pairs) parseKeyValuePair(key, value);
        return checkSettings(false);
    }
};

TEST_F(RandomSeedKey, AcceptsWholeNumbersUpTo64BitsAndRejectsEverythingElseInTheCheck)
{
    // Validity is judged once all pairs are parsed, so the last line for the key decides in both
    // directions: "abc" then "5" is accepted, "5" then "x" is refused.
    struct Row {
        Pairs pairs;
        // The rows just above the range need a real overflow test: 18446744073709551616 is 2^64
        // and would wrap to 0, and 18446744073709551620 would wrap to 4, both of which are legal
        // seeds.
        bool valid;
        std::uint64_t seed; // when valid
        const char* why;
    } rows[] = {
        {{{"RandomSeed", "0"}}, true, 0u, "smallest seed"},
        {{{"RandomSeed", "4294967295"}}, true, 4294967295u, "largest 32-bit seed"},
        {{{"RandomSeed", "4294967296"}}, true, 4294967296u, "smallest seed above 32 bits"},
        {{{"RandomSeed", "18446744073709551615"}}, true, 18446744073709551615u, "largest seed, 2^64 - 1"},
        {{{"RandomSeed", "12345"}}, true, 12345u, "ordinary seed"},
        {{{"RandomSeed", "0000000000042"}}, true, 42u, "leading zeros are still the same whole number"},
        {{{"randomseed", "7"}}, true, 7u, "key matched ignoring case (lower)"},
        {{{"RANDOMSEED", "8"}}, true, 8u, "key matched ignoring case (upper)"},
        {{{"RandomSeed", "abc"}, {"RandomSeed", "5"}}, true, 5u, "a later valid line replaces an earlier bad one"},
        {{{"RandomSeed", "-1"}}, false, 0u, "negative"},
        {{{"RandomSeed", "+5"}}, false, 0u, "sign"},
        {{{"RandomSeed", "1.5"}}, false, 0u, "fractional"},
        {{{"RandomSeed", "2.0"}}, false, 0u, "written with a point"},
        {{{"RandomSeed", "1e3"}}, false, 0u, "exponent form"},
        {{{"RandomSeed", "abc"}}, false, 0u, "not a number"},
        {{{"RandomSeed", ""}}, false, 0u, "empty value"},
        {{{"RandomSeed", "18446744073709551616"}}, false, 0u, "one above the 64-bit range (must not wrap around)"},
        {{{"RandomSeed", "18446744073709551620"}}, false, 0u, "above the range in the last digit only"},
        {{{"RandomSeed", "99999999999999999999999"}}, false, 0u, "far too large (must not wrap around)"},
        {{{"RandomSeed", "12abc"}}, false, 0u, "trailing junk"},
        {{{"RandomSeed", "12 34"}}, false, 0u, "two numbers"},
        {{{"RandomSeed", "5"}, {"RandomSeed", "x"}}, false, 0u, "a later bad line replaces an earlier valid one"},
    };
    for (const Row& row : rows) {
        const std::vector<std::string> problems = apply(row.pairs);
        // When the key occurs twice, the message must quote the last value, the one that counts.
        const std::string value = row.pairs.back().second;
        if (row.valid) {
            EXPECT_TRUE(problems.empty()) << row.why << ": " << (problems.empty() ? "" : problems[0]);
            EXPECT_TRUE(settings->RandomSeedGiven) << row.why;
            EXPECT_EQ(settings->RandomSeed, row.seed) << row.why;
        } else {
            // Exactly one message is allowed, and the assertion stops the test before problems[0]
            // is read from an empty list.
            ASSERT_EQ(problems.size(), 1u) << row.why;
            EXPECT_EQ(problems[0], "Settings error: \"RandomSeed\" = " + value +
                                       ": a whole number from 0 to 18446744073709551615 expected (digits only)")
                << row.why;
            EXPECT_FALSE(settings->RandomSeedGiven) << row.why << ": a refused value seeds nothing";
        }
    }
}

TEST_F(RandomSeedKey, WithoutTheKeyNothingIsSeededAndTheCheckIsClean)
{
    // RyRModelType 3 is the model that the stochastic runs below use, so even there a missing seed
    // is not a problem.
    EXPECT_TRUE(apply({{"RyRModelType", "3"}, {"BCL", "1000"}}).empty());
    EXPECT_FALSE(settings->RandomSeedGiven);
}

// ------------------------------------------------------------ parameter report

class RandomSeedReport : public settingstest::SettingsEnv {
protected:
    std::vector<std::string> report()
    {
        std::ostringstream out;
        printParameterReport(out);
        return cellsupport::lines(out.str());
    }
};

TEST_F(RandomSeedReport, SeedLineOnlyWithTheKeyAndRightAfterTheRyRModelLine)
{
    parseKeyValuePair("RyRModelType", "3");
    const std::vector<std::string> plain = report();
    for (const std::string& l : plain) EXPECT_EQ(l.find("Random seed"), std::string::npos) << l;

    for (const char* seed : {"0", "123456789", "4294967295"}) {
        // The settings are not reset between rounds, so each seed replaces the one before, and the
        // report must still contain a single seed line.
        parseKeyValuePair("RandomSeed", seed);
        std::vector<std::string> seeded = report();
        // Matched by its beginning only, since the model number follows the equals sign.
        const auto ryr = std::find_if(seeded.begin(), seeded.end(), [](const std::string& l) {
            return l.rfind("==   RyR Model Type (#)    = ", 0) == 0;
        });
        ASSERT_NE(ryr, seeded.end());
        // The next two steps read and erase the line after this one, so it has to exist.
        ASSERT_NE(ryr + 1, seeded.end());
        EXPECT_EQ(*(ryr + 1), std::string("==   Random seed           = ") + seed);
        // Apart from that one line the report is exactly the one without the key.
        seeded.erase(ryr + 1);
        EXPECT_EQ(seeded, plain) << seed;
    }
}

// ---------------------------------------------------------------- cell seeding

struct CoutSilencer {
    // The order of these members matters: `old` is initialised by installing the buffer of `sink`,
    // so `sink` must already exist. The destructor body runs before the members are destroyed, so
    // std::cout has its own buffer back before `sink` goes away.
    std::ostringstream sink;
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    ~CoutSilencer() { std::cout.rdbuf(old); }
};

// A small stochastic cell: 2 segments x 3 domains with 50 channels each, so the
// first steps already use both the per-channel and the binomial draws.

struct StochCell : cellsupport::SmallCell {
    StochCell() : SmallCell(2, 3, 3) {}
};
// 300 channels over 2 x 3 = 6 domains give the 50 per domain. The number is changed in the
// settings first and then handed to init, so that the cell is set up with it.
void useFiftyChannels(StochCell& c)
{
    c.settings.numRyRs = 300;
    c->init(&c.constants, &c.settings);
}

TEST(RandomSeedCells, CellKDrawsTheStreamOfTheKeySeedAndK)
{
    const std::uint32_t seed = 987654321u;
    std::vector<std::vector<MTRand::uint32>> streams;
    for (int k = 0; k < 4; ++k) {
        StochCell c;
        c->seedForRun(seed, k);
        // The key is checked as well as the stream, because clones build their own keys from it.
        EXPECT_EQ(c->seedKey, (Key{seed, static_cast<MTRand::uint32>(k)}));
        const auto s = draw(c->rng, 700);
        EXPECT_EQ(s, referenceStream({seed, static_cast<MTRand::uint32>(k)}, 700)) << "cell " << k;
        streams.push_back(s);
    }
    // Compares all six pairs of the four cells, so no two cells of a strand share a stream.
    for (std::size_t a = 0; a < streams.size(); ++a)
        for (std::size_t b = a + 1; b < streams.size(); ++b)
            EXPECT_NE(streams[a], streams[b]) << "cells " << a << " and " << b << " of one strand";

    // Cell number 0 again, so the seed is the only difference from streams[0].
    StochCell other;
    other->seedForRun(seed + 1, 0);
    EXPECT_NE(draw(other->rng, 700), streams[0]) << "another seed, another stream";
}

// Seeds of 2^32 and more use both halves and a marker word: {s mod 2^32,
// s div 2^32, 4294967295, k}; none of them collides with a 32-bit seed's key.
TEST(RandomSeedCells, SeedsAbove32BitsUseBothHalvesAndAMarkerWord)
{
    // The first row is the largest seed that keeps the short key of two words; one more and the
    // key has four. The low half comes first: 0x123456789ABCDEF0 gives 0x9ABCDEF0, then
    // 0x12345678. In the last row both halves equal the marker, and the position of each word
    // still keeps the key unambiguous.
    const struct {
        std::uint64_t seed;
        int cell;
        Key key;
    } rows[] = {
        {4294967295u, 3, {4294967295u, 3}},
        {4294967296u, 0, {0u, 1u, 4294967295u, 0}},
        {0x123456789ABCDEF0u, 2, {0x9ABCDEF0u, 0x12345678u, 4294967295u, 2}},
        {18446744073709551615u, 1, {4294967295u, 4294967295u, 4294967295u, 1}},
    };
    for (const auto& row : rows) {
        StochCell c;
        c->seedForRun(row.seed, row.cell);
        EXPECT_EQ(c->seedKey, row.key) << row.seed;
        EXPECT_EQ(draw(c->rng, 700), referenceStream(row.key, 700)) << row.seed;
    }
    StochCell big;
    big->seedForRun(4294967296u, 5);
    {
        // Keeps whatever clone prints out of the test output; the inner block gives std::cout back
        // right after the check.
        CoutSilencer quiet;
        std::unique_ptr<Virelo> clone(big->clone());
        EXPECT_EQ(clone->seedKey, (Key{0u, 1u, 4294967295u, 5u, 1u})) << "a clone appends its number";
    }
    StochCell low, high;
    low->seedForRun(1u, 0);
    // 4294967297 is 2^32 + 1, so its low half equals the other seed. If the high half were
    // dropped, both cells would draw the same stream.
    high->seedForRun(4294967297u, 0); // low half 1
    EXPECT_NE(draw(low->rng, 16), draw(high->rng, 16));
}

TEST(RandomSeedCells, ReseedingReplacesWhateverTheGeneratorHadDrawn)
{
    StochCell a, b;
    draw(a->rng, 1000); // a has used its device-seeded stream, b has not
    // After 1000 draws the generator is past its first block of 624 words, so seeding has to reset
    // the position within the block as well as the state.
    a->seedForRun(5u, 2);
    b->seedForRun(5u, 2);
    EXPECT_EQ(draw(a->rng, 50), draw(b->rng, 50));
}

// Two seeded cells advanced one after the other in each step, and two more of
// the same seed advanced in the opposite order (all of cell 1's steps first):
// the states are the same bit for bit, and the two cells differ from each other.
TEST(RandomSeedCells, SeededCellsEvolveTheSameWhateverOrderTheyAreAdvancedIn)
{
    StochCell a0, a1, b0, b1;
    // The cells are set up before they are seeded, so all four start their run at the beginning of
    // their seeded streams.
    for (StochCell* c : {&a0, &a1, &b0, &b1}) useFiftyChannels(*c);
    a0->seedForRun(11u, 0);
    a1->seedForRun(11u, 1);
    b0->seedForRun(11u, 0);
    b1->seedForRun(11u, 1);

    const double dt = 0.05;
    const int steps = 400;
    // Here the two cells take turns at every step. A generator shared between cells would hand out
    // its numbers differently in this order than in the one below, and the states would drift
    // apart.
    for (int i = 0; i < steps; ++i) {
        a0->update(i * dt, dt);
        a1->update(i * dt, dt);
    }
    // Cell 1 finishes all 400 steps before cell 0 takes its first. Times are computed as i * dt
    // exactly as above, so rounding cannot cause a difference.
    for (int i = 0; i < steps; ++i) b1->update(i * dt, dt);
    for (int i = 0; i < steps; ++i) b0->update(i * dt, dt);

    // Collects the eight RyR_State values of each domain and then Vm: 2 x 3 x 8 + 1 = 49 numbers.
    // The vectors are compared exactly, without a tolerance, because the claim is equality bit for
    // bit.
    auto ryr = [](Virelo& v) {
        std::vector<double> out;
        for (const Segment& s : v.segments)
            for (const CaDomain d : v.domainsOf(s)) out.insert(out.end(), d.RyR_State, d.RyR_State + 8);
        out.push_back(v.Vm);
        return out;
    };
    EXPECT_EQ(ryr(*a0), ryr(*b0));
    EXPECT_EQ(ryr(*a1), ryr(*b1));
    EXPECT_NE(ryr(*a0), ryr(*a1)) << "cells 0 and 1 must gate their channels differently";
}

// --------------------------------------------------------------------- clones


TEST(RandomSeedClones, CthCloneOfCellKUsesSeedKCAndCloningDrawsNothingFromTheSource)
{
    StochCell source;
    source->seedForRun(314u, 2);
    // A copy of the generator taken before any cloning; at the end it shows what the source would
    // have drawn had it never been cloned.
    MTRand untouched = source->rng;

    CoutSilencer quiet;
    std::unique_ptr<Virelo> first(source->clone());
    std::unique_ptr<Virelo> second(source->clone());
    std::unique_ptr<Virelo> grandchild(first->clone());

    // Each generation appends one word, the number of the clone counted from 1 within its parent:
    // {314, 2} becomes {314, 2, 1} and {314, 2, 2}, and the first clone's own clone becomes {314,
    // 2, 1, 1}.
    EXPECT_EQ(first->seedKey, (Key{314u, 2u, 1u}));
    EXPECT_EQ(second->seedKey, (Key{314u, 2u, 2u}));
    EXPECT_EQ(grandchild->seedKey, (Key{314u, 2u, 1u, 1u}))
        << "a clone of a clone extends its parent's key, so it never repeats the stream of the source's own clones";
    // Only direct clones are counted, so the grandchild raises the count of `first` and not that
    // of the source.
    EXPECT_EQ(source->clonesMade, 2u);
    EXPECT_EQ(first->clonesMade, 1u);

    const auto s1 = draw(first->rng, 700);
    const auto s2 = draw(second->rng, 700);
    const auto s3 = draw(grandchild->rng, 700);
    EXPECT_EQ(s1, referenceStream({314u, 2u, 1u}, 700));
    EXPECT_EQ(s2, referenceStream({314u, 2u, 2u}, 700));
    EXPECT_EQ(s3, referenceStream({314u, 2u, 1u, 1u}, 700));
    EXPECT_NE(s1, s2);
    EXPECT_NE(s1, s3);
    EXPECT_NE(s2, s3);

    // This comparison comes last because it advances both generators.
    EXPECT_EQ(draw(source->rng, 700), draw(untouched, 700)) << "the source's own stream is not disturbed";
}

TEST(RandomSeedClones, CloneOfAnUnseededCellIsSeededFromTheDeviceAsBefore)
{
    StochCell source;
    CoutSilencer quiet;
    std::unique_ptr<Virelo> a(source->clone());
    std::unique_ptr<Virelo> b(source->clone());
    // An empty key marks a cell that was never seeded. There is nothing to extend, so its clones
    // stay without a key and are not counted.
    EXPECT_TRUE(a->seedKey.empty());
    EXPECT_TRUE(b->seedKey.empty());
    EXPECT_EQ(source->clonesMade, 0u);
    // Sixteen words are enough: two independent 32-bit streams agree on all of them with a chance
    // of about 1 in 2^512.
    EXPECT_NE(draw(a->rng, 16), draw(b->rng, 16));
}

// ------------------------------------------------------------------ whole runs

using testsupport::TempDir;
using testsupport::runVirelo;

// 2 x 3 domains of 50 channels, 60 ms of a 100 ms beat with a row every 0.5 ms
// and the per-domain calcium output; about 0.1 s per run.
const std::string kSmallStochasticCell = "N_Segments = 2\n"
                                         "N_CaDomains = 3\n"
                                         "numRyRs = 300\n"
                                         "RyRModelType = 3\n"
                                         "BCL = 100\n"
                                         "FT = 60\n"
                                         "StartSave = 0\n"
                                         "SKIP = 0.5\n"
                                         "levelOfElectroDetail = 5\n";

struct RunFiles {
    int status;
    std::string output;
    std::string result; // the time-course file
};

// Each run gets its own settings file and output base from `name`, so several runs can share a
// folder. The lines in `extra` follow the common ones, and the "_100_ms" in the file read back
// comes from BCL = 100.
RunFiles runCell(const TempDir& dir, const std::string& name, const std::string& extra)
{
    dir.write(name + ".settings", kSmallStochasticCell + extra);
    const testsupport::RunResult r = runVirelo(dir, name + ".settings " + name + " cell");
    return {r.status, r.output, dir.read(name + "_100_ms.txt")};
}

TEST(RandomSeedRuns, SameSeedRepeatsTheResultFileByteForByteAndOtherSeedsDoNot)
{
    TempDir dir;
    const RunFiles a = runCell(dir, "a", "RandomSeed = 20240611\n");
    const RunFiles b = runCell(dir, "b", "randomseed = 20240611\n"); // same seed, key in another letter case
    const RunFiles c = runCell(dir, "c", "RandomSeed = 20240612\n");
    for (const RunFiles* r : {&a, &b, &c}) {
        ASSERT_EQ(r->status, 0) << r->output;
        // Without a minimum size, two empty files would count as a perfect repeat.
        ASSERT_GT(r->result.size(), 1000u) << "a time course was written";
    }
    // Comparing inside EXPECT_TRUE keeps a failure from printing both whole files.
    EXPECT_TRUE(a.result == b.result) << "the same seed must repeat the run exactly";
    EXPECT_FALSE(a.result == c.result) << "another seed must give another run";
    EXPECT_NE(a.output.find("==   Random seed           = 20240611\n"), std::string::npos);
    EXPECT_NE(c.output.find("==   Random seed           = 20240612\n"), std::string::npos);
}

TEST(RandomSeedRuns, WithoutTheKeyEveryRunDrawsAFreshSeedAndReportsNoSeed)
{
    TempDir dir;
    const RunFiles a = runCell(dir, "a", "");
    const RunFiles b = runCell(dir, "b", "");
    ASSERT_EQ(a.status, 0) << a.output;
    ASSERT_EQ(b.status, 0) << b.output;
    ASSERT_GT(a.result.size(), 1000u);
    // Both runs have the same settings, so only the seeds they drew can make the files differ.
    EXPECT_FALSE(a.result == b.result) << "two unseeded stochastic runs must not repeat each other";
    EXPECT_EQ(a.output.find("Random seed"), std::string::npos);
}

// An unseeded stochastic run prints the 64-bit seed it drew on standard error
// and in its sidecar; that seed repeats it byte for byte.
TEST(RandomSeedRuns, UnseededRunRepeatsByteForByteFromItsPrintedSeed)
{
    TempDir dir;
    dir.write("u.settings", kSmallStochasticCell);
    // The seed notice goes to standard error, which the last argument adds to the captured output.
    const testsupport::RunResult first = runVirelo(dir, "u.settings u cell", "", true);
    ASSERT_EQ(first.status, 0) << first.output;
    // The lower-case "r" matters: the parameter report writes "Random seed", and the searches
    // below tell the two apart by that letter.
    const std::string tag = "random seed ";
    const std::size_t at = first.output.find(tag);
    ASSERT_NE(at, std::string::npos) << first.output;
    // Takes the text between the tag and the next semicolon: "random seed 42; repeat with ..."
    // gives "42".
    const std::string seed = first.output.substr(at + tag.size(), first.output.find(';', at) - at - tag.size());
    ASSERT_FALSE(seed.empty());
    EXPECT_NE(first.output.find(tag + seed + "; repeat with RandomSeed = " + seed + "\n"), std::string::npos);
    EXPECT_EQ(first.output.find("Random seed"), std::string::npos) << "the parameter report shows no seed line";
    EXPECT_NE(dir.read("u_100_ms.txt.columns").find("# seed: " + seed + " (drawn; repeat with RandomSeed = " + seed + ")\n"),
              std::string::npos);
    const std::string drawn = dir.read("u_100_ms.txt");
    ASSERT_GT(drawn.size(), 1000u);

    // The same settings with the printed seed added, so the run goes through the RandomSeed key
    // and must arrive at the same generator keys as the drawn seed did.
    const RunFiles again = runCell(dir, "again", "RandomSeed = " + seed + "\n");
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_TRUE(again.result == drawn) << "seed " << seed << " must repeat the run";
    EXPECT_EQ(again.output.find("random seed"), std::string::npos);

    dir.write("det.settings", "N_Segments = 2\nN_CaDomains = 3\nBCL = 100\nFT = 10\n");
    const testsupport::RunResult det = runVirelo(dir, "det.settings det cell", "", true);
    EXPECT_EQ(det.output.find("random seed"), std::string::npos) << "a deterministic run draws no seed";
}

TEST(RandomSeedRuns, SeededStrandRepeatsEveryResultFile)
{
    TempDir dir;
    const std::string settingsText = kSmallStochasticCell + "StrandLength = 3\nRandomSeed = 5\n";
    dir.write("s.settings", settingsText);
    // Both strands read the same settings file and differ only in the output base.
    for (const char* base : {"x", "y"}) {
        const testsupport::RunResult r = runVirelo(dir, std::string("s.settings ") + base + " strand");
        ASSERT_EQ(r.status, 0) << r.output;
    }
    int compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        // The prefix picks the files of the first run and passes over the settings file and the
        // second run's files.
        if (name.rfind("x_", 0) != 0) continue;
        // Swaps the first letter only, so "x_100_Vm.txt" is paired with "y_100_Vm.txt".
        const std::string twin = "y" + name.substr(1);
        ASSERT_TRUE(dir.exists(twin)) << twin;
        // Sidecars record the command line and the start time, which differ between the two runs,
        // so the contents go through comparableContent instead of being compared raw.
        EXPECT_TRUE(testsupport::comparableContent(name, dir.read(name)) ==
                    testsupport::comparableContent(twin, dir.read(twin)))
            << name << " differs from " << twin;
        ++compared;
    }
    // If no name matched, the loop would compare nothing and the test would pass without having
    // shown anything.
    EXPECT_GE(compared, 1) << "the strand wrote result files";
}

TEST(RandomSeedRuns, InvalidSeedStopsWithStatus2BeforeAnyResultFile)
{
    TempDir dir;
    const RunFiles r = runCell(dir, "bad", "RandomSeed = -3\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("Settings error: \"RandomSeed\" = -3: a whole number from 0 to 18446744073709551615 expected"),
              std::string::npos)
        << r.output;
    // Asks the folder itself, since the text that runCell returns is no proof that a file was
    // never created.
    EXPECT_FALSE(dir.exists("bad_100_ms.txt"));
}

} // namespace
