#pragma once

// Eight doubles as two four-lane halves, every operation done on both
// halves: the same bits as the four-lane and the one-value forms, lane by
// lane.  Its use is the elementary functions: each is two four-lane calls
// that do not wait for each other, so the processor runs them overlapped
// where a lone call's latency would stall the update.  Include only in
// sources compiled for AVX2 and FMA, before any header with formulas
// written for several forms (as maths/lanes4.h).

#include "maths/lanes4.h"

namespace maths {

struct Mask8 {
    Mask4 lo, hi;
    int bits() const { return lo.bits() | (hi.bits() << 4); }
};
inline Mask8 operator&&(Mask8 a, Mask8 b) { return {a.lo && b.lo, a.hi && b.hi}; }
inline Mask8 operator||(Mask8 a, Mask8 b) { return {a.lo || b.lo, a.hi || b.hi}; }
inline bool all(Mask8 m) { return m.bits() == 255; }

struct Lanes8 {
    Lanes4 lo, hi;
    Lanes8() = default;
    Lanes8(Lanes4 l, Lanes4 h) : lo(l), hi(h) {}
    Lanes8(double x) : lo(x), hi(x) {}
};
static_assert(sizeof(Lanes8) == 8 * sizeof(double), "eight lanes");

inline Lanes8 operator+(Lanes8 a, Lanes8 b) { return {a.lo + b.lo, a.hi + b.hi}; }
inline Lanes8 operator-(Lanes8 a, Lanes8 b) { return {a.lo - b.lo, a.hi - b.hi}; }
inline Lanes8 operator*(Lanes8 a, Lanes8 b) { return {a.lo * b.lo, a.hi * b.hi}; }
inline Lanes8 operator/(Lanes8 a, Lanes8 b) { return {a.lo / b.lo, a.hi / b.hi}; }
inline Lanes8 operator-(Lanes8 a) { return {-a.lo, -a.hi}; }
inline Mask8 operator<(Lanes8 a, Lanes8 b) { return {a.lo < b.lo, a.hi < b.hi}; }
inline Mask8 operator<=(Lanes8 a, Lanes8 b) { return {a.lo <= b.lo, a.hi <= b.hi}; }
inline Mask8 operator>(Lanes8 a, Lanes8 b) { return {a.lo > b.lo, a.hi > b.hi}; }
inline Mask8 operator>=(Lanes8 a, Lanes8 b) { return {a.lo >= b.lo, a.hi >= b.hi}; }
inline Mask8 operator==(Lanes8 a, Lanes8 b) { return {a.lo == b.lo, a.hi == b.hi}; }
inline Mask8 operator!=(Lanes8 a, Lanes8 b) { return {a.lo != b.lo, a.hi != b.hi}; }

inline Lanes8 select(Mask8 m, Lanes8 a, Lanes8 b) { return {select(m.lo, a.lo, b.lo), select(m.hi, a.hi, b.hi)}; }
inline Lanes8 sqrt(Lanes8 x) { return {sqrt(x.lo), sqrt(x.hi)}; }
inline Lanes8 abs(Lanes8 x) { return {abs(x.lo), abs(x.hi)}; }
inline Lanes8 larger(Lanes8 a, Lanes8 b) { return {larger(a.lo, b.lo), larger(a.hi, b.hi)}; }

template <> inline Lanes8 load<Lanes8>(const double* p) { return {Lanes4::load(p), Lanes4::load(p + 4)}; }
inline void store(double* p, Lanes8 v)
{
    v.lo.store(p);
    v.hi.store(p + 4);
}

inline Lanes8 exp(Lanes8 x) { return {exp(x.lo), exp(x.hi)}; }
inline Lanes8 log(Lanes8 x) { return {log(x.lo), log(x.hi)}; }
inline Lanes8 pow(Lanes8 x, Lanes8 y) { return {pow(x.lo, y.lo), pow(x.hi, y.hi)}; }
inline Lanes8 acos(Lanes8 x) { return {acos(x.lo), acos(x.hi)}; }
inline Lanes8 cos(Lanes8 x) { return {cos(x.lo), cos(x.hi)}; }

} // namespace maths
