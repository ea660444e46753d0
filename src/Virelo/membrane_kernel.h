#pragma once

// The membrane currents of a block whose cost lies in the block's own
// concentrations and states (Na/K pump, Na/Ca exchanger, Ca-activated Cl
// current, the L-type channel's Markov step, sarcolemmal Ca pump and
// background Ca current), written once as templates over the lane type L:
// one block (L = double: the Ion_* functions) or up to four blocks at a time
// (L = maths::Lanes4, membrane_kernel_avx2.cpp).  Every operation is the
// same, in the same order, in both, so each lane has the bits of the
// one-value form.  The terms that depend on Vm only (formed once per step)
// and the gate currents with little work per block stay one-value.
//
// Everything here has internal linkage: the sources compile it with
// different instruction sets (see domain_kernel.h).

#include <cmath>

#include "Profiler/Profiler.h"
#include "Virelo/Virelo.h"
#include "Virelo/four_values.h"
#include "Virelo/free_calcium.h"
#include "maths/maths.h"

// Up to four membrane blocks stepped together.  Lanes from n on repeat block
// n - 1: they are computed and never stored.
struct MembraneBlockGroup {
    int n;
    int seg[4], mem[4];
    MembraneBlock* b[4];
    double Ca_jf[4]; // release-site Ca of the domain each block faces
    double K_i[4];   // the K_i of each block's segment
    double Na_i[4];  // the Na_i of each block's segment
    // Reversal potentials (mV) and IK1's rate terms of each block
    // (withReversalPotentials, withInwardRectifierTerms).
    double ENa_junc[4], ENa_sl[4], EK[4], EKs[4];
    double K1_aDen[4], K1_b[4];
};

// Neighbour values of a block's concentration step: Na_sl and Ca_sl of the
// same block in the neighbouring segments, Ca_i and Ca_srs of the domain it
// faces (start-of-step copies).
template <class L> struct BlockNeighbours {
    L Na_sl_prev, Na_sl_next, Ca_sl_prev, Ca_sl_next, Ca_i_adj, Ca_srs_adj;
};

