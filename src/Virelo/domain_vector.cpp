// The calcium-domain update (release, SERCA and the buffered sub-steps) of up
// to four domains of one segment at once, with the C library's vector maths
// (AVX2: exp, pow, acos, cos over four lanes, sqrt as one instruction).  Built
// only with the VIRELO_VECTOR_MATH option: the vector functions round
// differently from the scalar ones and x^n is formed by multiplications, so
// results differ from the scalar step in the last digits, and the model
// carries such differences on (about 1e-10 relative on the regression
// fixture).  The formulas and their order are those of stepCaDomain,
// Ca_CICR, ryr_gating.cpp and sercaFlux.

#ifdef VIRELO_VECTOR_MATH

#include <immintrin.h>

#include <cmath>

#include "Profiler/Profiler.h"
#include "Virelo/Virelo.h"
#include "Virelo/domain_step.h"
#include "Virelo/ryr_gating.h"

extern "C" {
__m256d _ZGVdN4v_exp(__m256d);
__m256d _ZGVdN4vv_pow(__m256d, __m256d);
__m256d _ZGVdN4v_acos(__m256d);
__m256d _ZGVdN4v_cos(__m256d);
}

namespace {

using v4 = __m256d;

inline v4 all(double x) { return _mm256_set1_pd(x); }
inline v4 vexp(v4 x) { return _ZGVdN4v_exp(x); }
inline v4 vpow(v4 x, v4 y) { return _ZGVdN4vv_pow(x, y); }
inline v4 vabs(v4 x) { return _mm256_andnot_pd(all(-0.0), x); }
inline v4 vmin(v4 a, v4 b) { return _mm256_min_pd(a, b); }
inline v4 vmax(v4 a, v4 b) { return _mm256_max_pd(a, b); }
inline v4 less(v4 a, v4 b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
inline v4 lessEq(v4 a, v4 b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
inline v4 greater(v4 a, v4 b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
inline v4 equal(v4 a, v4 b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
// where mask: b, else a
inline v4 select(v4 mask, v4 b, v4 a) { return _mm256_blendv_pd(a, b, mask); }
inline bool anyLane(v4 mask) { return _mm256_movemask_pd(mask) != 0; }

// x^n for a whole number 1 <= n <= 64 by repeated squaring.
inline v4 vIntegerPower(v4 x, int n)
{
    v4 result = all(1.0);
    unsigned k = static_cast<unsigned>(n);
    while (k != 0) {
        if (k & 1u) result = result * x;
        k >>= 1;
        if (k != 0) x = x * x;
    }
    return result;
}

// Largest |rate| so far, NaN rates ignored as in check_State_Change.
inline void offer(v4& largest, v4 rate) { largest = vmax(vabs(rate), largest); }

// Lanes of the domains d[0..3]; only the first `count` are stored back.
inline void store(CaDomain* const d[4], int count, double CaDomain::*f, v4 v)
{
    alignas(32) double lane[4];
    _mm256_store_pd(lane, v);
    for (int i = 0; i < count; ++i) d[i]->*f = lane[i];
}
inline v4 loadField(CaDomain* const d[4], double CaDomain::*f)
{
    return _mm256_set_pd(d[3]->*f, d[2]->*f, d[1]->*f, d[0]->*f);
}
inline v4 loadRyR(CaDomain* const d[4], int k)
{
    return _mm256_set_pd(d[3]->RyR_State[k], d[2]->RyR_State[k], d[1]->RyR_State[k], d[0]->RyR_State[k]);
}
inline void storeRyR(CaDomain* const d[4], int count, int k, v4 v)
{
    alignas(32) double lane[4];
    _mm256_store_pd(lane, v);
    for (int i = 0; i < count; ++i) d[i]->RyR_State[k] = lane[i];
}

// Free Ca with two rapid buffers, closed trigonometric form (as Buff_Ca_DoubleBuff).
inline v4 freeCalcium(v4 T, double B1, double B2, double K1, double K2)
{
    const v4 vB1 = all(B1), vB2 = all(B2), vK1 = all(K1), vK2 = all(K2);
    const v4 a = vK1 + vK2 + vB1 + vB2 - T;
    const v4 b = vK1 * vK2 - T * (vK1 + vK2) + vB1 * vK2 + vB2 * vK1;
    const v4 c = -T * vK1 * vK2;
    const v4 Q = a * a - all(3.0) * b;
    const v4 Qpos = vmax(Q, all(1e-300));
    const v4 R = _mm256_sqrt_pd(Qpos);
    v4 arg = (all(9.0) * a * b - all(2.0) * a * a * a - all(27.0) * c) / (all(2.0) * Qpos * R);
    arg = vmin(vmax(arg, all(-1.0)), all(1.0));
    const v4 theta = _ZGVdN4v_acos(arg);
    const v4 third = all(1.0 / 3.0);
    const v4 aThird = a * third;
    v4 x = (all(2.0) * R * third) * _ZGVdN4v_cos(theta * third) - aThird;
    x = select(lessEq(Q, all(0.0)), -aThird, x);
    // Outside the model's domain (negative or non-finite total) there is no root.
    const v4 bad = _mm256_or_pd(less(T, all(0.0)), _mm256_cmp_pd(T, all(HUGE_VAL), _CMP_NLT_UQ));
    return select(bad, all(std::nan("")), x);
}

inline void countCalls(int id, int extra)
{
    for (int i = 0; i < extra; ++i) {
        Profiler::startcall(id);
        Profiler::endcall(id);
    }
}

} // namespace

bool Virelo::stepCaDomainsVector(const DomainStepConstants& k, const RyRStepParameters& q, double dt, int seg,
                                 int d0, int count, bool release, const double* const prev[9])
{
    const Settings& S = *settings;
    const Constants& C = *constants;
    const int N = S.N_CaDomains;
    Segment& sg = segments[seg];
    CaDomain* D[4];
    for (int i = 0; i < 4; ++i) D[i] = &sg.domains[d0 + (i < count ? i : count - 1)];

    const bool deterministic = release && S.RyRModelType == 2;
    if (deterministic) {
        // The rare cases with their own handling go the scalar way: a clamp of
        // the open probability, or channel counts in a run of fractions.
        if (S.RyRPo_Clamp >= -0.1 && S.RyRPo_Clamp <= 1.0) return false;
        for (int i = 0; i < count; ++i)
            if (D[i]->RyR_State[1] > 2.0 || D[i]->RyR_State[0] > 2.0) return false;
    } else if (release && S.RyRModelType == 3) {
        return false; // the stochastic release runs before, serially
    }
    // Buffer constants outside the closed form's domain: the scalar step reports NaN.
    if (!(k.Bmax_SLlowj >= 0.0 && k.Bmax_SLhighj >= 0.0 && k.Kd_sll > 0.0 && k.Kd_slh > 0.0 &&
          k.Bmax_SLlowj < HUGE_VAL && k.Bmax_SLhighj < HUGE_VAL && k.Kd_sll < HUGE_VAL && k.Kd_slh < HUGE_VAL))
        return false;
    // Only domains 0 and N - 1 exchange with a membrane block.
    v4 largest = all(0.0);
    Profiler::startcall(10);

    const v4 c0 = loadField(D, &CaDomain::Ca_srs);
    const v4 Ssr0 = loadField(D, &CaDomain::Ca_sr);
    const v4 Cai0 = loadField(D, &CaDomain::Ca_i);
    v4 J_rel, J_leak, J_SERCA;
    if (deterministic) {
        Profiler::startcall(14);
        const double* p = q.p;
        v4 x[8];
        for (int j = 0; j < 8; ++j) x[j] = loadRyR(D, j);
        J_rel = (Ssr0 - c0) * all(1.0 - S.IrelB) * all(p[11]) * all(static_cast<double>(N)) * x[1];
        J_leak = all(0.0);

        // Rate laws (ryrGating, ryrRates).
        const v4 S_lum = (p[21] > 0.0 && p[21] < 100.0) ? select(greater(Ssr0, all(p[21])), all(p[21]), Ssr0) : Ssr0;
        const v4 Jint = loadField(D, &CaDomain::Jrel_integral);
        const v4 j2 = all(2.0) * Jint;
        const v4 j4 = (j2 * j2) * (j2 * j2);
        const v4 G = all(1.0) / (all(1.0) + j4 * j4);
        const v4 inv_p5 = all(1.0 / p[5]);
        const v4 Po = (all(p[6]) + all(p[3]) / (all(1.0) + vexp((all(p[4]) - c0) * inv_p5))) * G;
        const v4 Po2 = (all(p[6]) + all(p[3]) / (all(1.0) + vexp((all(q.p20p4) - c0) * inv_p5))) * G;
        const v4 tau_o =
            q.tauOConstant ? all(p[7]) : all(p[7]) + all(p[8]) / (all(1.0) + vexp((c0 - all(p[18])) * inv_p5));
        const v4 ratio = S_lum * all(1.0 / p[1]);
        const v4 X = q.lumExponent >= 1 && q.lumExponent <= 64 ? vIntegerPower(ratio, q.lumExponent)
                                                                : vpow(ratio, all(p[2]));
        const v4 y = S_lum * all(0.25);
        const v4 Y = (y * y) * (y * y);
        const v4 Ii = all(p[9] - p[0]) / (all(1.0) + X) + all(p[0]) / (all(1.0) + Y);
        const v4 tau_i = all(p[12]) / (all(1.0) + all(1.0) / X) + all(p[10]);
        const v4 inv_tau_o = all(1.0) / tau_o, inv_tau_i = all(1.0) / tau_i;
        const v4 a = Po * inv_tau_o, b = (all(1.0) - Po) * inv_tau_o;
        const v4 c2 = Po2 * inv_tau_o, d = (all(1.0) - Po2) * inv_tau_o;
        const v4 e = Ii * inv_tau_i, f = (all(1.0) - Ii) * inv_tau_i;
        const v4 g = all(0.1) * f;
        const v4 num = all(0.1) * a * e * d;
        const v4 h = select(equal(num, all(0.0)), all(0.0), num / (b * c2));
        const v4 kon = all(q.phi / p[24]), koff = all((1.0 - q.phi) / p[24]);

        // Explicit Euler of the eight fractions (Ca_CICR).
        const v4 A = a * x[0] - b * x[1];
        const v4 B = e * x[1] - f * x[2];
        const v4 Cc = d * x[2] - c2 * x[3];
        const v4 Dn = g * x[3] - h * x[0];
        const v4 A2 = a * x[4] - b * x[5];
        const v4 B2 = e * x[5] - f * x[6];
        const v4 C2 = d * x[6] - c2 * x[7];
        const v4 D2 = g * x[7] - h * x[4];
        const v4 Fb = kon * x[1] - koff * x[5];
        const v4 dx[7] = {Dn - A, A - B - Fb, B - Cc, Cc - Dn, D2 - A2, A2 - B2 + Fb, B2 - C2};
        const v4 vdt = all(dt);
        for (int j = 0; j < 7; ++j) {
            offer(largest, dx[j]);
            x[j] = x[j] + dx[j] * vdt;
        }
        const v4 zero = all(0.0);
        v4 neg = less(x[0], zero);
        x[3] = select(neg, x[3] + x[0], x[3]);
        x[0] = select(neg, zero, x[0]);
        neg = less(x[1], zero);
        x[2] = select(neg, x[2] + x[1], x[2]);
        x[1] = select(neg, zero, x[1]);
        neg = less(x[5], zero);
        x[6] = select(neg, x[6] + x[5], x[6]);
        x[5] = select(neg, zero, x[5]);
        x[7] = all(1.0) - (x[0] + x[1] + x[2] + x[3] + x[4] + x[5] + x[6]);
        neg = less(x[7], zero);
        x[3] = select(neg, x[3] + x[7], x[3]);
        x[7] = select(neg, zero, x[7]);
        for (int j = 0; j < 8; ++j) storeRyR(D, count, j, x[j]);

        // Slow release variables (advanceRyRSlowVariables).
        const v4 inact = loadField(D, &CaDomain::RyR_inact);
        const v4 argI = (c0 - all(0.0018)) * all(1e6);
        // Far below the threshold exp underflows to 0: skip the call when every lane is there.
        const v4 eI = anyLane(_mm256_cmp_pd(argI, all(-746.0), _CMP_NLT_UQ)) ? vexp(vmin(argI, all(710.0)))
                                                                              : all(0.0);
        const v4 onePlusI = select(greater(argI, all(709.0)), all(HUGE_VAL), all(1.0) + eI);
        const v4 dInact = (all(1.0) / onePlusI - inact) * all(1.0 / 60.0);
        const v4 dJint = J_rel - all(0.1) / (all(1.0) + vexp((J_rel - all(0.0015)) * all(1e4))) * Jint;
        offer(largest, dInact);
        offer(largest, dJint);
        store(D, count, &CaDomain::RyR_inact, inact + dInact * vdt);
        store(D, count, &CaDomain::Jrel_integral, Jint + dJint * vdt);

        // SERCA uptake from the domain's Ca_i and Ca_sr (sercaFlux).
        const v4 hill = all(C.hillSRCaP);
        const v4 fU = vpow(Cai0 * all(1.0 / C.Kmf), hill);
        const v4 rU = vpow(Ssr0 * all(1.0 / C.Kmr), hill);
        J_SERCA = all(1.0 - S.IupB) * all(C.Vmax_SRCaP) * (fU - rU) / (all(1.0) + fU + rU);
        store(D, count, &CaDomain::J_rel, J_rel);
        store(D, count, &CaDomain::J_leak, J_leak);
        store(D, count, &CaDomain::J_SERCA, J_SERCA);
        Profiler::endcall(14);
        countCalls(14, count - 1);
    } else {
        J_rel = loadField(D, &CaDomain::J_rel);
        J_leak = loadField(D, &CaDomain::J_leak);
        J_SERCA = loadField(D, &CaDomain::J_SERCA);
    }

    // Membrane coupling lanes: domain 0 to block 0, domain N - 1 to block 1.
    alignas(32) double slm[4] = {0, 0, 0, 0}, ij[4] = {0, 0, 0, 0}, coupled[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        const int dom = d0 + (i < count ? i : count - 1);
        const MembraneBlock* mb = dom == 0 ? &sg.mem[0] : (dom == N - 1 ? &sg.mem[1] : nullptr);
        if (!mb) continue;
        slm[i] = mb->Ca_sl;
        ij[i] = (mb->ICaL_junc + mb->ICab_junc + mb->IpCa_junc - 2.0 * mb->INaCa_junc) * k.Cmem_F / k.twoVjunc;
        coupled[i] = 1.0;
    }
    const v4 Ca_slm = _mm256_load_pd(slm), I_junc = _mm256_load_pd(ij);
    const v4 isCoupled = equal(_mm256_load_pd(coupled), all(1.0));

    // Neighbour sums from the start-of-step copies (prev: Ca_i, Ca_sr, Ca_srs
    // of this segment, then of the previous and the next segment).
    alignas(32) double nb[6][4];
    for (int i = 0; i < 4; ++i) {
        const int dom = d0 + (i < count ? i : count - 1);
        const int l = dom > 0 ? dom - 1 : dom, r = dom < N - 1 ? dom + 1 : dom;
        for (int kind = 0; kind < 3; ++kind) {
            const double* own = prev[kind];
            nb[2 * kind][i] = prev[3 + kind][dom] + prev[6 + kind][dom];
            nb[2 * kind + 1][i] = own[l] + own[r];
        }
    }
    const v4 nbCai = _mm256_load_pd(nb[0]), nbCai_d = _mm256_load_pd(nb[1]);
    const v4 nbCasr = _mm256_load_pd(nb[2]), nbCasr_d = _mm256_load_pd(nb[3]);
    const v4 nbCasrs = _mm256_load_pd(nb[4]), nbCasrs_d = _mm256_load_pd(nb[5]);

    const v4 J_SERCA_i = J_SERCA * all(k.Vsr / k.Vmyo);
    const v4 J_rel_srs = J_rel * all(k.Vsr / k.Vjunc);
    const v4 J_leak_srs = J_leak * all(k.Vmyo / k.Vjunc);
    const v4 J_fixed_sr = J_SERCA - (J_leak * all(k.Vmyo / k.Vsr) + J_rel);

    v4 Ca_i = Cai0, Ca_srs = c0, Ca_sr = Ssr0;
    v4 SLLsrs = loadField(D, &CaDomain::SLLsrs), SLHsrs = loadField(D, &CaDomain::SLHsrs);
    v4 Csqnb = loadField(D, &CaDomain::Csqnb);
    v4 TnCL = loadField(D, &CaDomain::TnCL), TnCHc = loadField(D, &CaDomain::TnCHc);
    v4 TnCHm = loadField(D, &CaDomain::TnCHm), CaM = loadField(D, &CaDomain::CaM);
    v4 Myo_c = loadField(D, &CaDomain::Myo_c), Myo_m = loadField(D, &CaDomain::Myo_m);
    v4 SRB = loadField(D, &CaDomain::SRB), ExoBuf = loadField(D, &CaDomain::ExoBuf);
    const v4 h = all(k.h), two = all(2.0);

    // Divisions by constants as multiplications by their reciprocals.
    const v4 inv_Cai_Segment = all(1.0 / k.tau_Cai_Segment), inv_Cai_Domain = all(1.0 / k.tau_Cai_Domain);
    const v4 inv_Casrs_Segment = all(1.0 / k.tau_Casrs_Segment), inv_Casrs_Domain = all(1.0 / k.tau_Casrs_Domain);
    const v4 inv_Casr_Segment = all(1.0 / k.tau_Casr_Segment), inv_Casr_Domain = all(1.0 / k.tau_Casr_Domain);
    const v4 inv_srs_i = all(1.0 / k.tau_srs_i);
    const v4 slmyo = all(k.halfJ_ca_slmyo / k.VmyoPerDomain), juncsl = all(k.halfJ_ca_juncsl / k.VjuncPerDomain);

    for (int sub = 0; sub < k.n; ++sub) {
        const v4 D_i = (nbCai - two * Ca_i) * inv_Cai_Segment + (nbCai_d - two * Ca_i) * inv_Cai_Domain;
        const v4 D_srs = (nbCasrs - two * Ca_srs) * inv_Casrs_Segment + (nbCasrs_d - two * Ca_srs) * inv_Casrs_Domain;
        const v4 D_sr = (nbCasr - two * Ca_sr) * inv_Casr_Segment + (nbCasr_d - two * Ca_sr) * inv_Casr_Domain;
        const v4 J_si = (Ca_srs - Ca_i) * inv_srs_i;

        const v4 dTnCL = all(k.kon_tncl) * Ca_i * (all(k.BTnCL) - TnCL) - all(k.koff_tncl) * TnCL;
        const v4 fH = all(k.BTnCH) - TnCHc - TnCHm;
        const v4 dTnCHc = all(k.kon_tnchca) * Ca_i * fH - all(k.koff_tnchca) * TnCHc;
        const v4 dTnCHm = all(k.konMg_tnch) * fH - all(k.koff_tnchmg) * TnCHm;
        const v4 dCaM = all(k.kon_cam) * Ca_i * (all(k.BCaM) - CaM) - all(k.koff_cam) * CaM;
        const v4 fM = all(k.BMyo) - Myo_c - Myo_m;
        const v4 dMyo_c = all(k.kon_myoca) * Ca_i * fM - all(k.koff_myoca) * Myo_c;
        const v4 dMyo_m = all(k.konMg_myo) * fM - all(k.koff_myomg) * Myo_m;
        const v4 dSRB = all(k.kon_sr) * Ca_i * (all(k.BSR) - SRB) - all(k.koff_sr) * SRB;
        const v4 dExo = (all(k.kon_exo) * Ca_i * (all(k.Bexo) - ExoBuf) - all(k.koff_exo) * ExoBuf) * all(k.exoFactor);
        const v4 J_buf = dTnCL + dTnCHc + dTnCHm + dCaM + dMyo_c + dMyo_m + dSRB + dExo;

        const v4 M_i = _mm256_and_pd(isCoupled, (Ca_slm - Ca_i) * slmyo);
        const v4 M_srs = _mm256_and_pd(isCoupled, (Ca_slm - Ca_srs) * juncsl - I_junc);

        const v4 dCa_i = M_i - J_SERCA_i - J_buf + D_i + J_si;
        const v4 dT_srs = J_rel_srs + M_srs + J_leak_srs + D_srs - all(k.Vmyo_Vjunc) * J_si;
        const v4 dT_sr = J_fixed_sr + D_sr;

        offer(largest, dCa_i);
        Ca_i = Ca_i + dCa_i * h;

        offer(largest, dT_srs);
        v4 T = Ca_srs + SLLsrs + SLHsrs + dT_srs * h;
        Profiler::startcall(15);
        Ca_srs = freeCalcium(T, k.Bmax_SLlowj, k.Bmax_SLhighj, k.Kd_sll, k.Kd_slh);
        Profiler::endcall(15);
        countCalls(15, count - 1);
        SLLsrs = all(k.Bmax_SLlowj) * Ca_srs / (Ca_srs + all(k.Kd_sll));
        SLHsrs = T - Ca_srs - SLLsrs;

        offer(largest, dT_sr);
        T = Ca_sr + Csqnb + dT_sr * h;
        const v4 sq = all(k.Kd_csqn + k.Bmax_Csqn) + T;
        Csqnb = (sq - _mm256_sqrt_pd(sq * sq - all(k.fourBmax_Csqn) * T)) * all(0.5);
        Ca_sr = T - Csqnb;

        const v4 rates[8] = {dTnCL, dTnCHc, dTnCHm, dCaM, dMyo_c, dMyo_m, dSRB, dExo};
        for (const v4& r : rates) offer(largest, r);
        TnCL = TnCL + dTnCL * h;
        TnCHc = TnCHc + dTnCHc * h;
        TnCHm = TnCHm + dTnCHm * h;
        CaM = CaM + dCaM * h;
        Myo_c = Myo_c + dMyo_c * h;
        Myo_m = Myo_m + dMyo_m * h;
        SRB = SRB + dSRB * h;
        ExoBuf = ExoBuf + dExo * h;
    }
    store(D, count, &CaDomain::Ca_i, Ca_i);
    store(D, count, &CaDomain::Ca_srs, Ca_srs);
    store(D, count, &CaDomain::Ca_sr, Ca_sr);
    store(D, count, &CaDomain::SLLsrs, SLLsrs);
    store(D, count, &CaDomain::SLHsrs, SLHsrs);
    store(D, count, &CaDomain::Csqnb, Csqnb);
    store(D, count, &CaDomain::TnCL, TnCL);
    store(D, count, &CaDomain::TnCHc, TnCHc);
    store(D, count, &CaDomain::TnCHm, TnCHm);
    store(D, count, &CaDomain::CaM, CaM);
    store(D, count, &CaDomain::Myo_c, Myo_c);
    store(D, count, &CaDomain::Myo_m, Myo_m);
    store(D, count, &CaDomain::SRB, SRB);
    store(D, count, &CaDomain::ExoBuf, ExoBuf);

    alignas(32) double lane[4];
    _mm256_store_pd(lane, largest);
    double m = 0.0;
    for (int i = 0; i < count; ++i)
        if (lane[i] > m) m = lane[i];
    double& target = derivativeSink != nullptr ? *derivativeSink : maxStateDerivative;
    if (m > target) target = m;
    Profiler::endcall(10);
    countCalls(10, count - 1);
    return true;
}

#endif // VIRELO_VECTOR_MATH
