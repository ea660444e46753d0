#pragma once

// The calcium-domain update, written once as a template over the lane type
// L: one domain (L = double, domain_kernel.cpp) or four neighbouring domains
// of the cell at once (L = maths::Lanes4, domain_kernel_avx2.cpp; also eight
// as two four-lane halves, maths::Lanes8, whose elementary functions
// overlap), on the field arrays of domain_layout.h.  Every operation is the
// same, in the same order, for both, and the maths functions return the
// same bits in both forms, so the four-lane update gives each domain the
// record the one-value update gives it, bit for bit.
//
// For one domain and step of length dt:
//   1. Release (when the kernel runs it, RyRModelType 2): J_rel from the open
//      fraction, the RyR gating and rates (ryr_gating.h), the explicit Euler
//      step of the eight state fractions with the repairs that keep them
//      non-negative and summing to 1, the slow release variables, SERCA.
//      The one-value form also handles the open-probability clamp and the
//      warning about channel counts in a run of fractions; the four-lane
//      update leaves such domains to it.
//   2. Neighbour sums from the start-of-step copies (the domain's own value
//      at a closed end) and the membrane coupling of the face domains.
//   3. n sub-steps of h = dt / n (n = trunc(dt / 0.075 + 1)): diffusion,
//      release-site to cytosol exchange, cytosolic buffers, membrane
//      coupling; explicit Euler for Ca_i and the buffers, the release-site
//      space with its two rapid buffers in closed form (a cubic), the SR with
//      calsequestrin in rapid equilibrium (a quadratic).
//   4. The largest |rate| of all explicit steps is returned in `largest`.
//
// Everything here has internal linkage: the two sources compile it with
// different instruction sets, and no function compiled for AVX2 may be
// shared with the one-value code.

#include <cmath>
#include <limits>

#include "Virelo/Virelo.h"
#include "Virelo/calcium_transport.h"
#include "Virelo/domain_layout.h"
#include "Virelo/domain_step.h"
#include "Virelo/free_calcium.h"
#include "Virelo/ryr_gating.h"
#include "maths/maths.h"

// What the update of a range of domains needs, formed once per range.
struct DomainKernelInputs {
    Virelo* cell;
    DomainArrays* a;
    const DomainStepConstants* k;
    const RyRStepParameters* q;
    const Constants* C;
    const Settings* S;
    maths::Exponent hill; // SERCA's Hill exponent
    double dt, t;
    bool release;     // the kernel runs the deterministic release
    bool clampActive; // an open-probability clamp may select domains
};

DomainKernelInputs domainKernelInputs(Virelo& cell, const DomainStepConstants& k, const RyRStepParameters& q,
                                      double t, double dt, bool release);

// The part of the stochastic release of the domains [i0, i0 + 4 k) within
// [i0, i1) that draws no random numbers (releaseRatesWithoutDraws), four at a
// time; returns the first index not done.  Groups with an open-probability
// clamp go to Virelo::stochasticReleaseRatesOneValue.  (domain_kernel_avx2.cpp)
int stochasticReleaseRatesFourLanes(const DomainKernelInputs& in, int i0, int i1, double& largest,
                                    RyRRates* rates);

// The four-lane update of the domains [i0, i0 + 4 k) within [i0, i1) (eight
// at a time, then four), the largest |rate| kept in `largest`; returns the
// first index not stepped.
// Groups with a case for the one-value form go to Virelo::stepDomainOneValue.
// (domain_kernel_avx2.cpp)
int stepDomainsFourLanes(const DomainKernelInputs& in, int i0, int i1, double& largest);