namespace {

// Below this |V| (mV) the GHK quotients V/(exp(zVF) - 1) are replaced by their
// limits at V = 0: the expression is 0/0 there and loses its digits next to it.
constexpr double kGhkLimitVoltage = 1e-6;

// Below this free calcium (mM) the Nernst potential is replaced by a fixed
// large value instead of diverging.
constexpr double kCaNernstFloor = 1e-8;
constexpr double kCaNernstAtFloor = 300.0; // mV

// Hill exponent of the sarcolemmal pump: Ca^1.6 is formed as exp(1.6 log Ca),
// the way hillPower (calcium_transport.h) forms a fractional exponent.
constexpr double kPumpHill = 1.6;

// The exogenous buffer of the sl space moves by this many ms' worth of
// binding per step, whatever the step length.
constexpr double kBlockExoBufStep = 0.005;

inline MembraneBlockGroup membraneBlockGroup(Virelo& c, const int* seg, const int* mem, int n)
{
    MembraneBlockGroup g;
    g.n = n;
    for (int j = 0; j < 4; ++j) {
        const int k = j < n ? j : n - 1;
        g.seg[j] = seg[k];
        g.mem[j] = mem[k];
        Segment& sg = c.segments[seg[k]];
        g.b[j] = &sg.mem[mem[k]];
        g.Ca_jf[j] = c.facingCaSrs(seg[k], mem[k]);
        g.K_i[j] = sg.K_i;
        g.Na_i[j] = sg.Na_i;
    }
    return g;
}

inline MembraneBlockGroup oneMembraneBlock(Virelo& c, int seg, int mem) { return membraneBlockGroup(c, &seg, &mem, 1); }

// The group's reversal potentials from the segments' memos (formed anew
// where their inputs have changed).
inline void withReversalPotentials(Virelo& c, MembraneBlockGroup& g)
{
    const Settings& S = *c.settings;
    const Constants& C = *c.constants;
    const double F = C.FoRT;
    for (int j = 0; j < 4; ++j) {
        Segment& sg = c.segments[g.seg[j]];
        const MembraneBlock& mb = *g.b[j];
        const int m = g.mem[j];
        g.ENa_junc[j] = sg.ENa_junc[m](S.Na_o, mb.Na_j, F);
        g.ENa_sl[j] = sg.ENa_sl[m](S.Na_o, mb.Na_sl, F);
        g.EK[j] = sg.EK(S.K_o, sg.K_i, F);
        g.EKs[j] = sg.EKs[m](S.K_o + C.pNaK * S.Na_o, c.K_i + C.pNaK * mb.Na_sl, F);
    }
}

// IK1's rate terms, which depend on Vm - EK only: both blocks of a segment
// share them, remembered by the segment (after withReversalPotentials).
inline void withInwardRectifierTerms(Virelo& c, MembraneBlockGroup& g)
{
    const double V = c.Vm;
    for (int j = 0; j < 4; ++j) {
        Segment& seg = c.segments[g.seg[j]];
        const double EK = g.EK[j];
        if (V != seg.IK1_V || EK != seg.IK1_EK) {
            double e[4] = {0.2385 * (V - EK - 59.215), 0.08032 * (V - EK + 5.476), 0.06175 * (V - EK - 594.31),
                           -0.5143 * (V - EK + 4.753)};
            expOfFour(e);
            seg.IK1_aDen = 1.0 + e[0];
            seg.IK1_b = (0.49124 * e[1] + e[2]) / (1.0 + e[3]);
            seg.IK1_V = V;
            seg.IK1_EK = EK;
        }
        g.K1_aDen[j] = seg.IK1_aDen;
        g.K1_b[j] = seg.IK1_b;
    }
}

template <class L> inline L blockField(const MembraneBlockGroup& g, double MembraneBlock::*f)
{
    const double* p[4] = {&(g.b[0]->*f), &(g.b[1]->*f), &(g.b[2]->*f), &(g.b[3]->*f)};
    return maths::gather<L>(p);
}

template <class L> inline void setBlockField(const MembraneBlockGroup& g, double MembraneBlock::*f, L v)
{
    double* p[4] = {&(g.b[0]->*f), &(g.b[1]->*f), &(g.b[2]->*f), &(g.b[3]->*f)};
    maths::scatter(p, g.n, v);
}

template <class L> inline L laneValues(const double (&v)[4])
{
    const double* p[4] = {&v[0], &v[1], &v[2], &v[3]};
    return maths::gather<L>(p);
}

// The largest |rate| of each block to its segment's record.
template <class L> inline void offerBlockDerivatives(Virelo& c, const MembraneBlockGroup& g, L largest)
{
    double lane[4];
    maths::store(lane, largest);
    for (int j = 0; j < g.n; ++j) Virelo::offerDerivative(c.segmentRecord(g.seg[j]), lane[j]);
}

// A block factor within this distance of 1 removes its current entirely.
constexpr double kFullBlockTolerance = 1e-10;
inline bool fullyBlocked(double B) { return std::fabs(B - 1.0) < kFullBlockTolerance; }

// Opening rate of the Na channel activation gate (1/ms).  At V = -47.13 the
// quotient is 0/0; its limit there is 3.2.
inline double sodiumActivationAlpha(double V)
{
    const double u = V + 47.13;
    if (u == 0.0) return 3.2;
    return 0.32 * u / (1.0 - maths::exp(-0.1 * u));
}

// Vm-only terms (MembraneVmTerms) of INa: steady states and time constants
// of the gates m, h, j.
inline void formSodiumVmTerms(Virelo& c)
{
    MembraneVmTerms& vt = c.vmTerms;
    const double V = c.Vm;
    const double am = sodiumActivationAlpha(V);
    const double bm = 0.08 * maths::exp(-V / 11.0);
    const double m_inf = am / (am + bm);
    const double tau_m = 1.0 / (am + bm);

    double ah, bh, aj, bj;
    if (V < -40.0) {
        ah = 0.135 * maths::exp(-(V + 80.0) / 6.8);
        bh = 3.56 * maths::exp(0.079 * V) + 3.1e5 * maths::exp(0.35 * V);
        aj = (-127140.0 * maths::exp(0.2444 * V) - 3.474e-5 * maths::exp(-0.04391 * V)) * (V + 37.78)
             / (1.0 + maths::exp(0.311 * (V + 79.23)));
        bj = 0.1212 * maths::exp(-0.01052 * V) / (1.0 + maths::exp(-0.1378 * (V + 40.14)));
    } else {
        ah = 0.0;
        bh = 1.0 / (0.13 * (1.0 + maths::exp(-(V + 10.66) / 11.1)));
        aj = 0.0;
        bj = 0.3 * maths::exp(-2.5535e-7 * V) / (1.0 + maths::exp(-0.1 * (V + 32.0)));
    }
    vt.INa_m_inf = m_inf;
    vt.INa_tau_m = tau_m;
    vt.INa_h_inf = ah / (ah + bh);
    vt.INa_tau_h = 1.0 / (ah + bh);
    vt.INa_j_inf = aj / (aj + bj);
    vt.INa_tau_j = 1.0 / (aj + bj);
    vt.naV = V;
}

// Vm-only terms of IKp (its rectification) and of IKr (the gate xr).
inline void formPlateauVmTerms(Virelo& c)
{
    const double V = c.Vm;
    c.vmTerms.IKp_den = 1.0 + maths::exp((7.488 - V) / 5.98);
    c.vmTerms.kpV = V;
}
inline void formRapidRectifierVmTerms(Virelo& c)
{
    MembraneVmTerms& vt = c.vmTerms;
    const double V = c.Vm;
    vt.IKr_xr_inf = 1.0 / (1.0 + maths::exp(-(V + 10.0) / 5.0));
    vt.IKr_tau_xr = 550.0 / (1.0 + maths::exp((-22.0 - V) / 9.0)) * 6.0 / (1.0 + maths::exp((V + 11.0) / 9.0)) +
                    230.0 / (1.0 + maths::exp((V + 40.0) / 20.0));
    vt.krV = V;
}

// Explicit Euler step of a gate x with rate dx (check_State_Change), the
// largest |rate| kept in `largest`.
template <class L> inline L gateStep(L& largest, L x, L dx, double dt)
{
    largest = maths::larger(maths::abs(dx), largest);
    return x + dx * L(dt);
}

template <class L> inline L clamp01(L x)
{
    return maths::select(x < L(0.0), L(0.0), maths::select(x > L(1.0), L(1.0), x));
}

// The currents with Hodgkin-Huxley gates whose steady states and time
// constants depend on Vm only (formed once per step: MembraneVmTerms and
// the cell's gate caches), and the background currents: per block the
// current from the present gates and one explicit Euler step of each gate,
// the largest |rate| kept in `largest`.  Currents in uA/uF; a fully blocked
// current is 0 and its gates keep their values.
template <class L> struct GateCurrentContext {
    const Virelo& c;
    const MembraneBlockGroup& g;
    double dt;
    L& largest;
    L get(double MembraneBlock::*f) const { return blockField<L>(g, f); }
    void set(double MembraneBlock::*f, L v) const { setBlockField<L>(g, f, v); }
    L gate(L x, L x_inf, L tau) const { return gateStep(largest, x, (x_inf - x) / tau, dt); }
};

// One of the gate currents below for one block, its rates to the records.
template <class Current> inline void oneBlockGateCurrent(Virelo& c, const MembraneBlockGroup& g, double dt, Current f)
{
    double largest = 0.0;
    f(GateCurrentContext<double>{c, g, dt, largest});
    offerBlockDerivatives(c, g, largest);
}

// INa (Courtemanche et al. gates m, h, j; the activation gate kept in [0, 1]).
template <class L> inline void sodiumCurrent(const GateCurrentContext<L>& x)
{
    const Settings& S = *x.c.settings;
    const Constants& C = *x.c.constants;
    if (fullyBlocked(S.INaB)) {
        x.set(&MembraneBlock::INa_junc, L(0.0));
        x.set(&MembraneBlock::INa_sl, L(0.0));
        return;
    }
    const MembraneVmTerms& vt = x.c.vmTerms;
    const L V(x.c.Vm);
    const L m = x.get(&MembraneBlock::INa_m), h = x.get(&MembraneBlock::INa_h), j = x.get(&MembraneBlock::INa_j);
    const L I = L((1.0 - S.INaB) * C.GNa) * (m * m * m) * h * j;
    x.set(&MembraneBlock::INa_junc, L(C.Fjunc) * I * (V - laneValues<L>(x.g.ENa_junc)));
    x.set(&MembraneBlock::INa_sl, L(1.0 - C.Fjunc) * I * (V - laneValues<L>(x.g.ENa_sl)));
    x.set(&MembraneBlock::INa_m, clamp01(x.gate(m, L(vt.INa_m_inf), L(vt.INa_tau_m))));
    x.set(&MembraneBlock::INa_h, x.gate(h, L(vt.INa_h_inf), L(vt.INa_tau_h)));
    x.set(&MembraneBlock::INa_j, x.gate(j, L(vt.INa_j_inf), L(vt.INa_tau_j)));
}

// INaL: only in the AF-remodelled parameter sets, and not when fully blocked.
inline bool lateSodiumComputed(const Virelo& c)
{
    return c.constants->isAF && !fullyBlocked(c.settings->INaLB);
}

// Vm-only terms of INaL: the activation rates and the inactivation's steady state.
inline void formLateSodiumVmTerms(Virelo& c)
{
    MembraneVmTerms& vt = c.vmTerms;
    const double V = c.Vm;
    vt.INaL_am = sodiumActivationAlpha(V);
    vt.INaL_bm = 0.08 * maths::exp(-V / 11.0);
    vt.INaL_h_inf = 1.0 / (1.0 + maths::exp((V + 91.0) / 6.1));
    vt.naLV = V;
}

// INaL (activation m, kept in [0, 1], and inactivation h with a fixed 600 ms
// time constant); the current uses the gates after their step.
template <class L> inline void lateSodiumCurrent(const GateCurrentContext<L>& x)
{
    const Settings& S = *x.c.settings;
    const Constants& C = *x.c.constants;
    if (!lateSodiumComputed(x.c)) {
        x.set(&MembraneBlock::INaL_junc, L(0.0));
        x.set(&MembraneBlock::INaL_sl, L(0.0));
        return;
    }
    constexpr double tau_h = 600.0;
    const MembraneVmTerms& vt = x.c.vmTerms;
    const L m0 = x.get(&MembraneBlock::INaL_m), h0 = x.get(&MembraneBlock::INaL_h);
    const L m = clamp01(gateStep(x.largest, m0, (L(1.0) - m0) * L(vt.INaL_am) - L(vt.INaL_bm) * m0, x.dt));
    const L h = x.gate(h0, L(vt.INaL_h_inf), L(tau_h));
    x.set(&MembraneBlock::INaL_m, m);
    x.set(&MembraneBlock::INaL_h, h);
    const L V(x.c.Vm), unblocked(1.0 - S.INaLB);
    x.set(&MembraneBlock::INaL_junc,
          (V - laneValues<L>(x.g.ENa_junc)) * unblocked * L(C.Fjunc) * L(0.0025) * (m * m * m) * h);
    x.set(&MembraneBlock::INaL_sl,
          (V - laneValues<L>(x.g.ENa_sl)) * unblocked * L(1.0 - C.Fjunc) * L(0.0025) * (m * m * m) * h);
}

// INab.
template <class L> inline void backgroundSodium(const GateCurrentContext<L>& x)
{
    const Settings& S = *x.c.settings;
    const Constants& C = *x.c.constants;
    const L V(x.c.Vm);
    x.set(&MembraneBlock::INab_junc, L(C.Fjunc * C.GNaB * (1.0 - S.INabB)) * (V - laneValues<L>(x.g.ENa_junc)));
    x.set(&MembraneBlock::INab_sl, L((1.0 - C.Fjunc) * C.GNaB * (1.0 - S.INabB)) * (V - laneValues<L>(x.g.ENa_sl)));
}

// IK1 with its sodium dependence (rate terms: withInwardRectifierTerms).
template <class L> inline void inwardRectifier(const GateCurrentContext<L>& x)
{
    const Settings& S = *x.c.settings;
    const Constants& C = *x.c.constants;
    if (fullyBlocked(S.IK1B)) {
        x.set(&MembraneBlock::IK1, L(0.0));
        return;
    }
    const L NaD = S.clampIK1NaDependence >= 0.0 ? L(S.clampIK1NaDependence) : x.get(&MembraneBlock::Na_sl);
    const L n = NaD / L(7.0);
    const L aK1 = (L(0.9) / (n * n + L(1.0)) + L(0.1)) / laneValues<L>(x.g.K1_aDen);
    const L bK1 = laneValues<L>(x.g.K1_b);
    x.set(&MembraneBlock::IK1, L((1.0 - S.IK1B) * 2.1 * C.GK1 * std::sqrt(S.K_o / 5.4)) * aK1 / (aK1 + bK1) *
                                   (L(x.c.Vm) - laneValues<L>(x.g.EK)));
}

// IKp.
template <class L> inline void plateauPotassium(const GateCurrentContext<L>& x)
{
    const Settings& S = *x.c.settings;
    const Constants& C = *x.c.constants;
    if (fullyBlocked(S.IKpB)) {
        x.set(&MembraneBlock::IKp, L(0.0));
        return;
    }
    x.set(&MembraneBlock::IKp,
          L((1.0 - S.IKpB) * C.gkp) * (L(x.c.Vm) - laneValues<L>(x.g.EK)) / L(x.c.vmTerms.IKp_den));
}

// IKur (activation a, inactivation i; gate caches of the cell).
template <class L> inline void ultraRapidRectifier(const GateCurrentContext<L>& x)
{
    const Settings& S = *x.c.settings;
    const Constants& C = *x.c.constants;
    if (fullyBlocked(S.IKurB)) {
        x.set(&MembraneBlock::IKur, L(0.0));
        return;
    }
    const L a = x.get(&MembraneBlock::IKur_a), i = x.get(&MembraneBlock::IKur_i);
    x.set(&MembraneBlock::IKur, L((1.0 - S.IKurB) * C.GKur) * a * i * (L(x.c.Vm) - laneValues<L>(x.g.EK)));
    x.set(&MembraneBlock::IKur_a, x.gate(a, L(x.c.IKur_a_inf), L(x.c.IKur_tau_a)));
    x.set(&MembraneBlock::IKur_i, x.gate(i, L(x.c.IKur_i_inf), L(x.c.IKur_tau_i)));
}

// IKr (activation xr, instantaneous rectification rkr).
template <class L> inline void rapidRectifier(const GateCurrentContext<L>& x)
{
    const Settings& S = *x.c.settings;
    if (fullyBlocked(S.IKrB)) {
        x.set(&MembraneBlock::IKr, L(0.0));
        return;
    }
    const MembraneVmTerms& vt = x.c.vmTerms;
    const L xr = x.get(&MembraneBlock::IKr_xr);
    x.set(&MembraneBlock::IKr,
          L((1.0 - S.IKrB) * x.c.IKr_gKr) * xr * L(x.c.IKr_rkr) * (L(x.c.Vm) - laneValues<L>(x.g.EK)));
    x.set(&MembraneBlock::IKr_xr, x.gate(xr, L(vt.IKr_xr_inf), L(vt.IKr_tau_xr)));
}

// Ito (activation r, inactivation s; gate caches of the cell).
template <class L> inline void transientOutward(const GateCurrentContext<L>& x)
{
    const Settings& S = *x.c.settings;
    const Constants& C = *x.c.constants;
    if (fullyBlocked(S.ITo1B)) {
        x.set(&MembraneBlock::Ito, L(0.0));
        return;
    }
    const L r = x.get(&MembraneBlock::Ito_r), s = x.get(&MembraneBlock::Ito_s);
    x.set(&MembraneBlock::Ito, L((1.0 - S.ITo1B) * C.Gto) * r * s * (L(x.c.Vm) - laneValues<L>(x.g.EK)));
    x.set(&MembraneBlock::Ito_r, x.gate(r, L(x.c.Ito_r_inf), L(x.c.Ito_tau_r)));
    x.set(&MembraneBlock::Ito_s, x.gate(s, L(x.c.Ito_s_inf), L(x.c.Ito_tau_s)));
}

// IKs (activation xs; gate caches of the cell); its reversal potential from
// the cell's K_i and the block's Na_sl.
template <class L> inline void slowRectifier(const GateCurrentContext<L>& x)
{
    const Settings& S = *x.c.settings;
    const Constants& C = *x.c.constants;
    if (fullyBlocked(S.IKsB)) {
        x.set(&MembraneBlock::IKs, L(0.0));
        return;
    }
    const L xs = x.get(&MembraneBlock::IKs_xs);
    x.set(&MembraneBlock::IKs, L((1.0 - S.IKsB) * C.GKs) * (xs * xs) * (L(x.c.Vm) - laneValues<L>(x.g.EKs)));
    x.set(&MembraneBlock::IKs_xs, x.gate(xs, L(x.c.IKs_xs_inf), L(x.c.IKs_tau_xs)));
}

// Na/K pump INaK (uA/uF) of the junctional and sl parts; the voltage factor
// NaK_fNaK is the cell's gate cache.
template <class L> inline void naKPump(const Virelo& c, const MembraneBlockGroup& g, L& Ijunc, L& Isl)
{
    const Settings& S = *c.settings;
    const Constants& C = *c.constants;
    const L one(1.0);
    const L qj = L(C.KmNaip) / blockField<L>(g, &MembraneBlock::Na_j);
    const L qsl = L(C.KmNaip) / blockField<L>(g, &MembraneBlock::Na_sl);
    const L Kterm(S.K_o + C.KmKo), unblocked(1.0 - S.INaKB);
    Ijunc = L(C.Fjunc * C.IbarNaK * c.NaK_fNaK * S.K_o) / (one + qj * qj * qj * qj) / Kterm * unblocked;
    Isl = L((1.0 - C.Fjunc) * C.IbarNaK * c.NaK_fNaK * S.K_o) / (one + qsl * qsl * qsl * qsl) / Kterm * unblocked;
}

// The exchanger's Vm-only terms (MembraneVmTerms).
inline void formNaCaVmTerms(Virelo& c)
{
    const Constants& C = *c.constants;
    MembraneVmTerms& vt = c.vmTerms;
    const double V = c.Vm, F = C.FoRT;
    vt.NaCa_e_nu = maths::exp(C.nu * V * F);
    vt.NaCa_e_nu1 = maths::exp((C.nu - 1.0) * V * F);
    vt.NaCa_sat = 1.0 + C.ksat * vt.NaCa_e_nu1;
    vt.naCaV = V;
}

// Na/Ca exchanger INaCa (uA/uF): allosteric Ca activation and GHK-type
// voltage dependence, or the imposed current while NCX_Clamp is in force.
// The Vm-only terms must be formed.
template <class L> inline void naCaExchanger(const Virelo& c, const MembraneBlockGroup& g, L& Ijunc, L& Isl)
{
    const Settings& S = *c.settings;
    const Constants& C = *c.constants;
    if (S.NCX_Clamp > -9.9) {
        Ijunc = Isl = L(S.NCX_Clamp);
        return;
    }
    if (S.Ca_o <= 0.0) {
        Ijunc = Isl = L(0.0);
        return;
    }
    const MembraneVmTerms& vt = c.vmTerms;
    const double Na_o3 = S.Na_o * S.Na_o * S.Na_o;
    const L one(1.0);
    auto part = [&](double f_p, L Ca_p, L Na_p) {
        const L q = L(C.Kdact) / Ca_p;
        const L Ka = one / (one + q * q);
        const L Na_p3 = Na_p * Na_p * Na_p;
        const L s1 = L(vt.NaCa_e_nu) * Na_p3 * L(S.Ca_o);
        const L s2 = L(vt.NaCa_e_nu1 * Na_o3) * Ca_p;
        const L r = Na_p / L(C.KmNai);
        const L s3 = L(C.KmCai * Na_o3) * (one + r * r * r) + L(C.KmNao3) * Ca_p * (one + Ca_p / L(C.KmCai)) +
                     L(C.KmCao) * Na_p3 + Na_p3 * L(S.Ca_o) + L(Na_o3) * Ca_p;
        return L(f_p * (1.0 - S.INaCaB) * C.IbarNCX) * Ka * (s1 - s2) / s3 / L(vt.NaCa_sat);
    };
    Ijunc = part(C.Fjunc, laneValues<L>(g.Ca_jf), blockField<L>(g, &MembraneBlock::Na_j));
    Isl = part(1.0 - C.Fjunc, blockField<L>(g, &MembraneBlock::Ca_sl), blockField<L>(g, &MembraneBlock::Na_sl));
}

// Ca-activated chloride current IClCa (uA/uF); the junctional part sees the
// release-site calcium of the facing domain.
template <class L> inline void caActivatedChloride(const Virelo& c, const MembraneBlockGroup& g, L& Ijunc, L& Isl)
{
    const Settings& S = *c.settings;
    const Constants& C = *c.constants;
    const double driving = (c.Vm - c.ECl) * C.GClCa * (1.0 - S.ITo2B);
    const L one(1.0), Kd(C.KdClCa);
    Ijunc = L(driving * C.Fjunc) / (Kd / laneValues<L>(g.Ca_jf) + one);
    Isl = L(driving * (1.0 - C.Fjunc)) / (Kd / blockField<L>(g, &MembraneBlock::Ca_sl) + one);
}

// Sarcolemmal Ca pump IpCa and background Ca current ICab (uA/uF),
// junctional part from the facing domain's release-site calcium, sl part
// from the block's Ca_sl.
template <class L>
inline void pumpAndBackgroundCalcium(const Virelo& c, const MembraneBlockGroup& g, L& IpJunc, L& IpSl, L& IbJunc,
                                     L& IbSl)
{
    const Settings& S = *c.settings;
    const Constants& C = *c.constants;
    const L Ca_jx = laneValues<L>(g.Ca_jf), Ca_slx = blockField<L>(g, &MembraneBlock::Ca_sl);
    const L Ca_o(S.Ca_o);
    // The four logarithms first: they do not wait for each other.
    const L log_j = maths::log(Ca_jx), log_sl = maths::log(Ca_slx);
    const L logRatio_j = maths::log(Ca_o / Ca_jx), logRatio_sl = maths::log(Ca_o / Ca_slx);
    const L p_j = maths::exp(L(kPumpHill) * log_j);
    const L p_sl = maths::exp(L(kPumpHill) * log_sl);
    auto pump = [&C](L p) { return L(C.IbarSLCaP) * p / (p + L(C.KmPCa_hill)); };
    IpJunc = pump(p_j) * L(1.0 - S.IpCaB) * L(C.Fjunc);
    IpSl = pump(p_sl) * L(1.0 - C.Fjunc) * L(1.0 - S.IpCaB);
    if (!(S.Ca_o > 0.0)) {
        IbJunc = IbSl = L(0.0);
        return;
    }
    // Nernst potentials (0.5 / F) log(Ca_o / Ca).
    auto nernst = [&C](L Ca, L logRatio) {
        return maths::select(Ca > L(kCaNernstFloor), L(0.5 / C.FoRT) * logRatio, L(kCaNernstAtFloor));
    };
    const L E_j = nernst(Ca_jx, logRatio_j);
    const L E_sl = nernst(Ca_slx, logRatio_sl);
    const L V(c.Vm);
    IbJunc = L(C.GCaB * C.Fjunc * (1.0 - S.ICabB)) * (V - E_j);
    IbSl = L(C.GCaB * (1.0 - C.Fjunc) * (1.0 - S.ICabB)) * (V - E_sl);
}

// The L-type channel's Vm-only terms (MembraneVmTerms).
inline void formLTypeVmTerms(Virelo& c)
{
    const Constants& C = *c.constants;
    const double* P = c.settings->Params_ICaL.data();
    MembraneVmTerms& vt = c.vmTerms;
    const double V = c.Vm, F = C.FoRT;
    vt.CaL_e1 = maths::exp(V * F);
    vt.CaL_e2 = vt.CaL_e1 * vt.CaL_e1;
    vt.CaL_Q = C.Frdy * V * F;
    const double tau_d = P[0] + P[1] * maths::exp(P[2] * (V + P[3])) / (1.0 + maths::exp(P[4] * (V + P[3])));
    const double d_inf = 1.0 / ((1.0 + maths::exp(-(V - P[5]) / P[6])) * (1.0 + maths::exp(-(V + 25.0) / 5.0)));
    vt.CaL_alpha = d_inf / tau_d;
    vt.CaL_beta = (1.0 - d_inf) / tau_d;
    vt.CaL_E5 = 1.0 + maths::exp(-(V + P[11]) / P[12]);
    vt.CaL_E7 = 1.0 + maths::exp((V + P[8]) / P[9]);
    const double b = 1.0 / (1.0 + maths::exp((V + P[13]) / P[14]));
    const double s_inf = (P[15] + b) / (P[15] + 1.0);
    double tau_s = 1.0 / (1.0 / (P[10] * vt.CaL_E5) + 1.0 / (P[7] * vt.CaL_E7));
    if (tau_s < 0.1) tau_s = 0.1;
    vt.CaL_x = s_inf / tau_s;
    vt.CaL_y = (1.0 - s_inf) / tau_s;
    vt.CaL_s_inf_Ca = (P[18] + b) / (P[18] + 1.0);
    vt.caLV = V;
}

// One explicit Euler step of the L-type channel of the block(s): the GHK
// currents of Ca, Na and K through the open states at the start of the step,
// then the eight occupancies (s7 from conservation), before any repair.  The
// Vm-only terms must be formed.
template <class L> struct LTypeStep {
    L st[8];                // occupancies after the step
    L I_Ca, I_Na, I_K;      // junctional currents (uA/uF)
    L xs, ys, delta, delta_I; // rates of the Ca-bound mode (for the diagnostic)
    L largest;              // largest |rate|
};

template <class L> inline LTypeStep<L> lTypeChannelStep(const Virelo& c, const MembraneBlockGroup& g, double dt)
{
    const Settings& S = *c.settings;
    const Constants& C = *c.constants;
    const double* P = S.Params_ICaL.data();
    const MembraneVmTerms& vt = c.vmTerms;
    const double V = c.Vm;
    const L one(1.0);
    LTypeStep<L> r;
    L s[8];
    for (int k = 0; k < 8; ++k) {
        const double* p[4] = {&g.b[0]->ICaLState[k], &g.b[1]->ICaLState[k], &g.b[2]->ICaLState[k],
                              &g.b[3]->ICaLState[k]};
        s[k] = maths::gather<L>(p);
    }
    const L Ca_jf = laneValues<L>(g.Ca_jf);

    // 1. Currents.
    if (S.Ca_o <= 0.0) {
        r.I_Ca = r.I_Na = r.I_K = L(0.0);
    } else {
        const L f = L(1.0 - S.ICaLB) * (s[1] + s[3]);
        const L Na_j = blockField<L>(g, &MembraneBlock::Na_j), K_i = laneValues<L>(g.K_i);
        const L c341(0.341), c75(0.75);
        if (std::fabs(V) < kGhkLimitVoltage) {
            // Q/(e2 - 1) -> Frdy/2 and Q/(e1 - 1) -> Frdy as V -> 0; e1, e2 -> 1.
            r.I_Ca = L(4.0 * P[21] * (C.Frdy / 2.0)) * (c341 * Ca_jf - L(0.341 * S.Ca_o)) * f;
            r.I_Na = L(C.pNa * C.Frdy) * (c75 * Na_j - L(0.75 * S.Na_o)) * f;
            r.I_K = L(C.pK * C.Frdy) * (c75 * K_i - L(0.75 * S.K_o)) * f;
        } else {
            const double e1 = vt.CaL_e1, e2 = vt.CaL_e2, Q = vt.CaL_Q;
            r.I_Ca = L(4.0 * P[21] * Q) * (c341 * Ca_jf * L(e2) - L(0.341 * S.Ca_o)) / L(e2 - 1.0) * f;
            r.I_Na = L(C.pNa * Q) * (c75 * Na_j * L(e1) - L(0.75 * S.Na_o)) / L(e1 - 1.0) * f;
            r.I_K = L(C.pK * Q) * (c75 * K_i * L(e1) - L(0.75 * S.K_o)) / L(e1 - 1.0) * f;
        }
    }

    // 2. Transition rates (1/ms).
    const L alpha(vt.CaL_alpha), beta(vt.CaL_beta), x(vt.CaL_x), y(vt.CaL_y);
    const L q = L(P[22]) / Ca_jf;
    const L cb = one / (one + q * q);
    L tau_s_Ca = one / (one / ((L(P[16]) - L(P[17]) * cb) * L(vt.CaL_E5)) + one / L(P[7] * vt.CaL_E7));
    tau_s_Ca = maths::select(tau_s_Ca < L(0.1), L(0.1), tau_s_Ca);
    r.xs = L(vt.CaL_s_inf_Ca) / tau_s_Ca;
    r.ys = L(1.0 - vt.CaL_s_inf_Ca) / tau_s_Ca;
    const L theta(P[23]);
    r.delta = L(P[19]) * cb * theta;
    const L theta_I(P[20]);
    // Rate into the Ca-bound mode in the inactivated states, chosen so that the
    // cycle of mode and inactivation transitions obeys detailed balance.
    r.delta_I = std::fabs(vt.CaL_y) > 1e-20 ? theta_I * (x * r.ys * r.delta) / (L(P[23] * vt.CaL_y) * r.xs) : L(P[20]);
    const L xs = r.xs, ys = r.ys, delta = r.delta, delta_I = r.delta_I;

    // 3. Derivatives, all from the states at the start of the step.
    const L ds[7] = {theta * s[2] + beta * s[1] + x * s[4] - (alpha + delta + y) * s[0],
                     theta * s[3] + alpha * s[0] + x * s[5] - (beta + delta + y) * s[1],
                     xs * s[6] + beta * s[3] + delta * s[0] - (alpha + theta + ys) * s[2],
                     xs * s[7] + alpha * s[2] + delta * s[1] - (beta + theta + ys) * s[3],
                     theta_I * s[6] + beta * s[5] + y * s[0] - (L(vt.CaL_x + vt.CaL_alpha) + delta_I) * s[4],
                     theta_I * s[7] + alpha * s[4] + y * s[1] - (L(vt.CaL_x + vt.CaL_beta) + delta_I) * s[5],
                     beta * s[7] + delta_I * s[4] + ys * s[2] - (xs + theta_I + alpha) * s[6]};

    // 4. Explicit Euler; the eighth state closes the sum to 1.
    r.largest = L(0.0);
    const L h(dt);
    for (int k = 0; k < 7; ++k) {
        r.largest = maths::larger(maths::abs(ds[k]), r.largest);
        r.st[k] = s[k] + ds[k] * h;
    }
    r.st[7] = one - (r.st[0] + r.st[1] + r.st[2] + r.st[3] + r.st[4] + r.st[5] + r.st[6]);
    return r;
}

// A clearly negative occupancy (the step was too large for the rates) is
// reported before the repair.
constexpr double kNegativeOccupancyReport = -1e-6;
template <class L> inline auto lTypeNeedsReport(const LTypeStep<L>& r)
{
    auto m = r.st[0] < L(kNegativeOccupancyReport);
    for (int k = 1; k < 8; ++k) m = m || r.st[k] < L(kNegativeOccupancyReport);
    return m;
}

// Repair: a negative inactivated occupancy is taken from its Ca-bound partner.
template <class L> inline void lTypeRepair(L (&st)[8])
{
    maths::moveDeficit(st[4], st[6]);
    maths::moveDeficit(st[5], st[7]);
}

// The currents and states of an L-type step (repaired) to the block(s).
template <class L> inline void storeLTypeStep(const MembraneBlockGroup& g, const LTypeStep<L>& r)
{
    for (int k = 0; k < 8; ++k) {
        double* p[4] = {&g.b[0]->ICaLState[k], &g.b[1]->ICaLState[k], &g.b[2]->ICaLState[k],
                        &g.b[3]->ICaLState[k]};
        maths::scatter(p, g.n, r.st[k]);
    }
    setBlockField<L>(g, &MembraneBlock::ICaL_junc, r.I_Ca);
    setBlockField<L>(g, &MembraneBlock::ICaL_Na_junc, r.I_Na);
    setBlockField<L>(g, &MembraneBlock::ICaL_K, r.I_K);
    setBlockField<L>(g, &MembraneBlock::ICaL_sl, L(0.0));
    setBlockField<L>(g, &MembraneBlock::ICaL_Na_sl, L(0.0));
}

// The Vm-only terms of the currents (as the one-block functions: a fully
// blocked current needs none): all of them, or those formed with another Vm
// than the cell's.
inline void formCurrentsVmTerms(Virelo& c, bool all)
{
    MembraneVmTerms& vt = c.vmTerms;
    const double V = c.Vm;
    const Settings& S = *c.settings;
    auto due = [&](double formedAt) { return all || vmTermsStale(V, formedAt); };
    if (!fullyBlocked(S.INaB) && due(vt.naV)) formSodiumVmTerms(c);
    if (!fullyBlocked(S.IKpB) && due(vt.kpV)) formPlateauVmTerms(c);
    if (!fullyBlocked(S.IKrB) && due(vt.krV)) formRapidRectifierVmTerms(c);
    if (lateSodiumComputed(c) && due(vt.naLV)) formLateSodiumVmTerms(c);
    if (due(vt.naCaV)) formNaCaVmTerms(c);
    if (due(vt.caLV)) formLTypeVmTerms(c);
}

// Free junctional and sl calcium of the block(s) from their totals with the
// sarcolemmal buffers.  One block: the junctional root through the segment's
// memo (no flux reaches that pool, so its total rarely changes), the sl
// root by Buff_Ca_DoubleBuff, each counted under its profiler id.  Lanes:
// the two pools of up to two blocks in one closed form.
template <class L>
inline void junctionalAndSlFreeCalcium(Virelo& c, const MembraneBlockGroup& g, L Tj, L Tsl, L& xj, L& xsl)
{
    const Constants& C = *c.constants;
    const double Kd_sll = C.koff_sll / C.kon_sll;
    const double Kd_slh = C.koff_slh / C.kon_slh;
    if constexpr (maths::laneCount<L>() == 1) {
        Segment::FreeCaMemo& memo = c.segments[g.seg[0]].Ca_j_memo[g.mem[0]];
        if (memo.holds(Tj, C.Bmax_SLlowj, C.Bmax_SLhighj, Kd_sll, Kd_slh)) {
            Profiler::startcall(15);
            xj = memo.x;
            Profiler::endcall(15);
        } else {
            xj = c.Buff_Ca_DoubleBuff(Tj, C.Bmax_SLlowj, C.Bmax_SLhighj, Kd_sll, Kd_slh);
            memo = {Tj, C.Bmax_SLlowj, C.Bmax_SLhighj, Kd_sll, Kd_slh, xj};
        }
        xsl = c.Buff_Ca_DoubleBuff(Tsl, C.Bmax_SLlowsl, C.Bmax_SLhighsl, Kd_sll, Kd_slh);
    } else if (g.n <= 2) {
        // (lowHalves and highHalf of maths/lanes4.h, found by argument type.)
        const L B1 = lowHalves(L(C.Bmax_SLlowj), L(C.Bmax_SLlowsl));
        const L B2 = lowHalves(L(C.Bmax_SLhighj), L(C.Bmax_SLhighsl));
        const L x = freeCalciumOfLanes<L>(lowHalves(Tj, Tsl), B1, B2, L(Kd_sll), L(Kd_slh));
        xj = x;
        xsl = highHalf(x);
    } else {
        xj = freeCalcium<L>(Tj, C.Bmax_SLlowj, C.Bmax_SLhighj, Kd_sll, Kd_slh);
        xsl = freeCalcium<L>(Tsl, C.Bmax_SLlowsl, C.Bmax_SLhighsl, Kd_sll, Kd_slh);
    }
}

// One explicit Euler step (dt) of a membrane block's concentrations:
// junctional and sl sodium with their buffer, sl calcium with its
// sarcolemmal and exogenous buffers, and the re-equilibration of the
// junctional calcium pool, which no flux reaches.  The largest |rate| is
// kept in `largest`.
template <class L>
inline void blockConcentrations(Virelo& c, const MembraneBlockGroup& g, double dt, const BlockNeighbours<L>& nb,
                                L& largest)
{
    const Constants& C = *c.constants;
    auto get = [&g](double MembraneBlock::*f) { return blockField<L>(g, f); };
    auto set = [&g](double MembraneBlock::*f, L v) { setBlockField<L>(g, f, v); };
    using B = MembraneBlock;
    const L Na_j = get(&B::Na_j), Na_sl = get(&B::Na_sl), NaBj = get(&B::NaBj), NaBsl = get(&B::NaBsl);
    const L Ca_sl = get(&B::Ca_sl), ExoBuf_sl = get(&B::ExoBuf_sl);
    const L two(2.0), three(3.0);

    const L dExo_sl = (L(C.kon_exo) * Ca_sl * (L(C.Bmax_exo * C.Vmyo / C.Vsl) - ExoBuf_sl) -
                       L(C.koff_exo) * ExoBuf_sl) *
                      L(kBlockExoBufStep / dt);
    const L dCa_sl = -(get(&B::ICaL_sl) + get(&B::ICab_sl) + get(&B::IpCa_sl) - two * get(&B::INaCa_sl)) *
                         L(C.Cmem_F) / L(2.0 * C.Vsl) +
                     L(C.J_ca_juncsl / C.Vsl) * (nb.Ca_srs_adj - Ca_sl) +
                     L(C.J_ca_slmyo / C.Vsl) * (nb.Ca_i_adj - Ca_sl) +
                     (nb.Ca_sl_prev + nb.Ca_sl_next - two * Ca_sl) / L(C.tau_diff_Casl_Segment) - dExo_sl;

    const L Tj = get(&B::Ca_j) + get(&B::SLLj) + get(&B::SLHj);
    const L Tsl = gateStep(largest, Ca_sl + get(&B::SLLsl) + get(&B::SLHsl), dCa_sl, dt);
    L xj, xsl;
    junctionalAndSlFreeCalcium<L>(c, g, Tj, Tsl, xj, xsl);

    // Sodium (independent of the calcium roots, which it need not wait for).
    const L dNaBj = L(C.kon_na) * Na_j * (L(C.Bmax_Naj) - NaBj) - L(C.koff_na) * NaBj;
    const L dNaBsl = L(C.kon_na) * Na_sl * (L(C.Bmax_Nasl) - NaBsl) - L(C.koff_na) * NaBsl;
    const L dNa_j = -(get(&B::INa_junc) + get(&B::INab_junc) + three * get(&B::INaCa_junc) +
                      three * get(&B::INaK_junc) + get(&B::ICaL_Na_junc) + get(&B::INaL_junc)) *
                        L(C.Cmem_F) / L(C.Vjunc) +
                    L(C.J_na_juncsl / C.Vjunc) * (Na_sl - Na_j) - dNaBj;
    const L dNa_sl = -(get(&B::INa_sl) + get(&B::INab_sl) + three * get(&B::INaCa_sl) + three * get(&B::INaK_sl) +
                       get(&B::ICaL_Na_sl) + get(&B::INaL_sl)) *
                         L(C.Cmem_F) / L(C.Vsl) +
                     L(C.J_na_juncsl / C.Vsl) * (Na_j - Na_sl) +
                     L(C.J_na_slmyo / (0.5 * C.Vsl)) * (laneValues<L>(g.Na_i) - Na_sl) - dNaBsl +
                     (nb.Na_sl_prev + nb.Na_sl_next - two * Na_sl) / L(C.tau_diff_Casl_Segment);

    set(&B::NaBj, gateStep(largest, NaBj, dNaBj, dt));
    set(&B::NaBsl, gateStep(largest, NaBsl, dNaBsl, dt));
    set(&B::Na_j, gateStep(largest, Na_j, dNa_j, dt));
    set(&B::Na_sl, gateStep(largest, Na_sl, dNa_sl, dt));

    const double Kd_sll = C.koff_sll / C.kon_sll;
    const L SLLj = L(C.Bmax_SLlowj) * xj / (xj + L(Kd_sll));
    set(&B::Ca_j, xj);
    set(&B::SLLj, SLLj);
    set(&B::SLHj, Tj - xj - SLLj);
    const L SLLsl = L(C.Bmax_SLlowsl) * xsl / (xsl + L(Kd_sll));
    set(&B::Ca_sl, xsl);
    set(&B::SLLsl, SLLsl);
    set(&B::SLHsl, Tsl - xsl - SLLsl);

    set(&B::ExoBuf_sl, gateStep(largest, ExoBuf_sl, dExo_sl, dt));
}

} // namespace
