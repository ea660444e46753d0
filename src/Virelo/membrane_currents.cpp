// Hodgkin-Huxley type membrane currents of one membrane block (uA/uF, outward
// positive).  Gates advance by one explicit Euler step through
// check_State_Change, so every gate rate counts towards maxStateDerivative.
// Gate values that depend on Vm only are cached by the call for block (0, 0)
// and reused by every other block of the same step.

#include <cmath>

#include "Profiler/Profiler.h"
#include "Virelo/Virelo.h"
#include "Virelo/four_values.h"
#include "Virelo/membrane_kernel.h"
#include "maths/maths.h"

namespace {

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

inline double clamp01(double x) { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }

// Steady states and time constants of the INa gates m, h, j at V.
void sodiumGateRates(double V, MembraneVmTerms& vt)
{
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
}

} // namespace

// Fast sodium current INa (Courtemanche et al. gates m, h, j).
void Virelo::Ion_HH_Na(int seg_i, int mem_i, double dt)
{
    Profiler::startcall(20);
    MembraneBlock& mb = segments[seg_i].mem[mem_i];
    const Settings& S = *settings;
    const Constants& C = *constants;
    if (fullyBlocked(S.INaB)) {
        mb.INa_junc = 0.0;
        mb.INa_sl = 0.0;
        Profiler::endcall(20);
        return;
    }
    Segment& sg = segments[seg_i];
    const double V = Vm;
    const double F = C.FoRT;
    const double Fj = C.Fjunc;
    const double ENa_junc = sg.ENa_junc[mem_i](S.Na_o, mb.Na_j, F);
    const double ENa_sl = sg.ENa_sl[mem_i](S.Na_o, mb.Na_sl, F);

    const double m = mb.INa_m, h = mb.INa_h, j = mb.INa_j;
    const double I = (1.0 - S.INaB) * C.GNa * (m * m * m) * h * j;
    mb.INa_junc = Fj * I * (V - ENa_junc);
    mb.INa_sl = (1.0 - Fj) * I * (V - ENa_sl);

    MembraneVmTerms& vt = vmTerms;
    if (formVmTerms(seg_i, mem_i, V, vt.naV)) {
        sodiumGateRates(V, vt);
        vt.naV = V;
    }
    mb.INa_m = clamp01(check_State_Change(seg_i, m, (vt.INa_m_inf - m) / vt.INa_tau_m, dt));
    mb.INa_h = check_State_Change(seg_i, h, (vt.INa_h_inf - h) / vt.INa_tau_h, dt);
    mb.INa_j = check_State_Change(seg_i, j, (vt.INa_j_inf - j) / vt.INa_tau_j, dt);
    Profiler::endcall(20);
}

// Late sodium current INaL; present only in the AF-remodelled parameter sets.
// The current uses the gates after their step.
void Virelo::Ion_HH_NaL(int seg_i, int mem_i, double dt)
{
    Profiler::startcall(30);
    MembraneBlock& mb = segments[seg_i].mem[mem_i];
    const Settings& S = *settings;
    const Constants& C = *constants;
    if (!C.isAF || fullyBlocked(S.INaLB)) {
        mb.INaL_junc = 0.0;
        mb.INaL_sl = 0.0;
        Profiler::endcall(30);
        return;
    }
    Segment& sg = segments[seg_i];
    const double V = Vm;
    const double F = C.FoRT;
    const double Fj = C.Fjunc;
    const double ENa_junc = sg.ENa_junc[mem_i](S.Na_o, mb.Na_j, F);
    const double ENa_sl = sg.ENa_sl[mem_i](S.Na_o, mb.Na_sl, F);

    MembraneVmTerms& vt = vmTerms;
    if (formVmTerms(seg_i, mem_i, V, vt.naLV)) {
        vt.INaL_am = sodiumActivationAlpha(V);
        vt.INaL_bm = 0.08 * maths::exp(-V / 11.0);
        vt.INaL_h_inf = 1.0 / (1.0 + maths::exp((V + 91.0) / 6.1));
        vt.naLV = V;
    }
    const double am = vt.INaL_am;
    const double bm = vt.INaL_bm;
    const double m0 = mb.INaL_m;
    mb.INaL_m = clamp01(check_State_Change(seg_i, m0, (1.0 - m0) * am - bm * m0, dt));

    const double h_inf = vt.INaL_h_inf;
    const double tau_h = 600.0;
    const double h0 = mb.INaL_h;
    mb.INaL_h = check_State_Change(seg_i, h0, (h_inf - h0) / tau_h, dt);

    const double m = mb.INaL_m, h = mb.INaL_h;
    mb.INaL_junc = (V - ENa_junc) * (1.0 - S.INaLB) * Fj * 0.0025 * (m * m * m) * h;
    mb.INaL_sl = (V - ENa_sl) * (1.0 - S.INaLB) * (1.0 - Fj) * 0.0025 * (m * m * m) * h;
    Profiler::endcall(30);
}

