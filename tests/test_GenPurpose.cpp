/*
 * Pins down the text helpers that compare names, count separators, split lists, read numbers and
 * expand index ranges, mostly with tables of input, expected result and reason. One loop walks
 * each table with non-fatal checks, so a wrong row is reported with its reason and the later rows
 * still run. The helpers' rules interlock: expanded ranges stay text that is split afterwards, and
 * an empty field left by the expansion then reads as 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <climits>
#include <string>
#include <vector>

#include "settings/GenPurpose.h"

namespace {

TEST(GenPurpose, CompareIgnoresLetterCaseButNotLength)
{
    struct Row {
        const char* a;
        const char* b;
        bool equal;
        const char* why;
    } rows[] = {
        {"Markov_Det", "MARKOV_DET", true, "letters compared upper-cased"},
        {"Det", "Det ", false, "different lengths"},
        {"", "", true, "two empty texts"},
        {"hideoutput", "hideOutput", true, "mixed case"},
        {"a_b", "a-b", false, "non-letters must be equal"},
        {"DT_MIN", "DT_MAX", false, "different letters"},
    };
    for (const Row& r : rows) EXPECT_EQ(GenPurpose::sCompI(r.a, r.b), r.equal) << r.a << " vs " << r.b << ": " << r.why;
}

// The search steps over each match: in "aaaa" the separator "aa" is found at 0 and 2, not at 1. An
// empty separator needs its own rule, since a plain search for it succeeds without moving forward.
TEST(GenPurpose, CountsNonOverlappingOccurrences)
{
    struct Row {
        const char* text;
        const char* sep;
        int count;
        const char* why;
    } rows[] = {
        {"1,2,,3", ",", 3, "adjacent separators count each"},
        {"", ",", 0, "empty text"},
        {"aaaa", "aa", 2, "search resumes after each occurrence"},
        {"0-4;10,12", ";", 1, "group separator"},
        {"abc", "", 0, "an empty separator occurs nowhere"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(GenPurpose::countOccurences(r.text, r.sep), r.count) << "[" << r.text << "]: " << r.why;
}

// Both parsers yield one field more than there are separators, so the result is not empty even for
// empty text: "" gives {0} and "7," gives {7, 0}.
TEST(GenPurpose, SplitsIntoRealsAndIntegers)
{
    struct Row {
        const char* text;
        std::vector<double> reals;
        std::vector<int> ints;
        const char* why;
    } rows[] = {
        {"1,2,3", {1, 2, 3}, {1, 2, 3}, "plain list"},
        {"1,,3", {1, 0, 3}, {1, 0, 3}, "empty field reads 0"},
        {"", {0}, {0}, "empty text is one field"},
        {",5", {0, 5}, {0, 5}, "leading separator"},
        {"7,", {7, 0}, {7, 0}, "trailing separator"},
        {" 1.5, 2e-3 ,x", {1.5, 0.002, 0}, {1, 2, 0}, "white space skipped, junk reads 0, int stops at the point"},
        {"3,7.9,-2", {3, 7.9, -2}, {3, 7, -2}, "integers stop at the decimal point"},
        {"1e2,+4", {100, 4}, {1, 4}, "integer reading stops at the exponent; plus sign accepted"},
        {"\t8", {8}, {8}, "a tab is white space to the number reader"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(GenPurpose::parseArray(r.text, ","), r.reals) << "[" << r.text << "]: " << r.why;
        // Integers are read from the text itself, not cut from the real value: "1e2" is 100 as a
        // real but 1 as an integer, because reading stops at the e.
        EXPECT_EQ(GenPurpose::parseIntArray(r.text, ","), r.ints) << "[" << r.text << "]: " << r.why;
    }
    // Tab-separated lines of the program's own files.
    EXPECT_EQ(GenPurpose::parseArray("1000\t-80.5\t0.1", "\t"), (std::vector<double>{1000, -80.5, 0.1}));
}

// The longest leading part that forms a decimal number counts, and 0 stands for no number at all.
// "1e" falls back to the 1 before the incomplete exponent. Unlike strtod, the reader accepts no
// hexadecimal, inf or nan.
TEST(GenPurpose, ReadsRealsLikeADecimalNumberReader)
{
    struct Row {
        const char* text;
        double value;
        const char* why;
    } rows[] = {
        {"0.01", 0.01, "plain"},
        {"  -12.5", -12.5, "leading blanks and sign"},
        {"5.", 5.0, "trailing point"},
        {".5", 0.5, "leading point"},
        {".", 0.0, "a point alone is no number"},
        {"1e", 1.0, "exponent without digits is not part of the number"},
        {"2E+3x", 2000.0, "capital exponent, stops at junk"},
        {"0x10", 0.0, "no hexadecimal: reads the 0"},
        {"inf", 0.0, "no words for infinity"},
        {"nan", 0.0, "no words for not-a-number"},
        {"abc", 0.0, "not a number"},
        {"", 0.0, "empty"},
        {"1000 = 500", 1000.0, "stops at the blank"},
    };
    for (const Row& r : rows) EXPECT_EQ(GenPurpose::readReal(r.text), r.value) << "[" << r.text << "]: " << r.why;
    EXPECT_EQ(GenPurpose::readReal("1e999"), HUGE_VAL) << "overflow reads as infinity";
    EXPECT_EQ(GenPurpose::readReal("-1e999"), -HUGE_VAL) << "negative overflow";
    EXPECT_EQ(GenPurpose::readReal("1e-999"), 0.0) << "underflow reads as zero";
    EXPECT_EQ(GenPurpose::readReal("0.000000000000000000000001e-999"), 0.0) << "underflow with fraction zeros";
}

// Casting a double outside the int range, or NaN, is undefined behaviour in C++, so the limits
// must be applied before the cast.
TEST(GenPurpose, ConversionsToIntSaturateInsteadOfOverflowing)
{
    EXPECT_EQ(GenPurpose::readInt("99999999999999999999"), INT_MAX);
    EXPECT_EQ(GenPurpose::readInt("-99999999999999999999"), INT_MIN);
    EXPECT_EQ(GenPurpose::truncToInt(1e300), INT_MAX);
    EXPECT_EQ(GenPurpose::truncToInt(-HUGE_VAL), INT_MIN);
    // NaN compares false with both limits, so clamping alone would let it through to the cast.
    EXPECT_EQ(GenPurpose::truncToInt(std::nan("")), 0);
    EXPECT_EQ(GenPurpose::truncToInt(-20.9), -20) << "toward zero";
    EXPECT_EQ(GenPurpose::truncToInt(20.9), 20);
}

// A range is replaced in place and the text around it is kept. The first minus sign of an entry
// separates the bounds, so "-3" means 0 to 3 rather than a negative index, and in "1-2-3" the
// upper bound read from "2-3" is 2.
TEST(GenPurpose, ExpandsIndexRanges)
{
    struct Row {
        const char* text;
        const char* result;
        const char* why;
    } rows[] = {
        {"0-3", "0,1,2,3", "simple range"},
        {"1,4-6,9", "1,4,5,6,9", "range between entries"},
        {"0-1,10-12", "0,1,10,11,12", "two ranges"},
        {"5", "5", "no range: unchanged"},
        {"2-2", "2", "one-element range"},
        {"5-3", "", "lower bound above upper bound"},
        {"-3", "0,1,2,3", "empty lower bound reads as 0"},
        {"1-2-3", "1,2", "the upper bound is read from 2-3"},
        {"1.7-3.2", "1,2,3", "bounds truncated toward zero"},
        {"0 - 2", "0,1,2", "blanks around the bounds skipped"},
        {"0,3-4,8", "0,3,4,8", "neighbours kept"},
        {"3-4,", "3,4,", "trailing comma kept"},
        {"1,5-3,9", "1,,9", "an empty range leaves its commas"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(GenPurpose::expandArrayRanges(r.text), r.result) << "[" << r.text << "]: " << r.why;
    EXPECT_EQ(GenPurpose::parseIntArray(GenPurpose::expandArrayRanges("3-4,"), ","), (std::vector<int>{3, 4, 0}))
        << "the trailing empty field reads as 0 when split";
}

TEST(GenPurpose, LimitedExpansionCutsRangesAndSaysSo)
{
    bool within = false;
    EXPECT_EQ(GenPurpose::expandArrayRanges("0-2,20", 900, &within), "0,1,2,20");
    EXPECT_TRUE(within);
    // The limit itself is excluded: with 900, the range from 897 yields three entries and ends at
    // 899.
    EXPECT_EQ(GenPurpose::expandArrayRanges("1,897-2000000000", 900, &within), "1,897,898,899");
    EXPECT_FALSE(within) << "a range past the limit is cut and reported";
    // Both bounds lie past the limit, yet the range holds no index; the flag left false by the
    // previous call must be set back to true.
    EXPECT_EQ(GenPurpose::expandArrayRanges("950-940", 900, &within), "");
    EXPECT_TRUE(within) << "an empty range writes nothing, so nothing was cut";
}

} // namespace

// The answer must agree with expanding the text, splitting it and taking the maximum: "5-3"
// becomes one empty field, hence 0. The result is a long long because a bound such as 4000000000
// exceeds INT_MAX, and saturating it would hide the real size.
TEST(GenPurpose, LargestExpandedIndexIsFoundWithoutWritingTheRangesOut)
{
    struct Row {
        const char* text;
        long long largest;
        const char* why;
    } rows[] = {
        {"0-3", 3, "upper bound of a range"},
        {"7", 7, "a plain entry"},
        {"1,4-6,9", 9, "a plain entry after a range"},
        {"5-3", 0, "an empty range leaves an empty field, which reads as 0"},
        {"1-2-3", 2, "the upper bound is read from 2-3"},
        {"3-4,", 4, "the trailing empty field reads as 0"},
        {"", 0, "an empty text is one field reading as 0"},
        {"0-4000000000", 4000000000LL, "a huge range costs nothing and is not saturated"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(GenPurpose::largestExpandedIndex(r.text), r.largest) << "[" << r.text << "]: " << r.why;
}

TEST(GenPurpose, ExpansionOfManyRangesTakesOnePass)
{
    // Thousands of ranges once rewrote the whole text per range (seconds, and
    // a hang in the settings check); one pass keeps this to milliseconds.
    std::string text, expected;
    // Pair i covers 2i to 2i+1, so the text starts 0-1,2-3 and the expected result 0,1,2,3. The
    // largest index is 39999, below the limit of 900000, so nothing is cut.
    for (int i = 0; i < 20000; ++i) {
        text += (i ? "," : "") + std::to_string(2 * i) + "-" + std::to_string(2 * i + 1);
        expected += (i ? "," : "") + std::to_string(2 * i) + "," + std::to_string(2 * i + 1);
    }
    EXPECT_EQ(GenPurpose::expandArrayRanges(text, 900000, nullptr), expected);
}
