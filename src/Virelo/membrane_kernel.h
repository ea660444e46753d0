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

#include "Virelo/Virelo.h"
#include "maths/maths.h"

// Up to four membrane blocks stepped together.  Lanes from n on repeat block
// n - 1: they are computed and never stored.
struct MembraneBlockGroup {
    int n;
    int seg[4], mem[4];
    MembraneBlock* b[4];
    double Ca_jf[4]; // release-site Ca of the domain each block faces
    double K_i[4];   // the K_i of each block's segment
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
    }
    return g;
}

inline MembraneBlockGroup oneMembraneBlock(Virelo& c, int seg, int mem) { return membraneBlockGroup(c, &seg, &mem, 1); }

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

// The largest |rate| of each block to the record of its segment's part 0.
template <class L> inline void offerBlockDerivatives(Virelo& c, const MembraneBlockGroup& g, L largest)
{
    double lane[4];
    maths::store(lane, largest);
    for (int j = 0; j < g.n; ++j) Virelo::offerDerivative(c.derivativeRecord(g.seg[j], 0), lane[j]);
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
    const L p_j = maths::exp(L(kPumpHill) * maths::log(Ca_jx));
    const L p_sl = maths::exp(L(kPumpHill) * maths::log(Ca_slx));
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
    const L E_j = nernst(Ca_jx, maths::log(Ca_o / Ca_jx));
    const L E_sl = nernst(Ca_slx, maths::log(Ca_o / Ca_slx));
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
    const L zero(0.0);
    auto move = [&zero](L& from, L& to) {
        const auto negative = from < zero;
        to = maths::select(negative, to + from, to);
        from = maths::select(negative, zero, from);
    };
    move(st[4], st[6]);
    move(st[5], st[7]);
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

} // namespace
