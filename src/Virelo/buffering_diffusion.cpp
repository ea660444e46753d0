// Calcium and sodium movement of the cell's compartments: the domains'
// cytosol, release-site space and SR with their buffers and diffusion, and the
// membrane blocks' junctional and subsarcolemmal spaces.  Explicit Euler
// throughout (every rate offered to maxStateDerivative); the rapid buffers
// (sarcolemmal sites, calsequestrin) are kept in equilibrium in closed form.

#include <cmath>
#include <limits>

#include "Profiler/Profiler.h"
#include "Virelo/Virelo.h"

namespace {

// Domain calcium moves in sub-steps of at most this length (ms).
constexpr double kDomainSubStep = 0.075;
// Upper bound on the sub-step count, so that an absurd step cannot overflow
// the count or stall the run.
constexpr double kMaxDomainSubSteps = 1e6;
// The exogenous buffers move by this many ms' worth of binding per step,
// whatever the step length.
constexpr double kExoBufStep = 0.005;

} // namespace

// Free calcium x (mM) of a total T shared with two rapid buffers (capacities
// B1, B2, dissociation constants K1, K2): the largest root of
// x^3 + a x^2 + b x + c = 0, from T = x + B1 x/(x + K1) + B2 x/(x + K2),
// in closed trigonometric form.  The arccos argument is clamped to [-1, 1]
// (rounding can push it a hair past +-1 when two roots nearly coincide) and
// Q <= 0 (all roots coincide) gives the limit x = -a/3.
// Outside the domain of the model (a negative or non-finite total, negative
// or non-finite capacities, dissociation constants not positive) there is no
// physical root: the result is NaN, which reaches the membrane potential and
// stops the run with its diagnostic.
double Virelo::Buff_Ca_DoubleBuff(double total, double Bmax1, double Bmax2, double Kd1, double Kd2)
{
    Profiler::startcall(15);
    const double T = total, B1 = Bmax1, B2 = Bmax2, K1 = Kd1, K2 = Kd2;
    const bool inDomain = T >= 0.0 && T < HUGE_VAL && B1 >= 0.0 && B1 < HUGE_VAL && B2 >= 0.0 && B2 < HUGE_VAL &&
                          K1 > 0.0 && K1 < HUGE_VAL && K2 > 0.0 && K2 < HUGE_VAL;
    if (!inDomain) {
        Profiler::endcall(15);
        return std::numeric_limits<double>::quiet_NaN();
    }

    const double a = K1 + K2 + B1 + B2 - T;
    const double b = K1 * K2 - T * (K1 + K2) + B1 * K2 + B2 * K1;
    const double c = -T * K1 * K2;

    const double Q = a * a - 3.0 * b;
    double x;
    if (Q <= 0.0) {
        x = -a / 3.0;
    } else {
        const double R = std::sqrt(Q);
        double arg = (9.0 * a * b - 2.0 * a * a * a - 27.0 * c) / (2.0 * Q * R);
        if (arg > 1.0) arg = 1.0;
        if (arg < -1.0) arg = -1.0;
        const double theta = std::acos(arg);
        x = (2.0 * R / 3.0) * std::cos(theta / 3.0) - a / 3.0;
    }
    Profiler::endcall(15);
    return x;
}