// Na/Ca exchanger INaCa (allosteric Ca activation, GHK-type voltage dependence),
// or the imposed exchanger current while NCX_Clamp is in force.
void Virelo::Ion_HH_NaCa(int seg_i, int mem_i, double /*dt*/)
{
    Profiler::startcall(11);
    MembraneBlock& mb = segments[seg_i].mem[mem_i];
    if (formVmTerms(seg_i, mem_i, Vm, vmTerms.naCaV)) formNaCaVmTerms(*this);
    naCaExchanger<double>(*this, oneMembraneBlock(*this, seg_i, mem_i), mb.INaCa_junc, mb.INaCa_sl);
    Profiler::endcall(11);
}

// Na/K pump INaK; its voltage factor is cached at block (0, 0).
void Virelo::Ion_HH_NaK(int seg_i, int mem_i, double /*dt*/)
{
    Profiler::startcall(40);
    MembraneBlock& mb = segments[seg_i].mem[mem_i];
    const Settings& S = *settings;
    const Constants& C = *constants;
    if (seg_i == 0 && mem_i == 0) {
        const double V = Vm;
        const double F = C.FoRT;
        NaK_sigma = (maths::exp(S.Na_o / 67.3) - 1.0) / 7.0;
        NaK_fNaK = 1.0 / (1.0 + 0.1245 * maths::exp(-0.1 * V * F) + 0.0365 * NaK_sigma * maths::exp(-V * F));
    }
    naKPump<double>(*this, oneMembraneBlock(*this, seg_i, mem_i), mb.INaK_junc, mb.INaK_sl);
    Profiler::endcall(40);
}

// Background sodium current INab.
void Virelo::Ion_HH_Nab(int seg_i, int mem_i, double /*dt*/)
{
    Segment& sg = segments[seg_i];
    MembraneBlock& mb = sg.mem[mem_i];
    const Settings& S = *settings;
    const Constants& C = *constants;
    const double V = Vm;
    const double ENa_junc = sg.ENa_junc[mem_i](S.Na_o, mb.Na_j, C.FoRT);
    const double ENa_sl = sg.ENa_sl[mem_i](S.Na_o, mb.Na_sl, C.FoRT);
    mb.INab_junc = C.Fjunc * C.GNaB * (1.0 - S.INabB) * (V - ENa_junc);
    mb.INab_sl = (1.0 - C.Fjunc) * C.GNaB * (1.0 - S.INabB) * (V - ENa_sl);
}

// Inward rectifier IK1 with its sodium dependence.
void Virelo::Ion_HH_K1(int seg_i, int mem_i, double /*dt*/)
{
    Segment& seg = segments[seg_i];
    MembraneBlock& mb = seg.mem[mem_i];
    const Settings& S = *settings;
    const Constants& C = *constants;
    if (fullyBlocked(S.IK1B)) {
        mb.IK1 = 0.0;
        return;
    }
    const double V = Vm;
    const double EK = seg.EK(S.K_o, seg.K_i, C.FoRT);
    const double NaD = S.clampIK1NaDependence >= 0.0 ? S.clampIK1NaDependence : mb.Na_sl;
    const double n = NaD / 7.0;
    // The rate terms depend on V - EK only: both blocks of a segment share them.
    if (V != seg.IK1_V || EK != seg.IK1_EK) {
        double e[4] = {0.2385 * (V - EK - 59.215), 0.08032 * (V - EK + 5.476), 0.06175 * (V - EK - 594.31),
                       -0.5143 * (V - EK + 4.753)};
        expOfFour(e);
        seg.IK1_aDen = 1.0 + e[0];
        seg.IK1_b = (0.49124 * e[1] + e[2]) / (1.0 + e[3]);
        seg.IK1_V = V;
        seg.IK1_EK = EK;
    }
    const double aK1 = (0.9 / (n * n + 1.0) + 0.1) / seg.IK1_aDen;
    const double bK1 = seg.IK1_b;
    mb.IK1 = (1.0 - S.IK1B) * 2.1 * C.GK1 * std::sqrt(S.K_o / 5.4) * aK1 / (aK1 + bK1) * (V - EK);
}

