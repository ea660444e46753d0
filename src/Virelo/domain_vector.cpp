// The calcium-domain update (deterministic release, SERCA and the buffered
// sub-steps) of up to four domains of one segment at once, in AVX2 vectors of
// four lanes.  The arithmetic is that of stepCaDomain, Ca_CICR, ryrRates and
// advanceRyRSlowVariables, operation for operation, so every lane rounds as
// the scalar step does; the exponentials, powers, arccos and cos are the
// one-value maths functions (maths/maths.h), called lane by lane.  The interleaving of four independent domains is what saves time:
// the long chains of dependent operations of one domain (the cubic of the
// release-site buffer above all) no longer run one after the other.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#include <cmath>

#include "Profiler/Profiler.h"
#include "Virelo/Virelo.h"
#include "Virelo/calcium_transport.h"
#include "Virelo/domain_step.h"
#include "Virelo/ryr_gating.h"
#include "maths/maths.h"

// AVX2 with fused multiply-add (explicit fma only: contraction stays off).
#define VIRELO_AVX2 __attribute__((target("avx2,fma")))


namespace {

using v4 = __m256d;

VIRELO_AVX2 inline v4 all(double x) { return _mm256_set1_pd(x); }
VIRELO_AVX2 inline v4 add(v4 a, v4 b) { return _mm256_add_pd(a, b); }
VIRELO_AVX2 inline v4 sub(v4 a, v4 b) { return _mm256_sub_pd(a, b); }
VIRELO_AVX2 inline v4 mul(v4 a, v4 b) { return _mm256_mul_pd(a, b); }
VIRELO_AVX2 inline v4 div(v4 a, v4 b) { return _mm256_div_pd(a, b); }
VIRELO_AVX2 inline v4 neg(v4 x) { return _mm256_xor_pd(x, _mm256_set1_pd(-0.0)); }
VIRELO_AVX2 inline v4 vabs(v4 x) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), x); }
VIRELO_AVX2 inline v4 less(v4 a, v4 b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
VIRELO_AVX2 inline v4 lessEq(v4 a, v4 b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
VIRELO_AVX2 inline v4 greater(v4 a, v4 b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
VIRELO_AVX2 inline v4 equal(v4 a, v4 b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
// Where mask: b, else a.
VIRELO_AVX2 inline v4 select(v4 mask, v4 b, v4 a) { return _mm256_blendv_pd(a, b, mask); }

// The largest |rate| so far; a NaN rate is passed over, as check_State_Change does.
VIRELO_AVX2 inline void offer(v4& largest, v4 rate) { largest = _mm256_max_pd(vabs(rate), largest); }

// check_State_Change: x + rate h, with the rate offered.
VIRELO_AVX2 inline v4 eulerStep(v4& largest, v4 x, v4 rate, v4 h)
{
    offer(largest, rate);
    return add(x, mul(rate, h));
}

// A scalar function of each of the first `count` lanes (the others are copies).
template <class F> VIRELO_AVX2 inline v4 lanewise(v4 x, int count, F f)
{
    alignas(32) double lane[4];
    _mm256_store_pd(lane, x);
    for (int i = 0; i < count; ++i) lane[i] = f(lane[i]);
    for (int i = count; i < 4; ++i) lane[i] = lane[0];
    return _mm256_load_pd(lane);
}

VIRELO_AVX2 inline v4 vacos(v4 x, int count)
{
    return lanewise(x, count, [](double v) { return maths::acos(v); });
}

VIRELO_AVX2 inline v4 vcos(v4 x, int count)
{
    return lanewise(x, count, [](double v) { return maths::cos(v); });
}

VIRELO_AVX2 inline v4 loadField(CaDomain* const d[4], double CaDomain::*f)
{
    return _mm256_set_pd(d[3]->*f, d[2]->*f, d[1]->*f, d[0]->*f);
}
VIRELO_AVX2 inline void storeField(CaDomain* const d[4], int count, double CaDomain::*f, v4 v)
{
    alignas(32) double lane[4];
    _mm256_store_pd(lane, v);
    for (int i = 0; i < count; ++i) d[i]->*f = lane[i];
}
VIRELO_AVX2 inline v4 loadRyR(CaDomain* const d[4], int k)
{
    return _mm256_set_pd(d[3]->RyR_State[k], d[2]->RyR_State[k], d[1]->RyR_State[k], d[0]->RyR_State[k]);
}
VIRELO_AVX2 inline void storeRyR(CaDomain* const d[4], int count, int k, v4 v)
{
    alignas(32) double lane[4];
    _mm256_store_pd(lane, v);
    for (int i = 0; i < count; ++i) d[i]->RyR_State[k] = lane[i];
}
VIRELO_AVX2 inline v4 fromLanes(const double lane[4]) { return _mm256_loadu_pd(lane); }

// Free Ca with two rapid buffers in closed trigonometric form, as
// Buff_Ca_DoubleBuff (constants already checked to be in its domain).
VIRELO_AVX2 inline v4 freeCalcium(v4 T, double B1, double B2, double K1, double K2, int count)
{
    const v4 vB1 = all(B1), vB2 = all(B2), vK1 = all(K1), vK2 = all(K2);
    const v4 a = sub(add(add(add(vK1, vK2), vB1), vB2), T);
    const v4 b = add(add(sub(mul(vK1, vK2), mul(T, add(vK1, vK2))), mul(vB1, vK2)), mul(vB2, vK1));
    const v4 c = mul(mul(neg(T), vK1), vK2);
    const v4 Q = sub(mul(a, a), mul(all(3.0), b));
    const v4 R = _mm256_sqrt_pd(Q);
    const v4 num = sub(sub(mul(mul(all(9.0), a), b), mul(mul(mul(all(2.0), a), a), a)), mul(all(27.0), c));
    v4 arg = div(num, mul(mul(all(2.0), Q), R));
    arg = select(greater(arg, all(1.0)), all(1.0), arg);
    arg = select(less(arg, all(-1.0)), all(-1.0), arg);
    const v4 Qpositive = greater(Q, all(0.0));
    // Lanes with Q <= 0 take -a/3 and need no arccos (their arg is not used).
    arg = select(Qpositive, arg, all(1.0));
    const v4 theta = vacos(arg, count);
    const v4 x = sub(mul(div(mul(all(2.0), R), all(3.0)), vcos(div(theta, all(3.0)), count)), div(a, all(3.0)));
    const v4 flat = div(neg(a), all(3.0));
    v4 result = select(Qpositive, x, flat);
    // A negative or non-finite total has no physical root.
    const v4 inDomain = _mm256_and_pd(_mm256_cmp_pd(T, all(0.0), _CMP_GE_OQ), less(T, all(HUGE_VAL)));
    return select(inDomain, result, all(std::numeric_limits<double>::quiet_NaN()));
}

// The other lanes of a vector section count as calls; the section's own
// start/end pair has measured their time.
inline void countCalls(int id, int n) { Profiler::countcalls(id, n); }

} // namespace

VIRELO_AVX2 bool Virelo::stepCaDomainsVector(const DomainStepConstants& k, const RyRStepParameters& q, double dt,
                                             int seg, int d0, int count, bool release, const double* const prev[9])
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
        return false; // the stochastic release is not vectorised
    }
    // Buffer constants outside the closed form's domain: the scalar step gives NaN.
    if (!(k.Bmax_SLlowj >= 0.0 && k.Bmax_SLhighj >= 0.0 && k.Kd_sll > 0.0 && k.Kd_slh > 0.0 &&
          k.Bmax_SLlowj < HUGE_VAL && k.Bmax_SLhighj < HUGE_VAL && k.Kd_sll < HUGE_VAL && k.Kd_slh < HUGE_VAL))
        return false;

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
        // (S - c) (1 - IrelB) p[11] N x1, in the scalar order.
        J_rel = mul(mul(mul(mul(sub(Ssr0, c0), all(1.0 - S.IrelB)), all(p[11])), all(static_cast<double>(N))), x[1]);
        J_leak = all(srLeakFlux());
        const v4 Jint = loadField(D, &CaDomain::Jrel_integral);

        // Steady states and time constants of the rate laws.
        alignas(32) double Po[4], Po2[4], tau_o[4], Ii[4], tau_i[4];
        {
            alignas(32) double cL[4], sL[4], jL[4];
            _mm256_store_pd(cL, c0);
            _mm256_store_pd(sL, Ssr0);
            _mm256_store_pd(jL, Jint);
            for (int i = 0; i < 4; ++i) {
                const int l = i < count ? i : 0;
                const RyRGating g = ryrGating(q, cL[l], sL[l], jL[l]);
                Po[i] = g.Po;
                Po2[i] = g.Po2;
                tau_o[i] = g.tau_o;
                Ii[i] = g.Ii;
                tau_i[i] = g.tau_i;
            }
        }
        // Rates (ryrRates).
        const v4 vPo = fromLanes(Po), vPo2 = fromLanes(Po2), vTau_o = fromLanes(tau_o);
        const v4 vIi = fromLanes(Ii), vTau_i = fromLanes(tau_i);
        const v4 one = all(1.0);
        const v4 a = div(vPo, vTau_o), b = div(sub(one, vPo), vTau_o);
        const v4 c2 = div(vPo2, vTau_o), d = div(sub(one, vPo2), vTau_o);
        const v4 e = div(vIi, vTau_i), f = div(sub(one, vIi), vTau_i);
        const v4 g = mul(all(0.1), f);
        const v4 num = mul(mul(mul(all(0.1), a), e), d);
        const v4 h = select(equal(num, all(0.0)), all(0.0), div(num, mul(b, c2)));
        const v4 kon = all(q.phi / p[24]), koff = all((1.0 - q.phi) / p[24]);

        // Explicit Euler of the eight fractions (Ca_CICR).
        const v4 A = sub(mul(a, x[0]), mul(b, x[1]));
        const v4 B = sub(mul(e, x[1]), mul(f, x[2]));
        const v4 Cc = sub(mul(d, x[2]), mul(c2, x[3]));
        const v4 Dn = sub(mul(g, x[3]), mul(h, x[0]));
        const v4 A2 = sub(mul(a, x[4]), mul(b, x[5]));
        const v4 B2 = sub(mul(e, x[5]), mul(f, x[6]));
        const v4 C2 = sub(mul(d, x[6]), mul(c2, x[7]));
        const v4 D2 = sub(mul(g, x[7]), mul(h, x[4]));
        const v4 Fb = sub(mul(kon, x[1]), mul(koff, x[5]));
        const v4 dx[7] = {sub(Dn, A), sub(sub(A, B), Fb), sub(B, Cc), sub(Cc, Dn),
                          sub(D2, A2), add(sub(A2, B2), Fb), sub(B2, C2)};
        const v4 vdt = all(dt);
        for (int j = 0; j < 7; ++j) {
            offer(largest, dx[j]);
            x[j] = add(x[j], mul(dx[j], vdt));
        }
        const v4 zero = all(0.0);
        v4 neg = less(x[0], zero);
        x[3] = select(neg, add(x[3], x[0]), x[3]);
        x[0] = select(neg, zero, x[0]);
        neg = less(x[1], zero);
        x[2] = select(neg, add(x[2], x[1]), x[2]);
        x[1] = select(neg, zero, x[1]);
        neg = less(x[5], zero);
        x[6] = select(neg, add(x[6], x[5]), x[6]);
        x[5] = select(neg, zero, x[5]);
        x[7] = sub(one, add(add(add(add(add(add(x[0], x[1]), x[2]), x[3]), x[4]), x[5]), x[6]));
        neg = less(x[7], zero);
        x[3] = select(neg, add(x[3], x[7]), x[3]);
        x[7] = select(neg, zero, x[7]);
        for (int j = 0; j < 8; ++j) storeRyR(D, count, j, x[j]);

        // Slow release variables (advanceRyRSlowVariables) and SERCA (sercaFlux).
        const v4 inact = loadField(D, &CaDomain::RyR_inact);
        const v4 argI = div(sub(c0, all(0.0018)), all(1e-6));
        const v4 argJ = div(sub(J_rel, all(0.0015)), all(0.0001));
        const v4 onePlusI = lanewise(argI, count, [](double v) { return 1.0 + maths::exp(v); });
        const v4 onePlusJ = lanewise(argJ, count, [](double v) { return 1.0 + maths::exp(v); });
        alignas(32) double ci[4], si[4], js[4];
        _mm256_store_pd(ci, Cai0);
        _mm256_store_pd(si, Ssr0);
        for (int i = 0; i < 4; ++i) js[i] = sercaFlux(C, S, ci[i < count ? i : 0], si[i < count ? i : 0]);
        J_SERCA = fromLanes(js);
        const v4 dInact = div(sub(div(one, onePlusI), inact), all(60.0));
        const v4 dJint = sub(J_rel, mul(div(all(0.1), onePlusJ), Jint));
        offer(largest, dInact);
        offer(largest, dJint);
        storeField(D, count, &CaDomain::RyR_inact, add(inact, mul(dInact, vdt)));
        storeField(D, count, &CaDomain::Jrel_integral, add(Jint, mul(dJint, vdt)));
        storeField(D, count, &CaDomain::J_rel, J_rel);
        storeField(D, count, &CaDomain::J_leak, J_leak);
        storeField(D, count, &CaDomain::J_SERCA, J_SERCA);
        Profiler::endcall(14);
        countCalls(14, count - 1);
    } else {
        J_rel = loadField(D, &CaDomain::J_rel);
        J_leak = loadField(D, &CaDomain::J_leak);
        J_SERCA = loadField(D, &CaDomain::J_SERCA);
    }

    // Membrane coupling lanes: domain 0 to block 0, domain N - 1 to block 1.
    alignas(32) double slm[4] = {0, 0, 0, 0}, ij[4] = {0, 0, 0, 0}, coupled[4] = {0, 0, 0, 0};
    for (int i = 0; i < count; ++i) {
        const int dom = d0 + i;
        const MembraneBlock* mb = dom == 0 ? &sg.mem[0] : (dom == N - 1 ? &sg.mem[1] : nullptr);
        if (!mb) continue;
        slm[i] = mb->Ca_sl;
        ij[i] = (mb->ICaL_junc + mb->ICab_junc + mb->IpCa_junc - 2.0 * mb->INaCa_junc) * k.Cmem_F / k.twoVjunc;
        coupled[i] = 1.0;
    }
    const v4 Ca_slm = _mm256_load_pd(slm), I_junc = _mm256_load_pd(ij);
    const v4 isCoupled = equal(_mm256_load_pd(coupled), all(1.0));

    // Neighbour sums from the start-of-step copies (prev: Ca_i, Ca_sr, Ca_srs
    // of this segment, then of the previous and of the next segment).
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

    const v4 J_SERCA_i = div(mul(J_SERCA, all(k.Vsr)), all(k.Vmyo));
    const v4 J_rel_srs = div(mul(J_rel, all(k.Vsr)), all(k.Vjunc));
    const v4 J_leak_srs = div(mul(J_leak, all(k.Vmyo)), all(k.Vjunc));
    const v4 J_fixed_sr = sub(J_SERCA, add(div(mul(J_leak, all(k.Vmyo)), all(k.Vsr)), J_rel));

    v4 Ca_i = Cai0, Ca_srs = c0, Ca_sr = Ssr0;
    v4 SLLsrs = loadField(D, &CaDomain::SLLsrs), SLHsrs = loadField(D, &CaDomain::SLHsrs);
    v4 Csqnb = loadField(D, &CaDomain::Csqnb);
    v4 TnCL = loadField(D, &CaDomain::TnCL), TnCHc = loadField(D, &CaDomain::TnCHc);
    v4 TnCHm = loadField(D, &CaDomain::TnCHm), CaM = loadField(D, &CaDomain::CaM);
    v4 Myo_c = loadField(D, &CaDomain::Myo_c), Myo_m = loadField(D, &CaDomain::Myo_m);
    v4 SRB = loadField(D, &CaDomain::SRB), ExoBuf = loadField(D, &CaDomain::ExoBuf);
    const v4 h = all(k.h), two = all(2.0);

    for (int sub_ = 0; sub_ < k.n; ++sub_) {
        const v4 D_i = add(div(sub(nbCai, mul(two, Ca_i)), all(k.tau_Cai_Segment)),
                           div(sub(nbCai_d, mul(two, Ca_i)), all(k.tau_Cai_Domain)));
        const v4 D_srs = add(div(sub(nbCasrs, mul(two, Ca_srs)), all(k.tau_Casrs_Segment)),
                             div(sub(nbCasrs_d, mul(two, Ca_srs)), all(k.tau_Casrs_Domain)));
        const v4 D_sr = add(div(sub(nbCasr, mul(two, Ca_sr)), all(k.tau_Casr_Segment)),
                            div(sub(nbCasr_d, mul(two, Ca_sr)), all(k.tau_Casr_Domain)));
        const v4 J_si = div(sub(Ca_srs, Ca_i), all(k.tau_srs_i));

        const v4 dTnCL = sub(mul(mul(all(k.kon_tncl), Ca_i), sub(all(k.BTnCL), TnCL)), mul(all(k.koff_tncl), TnCL));
        const v4 fH = sub(sub(all(k.BTnCH), TnCHc), TnCHm);
        const v4 dTnCHc = sub(mul(mul(all(k.kon_tnchca), Ca_i), fH), mul(all(k.koff_tnchca), TnCHc));
        const v4 dTnCHm = sub(mul(all(k.konMg_tnch), fH), mul(all(k.koff_tnchmg), TnCHm));
        const v4 dCaM = sub(mul(mul(all(k.kon_cam), Ca_i), sub(all(k.BCaM), CaM)), mul(all(k.koff_cam), CaM));
        const v4 fM = sub(sub(all(k.BMyo), Myo_c), Myo_m);
        const v4 dMyo_c = sub(mul(mul(all(k.kon_myoca), Ca_i), fM), mul(all(k.koff_myoca), Myo_c));
        const v4 dMyo_m = sub(mul(all(k.konMg_myo), fM), mul(all(k.koff_myomg), Myo_m));
        const v4 dSRB = sub(mul(mul(all(k.kon_sr), Ca_i), sub(all(k.BSR), SRB)), mul(all(k.koff_sr), SRB));
        const v4 dExo = mul(sub(mul(mul(all(k.kon_exo), Ca_i), sub(all(k.Bexo), ExoBuf)), mul(all(k.koff_exo), ExoBuf)),
                            all(k.exoFactor));
        const v4 J_buf = add(add(add(add(add(add(add(dTnCL, dTnCHc), dTnCHm), dCaM), dMyo_c), dMyo_m), dSRB), dExo);

        // Zero (+0, as the scalar step's 0.0) for the domains without a block.
        const v4 M_i = _mm256_and_pd(isCoupled, div(mul(sub(Ca_slm, Ca_i), all(k.halfJ_ca_slmyo)), all(k.VmyoPerDomain)));
        const v4 M_srs = _mm256_and_pd(
            isCoupled, sub(div(mul(sub(Ca_slm, Ca_srs), all(k.halfJ_ca_juncsl)), all(k.VjuncPerDomain)), I_junc));

        const v4 dCa_i = add(add(sub(sub(M_i, J_SERCA_i), J_buf), D_i), J_si);
        const v4 dT_srs = sub(add(add(add(J_rel_srs, M_srs), J_leak_srs), D_srs), mul(all(k.Vmyo_Vjunc), J_si));
        const v4 dT_sr = add(J_fixed_sr, D_sr);

        Ca_i = eulerStep(largest, Ca_i, dCa_i, h);

        v4 T = eulerStep(largest, add(add(Ca_srs, SLLsrs), SLHsrs), dT_srs, h);
        Profiler::startcall(15);
        Ca_srs = freeCalcium(T, k.Bmax_SLlowj, k.Bmax_SLhighj, k.Kd_sll, k.Kd_slh, count);
        Profiler::endcall(15);
        countCalls(15, count - 1);
        SLLsrs = div(mul(all(k.Bmax_SLlowj), Ca_srs), add(Ca_srs, all(k.Kd_sll)));
        SLHsrs = sub(sub(T, Ca_srs), SLLsrs);

        // SR calcium with calsequestrin in rapid equilibrium.
        T = eulerStep(largest, add(Ca_sr, Csqnb), dT_sr, h);
        const v4 sq = add(add(all(k.Kd_csqn), all(k.Bmax_Csqn)), T);
        Csqnb = mul(sub(sq, _mm256_sqrt_pd(sub(mul(sq, sq), mul(all(k.fourBmax_Csqn), T)))), all(0.5));
        Ca_sr = sub(T, Csqnb);

        TnCL = eulerStep(largest, TnCL, dTnCL, h);
        TnCHc = eulerStep(largest, TnCHc, dTnCHc, h);
        TnCHm = eulerStep(largest, TnCHm, dTnCHm, h);
        CaM = eulerStep(largest, CaM, dCaM, h);
        Myo_c = eulerStep(largest, Myo_c, dMyo_c, h);
        Myo_m = eulerStep(largest, Myo_m, dMyo_m, h);
        SRB = eulerStep(largest, SRB, dSRB, h);
        ExoBuf = eulerStep(largest, ExoBuf, dExo, h);
    }
    storeField(D, count, &CaDomain::Ca_i, Ca_i);
    storeField(D, count, &CaDomain::Ca_srs, Ca_srs);
    storeField(D, count, &CaDomain::Ca_sr, Ca_sr);
    storeField(D, count, &CaDomain::SLLsrs, SLLsrs);
    storeField(D, count, &CaDomain::SLHsrs, SLHsrs);
    storeField(D, count, &CaDomain::Csqnb, Csqnb);
    storeField(D, count, &CaDomain::TnCL, TnCL);
    storeField(D, count, &CaDomain::TnCHc, TnCHc);
    storeField(D, count, &CaDomain::TnCHm, TnCHm);
    storeField(D, count, &CaDomain::CaM, CaM);
    storeField(D, count, &CaDomain::Myo_c, Myo_c);
    storeField(D, count, &CaDomain::Myo_m, Myo_m);
    storeField(D, count, &CaDomain::SRB, SRB);
    storeField(D, count, &CaDomain::ExoBuf, ExoBuf);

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

#else // not x86_64: the scalar step does all domains

#include "Virelo/Virelo.h"

bool Virelo::stepCaDomainsVector(const DomainStepConstants&, const RyRStepParameters&, double, int, int, int, bool,
                                 const double* const[9])
{
    return false;
}

#endif // x86_64
