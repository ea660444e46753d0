#pragma once

// Four doubles in one AVX2 register, with the arithmetic, comparisons and
// elementary functions of maths.h lane by lane: the same operations in the
// same order give every lane the bits of the one-value form (SLEEF's
// deterministic four-lane functions return what the one-value ones do).
// Include only in sources compiled for AVX2 and FMA (-mavx2 -mfma), before
// any header with formulas written for both forms, so that those see these
// overloads.

#include <immintrin.h>

#include "maths/maths.h"

extern "C" {
__m256d Sleef_finz_expd4_u10avx2(__m256d);
__m256d Sleef_finz_logd4_u10avx2(__m256d);
__m256d Sleef_finz_powd4_u10avx2(__m256d, __m256d);
__m256d Sleef_finz_acosd4_u10avx2(__m256d);
__m256d Sleef_finz_cosd4_u10avx2(__m256d);
}

namespace maths {

struct Mask4 {
    __m256d m;
    int bits() const { return _mm256_movemask_pd(m); }
};
inline bool all(Mask4 m) { return m.bits() == 15; }
inline Mask4 operator&&(Mask4 a, Mask4 b) { return {_mm256_and_pd(a.m, b.m)}; }
inline Mask4 operator||(Mask4 a, Mask4 b) { return {_mm256_or_pd(a.m, b.m)}; }

struct Lanes4 {
    __m256d v;
    Lanes4() = default;
    Lanes4(__m256d x) : v(x) {}
    Lanes4(double x) : v(_mm256_set1_pd(x)) {}
    static Lanes4 load(const double* p) { return _mm256_loadu_pd(p); }
    void store(double* p) const { _mm256_storeu_pd(p, v); }
};

inline Lanes4 operator+(Lanes4 a, Lanes4 b) { return _mm256_add_pd(a.v, b.v); }
inline Lanes4 operator-(Lanes4 a, Lanes4 b) { return _mm256_sub_pd(a.v, b.v); }
inline Lanes4 operator*(Lanes4 a, Lanes4 b) { return _mm256_mul_pd(a.v, b.v); }
inline Lanes4 operator/(Lanes4 a, Lanes4 b) { return _mm256_div_pd(a.v, b.v); }
inline Lanes4 operator-(Lanes4 a) { return _mm256_xor_pd(a.v, _mm256_set1_pd(-0.0)); }
inline Mask4 operator<(Lanes4 a, Lanes4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_LT_OQ)}; }
inline Mask4 operator<=(Lanes4 a, Lanes4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_LE_OQ)}; }
inline Mask4 operator>(Lanes4 a, Lanes4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_GT_OQ)}; }
inline Mask4 operator>=(Lanes4 a, Lanes4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_GE_OQ)}; }
inline Mask4 operator==(Lanes4 a, Lanes4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_EQ_OQ)}; }
inline Mask4 operator!=(Lanes4 a, Lanes4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_NEQ_UQ)}; }

// {a0, a1, b0, b1} and {a2, a3, a2, a3}: two pools of two lanes in one vector.
inline Lanes4 lowHalves(Lanes4 a, Lanes4 b) { return _mm256_permute2f128_pd(a.v, b.v, 0x20); }
inline Lanes4 highHalf(Lanes4 a) { return _mm256_permute2f128_pd(a.v, a.v, 0x11); }

// Where m: a, else b (as m ? a : b for one value).
inline Lanes4 select(Mask4 m, Lanes4 a, Lanes4 b) { return _mm256_blendv_pd(b.v, a.v, m.m); }
inline Lanes4 sqrt(Lanes4 x) { return _mm256_sqrt_pd(x.v); }
inline Lanes4 abs(Lanes4 x) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), x.v); }
// a > b ? a : b, lane by lane (a NaN a gives b).
inline Lanes4 larger(Lanes4 a, Lanes4 b) { return _mm256_max_pd(a.v, b.v); }

template <> inline Lanes4 load<Lanes4>(const double* p) { return Lanes4::load(p); }
inline void store(double* p, Lanes4 v) { v.store(p); }
template <> inline Lanes4 gather<Lanes4>(const double* const* p) { return _mm256_set_pd(*p[3], *p[2], *p[1], *p[0]); }
inline void scatter(double* const* p, int n, Lanes4 v)
{
    alignas(32) double lane[4];
    _mm256_store_pd(lane, v.v);
    for (int j = 0; j < n; ++j) *p[j] = lane[j];
}

inline Lanes4 exp(Lanes4 x) { return Sleef_finz_expd4_u10avx2(x.v); }
inline Lanes4 log(Lanes4 x) { return Sleef_finz_logd4_u10avx2(x.v); }
inline Lanes4 pow(Lanes4 x, Lanes4 y) { return Sleef_finz_powd4_u10avx2(x.v, y.v); }
inline Lanes4 acos(Lanes4 x) { return Sleef_finz_acosd4_u10avx2(x.v); }
inline Lanes4 cos(Lanes4 x) { return Sleef_finz_cosd4_u10avx2(x.v); }

} // namespace maths