// Acetylcholine-activated potassium current IKACh (only when simIKAch is set);
// sodium dependence selected by simIKAChNaDependence and the parameter set.
void Virelo::Ion_HH_KAch(int seg_i, int mem_i, double /*dt*/)
{
    Segment& seg = segments[seg_i];
    MembraneBlock& mb = seg.mem[mem_i];
    const Settings& S = *settings;
    const Constants& C = *constants;
    mb.IKACh = 0.0;
    if (!S.simIKAch) return;

    double NaD = S.clampIKAChNaDependence >= 0.0 ? S.clampIKAChNaDependence : mb.Na_sl;
    if (NaD == 0.0) NaD = 0.0001;
    const double q = 9.0 / NaD;
    const double D = 1.0 + 1.5 / (1.0 + q * q * q * q);
    const int M = S.simIKAChNaDependence;
    const double B = S.IKAchB;
    double g;
    if (!C.isAF)
        g = (M == -1 || M == 1) ? D * (1.0 - B) * 0.1 : (1.0 - B) * 0.1;
    else
        g = (M == -1 || M == 0) ? (1.0 - B) * 0.05 : D * (1.0 - B) * 0.05;

    const double V = Vm;
    const double EK = seg.EK(S.K_o, seg.K_i, C.FoRT);
    mb.IKACh = std::sqrt(S.K_o / 5.4) * g * (0.055 + 0.4 / (1.0 + maths::exp((V - EK + 9.53) / 17.18))) * (V - EK);
}

// Plateau potassium current IKp.
void Virelo::Ion_HH_Kp(int seg_i, int mem_i, double /*dt*/)
{
    Segment& seg = segments[seg_i];
    MembraneBlock& mb = seg.mem[mem_i];
    const Settings& S = *settings;
    const Constants& C = *constants;
    if (fullyBlocked(S.IKpB)) {
        mb.IKp = 0.0;
        return;
    }
    const double V = Vm;
    const double EK = seg.EK(S.K_o, seg.K_i, C.FoRT);
    MembraneVmTerms& vt = vmTerms;
    if (formVmTerms(seg_i, mem_i, V, vt.kpV)) {
        vt.IKp_den = 1.0 + maths::exp((7.488 - V) / 5.98);
        vt.kpV = V;
    }
    mb.IKp = (1.0 - S.IKpB) * C.gkp * (V - EK) / vt.IKp_den;
}

// Ultra-rapid delayed rectifier IKur (activation a, inactivation i); gate
// steady states and time constants cached at block (0, 0).
void Virelo::Ion_HH_Kur(int seg_i, int mem_i, double dt)
{
    Profiler::startcall(90);
    Segment& seg = segments[seg_i];
    MembraneBlock& mb = seg.mem[mem_i];
    const Settings& S = *settings;
    const Constants& C = *constants;
    if (fullyBlocked(S.IKurB)) {
        mb.IKur = 0.0;
        Profiler::endcall(90);
        return;
    }
    const double V = Vm;
    if (seg_i == 0 && mem_i == 0) {
        IKur_a_inf = 1.0 / (1.0 + maths::exp(-(V + 6.0) / 8.6));
        IKur_tau_a = 9.0 / (1.0 + maths::exp((V + 5.0) / 12.0)) + 0.5;
        IKur_i_inf = 1.0 / (1.0 + maths::exp((V + 7.5) / 10.0));
        IKur_tau_i = 590.0 / (1.0 + maths::exp((V + 60.0) / 10.0)) + 3050.0;
    }
    const double EK = seg.EK(S.K_o, seg.K_i, C.FoRT);
    const double a = mb.IKur_a, i = mb.IKur_i;
    mb.IKur = (1.0 - S.IKurB) * C.GKur * a * i * (V - EK);
    mb.IKur_a = check_State_Change(seg_i, a, (IKur_a_inf - a) / IKur_tau_a, dt);
    mb.IKur_i = check_State_Change(seg_i, i, (IKur_i_inf - i) / IKur_tau_i, dt);
    Profiler::endcall(90);
}

// Rapid delayed rectifier IKr (activation xr, instantaneous rectification rkr).
void Virelo::Ion_HH_Kr(int seg_i, int mem_i, double dt)
{
    Profiler::startcall(80);
    Segment& seg = segments[seg_i];
    MembraneBlock& mb = seg.mem[mem_i];
    const Settings& S = *settings;
    const Constants& C = *constants;
    if (fullyBlocked(S.IKrB)) {
        mb.IKr = 0.0;
        Profiler::endcall(80);
        return;
    }
    const double V = Vm;
    if (seg_i == 0 && mem_i == 0) {
        IKr_gKr = C.GKr * std::sqrt(S.K_o / 5.4);
        IKr_rkr = 1.0 / (1.0 + maths::exp((V + 74.0) / 24.0));
    }
    const double EK = seg.EK(S.K_o, seg.K_i, C.FoRT);
    const double xr = mb.IKr_xr;
    mb.IKr = (1.0 - S.IKrB) * IKr_gKr * xr * IKr_rkr * (V - EK);

    MembraneVmTerms& vt = vmTerms;
    if (formVmTerms(seg_i, mem_i, V, vt.krV)) {
        vt.IKr_xr_inf = 1.0 / (1.0 + maths::exp(-(V + 10.0) / 5.0));
        vt.IKr_tau_xr = 550.0 / (1.0 + maths::exp((-22.0 - V) / 9.0)) * 6.0 / (1.0 + maths::exp((V + 11.0) / 9.0))
                        + 230.0 / (1.0 + maths::exp((V + 40.0) / 20.0));
        vt.krV = V;
    }
    mb.IKr_xr = check_State_Change(seg_i, xr, (vt.IKr_xr_inf - xr) / vt.IKr_tau_xr, dt);
    Profiler::endcall(80);
}

