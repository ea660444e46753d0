// L-type calcium current of one membrane block: an eight-state Markov model
// (activation x voltage-dependent inactivation x calcium-bound mode) whose
// open states carry GHK fluxes of Ca, Na and K, all in the junctional part.

#include <cmath>
#include <sstream>

#include "Profiler/Profiler.h"
#include "Virelo/Virelo.h"
#include "maths/maths.h"

namespace {

// Below this |V| (mV) the GHK quotients V/(exp(zVF) - 1) are replaced by their
// limits at V = 0: the expression is 0/0 there and loses its digits next to it.
constexpr double kGhkLimitVoltage = 1e-6;

// A state this far below zero is reported before it is repaired.
constexpr double kNegativeOccupancyReport = -1e-6;

} // namespace

// ICaL and the explicit Euler step of ICaLState[0..7].  Currents from the
// states at the start of the step; s7 follows from conservation.
void Virelo::Ion_Markov_CaL(int seg_i, int mem_i, double dt)
{
    Profiler::startcall(12);
    Segment& seg = segments[seg_i];
    MembraneBlock& mb = seg.mem[mem_i];
    const Settings& S = *settings;
    const Constants& C = *constants;
    const double* P = S.Params_ICaL.data();
    double* st = mb.ICaLState;

    const double V = Vm;
    const double F = C.FoRT;
    const double Ca_jf = facingCaSrs(seg_i, mem_i);

    // The terms that depend on Vm only (with the parameters), remembered for
    // the other blocks of the step like the other currents' gate values.
    MembraneVmTerms& vt = vmTerms;
    if (formVmTerms(seg_i, mem_i, V, vt.caLV)) {
        vt.CaL_e1 = maths::exp(V * F);
        vt.CaL_e2 = vt.CaL_e1 * vt.CaL_e1;
        vt.CaL_Q = C.Frdy * V * F;
        const double tau_d =
            P[0] + P[1] * maths::exp(P[2] * (V + P[3])) / (1.0 + maths::exp(P[4] * (V + P[3])));
        const double d_inf =
            1.0 / ((1.0 + maths::exp(-(V - P[5]) / P[6])) * (1.0 + maths::exp(-(V + 25.0) / 5.0)));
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

    // 1. Currents.
    if (S.Ca_o <= 0.0) {
        mb.ICaL_junc = 0.0;
        mb.ICaL_Na_junc = 0.0;
        mb.ICaL_K = 0.0;
    } else {
        const double Po = st[1] + st[3];
        const double f = (1.0 - S.ICaLB) * Po;
        double I_Ca, I_Na, I_K;
        if (std::fabs(V) < kGhkLimitVoltage) {
            // Q/(e2 - 1) -> Frdy/2 and Q/(e1 - 1) -> Frdy as V -> 0; e1, e2 -> 1.
            I_Ca = 4.0 * P[21] * (C.Frdy / 2.0) * (0.341 * Ca_jf - 0.341 * S.Ca_o) * f;
            I_Na = C.pNa * C.Frdy * (0.75 * mb.Na_j - 0.75 * S.Na_o) * f;
            I_K = C.pK * C.Frdy * (0.75 * seg.K_i - 0.75 * S.K_o) * f;
        } else {
            const double e1 = vt.CaL_e1, e2 = vt.CaL_e2, Q = vt.CaL_Q;
            I_Ca = 4.0 * P[21] * Q * (0.341 * Ca_jf * e2 - 0.341 * S.Ca_o) / (e2 - 1.0) * f;
            I_Na = C.pNa * Q * (0.75 * mb.Na_j * e1 - 0.75 * S.Na_o) / (e1 - 1.0) * f;
            I_K = C.pK * Q * (0.75 * seg.K_i * e1 - 0.75 * S.K_o) / (e1 - 1.0) * f;
        }
        mb.ICaL_junc = I_Ca;
        mb.ICaL_Na_junc = I_Na;
        mb.ICaL_K = I_K;
    }
    mb.ICaL_sl = 0.0;
    mb.ICaL_Na_sl = 0.0;

    // 2. Transition rates (1/ms).
    const double alpha = vt.CaL_alpha, beta = vt.CaL_beta;
    const double E5 = vt.CaL_E5, E7 = vt.CaL_E7;

    const double q = P[22] / Ca_jf;
    const double c = 1.0 / (1.0 + q * q);

    const double s_inf_Ca = vt.CaL_s_inf_Ca;
    double tau_s_Ca = 1.0 / (1.0 / ((P[16] - P[17] * c) * E5) + 1.0 / (P[7] * E7));
    if (tau_s_Ca < 0.1) tau_s_Ca = 0.1;

    const double x = vt.CaL_x, y = vt.CaL_y;
    const double xs = s_inf_Ca / tau_s_Ca;
    const double ys = (1.0 - s_inf_Ca) / tau_s_Ca;

    const double theta = P[23];
    const double delta = P[19] * c * theta;
    const double theta_I = P[20];
    // Rate into the Ca-bound mode in the inactivated states, chosen so that the
    // cycle of mode and inactivation transitions obeys detailed balance.
    const double delta_I = std::fabs(y) > 1e-20 ? theta_I * (x * ys * delta) / (theta * y * xs) : P[20];

    // 3. Derivatives, all from the states at the start of the step.
    const double s0 = st[0], s1 = st[1], s2 = st[2], s3 = st[3];
    const double s4 = st[4], s5 = st[5], s6 = st[6], s7 = st[7];
    const double ds0 = theta * s2 + beta * s1 + x * s4 - (alpha + delta + y) * s0;
    const double ds1 = theta * s3 + alpha * s0 + x * s5 - (beta + delta + y) * s1;
    const double ds2 = xs * s6 + beta * s3 + delta * s0 - (alpha + theta + ys) * s2;
    const double ds3 = xs * s7 + alpha * s2 + delta * s1 - (beta + theta + ys) * s3;
    const double ds4 = theta_I * s6 + beta * s5 + y * s0 - (x + alpha + delta_I) * s4;
    const double ds5 = theta_I * s7 + alpha * s4 + y * s1 - (x + beta + delta_I) * s5;
    const double ds6 = beta * s7 + delta_I * s4 + ys * s2 - (xs + theta_I + alpha) * s6;

    // 4. Explicit Euler; the eighth state closes the sum to 1.
    st[0] = check_State_Change(seg_i, s0, ds0, dt);
    st[1] = check_State_Change(seg_i, s1, ds1, dt);
    st[2] = check_State_Change(seg_i, s2, ds2, dt);
    st[3] = check_State_Change(seg_i, s3, ds3, dt);
    st[4] = check_State_Change(seg_i, s4, ds4, dt);
    st[5] = check_State_Change(seg_i, s5, ds5, dt);
    st[6] = check_State_Change(seg_i, s6, ds6, dt);
    st[7] = 1.0 - (st[0] + st[1] + st[2] + st[3] + st[4] + st[5] + st[6]);

    // 5. Report clearly negative occupancies (the step was too large for the rates).
    bool negative = false;
    for (int k = 0; k < 8; ++k)
        if (st[k] < kNegativeOccupancyReport) negative = true;
    if (negative) {
        std::ostringstream text;
        text << " ICaLState= [";
        for (int k = 0; k < 8; ++k) text << (k ? "," : "") << st[k];
        text << "]\n";
        text << " alpha = " << alpha << ", beta = " << beta << ", x = " << x << ", y = " << y << ", xs = " << xs
             << ", ys = " << ys << ", delta = " << delta << ", theta = " << theta << ", delta_I = " << delta_I
             << ", theta_I = " << theta_I << "\n";
        stepMessage(seg_i, -1, text.str(), 0);
    }

    // 6. Repair: a negative inactivated occupancy is taken from its Ca-bound partner.
    if (st[4] < 0.0) {
        st[6] = st[6] + st[4];
        st[4] = 0.0;
    }
    if (st[5] < 0.0) {
        st[7] = st[7] + st[5];
        st[5] = 0.0;
    }
    Profiler::endcall(12);
}
