#pragma once

#include <string>
#include <vector>

// Text helpers for settings values and for the lines of the program's own files:
// case-insensitive comparison, separator counting, splitting a separated list into
// reals or integers, and expansion of index ranges such as 0-17.  No state.
namespace GenPurpose {

// Same length and the same characters after ASCII upper-casing.
bool sCompI(std::string a, std::string b);

// Non-overlapping occurrences of sep in text, searched from the start; 0 for an empty sep.
int countOccurences(std::string text, std::string sep);

// The countOccurences(text, sep) + 1 fields of text, each read as a real
// (readReal) or an integer (readInt).  Fields are not trimmed.
std::vector<double> parseArray(std::string text, std::string sep);
std::vector<int> parseIntArray(std::string text, std::string sep);

// Replaces every range a-b of a comma list by the integers a, a+1, ..., b.
std::string expandArrayRanges(std::string text);

// The same, but no range writes an integer of `limit` or above: such ranges are cut
// at limit - 1 and *withinLimit becomes false.  Guards against ranges in user text
// that would expand to millions of entries.
std::string expandArrayRanges(std::string text, long long limit, bool* withinLimit);

// The largest integer of parseIntArray(expandArrayRanges(text), ","), found
// without writing the ranges out, so that a range such as 0-4000000000 costs
// nothing; the upper bound of a range is not saturated at the int limit.
long long largestExpandedIndex(const std::string& text);

// Decimal number at the start of text (leading white space skipped, optional sign,
// digits with optional point, optional exponent); 0 when the text does not start
// with a number.  Overflow gives +-infinity, underflow +-0.
double readReal(const std::string& text);
// The same; *used becomes the number of characters the number took, leading
// white space and sign included (0 when the text does not start with a number).
double readReal(const std::string& text, size_t* used);

// Optional sign and decimal digits at the start of text (leading white space
// skipped); 0 without digits; saturates at the int limits.
int readInt(const std::string& text);

// A real truncated toward zero, saturated at the int limits (NaN gives 0), so that
// no text can cause an undefined float-to-int conversion.
int truncToInt(double x);

} // namespace GenPurpose
