#pragma once

// The elementary functions every run evaluates, one value at a time.
//
// They come from SLEEF's deterministic family (Sleef_finz_*_u10: at most 1.0
// ulp from the exact value, and the same bits on every processor and in every
// vector width), so a result depends neither on the C library's version nor
// on which variant of it the processor selects, and the four-lane forms
// (maths/lanes4.h) give the very same bits as these.  Debian's SLEEF has that
// family only in its fused multiply-add variants: the program checks for FMA
// at start-up (maths/processor.h).
//
// Whole-number exponents are formed by multiplication (wholePower), in the
// same order in both forms.  sqrt, fabs, floor and trunc are exact in IEEE
// arithmetic and stay the standard ones.

#include <cmath>

extern "C" {
double Sleef_finz_expd1_u10purecfma(double);
double Sleef_finz_logd1_u10purecfma(double);
double Sleef_finz_log1pd1_u10purecfma(double);
double Sleef_finz_powd1_u10purecfma(double, double);
double Sleef_finz_acosd1_u10purecfma(double);
double Sleef_finz_cosd1_u10purecfma(double);
}

namespace maths {

inline double exp(double x) { return Sleef_finz_expd1_u10purecfma(x); }
inline double log(double x) { return Sleef_finz_logd1_u10purecfma(x); }
inline double log1p(double x) { return Sleef_finz_log1pd1_u10purecfma(x); }
inline double pow(double x, double y) { return Sleef_finz_powd1_u10purecfma(x, y); }
inline double acos(double x) { return Sleef_finz_acosd1_u10purecfma(x); }
inline double cos(double x) { return Sleef_finz_cosd1_u10purecfma(x); }

// exp(x) is exactly 0 for x below kExpIsZeroBelow and +inf above
// kExpIsInfiniteAbove (the double range ends near -745 and 709.8), in both
// forms: a caller may take those values without the call.
constexpr double kExpIsZeroBelow = -1000.0;
constexpr double kExpIsInfiniteAbove = 710.0;

// Exponents of magnitude up to this are formed by multiplication.
constexpr int kWholePowerLimit = 64;

// x^n by repeated squaring (n < 0: 1 / x^-n).  T is double or a lane type
// with * and /; the order of the products is the same for every T.
template <class T> inline T wholePower(T x, int n)
{
    const bool invert = n < 0;
    unsigned k = invert ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
    T result = T(1.0);
    while (k != 0) {
        if (k & 1u) result = result * x;
        k >>= 1;
        if (k != 0) x = x * x;
    }
    return invert ? T(1.0) / result : result;
}

// An exponent given by a parameter: whole numbers up to kWholePowerLimit in
// magnitude are formed by multiplication, others by pow.
struct Exponent {
    double y;
    int whole; // y when `isWhole`
    bool isWhole;
    static Exponent of(double y)
    {
        const bool w = std::fabs(y) <= kWholePowerLimit && y == std::trunc(y);
        return {y, w ? static_cast<int>(y) : 0, w};
    }
};

template <class T> inline T power(T x, const Exponent& e)
{
    return e.isWhole ? wholePower(x, e.whole) : pow(x, T(e.y)); // pow of T's namespace
}
inline double power(double x, double y) { return power(x, Exponent::of(y)); }

// Lanes of a form: 1 for double, 4 for maths::Lanes4.
template <class L> constexpr int laneCount() { return sizeof(L) / sizeof(double); }

// The one-value forms of the lane operations of lanes4.h, so that a formula
// written once serves both.
inline double select(bool m, double a, double b) { return m ? a : b; }
inline bool all(bool m) { return m; }
inline double sqrt(double x) { return std::sqrt(x); }
inline double abs(double x) { return std::fabs(x); }
inline double larger(double a, double b) { return a > b ? a : b; }
template <class L> L load(const double* p);
template <> inline double load<double>(const double* p) { return *p; }
inline void store(double* p, double v) { *p = v; }

// The repair of a Markov model's occupancies after an explicit step: where
// `from` is negative, its deficit is taken from `to` and `from` set to 0, so
// that no occupancy is negative and their sum is unchanged.  L is double or a
// lane type (select of its namespace).
template <class L> inline void moveDeficit(L& from, L& to)
{
    const L zero(0.0);
    const auto negative = from < zero;
    to = select(negative, to + from, to);
    from = select(negative, zero, from);
}
// One value from each of the places p[0 ...] (as many as the form has lanes),
// and back to the first n of them.
template <class L> L gather(const double* const* p);
template <> inline double gather<double>(const double* const* p) { return *p[0]; }
inline void scatter(double* const* p, int /*n*/, double v) { *p[0] = v; }

} // namespace maths