// One domain's step: release (deterministic or stochastic model), then the
// domain's calcium in sub-steps of at most 0.075 ms with release, uptake,
// neighbour values and membrane fluxes held at their values of the step.
void Virelo::updateCaDomain(double dt, double t, int seg, int dom,
                            double Ca_i_left, double Ca_i_right, double Ca_i_prevSeg, double Ca_i_nextSeg,
                            double Ca_sr_left, double Ca_sr_right, double Ca_sr_prevSeg, double Ca_sr_nextSeg,
                            double Ca_srs_left, double Ca_srs_right, double Ca_srs_prevSeg, double Ca_srs_nextSeg)
{
    Profiler::startcall(10);
    const Settings& S = *settings;
    const Constants& C = *constants;

    if (S.RyRModelType == 2)
        Ca_CICR(seg, dom, dt, t);
    else if (S.RyRModelType == 3)
        Ca_CICR_Stoch(seg, dom, dt, t);

    Segment& sg = segments[seg];
    CaDomain& D = sg.domains[dom];
    const int N = S.N_CaDomains;

    double nSub = std::trunc(dt / kDomainSubStep + 1.0);
    if (!(nSub >= 1.0)) nSub = 1.0;
    if (nSub > kMaxDomainSubSteps) nSub = kMaxDomainSubSteps;
    const int n = static_cast<int>(nSub);
    const double h = dt / n;

    const double Kd_sll = C.koff_sll / C.kon_sll;
    const double Kd_slh = C.koff_slh / C.kon_slh;
    const double Kd_csqn = C.koff_csqn / C.kon_csqn;
    const double F = S.Bmax_cyt_Factor;
    const double Mg = S.Mg_i;

    // Only the domains next to the sarcolemma exchange with a membrane block;
    // with a single domain only block 0 is coupled.
    const MembraneBlock* mb = nullptr;
    if (dom == 0)
        mb = &sg.mem[0];
    else if (dom == N - 1)
        mb = &sg.mem[1];

    const double J_rel = D.J_rel, J_leak = D.J_leak, J_SERCA = D.J_SERCA;

    for (int k = 0; k < n; ++k) {
        const double D_i = (Ca_i_prevSeg + Ca_i_nextSeg - 2.0 * D.Ca_i) / C.tau_diff_Cai_Segment +
                           (Ca_i_left + Ca_i_right - 2.0 * D.Ca_i) / C.tau_diff_Cai_Domain;
        const double D_srs = (Ca_srs_prevSeg + Ca_srs_nextSeg - 2.0 * D.Ca_srs) / C.tau_diff_Casrs_Segment +
                             (Ca_srs_left + Ca_srs_right - 2.0 * D.Ca_srs) / C.tau_diff_Casrs_Domain;
        const double D_sr = (Ca_sr_prevSeg + Ca_sr_nextSeg - 2.0 * D.Ca_sr) / C.tau_diff_Casr_Segment +
                            (Ca_sr_left + Ca_sr_right - 2.0 * D.Ca_sr) / C.tau_diff_Casr_Domain;
        const double J_si = (D.Ca_srs - D.Ca_i) / C.tau_diff_srs_i;

        const double dTnCL = C.kon_tncl * D.Ca_i * (F * C.Bmax_TnClow - D.TnCL) - C.koff_tncl * D.TnCL;
        const double fH = F * C.Bmax_TnChigh - D.TnCHc - D.TnCHm;
        const double dTnCHc = C.kon_tnchca * D.Ca_i * fH - C.koff_tnchca * D.TnCHc;
        const double dTnCHm = C.kon_tnchmg * Mg * fH - C.koff_tnchmg * D.TnCHm;
        const double dCaM = C.kon_cam * D.Ca_i * (F * C.Bmax_CaM - D.CaM) - C.koff_cam * D.CaM;
        const double fM = F * C.Bmax_myosin - D.Myo_c - D.Myo_m;
        const double dMyo_c = C.kon_myoca * D.Ca_i * fM - C.koff_myoca * D.Myo_c;
        const double dMyo_m = C.kon_myomg * Mg * fM - C.koff_myomg * D.Myo_m;
        const double dSRB = C.kon_sr * D.Ca_i * (F * C.Bmax_SR - D.SRB) - C.koff_sr * D.SRB;
        const double dExo =
            (C.kon_exo * D.Ca_i * (C.Bmax_exo - D.ExoBuf) - C.koff_exo * D.ExoBuf) * (kExoBufStep / h);
        const double J_buf = dTnCL + dTnCHc + dTnCHm + dCaM + dMyo_c + dMyo_m + dSRB + dExo;

        double M_i = 0.0, M_srs = 0.0;
        if (mb) {
            const double Ca_slm = mb->Ca_sl;
            M_i = (Ca_slm - D.Ca_i) * (0.5 * C.J_ca_slmyo) / (C.Vmyo / N);
            M_srs = (Ca_slm - D.Ca_srs) * (0.5 * C.J_ca_juncsl) / (C.Vjunc / N) -
                    (mb->ICaL_junc + mb->ICab_junc + mb->IpCa_junc - 2.0 * mb->INaCa_junc) * C.Cmem_F /
                        (2.0 * C.Vjunc);
        }

        const double dCa_i = M_i - J_SERCA * C.Vsr / C.Vmyo - J_buf + D_i + J_si;
        const double dT_srs =
            J_rel * C.Vsr / C.Vjunc + M_srs + J_leak * C.Vmyo / C.Vjunc + D_srs - (C.Vmyo / C.Vjunc) * J_si;
        const double dT_sr = J_SERCA - (J_leak * C.Vmyo / C.Vsr + J_rel) + D_sr;

        D.Ca_i = check_State_Change(D.Ca_i, dCa_i, h);

        double T = check_State_Change(D.Ca_srs + D.SLLsrs + D.SLHsrs, dT_srs, h);
        D.Ca_srs = Buff_Ca_DoubleBuff(T, C.Bmax_SLlowj, C.Bmax_SLhighj, Kd_sll, Kd_slh);
        D.SLLsrs = C.Bmax_SLlowj * D.Ca_srs / (D.Ca_srs + Kd_sll);
        D.SLHsrs = T - D.Ca_srs - D.SLLsrs;

        // SR calcium with calsequestrin in rapid equilibrium (root of a quadratic).
        T = check_State_Change(D.Ca_sr + D.Csqnb, dT_sr, h);
        const double s = Kd_csqn + C.Bmax_Csqn + T;
        D.Csqnb = (s - std::sqrt(s * s - 4.0 * C.Bmax_Csqn * T)) / 2.0;
        D.Ca_sr = T - D.Csqnb;

        D.TnCL = check_State_Change(D.TnCL, dTnCL, h);
        D.TnCHc = check_State_Change(D.TnCHc, dTnCHc, h);
        D.TnCHm = check_State_Change(D.TnCHm, dTnCHm, h);
        D.CaM = check_State_Change(D.CaM, dCaM, h);
        D.Myo_c = check_State_Change(D.Myo_c, dMyo_c, h);
        D.Myo_m = check_State_Change(D.Myo_m, dMyo_m, h);
        D.SRB = check_State_Change(D.SRB, dSRB, h);
        D.ExoBuf = check_State_Change(D.ExoBuf, dExo, h);
    }
    Profiler::endcall(10);
}