// Transient outward current Ito (activation r, inactivation s); gate values
// cached at block (0, 0).
void Virelo::Ion_HH_To1(int seg_i, int mem_i, double dt)
{
    Profiler::startcall(70);
    Segment& seg = segments[seg_i];
    MembraneBlock& mb = seg.mem[mem_i];
    const Settings& S = *settings;
    const Constants& C = *constants;
    if (fullyBlocked(S.ITo1B)) {
        mb.Ito = 0.0;
        Profiler::endcall(70);
        return;
    }
    const double V = Vm;
    if (seg_i == 0 && mem_i == 0) {
        const double v30 = V / 30.0;
        const double vs = (V + 52.45) / 15.8827;
        Ito_r_inf = 1.0 / (1.0 + maths::exp(-(V + 1.0) / 11.0));
        Ito_tau_r = 3.5 * maths::exp(-(v30 * v30)) + 1.5;
        Ito_s_inf = 1.0 / (1.0 + maths::exp((V + 40.5) / 11.5));
        Ito_tau_s = 25.635 * maths::exp(-(vs * vs)) + 24.14;
    }
    const double EK = seg.EK(S.K_o, seg.K_i, C.FoRT);
    const double r = mb.Ito_r, s = mb.Ito_s;
    mb.Ito = (1.0 - S.ITo1B) * C.Gto * r * s * (V - EK);
    mb.Ito_r = check_State_Change(seg_i, r, (Ito_r_inf - r) / Ito_tau_r, dt);
    mb.Ito_s = check_State_Change(seg_i, s, (Ito_s_inf - s) / Ito_tau_s, dt);
    Profiler::endcall(70);
}

// Background chloride current IClb (the time step computes the same inline).
void Virelo::Ion_HH_Cl_Background(int seg_i, int mem_i, double /*dt*/)
{
    MembraneBlock& mb = segments[seg_i].mem[mem_i];
    mb.IClb = (1.0 - settings->IClbB) * constants->GClB * (Vm - ECl);
}

// Calcium-activated chloride current IClCa; the junctional part sees the
// release-site calcium of the facing domain.
void Virelo::Ion_HH_Cl(int seg_i, int mem_i, double /*dt*/)
{
    MembraneBlock& mb = segments[seg_i].mem[mem_i];
    caActivatedChloride<double>(*this, oneMembraneBlock(*this, seg_i, mem_i), mb.IClCa_junc, mb.IClCa_sl);
}

// Slow delayed rectifier IKs (activation xs); its reversal potential uses the
// cell's K_i and the block's Na_sl.  Gate values cached at block (0, 0).
void Virelo::Ion_HH_Ks(int seg_i, int mem_i, double dt)
{
    Profiler::startcall(60);
    MembraneBlock& mb = segments[seg_i].mem[mem_i];
    const Settings& S = *settings;
    const Constants& C = *constants;
    if (fullyBlocked(S.IKsB)) {
        mb.IKs = 0.0;
        Profiler::endcall(60);
        return;
    }
    const double V = Vm;
    const double EKs = segments[seg_i].EKs[mem_i](S.K_o + C.pNaK * S.Na_o, K_i + C.pNaK * mb.Na_sl, C.FoRT);
    const double xs = mb.IKs_xs;
    mb.IKs = (1.0 - S.IKsB) * C.GKs * (xs * xs) * (V - EKs);
    if (seg_i == 0 && mem_i == 0) {
        IKs_xs_inf = 1.0 / (1.0 + maths::exp(-(V + 3.8) / 14.25));
        IKs_tau_xs = 990.1 / (1.0 + maths::exp(-(V + 2.436) / 14.12));
    }
    mb.IKs_xs = check_State_Change(seg_i, xs, (IKs_xs_inf - xs) / IKs_tau_xs, dt);
    Profiler::endcall(60);
}