namespace {

using maths::laneCount;

// check_State_Change with the largest |rate| kept in `largest`.
template <class L> inline L eulerStep(L& largest, L x, L rate, L h)
{
    largest = maths::larger(maths::abs(rate), largest);
    return x + rate * h;
}

// Step 1: the deterministic release of the domain(s) at index i.
template <class L> inline void releaseStep(const DomainKernelInputs& in, int i, L& largest)
{
    DomainArrays& A = *in.a;
    const Settings& S = *in.S;
    const RyRStepParameters& q = *in.q;
    const int N = S.N_CaDomains;
    L x[8];
    for (int j = 0; j < 8; ++j) x[j] = maths::load<L>(A.field(kRyR_State0 + j) + i);
    const L c = maths::load<L>(A.field(kCa_srs) + i);
    const L Ssr = maths::load<L>(A.field(kCa_sr) + i);
    const L Jint = maths::load<L>(A.field(kJrel_integral) + i);

    // SERCA from Ca_i and Ca_sr at entry (the release does not change them),
    // first: its logarithms and exponentials then overlap with the rest.
    const L J_SERCA = sercaFluxOf<L>(*in.C, S, in.hill, maths::load<L>(A.field(kCa_i) + i), Ssr);
    L J_rel = (Ssr - c) * L(1.0 - S.IrelB) * L(q.p[11]) * L(static_cast<double>(N)) * x[1];
    const L J_leak(srLeakFlux());
    RyRGatingOf<L> g = ryrGatingOf<L>(q, c, Ssr, Jint);
    if constexpr (laneCount<L>() == 1) {
        const int seg = i / N, dom = i % N;
        if (x[1] > 2.0 || x[0] > 2.0) in.cell->warnCountsInDeterministicRun(seg, dom, in.t, in.dt);
        if (in.clampActive) applyRyRPoClamp(S, seg, dom, g, J_rel);
    }
    // Slow release variables, from Ca_srs at entry and J_rel after the clamp
    // (here, next to the gating's exponentials, which they do not wait for).
    L dInact, dJint;
    const L inact = maths::load<L>(A.field(kRyR_inact) + i);
    ryrSlowRates<L>(c, inact, J_rel, Jint, dInact, dJint);
    const RyRRatesOf<L> r = ryrRatesOf<L>(q, g);

    // Net fluxes of the drug-free cycle 0-1-2-3-0, the drug-bound cycle
    // 4-5-6-7-4 and drug binding through the open state.
    const L A1 = r.a * x[0] - r.b * x[1];
    const L B1 = r.e * x[1] - r.f * x[2];
    const L C1 = r.d * x[2] - r.c2 * x[3];
    const L D1 = r.g * x[3] - r.h * x[0];
    const L A2 = r.a * x[4] - r.b * x[5];
    const L B2 = r.e * x[5] - r.f * x[6];
    const L C2 = r.d * x[6] - r.c2 * x[7];
    const L D2 = r.g * x[7] - r.h * x[4];
    const L Fb = r.kon * x[1] - r.koff * x[5];
    const L dx[7] = {D1 - A1, A1 - B1 - Fb, B1 - C1, C1 - D1, D2 - A2, A2 - B2 + Fb, B2 - C2};
    const L dt(in.dt);
    for (int j = 0; j < 7; ++j) x[j] = eulerStep(largest, x[j], dx[j], dt);

    // State 7 takes what the others leave; deficits go to the neighbouring state.
    maths::moveDeficit(x[0], x[3]);
    maths::moveDeficit(x[1], x[2]);
    maths::moveDeficit(x[5], x[6]);
    x[7] = L(1.0) - (x[0] + x[1] + x[2] + x[3] + x[4] + x[5] + x[6]);
    maths::moveDeficit(x[7], x[3]);
    for (int j = 0; j < 8; ++j) maths::store(A.field(kRyR_State0 + j) + i, x[j]);

    maths::store(A.field(kRyR_inact) + i, eulerStep(largest, inact, dInact, dt));
    maths::store(A.field(kJrel_integral) + i, eulerStep(largest, Jint, dJint, dt));

    maths::store(A.field(kJ_rel) + i, J_rel);
    maths::store(A.field(kJ_leak) + i, J_leak);
    maths::store(A.field(kJ_SERCA) + i, J_SERCA);
}

// The stochastic release of the domain(s) at index i without its random
// draws: the release flux of the channels open at entry (with x1 of the
// domain's channels open it equals the deterministic flux of the open
// fraction x1 / channels per domain), the rates for the draws (stored in
// rates[0 ...], one per lane), the expected relative rates of states 0, 1
// and 2 offered to the adaptive step, the slow release variables and SERCA.
// The draws follow, domain by domain in order (stochastic_release.cpp).
template <class L>
inline void releaseRatesWithoutDraws(const DomainKernelInputs& in, int i, L& largest, RyRRates* rates)
{
    DomainArrays& A = *in.a;
    const Settings& S = *in.S;
    const RyRStepParameters& q = *in.q;
    const int N = S.N_CaDomains;
    auto load = [&A, i](int f) { return maths::load<L>(A.field(f) + i); };
    const L x0 = load(kRyR_State0), x1 = load(kRyR_State0 + 1), x2 = load(kRyR_State0 + 2),
            x3 = load(kRyR_State0 + 3);
    const L c = load(kCa_srs), Ssr = load(kCa_sr), Jint = load(kJrel_integral);
    const double channelsPerDomain = static_cast<double>(S.numRyRs) / (S.N_CaDomains * S.N_Segments);
    L J_rel = channelsPerDomain > 0.0
                  ? L((1.0 - S.IrelB) * S.RyR_NP_Params[11] * N) * x1 / L(channelsPerDomain) * (Ssr - c)
                  : L(0.0);
    RyRGatingOf<L> g = ryrGatingOf<L>(q, c, Ssr, Jint);
    if constexpr (laneCount<L>() == 1)
        if (in.clampActive) applyRyRPoClamp(S, i / N, i % N, g, J_rel);
    const RyRRatesOf<L> r = ryrRatesOf<L>(q, g);
    const L* fields[10] = {&r.a, &r.b, &r.c2, &r.d, &r.e, &r.f, &r.g, &r.h, &r.kon, &r.koff};
    constexpr int n = laneCount<L>();
    for (int f = 0; f < 10; ++f) {
        double lane[n];
        maths::store(lane, *fields[f]);
        for (int j = 0; j < n; ++j) (&rates[j].a)[f] = lane[j];
    }
    static_assert(sizeof(RyRRates) == 10 * sizeof(double), "ten rates in field order");

    // Expected relative rates of states 0, 1 and 2 under these rates; a
    // domain without drug-free channels offers none.
    const L sum = x0 + x1 + x2 + x3;
    const auto some = sum != L(0.0);
    const L Af = r.a * x0 - r.b * x1;
    const L Bf = r.e * x1 - r.f * x2;
    const L Cf = r.d * x2 - r.c2 * x3;
    const L expected[3] = {(r.g * x3 - r.h * x0 - Af) / sum, (Af - Bf) / sum, (Bf - Cf) / sum};
    for (const L& rate : expected) largest = maths::larger(maths::select(some, maths::abs(rate), L(0.0)), largest);

    L dInact, dJint;
    const L inact = load(kRyR_inact);
    ryrSlowRates<L>(c, inact, J_rel, Jint, dInact, dJint);
    const L dt(in.dt);
    maths::store(A.field(kRyR_inact) + i, eulerStep(largest, inact, dInact, dt));
    maths::store(A.field(kJrel_integral) + i, eulerStep(largest, Jint, dJint, dt));
    maths::store(A.field(kJ_rel) + i, J_rel);
    maths::store(A.field(kJ_leak) + i, L(srLeakFlux()));
    maths::store(A.field(kJ_SERCA) + i, sercaFluxOf<L>(*in.C, S, in.hill, load(kCa_i), Ssr));
}

// Neighbour sums of one field: the two neighbouring segments, and the two
// neighbouring domains of the segment.
template <class L> struct NeighbourSums {
    L segments, domains;
};

// Steps 2 to 4 for the domain(s) at index i with the given neighbour sums
// (Ca_i, Ca_sr, Ca_srs) and membrane coupling.
template <class L>
inline void calciumSubSteps(const DomainKernelInputs& in, int i, const NeighbourSums<L> (&nb)[3], L Ca_slm, L I_junc,
                            decltype(L() < L()) coupled, L& largest)
{
    DomainArrays& A = *in.a;
    const DomainStepConstants& k = *in.k;
    auto load = [&A, i](int f) { return maths::load<L>(A.field(f) + i); };
    const L J_rel = load(kJ_rel), J_leak = load(kJ_leak), J_SERCA = load(kJ_SERCA);
    // Release, leak and uptake are fixed over the sub-steps.
    const L J_SERCA_i = J_SERCA * L(k.Vsr) / L(k.Vmyo);
    const L J_rel_srs = J_rel * L(k.Vsr) / L(k.Vjunc);
    const L J_leak_srs = J_leak * L(k.Vmyo) / L(k.Vjunc);
    const L J_fixed_sr = J_SERCA - (J_leak * L(k.Vmyo) / L(k.Vsr) + J_rel);

    L Ca_i = load(kCa_i), Ca_srs = load(kCa_srs), Ca_sr = load(kCa_sr);
    L SLLsrs = load(kSLLsrs), SLHsrs = load(kSLHsrs), Csqnb = load(kCsqnb);
    L TnCL = load(kTnCL), TnCHc = load(kTnCHc), TnCHm = load(kTnCHm), CaM = load(kCaM);
    L Myo_c = load(kMyo_c), Myo_m = load(kMyo_m), SRB = load(kSRB), ExoBuf = load(kExoBuf);
    const L h(k.h), two(2.0), zero(0.0);

    for (int s = 0; s < k.n; ++s) {
        // Divisions by the time constants as products with their reciprocals.
        const L D_i = (nb[0].segments - two * Ca_i) * L(k.rate_Cai_Segment) +
                      (nb[0].domains - two * Ca_i) * L(k.rate_Cai_Domain);
        const L D_srs = (nb[2].segments - two * Ca_srs) * L(k.rate_Casrs_Segment) +
                        (nb[2].domains - two * Ca_srs) * L(k.rate_Casrs_Domain);
        const L D_sr = (nb[1].segments - two * Ca_sr) * L(k.rate_Casr_Segment) +
                       (nb[1].domains - two * Ca_sr) * L(k.rate_Casr_Domain);
        const L J_si = (Ca_srs - Ca_i) * L(k.rate_srs_i);

        const L dTnCL = L(k.kon_tncl) * Ca_i * (L(k.BTnCL) - TnCL) - L(k.koff_tncl) * TnCL;
        const L fH = L(k.BTnCH) - TnCHc - TnCHm;
        const L dTnCHc = L(k.kon_tnchca) * Ca_i * fH - L(k.koff_tnchca) * TnCHc;
        const L dTnCHm = L(k.konMg_tnch) * fH - L(k.koff_tnchmg) * TnCHm;
        const L dCaM = L(k.kon_cam) * Ca_i * (L(k.BCaM) - CaM) - L(k.koff_cam) * CaM;
        const L fM = L(k.BMyo) - Myo_c - Myo_m;
        const L dMyo_c = L(k.kon_myoca) * Ca_i * fM - L(k.koff_myoca) * Myo_c;
        const L dMyo_m = L(k.konMg_myo) * fM - L(k.koff_myomg) * Myo_m;
        const L dSRB = L(k.kon_sr) * Ca_i * (L(k.BSR) - SRB) - L(k.koff_sr) * SRB;
        const L dExo = (L(k.kon_exo) * Ca_i * (L(k.Bexo) - ExoBuf) - L(k.koff_exo) * ExoBuf) * L(k.exoFactor);
        const L J_buf = dTnCL + dTnCHc + dTnCHm + dCaM + dMyo_c + dMyo_m + dSRB + dExo;

        // Only the domains next to the sarcolemma exchange with a membrane block.
        const L M_i = maths::select(coupled, (Ca_slm - Ca_i) * L(k.coupling_i), zero);
        const L M_srs = maths::select(coupled, (Ca_slm - Ca_srs) * L(k.coupling_srs) - I_junc, zero);

        const L dCa_i = M_i - J_SERCA_i - J_buf + D_i + J_si;
        const L dT_srs = J_rel_srs + M_srs + J_leak_srs + D_srs - L(k.Vmyo_Vjunc) * J_si;
        const L dT_sr = J_fixed_sr + D_sr;

        Ca_i = eulerStep(largest, Ca_i, dCa_i, h);

        L T = eulerStep(largest, Ca_srs + SLLsrs + SLHsrs, dT_srs, h);
        Ca_srs = freeCalcium<L>(T, k.Bmax_SLlowj, k.Bmax_SLhighj, k.Kd_sll, k.Kd_slh);
        SLLsrs = L(k.Bmax_SLlowj) * Ca_srs / (Ca_srs + L(k.Kd_sll));
        SLHsrs = T - Ca_srs - SLLsrs;

        // SR calcium with calsequestrin in rapid equilibrium (root of a quadratic).
        T = eulerStep(largest, Ca_sr + Csqnb, dT_sr, h);
        const L sq = L(k.Kd_csqn) + L(k.Bmax_Csqn) + T;
        Csqnb = (sq - maths::sqrt(sq * sq - L(k.fourBmax_Csqn) * T)) * L(0.5);
        Ca_sr = T - Csqnb;

        TnCL = eulerStep(largest, TnCL, dTnCL, h);
        TnCHc = eulerStep(largest, TnCHc, dTnCHc, h);
        TnCHm = eulerStep(largest, TnCHm, dTnCHm, h);
        CaM = eulerStep(largest, CaM, dCaM, h);
        Myo_c = eulerStep(largest, Myo_c, dMyo_c, h);
        Myo_m = eulerStep(largest, Myo_m, dMyo_m, h);
        SRB = eulerStep(largest, SRB, dSRB, h);
        ExoBuf = eulerStep(largest, ExoBuf, dExo, h);
    }
    auto store = [&A, i](int f, L v) { maths::store(A.field(f) + i, v); };
    store(kCa_i, Ca_i);
    store(kCa_srs, Ca_srs);
    store(kCa_sr, Ca_sr);
    store(kSLLsrs, SLLsrs);
    store(kSLHsrs, SLHsrs);
    store(kCsqnb, Csqnb);
    store(kTnCL, TnCL);
    store(kTnCHc, TnCHc);
    store(kTnCHm, TnCHm);
    store(kCaM, CaM);
    store(kMyo_c, Myo_c);
    store(kMyo_m, Myo_m);
    store(kSRB, SRB);
    store(kExoBuf, ExoBuf);
}

// The membrane coupling of the domains [i0, i1): for the domains next to the
// sarcolemma the facing block's Ca_sl and junctional Ca current (domain 0
// faces block 0, the last domain block 1; with a single domain only block 0
// is coupled), kept in the coupling rows so that the update loads them as
// whole vectors (the other domains' entries stay 0).
inline void formMembraneCoupling(const DomainKernelInputs& in, int i0, int i1)
{
    DomainArrays& A = *in.a;
    const DomainStepConstants& k = *in.k;
    const int n = A.perSegment;
    for (int s = i0 / n; s * n < i1; ++s) {
        const int face[2] = {s * n, s * n + n - 1};
        for (int m = 0; m < (n == 1 ? 1 : 2); ++m) {
            const int i = face[m];
            if (i < i0 || i >= i1) continue;
            const MembraneBlock& mb = in.cell->segments[s].mem[m];
            A.faceCa_sl[i] = mb.Ca_sl;
            A.faceI_junc[i] = (mb.ICaL_junc + mb.ICab_junc + mb.IpCa_junc - 2.0 * mb.INaCa_junc) * k.Cmem_F / k.twoVjunc;
        }
    }
}

// The membrane coupling of the domain(s) at index i (formMembraneCoupling first).
template <class L>
inline void membraneCoupling(const DomainKernelInputs& in, int i, L& Ca_slm, L& I_junc, decltype(L() < L())& coupled)
{
    const DomainArrays& A = *in.a;
    Ca_slm = maths::load<L>(A.faceCa_sl.data() + i);
    I_junc = maths::load<L>(A.faceI_junc.data() + i);
    coupled = maths::load<L>(A.firstInRow.data() + i) + maths::load<L>(A.lastInRow.data() + i) != L(0.0);
}

// The whole update of the domain(s) at index i, neighbours from the
// start-of-step copies.  (The caller keeps the profiler's record.)
template <class L> inline void stepDomains(const DomainKernelInputs& in, int i, L& largest)
{
    DomainArrays& A = *in.a;
    if (in.release) releaseStep<L>(in, i, largest);
    const int n = A.perSegment;
    const auto first = maths::load<L>(A.firstInRow.data() + i) != L(0.0);
    const auto last = maths::load<L>(A.lastInRow.data() + i) != L(0.0);
    NeighbourSums<L> nb[3];
    for (int f = 0; f < 3; ++f) {
        const double* own = A.prevRow(f) + i;
        const L self = maths::load<L>(own);
        nb[f].segments = maths::load<L>(own - n) + maths::load<L>(own + n);
        nb[f].domains = maths::select(first, self, maths::load<L>(own - 1)) +
                        maths::select(last, self, maths::load<L>(own + 1));
    }
    L Ca_slm, I_junc;
    decltype(L() < L()) coupled;
    membraneCoupling<L>(in, i, Ca_slm, I_junc, coupled);
    calciumSubSteps<L>(in, i, nb, Ca_slm, I_junc, coupled, largest);
}

} // namespace
