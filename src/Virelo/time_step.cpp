// The cell's time step: clamps, stimulus or voltage clamp, start-of-step
// copies, the membrane currents and calcium of every segment in order, the
// whole-cell means, the membrane potential with the gap-junction coupling,
// and the measures of the current beat.  Explicit Euler throughout.

#include "Profiler/Profiler.h"
#include "Virelo/Virelo.h"

namespace {

// Constant of the coupling across a sheet (sqrt(pi)).
constexpr double kSqrtPi = 1.77245;
// Voltage-clamp current (0.005 / dt) * (-50) * (Vclamp - Vm): it moves Vm a
// quarter of the way to the clamp potential in one step.
constexpr double kClampGain = 0.005;
// Clamp steps make the driver fall back to its smallest step.
constexpr double kClampStepDerivative = 100.0;
// Vm_max is searched for this long after the steepest upstroke (ms).
constexpr double kPeakWindow = 4.0;

} // namespace

void Virelo::update(double t, double dt)
{
    update(0, t, dt, Vm, Vm, Vm, Vm);
}

void Virelo::update(int cellIndex, double t, double dt, double vleft, double vright)
{
    update(cellIndex, t, dt, vleft, vright, Vm, Vm);
}

void Virelo::update(int cellIndex, double t, double dt, double vleft, double vright, double vup, double vdown)
{
    Profiler::startcall(1);
    Settings& S = *settings;
    const Constants& C = *constants;
    const int NS = S.N_Segments;
    const int ND = S.N_CaDomains;

    maxStateDerivative = 0.0;

    // A beat starts at its first step.
    if (t <= dt) {
        Ca_i_min = 1.0;
        Ca_i_max = -1.0;
        t_dVdt_max = 0.0;
        dVdt_max = 0.0;
        Vm_rest = Vm;
        Vm_max = Vm;
        APD = 0.0;
    }

    // Concentration clamps, before the copies so that neighbours see them.
    if (S.Clamp_K_i >= 0.0)
        for (Segment& sg : segments) sg.K_i = S.Clamp_K_i;
    if (S.Clamp_Na_i >= 0.0)
        for (Segment& sg : segments) {
            sg.Na_i = S.Clamp_Na_i;
            for (MembraneBlock& mb : sg.mem) {
                mb.Na_j = S.Clamp_Na_i;
                mb.Na_sl = S.Clamp_Na_i;
            }
        }
    if (S.Clamp_Ca_i >= 0.0)
        for (Segment& sg : segments) {
            for (CaDomain& d : sg.domains) {
                d.Ca_i = S.Clamp_Ca_i;
                d.Ca_srs = S.Clamp_Ca_i;
            }
            for (MembraneBlock& mb : sg.mem) mb.Ca_sl = S.Clamp_Ca_i;
        }

    // Stimulus; a cell without a pacing flag is not stimulated.
    const bool paced = cellIndex >= 0 && static_cast<std::size_t>(cellIndex) < S.pacingLocation.size() &&
                       S.pacingLocation[cellIndex];
    Istim = (t > 0.0 && t <= S.stimdur && paced) ? S.ISTIM : 0.0;

    // Voltage clamp: steps timed from the beat start replace the stimulus.
    if (S.applyVoltageClamp) {
        if (S.VC_Index >= 0 && static_cast<std::size_t>(S.VC_Index) < S.VC_Times.size() &&
            S.VC_Times[S.VC_Index] <= t) {
            ++S.VC_Index;
            maxStateDerivative = kClampStepDerivative;
        }
        if (S.VC_Index > 0 && !S.VC_Values.empty()) {
            // A protocol with fewer potentials than times keeps its last potential.
            std::size_t k = static_cast<std::size_t>(S.VC_Index - 1);
            if (k >= S.VC_Values.size()) k = S.VC_Values.size() - 1;
            Istim = (kClampGain / dt) * (-50.0) * (S.VC_Values[k] - Vm);
        }
    }

    // Start-of-step copies: every compartment sees its neighbours as they
    // were at the start of the step, whatever the loop order.
    for (int s = 0; s < NS; ++s) {
        const Segment& sg = segments[s];
        double* ci = Ca_i_prev[s].data();
        double* csr = Ca_sr_prev[s].data();
        double* csrs = Ca_srs_prev[s].data();
        for (int d = 0; d < ND; ++d) {
            ci[d] = sg.domains[d].Ca_i;
            csr[d] = sg.domains[d].Ca_sr;
            csrs[d] = sg.domains[d].Ca_srs;
        }
        for (int m = 0; m < 2; ++m) {
            Ca_sl_prev[s][m] = sg.mem[m].Ca_sl;
            Na_sl_prev[s][m] = sg.mem[m].Na_sl;
        }
        Na_i_prev[s] = sg.Na_i;
    }

    // The whole-cell fields accumulate their sums over the loop below.
    INa_junc = INa_sl = INaL_junc = INaL_sl = INaK_junc = INaK_sl = INab_junc = INab_sl = 0.0;
    IKr = IKs = IK1 = IKp = IKur = Ito = IClb = IKACh = 0.0;
    ICaL_junc = ICaL_sl = ICaL_K = ICaL_Na_junc = ICaL_Na_sl = 0.0;
    INaCa_junc = INaCa_sl = IpCa_junc = IpCa_sl = IClCa_junc = IClCa_sl = ICab_junc = ICab_sl = 0.0;
    ISK = 0.0;
    Ca_j = Ca_sl = Na_i = 0.0;
    Ca_i = Ca_sr = J_rel = J_leak = J_SERCA = ExoBuf = 0.0;

    const double gClb = (1.0 - S.IClbB) * C.GClB;

    for (int s = 0; s < NS; ++s) {
        Segment& sg = segments[s];

        // Membrane currents; block (0, 0) comes first and fills the gate caches.
        for (int m = 0; m < 2; ++m) {
            Ion_HH_Na(s, m, dt);
            Ion_HH_NaL(s, m, dt);
            Ion_HH_NaK(s, m, dt);
            Ion_HH_Nab(s, m, dt);
            sg.mem[m].IClb = gClb * (Vm - ECl);
            Ion_HH_K1(s, m, dt);
            Ion_HH_KAch(s, m, dt);
            Ion_HH_Kp(s, m, dt);
            Ion_HH_Kur(s, m, dt);
            Ion_HH_Kr(s, m, dt);
            Ion_HH_To1(s, m, dt);
            Ion_HH_Ks(s, m, dt);
            Ion_HH_NaCa(s, m, dt);
            Ion_HH_Cl(s, m, dt);
            Ion_Markov_CaL(s, m, dt);
            Ion_Ca_Handling(s, m, dt);
        }

        // Calcium domains; a missing neighbour is the domain itself (closed ends).
        const double* ci = Ca_i_prev[s].data();
        const double* csr = Ca_sr_prev[s].data();
        const double* csrs = Ca_srs_prev[s].data();
        const bool hasPrev = s > 0, hasNext = s < NS - 1;
        for (int d = 0; d < ND; ++d) {
            CaDomain& D = sg.domains[d];
            const bool hasLeft = d > 0, hasRight = d < ND - 1;
            updateCaDomain(dt, t, s, d,
                           hasLeft ? ci[d - 1] : D.Ca_i, hasRight ? ci[d + 1] : D.Ca_i,
                           hasPrev ? Ca_i_prev[s - 1][d] : D.Ca_i, hasNext ? Ca_i_prev[s + 1][d] : D.Ca_i,
                           hasLeft ? csr[d - 1] : D.Ca_sr, hasRight ? csr[d + 1] : D.Ca_sr,
                           hasPrev ? Ca_sr_prev[s - 1][d] : D.Ca_sr, hasNext ? Ca_sr_prev[s + 1][d] : D.Ca_sr,
                           hasLeft ? csrs[d - 1] : D.Ca_srs, hasRight ? csrs[d + 1] : D.Ca_srs,
                           hasPrev ? Ca_srs_prev[s - 1][d] : D.Ca_srs, hasNext ? Ca_srs_prev[s + 1][d] : D.Ca_srs);
            Ca_i += D.Ca_i;
            Ca_sr += D.Ca_sr;
            J_rel += D.J_rel;
            J_leak += D.J_leak;
            J_SERCA += D.J_SERCA;
            ExoBuf += D.ExoBuf;
        }

        // Segment sodium: exchange with both sl spaces and diffusion along the cell.
        const double Na_prev = hasPrev ? Na_i_prev[s - 1] : sg.Na_i;
        const double Na_next = hasNext ? Na_i_prev[s + 1] : sg.Na_i;
        const double dNa_i = (C.J_na_slmyo / C.Vmyo) * ((sg.mem[0].Na_sl - sg.Na_i) + (sg.mem[1].Na_sl - sg.Na_i)) +
                             (Na_prev + Na_next - 2.0 * sg.Na_i) / C.tau_diff_Cai_Segment;

        for (int m = 0; m < 2; ++m) {
            MembraneBlock& mb = sg.mem[m];
            const int face = m == 0 ? 0 : ND - 1;
            UpdateConcentrations(s, m, dt, t,
                                 hasPrev ? Na_sl_prev[s - 1][m] : mb.Na_sl, hasNext ? Na_sl_prev[s + 1][m] : mb.Na_sl,
                                 hasPrev ? Ca_sl_prev[s - 1][m] : mb.Ca_sl, hasNext ? Ca_sl_prev[s + 1][m] : mb.Ca_sl,
                                 ci[face], csrs[face]);
            INa_junc += mb.INa_junc;
            INa_sl += mb.INa_sl;
            INaL_junc += mb.INaL_junc;
            INaL_sl += mb.INaL_sl;
            INaK_junc += mb.INaK_junc;
            INaK_sl += mb.INaK_sl;
            INab_junc += mb.INab_junc;
            INab_sl += mb.INab_sl;
            IKr += mb.IKr;
            IKs += mb.IKs;
            IK1 += mb.IK1;
            IKp += mb.IKp;
            IKur += mb.IKur;
            Ito += mb.Ito;
            IClb += mb.IClb;
            IKACh += mb.IKACh;
            ICaL_junc += mb.ICaL_junc;
            ICaL_sl += mb.ICaL_sl;
            ICaL_K += mb.ICaL_K;
            ICaL_Na_junc += mb.ICaL_Na_junc;
            ICaL_Na_sl += mb.ICaL_Na_sl;
            INaCa_junc += mb.INaCa_junc;
            INaCa_sl += mb.INaCa_sl;
            IpCa_junc += mb.IpCa_junc;
            IpCa_sl += mb.IpCa_sl;
            IClCa_junc += mb.IClCa_junc;
            IClCa_sl += mb.IClCa_sl;
            ICab_junc += mb.ICab_junc;
            ICab_sl += mb.ICab_sl;
            ISK += mb.ISK;
            Ca_sl += mb.Ca_sl;
            Ca_j += mb.Ca_j;
        }

        sg.Na_i = check_State_Change(sg.Na_i, dNa_i, dt);
        Na_i += sg.Na_i;

        // Segment potassium from the potassium currents of both blocks and the stimulus.
        double IK_sum[2];
        for (int m = 0; m < 2; ++m) {
            const MembraneBlock& mb = sg.mem[m];
            IK_sum[m] = mb.Ito + mb.IKr + mb.IKs + mb.IK1 + mb.ISK - 2.0 * (mb.INaK_junc + mb.INaK_sl) + mb.ICaL_K +
                        mb.IKp + mb.IKur + mb.IKACh;
        }
        const double dK_i = -0.5 * (IK_sum[0] + IK_sum[1] + 2.0 * Istim) * C.Cmem_F / C.Vmyo;
        sg.K_i = check_State_Change(sg.K_i, dK_i, dt);
    }

    // Whole-cell means.
    const double nBlocks = 2.0 * NS;
    const double nDomains = static_cast<double>(NS) * ND;
    INa_junc /= nBlocks;
    INa_sl /= nBlocks;
    INaL_junc /= nBlocks;
    INaL_sl /= nBlocks;
    INaK_junc /= nBlocks;
    INaK_sl /= nBlocks;
    INab_junc /= nBlocks;
    INab_sl /= nBlocks;
    IKr /= nBlocks;
    IKs /= nBlocks;
    IK1 /= nBlocks;
    IKp /= nBlocks;
    IKur /= nBlocks;
    Ito /= nBlocks;
    IClb /= nBlocks;
    IKACh /= nBlocks;
    ICaL_junc /= nBlocks;
    ICaL_sl /= nBlocks;
    ICaL_K /= nBlocks;
    ICaL_Na_junc /= nBlocks;
    ICaL_Na_sl /= nBlocks;
    INaCa_junc /= nBlocks;
    INaCa_sl /= nBlocks;
    IpCa_junc /= nBlocks;
    IpCa_sl /= nBlocks;
    IClCa_junc /= nBlocks;
    IClCa_sl /= nBlocks;
    ICab_junc /= nBlocks;
    ICab_sl /= nBlocks;
    ISK /= nBlocks;
    Ca_j /= nBlocks;
    Ca_sl /= nBlocks;
    Na_i /= NS;
    Ca_i /= nDomains;
    Ca_sr /= nDomains;
    J_rel /= nDomains;
    J_leak /= nDomains;
    J_SERCA /= nDomains;
    ExoBuf /= nDomains;

    // Total ionic currents by carrier.
    caiont = ICaL_junc + ICaL_sl + ICab_junc + ICab_sl + IpCa_junc + IpCa_sl - 2.0 * (INaCa_junc + INaCa_sl);
    naiont = INa_junc + INa_sl + INaL_junc + INaL_sl + INab_junc + INab_sl + ICaL_Na_junc + ICaL_Na_sl +
             3.0 * (INaCa_junc + INaCa_sl) + 3.0 * (INaK_junc + INaK_sl);
    kiont = IKr + IKs + IK1 + IKp + IKur + Ito + IKACh + ICaL_K + ISK - 2.0 * (INaK_junc + INaK_sl) + Istim;
    clont = IClCa_junc + IClCa_sl + IClb;

    // Membrane potential with the gap-junction coupling to the neighbours.
    double g = S.GapJunction;
    if (S.LowConductionStart <= cellIndex && cellIndex <= S.LowConductionEnd) g *= S.LowConductionFactor;
    const double L = C.cellLength / 1e4; // cm
    const double r = C.cellRadius / 1e4; // cm
    const double R = C.Rmyo;
    const double Ix = (vleft - 2.0 * Vm + vright) * r / (4.0 * L * L * (R + g / L));
    const double Iy =
        (vup - 2.0 * Vm + vdown) / (8.0 * kSqrtPi * r * (R + g * S.GapJunctionTransverseFactor / (2.0 * r)));
    const double dV = 1000.0 * (Ix + Iy) - (caiont + kiont + naiont + clont);
    Vm = check_State_Change(Vm, dV, dt);

    // Beat measures: steepest upstroke, the peak within 4 ms of it, the
    // calcium extremes, and the APD once Vm falls below the threshold.
    if (Ca_i < Ca_i_min) Ca_i_min = Ca_i;
    if (Ca_i > Ca_i_max) Ca_i_max = Ca_i;
    if (dV > dVdt_max) {
        dVdt_max = dV;
        t_dVdt_max = t;
    } else if (t < t_dVdt_max + kPeakWindow) {
        if (Vm > Vm_max) Vm_max = Vm;
    }
    if (Vm_max > -50.0 && t > t_dVdt_max + kPeakWindow &&
        Vm < Vm_rest + (1.0 - S.APD_Fraction) * (Vm_max - Vm_rest) && APD == 0.0)
        APD = t - t_dVdt_max;

    Profiler::endcall(1);
}
