#include "settings/GenPurpose.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <climits>
#include <cmath>
#include <limits>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Truncation toward zero into a long long, saturated, for range bounds.
long long truncToLongLong(double x)
{
    if (std::isnan(x)) return 0;
    if (x >= 9.2e18) return LLONG_MAX;
    if (x <= -9.2e18) return LLONG_MIN;
    return static_cast<long long>(x);
}

// Splits at every occurrence of sep (the first field runs to the first separator,
// the last from the last separator to the end) and hands each field to read.
template <class T, class Read>
std::vector<T> splitAndRead(const std::string& text, const std::string& sep, Read read)
{
    std::vector<T> out;
    out.reserve(static_cast<size_t>(GenPurpose::countOccurences(text, sep)) + 1);
    size_t from = 0;
    if (!sep.empty()) {
        for (size_t at = text.find(sep, from); at != std::string::npos; at = text.find(sep, from)) {
            out.push_back(read(text.substr(from, at - from)));
            from = at + sep.size();
        }
    }
    out.push_back(read(text.substr(from)));
    return out;
}

// Bounds of the range in the comma field text[from, end) whose first "-" is at
// dash: the reals before and after it (the upper one read up to the field's
// end, so that 1-2-3 has the bounds 1 and 2), truncated toward zero.
void rangeBounds(const std::string& text, size_t from, size_t dash, size_t end, long long& lo, long long& hi)
{
    lo = truncToLongLong(GenPurpose::readReal(text.substr(from, dash - from)));
    hi = truncToLongLong(GenPurpose::readReal(text.substr(dash + 1, end - dash - 1)));
}

} // namespace

namespace GenPurpose {

bool sCompI(std::string a, std::string b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

int countOccurences(std::string text, std::string sep)
{
    if (sep.empty()) return 0;
    int count = 0;
    for (size_t at = text.find(sep); at != std::string::npos; at = text.find(sep, at + sep.size())) ++count;
    return count;
}

std::vector<double> parseArray(std::string text, std::string sep)
{
    return splitAndRead<double>(text, sep, [](const std::string& f) { return readReal(f); });
}

std::vector<int> parseIntArray(std::string text, std::string sep)
{
    return splitAndRead<int>(text, sep, [](const std::string& f) { return readInt(f); });
}

std::string expandArrayRanges(std::string text)
{
    return expandArrayRanges(text, LLONG_MAX, nullptr);
}

std::string expandArrayRanges(std::string text, long long limit, bool* withinLimit)
{
    if (withinLimit) *withinLimit = true;
    // Replacing the first range a-b rewrites only its own comma field (the text
    // from the last "," before the "-" to the first "," after it) and writes
    // nothing but digits and commas, so the repeated replacement is the same as
    // expanding every field that holds a "-", in one pass from left to right.
    std::string out;
    size_t from = 0;
    size_t dash = text.find('-');
    for (;;) {
        const size_t comma = text.find(',', from);
        const size_t end = comma == std::string::npos ? text.size() : comma;
        if (dash != std::string::npos && dash < from) dash = text.find('-', from);
        if (dash != std::string::npos && dash < end) {
            long long lo = 0, hi = 0;
            rangeBounds(text, from, dash, end, lo, hi);
            if (lo <= hi && hi >= limit) {
                if (withinLimit) *withinLimit = false;
                hi = limit - 1;
            }
            for (long long k = lo; k <= hi; ++k) {
                if (k > lo) out += ',';
                out += std::to_string(k);
            }
        } else {
            out.append(text, from, end - from);
        }
        if (comma == std::string::npos) break;
        out += ',';
        from = comma + 1;
    }
    return out;
}

long long largestExpandedIndex(const std::string& text)
{
    long long largest = LLONG_MIN;
    size_t from = 0;
    size_t dash = text.find('-');
    for (;;) {
        const size_t comma = text.find(',', from);
        const size_t end = comma == std::string::npos ? text.size() : comma;
        if (dash != std::string::npos && dash < from) dash = text.find('-', from);
        long long value = 0; // an empty expansion leaves an empty field, which reads as 0
        if (dash != std::string::npos && dash < end) {
            long long lo = 0, hi = 0;
            rangeBounds(text, from, dash, end, lo, hi);
            if (lo <= hi) value = hi;
        } else {
            value = readInt(text.substr(from, end - from));
        }
        largest = std::max(largest, value);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return largest;
}

// Skips leading white space and one optional sign, as strtod and atoi do;
// returns whether the sign was a minus.
static bool skipBlanksAndSign(const std::string& text, size_t& i)
{
    while (i < text.size() && isSpace(text[i])) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) return text[i++] == '-';
    return false;
}

double readReal(const std::string& text) { return readReal(text, nullptr); }

double readReal(const std::string& text, size_t* used)
{
    if (used) *used = 0;
    const size_t n = text.size();
    size_t i = 0;
    const bool negative = skipBlanksAndSign(text, i);
    const size_t mantissaStart = i;
    size_t intDigits = 0;
    while (i < n && isDigit(text[i])) {
        ++i;
        ++intDigits;
    }
    size_t fracDigits = 0;
    if (i < n && text[i] == '.') {
        size_t j = i + 1;
        while (j < n && isDigit(text[j])) {
            ++j;
            ++fracDigits;
        }
        if (intDigits + fracDigits > 0) i = j;
    }
    if (intDigits + fracDigits == 0) return 0.0;
    const size_t mantissaEnd = i;
    long long exponent = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        bool expNegative = false;
        if (j < n && (text[j] == '+' || text[j] == '-')) {
            expNegative = text[j] == '-';
            ++j;
        }
        if (j < n && isDigit(text[j])) {
            while (j < n && isDigit(text[j])) {
                if (exponent < 100000000) exponent = exponent * 10 + (text[j] - '0');
                ++j;
            }
            if (expNegative) exponent = -exponent;
            i = j;
        }
    }
    if (used) *used = i;
    double value = 0.0;
    const auto result = std::from_chars(text.data() + mantissaStart, text.data() + i, value);
    if (result.ec == std::errc::result_out_of_range) {
        // Decide overflow or underflow from the position of the first non-zero
        // digit relative to the decimal point, shifted by the exponent.
        long long magnitude = 0;
        size_t k = mantissaStart;
        while (k < mantissaEnd && (text[k] == '0' || text[k] == '.')) ++k;
        if (k < mantissaStart + intDigits) {
            magnitude = static_cast<long long>(mantissaStart + intDigits - k);
        } else {
            const size_t fracStart = mantissaStart + intDigits + 1;
            magnitude = -static_cast<long long>(k - fracStart);
        }
        value = (magnitude + exponent > 0) ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return negative ? -value : value;
}

int readInt(const std::string& text)
{
    const size_t n = text.size();
    size_t i = 0;
    const bool negative = skipBlanksAndSign(text, i);
    long long value = 0;
    while (i < n && isDigit(text[i])) {
        if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (text[i] - '0');
        ++i;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

int truncToInt(double x)
{
    if (std::isnan(x)) return 0;
    if (x >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (x <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(x);
}

} // namespace GenPurpose