// One membrane block's step: junctional and sl sodium with their buffer, sl
// calcium with its sarcolemmal and exogenous buffers, and the re-equilibration
// of the junctional calcium pool, which no flux reaches.
void Virelo::UpdateConcentrations(int seg, int mem, double dt, double /*t*/, double Na_sl_prevSeg,
                                  double Na_sl_nextSeg, double Ca_sl_prevSeg, double Ca_sl_nextSeg, double Ca_i_adj,
                                  double Ca_srs_adj)
{
    Profiler::startcall(50);
    const Constants& C = *constants;
    Segment& sg = segments[seg];
    MembraneBlock& B = sg.mem[mem];

    const double Kd_sll = C.koff_sll / C.kon_sll;
    const double Kd_slh = C.koff_slh / C.kon_slh;

    const double dNaBj = C.kon_na * B.Na_j * (C.Bmax_Naj - B.NaBj) - C.koff_na * B.NaBj;
    const double dNaBsl = C.kon_na * B.Na_sl * (C.Bmax_Nasl - B.NaBsl) - C.koff_na * B.NaBsl;
    const double dNa_j = -(B.INa_junc + B.INab_junc + 3.0 * B.INaCa_junc + 3.0 * B.INaK_junc + B.ICaL_Na_junc +
                           B.INaL_junc) * C.Cmem_F / C.Vjunc +
                         C.J_na_juncsl / C.Vjunc * (B.Na_sl - B.Na_j) - dNaBj;
    const double dNa_sl =
        -(B.INa_sl + B.INab_sl + 3.0 * B.INaCa_sl + 3.0 * B.INaK_sl + B.ICaL_Na_sl + B.INaL_sl) * C.Cmem_F / C.Vsl +
        C.J_na_juncsl / C.Vsl * (B.Na_j - B.Na_sl) + C.J_na_slmyo / (0.5 * C.Vsl) * (sg.Na_i - B.Na_sl) - dNaBsl +
        (Na_sl_prevSeg + Na_sl_nextSeg - 2.0 * B.Na_sl) / C.tau_diff_Casl_Segment;

    B.NaBj = check_State_Change(B.NaBj, dNaBj, dt);
    B.NaBsl = check_State_Change(B.NaBsl, dNaBsl, dt);
    B.Na_j = check_State_Change(B.Na_j, dNa_j, dt);
    B.Na_sl = check_State_Change(B.Na_sl, dNa_sl, dt);

    const double dExo_sl =
        (C.kon_exo * B.Ca_sl * (C.Bmax_exo * C.Vmyo / C.Vsl - B.ExoBuf_sl) - C.koff_exo * B.ExoBuf_sl) *
        (kExoBufStep / dt);
    const double dCa_sl = -(B.ICaL_sl + B.ICab_sl + B.IpCa_sl - 2.0 * B.INaCa_sl) * C.Cmem_F / (2.0 * C.Vsl) +
                          C.J_ca_juncsl / C.Vsl * (Ca_srs_adj - B.Ca_sl) + C.J_ca_slmyo / C.Vsl * (Ca_i_adj - B.Ca_sl) +
                          (Ca_sl_prevSeg + Ca_sl_nextSeg - 2.0 * B.Ca_sl) / C.tau_diff_Casl_Segment - dExo_sl;

    double T = B.Ca_j + B.SLLj + B.SLHj;
    B.Ca_j = Buff_Ca_DoubleBuff(T, C.Bmax_SLlowj, C.Bmax_SLhighj, Kd_sll, Kd_slh);
    B.SLLj = C.Bmax_SLlowj * B.Ca_j / (B.Ca_j + Kd_sll);
    B.SLHj = T - B.Ca_j - B.SLLj;

    T = check_State_Change(B.Ca_sl + B.SLLsl + B.SLHsl, dCa_sl, dt);
    B.Ca_sl = Buff_Ca_DoubleBuff(T, C.Bmax_SLlowsl, C.Bmax_SLhighsl, Kd_sll, Kd_slh);
    B.SLLsl = C.Bmax_SLlowsl * B.Ca_sl / (B.Ca_sl + Kd_sll);
    B.SLHsl = T - B.Ca_sl - B.SLLsl;

    B.ExoBuf_sl = check_State_Change(B.ExoBuf_sl, dExo_sl, dt);
    Profiler::endcall(50);
}
