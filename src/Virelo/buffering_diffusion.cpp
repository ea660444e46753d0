// Calcium and sodium movement of the cell's compartments: the domains'
// cytosol, release-site space and SR with their buffers and diffusion, and the
// membrane blocks' junctional and subsarcolemmal spaces.  Explicit Euler
// throughout (every rate offered to maxStateDerivative); the rapid buffers
// (sarcolemmal sites, calsequestrin) are kept in equilibrium in closed form.

#include <cmath>
#include <limits>

#include "Profiler/Profiler.h"
#include "Virelo/Virelo.h"
#include "maths/maths.h"
#include "Virelo/domain_step.h"
#include "Virelo/ryr_gating.h"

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
namespace {

inline double freeCalciumTwoBuffers(double total, double Bmax1, double Bmax2, double Kd1, double Kd2)
{
    const double T = total, B1 = Bmax1, B2 = Bmax2, K1 = Kd1, K2 = Kd2;
    const bool inDomain = T >= 0.0 && T < HUGE_VAL && B1 >= 0.0 && B1 < HUGE_VAL && B2 >= 0.0 && B2 < HUGE_VAL &&
                          K1 > 0.0 && K1 < HUGE_VAL && K2 > 0.0 && K2 < HUGE_VAL;
    if (!inDomain) return std::numeric_limits<double>::quiet_NaN();

    const double a = K1 + K2 + B1 + B2 - T;
    const double b = K1 * K2 - T * (K1 + K2) + B1 * K2 + B2 * K1;
    const double c = -T * K1 * K2;

    const double Q = a * a - 3.0 * b;
    if (Q <= 0.0) return -a / 3.0;
    const double R = std::sqrt(Q);
    double arg = (9.0 * a * b - 2.0 * a * a * a - 27.0 * c) / (2.0 * Q * R);
    if (arg > 1.0) arg = 1.0;
    if (arg < -1.0) arg = -1.0;
    const double theta = maths::acos(arg);
    return (2.0 * R / 3.0) * maths::cos(theta / 3.0) - a / 3.0;
}

} // namespace

double Virelo::Buff_Ca_DoubleBuff(double total, double Bmax1, double Bmax2, double Kd1, double Kd2)
{
    Profiler::startcall(15);
    const double x = freeCalciumTwoBuffers(total, Bmax1, Bmax2, Kd1, Kd2);
    Profiler::endcall(15);
    return x;
}

DomainStepConstants domainStepConstants(const Constants& C, const Settings& S, double dt)
{
    DomainStepConstants k;
    double nSub = std::trunc(dt / kDomainSubStep + 1.0);
    if (!(nSub >= 1.0)) nSub = 1.0;
    if (nSub > kMaxDomainSubSteps) nSub = kMaxDomainSubSteps;
    k.n = static_cast<int>(nSub);
    k.h = dt / k.n;
    k.exoFactor = kExoBufStep / k.h;

    k.Kd_sll = C.koff_sll / C.kon_sll;
    k.Kd_slh = C.koff_slh / C.kon_slh;
    k.Kd_csqn = C.koff_csqn / C.kon_csqn;
    k.Bmax_SLlowj = C.Bmax_SLlowj;
    k.Bmax_SLhighj = C.Bmax_SLhighj;
    k.Bmax_Csqn = C.Bmax_Csqn;
    k.fourBmax_Csqn = 4.0 * C.Bmax_Csqn;

    const double F = S.Bmax_cyt_Factor;
    const double Mg = S.Mg_i;
    k.BTnCL = F * C.Bmax_TnClow;
    k.BTnCH = F * C.Bmax_TnChigh;
    k.BCaM = F * C.Bmax_CaM;
    k.BMyo = F * C.Bmax_myosin;
    k.BSR = F * C.Bmax_SR;
    k.Bexo = C.Bmax_exo;
    k.kon_tncl = C.kon_tncl;
    k.koff_tncl = C.koff_tncl;
    k.kon_tnchca = C.kon_tnchca;
    k.koff_tnchca = C.koff_tnchca;
    k.konMg_tnch = C.kon_tnchmg * Mg;
    k.koff_tnchmg = C.koff_tnchmg;
    k.kon_cam = C.kon_cam;
    k.koff_cam = C.koff_cam;
    k.kon_myoca = C.kon_myoca;
    k.koff_myoca = C.koff_myoca;
    k.konMg_myo = C.kon_myomg * Mg;
    k.koff_myomg = C.koff_myomg;
    k.kon_sr = C.kon_sr;
    k.koff_sr = C.koff_sr;
    k.kon_exo = C.kon_exo;
    k.koff_exo = C.koff_exo;

    k.tau_Cai_Segment = C.tau_diff_Cai_Segment;
    k.tau_Cai_Domain = C.tau_diff_Cai_Domain;
    k.tau_Casrs_Segment = C.tau_diff_Casrs_Segment;
    k.tau_Casrs_Domain = C.tau_diff_Casrs_Domain;
    k.tau_Casr_Segment = C.tau_diff_Casr_Segment;
    k.tau_Casr_Domain = C.tau_diff_Casr_Domain;
    k.tau_srs_i = C.tau_diff_srs_i;

    k.Vsr = C.Vsr;
    k.Vmyo = C.Vmyo;
    k.Vjunc = C.Vjunc;
    k.Vmyo_Vjunc = C.Vmyo / C.Vjunc;

    const int N = S.N_CaDomains;
    k.halfJ_ca_slmyo = 0.5 * C.J_ca_slmyo;
    k.VmyoPerDomain = C.Vmyo / N;
    k.halfJ_ca_juncsl = 0.5 * C.J_ca_juncsl;
    k.VjuncPerDomain = C.Vjunc / N;
    k.Cmem_F = C.Cmem_F;
    k.twoVjunc = 2.0 * C.Vjunc;
    return k;
}

// One domain's step: release (deterministic or stochastic model), then the
// domain's calcium in sub-steps of at most 0.075 ms with release, uptake,
// neighbour values and membrane fluxes held at their values of the step.
void Virelo::updateCaDomain(double dt, double t, int seg, int dom,
                            double Ca_i_left, double Ca_i_right, double Ca_i_prevSeg, double Ca_i_nextSeg,
                            double Ca_sr_left, double Ca_sr_right, double Ca_sr_prevSeg, double Ca_sr_nextSeg,
                            double Ca_srs_left, double Ca_srs_right, double Ca_srs_prevSeg, double Ca_srs_nextSeg)
{
    const DomainStepConstants k = domainStepConstants(*constants, *settings, dt);
    const RyRStepParameters q = ryrStepParameters(*settings);
    const DomainNeighbours nb = {Ca_i_left,    Ca_i_right,    Ca_i_prevSeg,  Ca_i_nextSeg,
                                 Ca_sr_left,   Ca_sr_right,   Ca_sr_prevSeg, Ca_sr_nextSeg,
                                 Ca_srs_left,  Ca_srs_right,  Ca_srs_prevSeg, Ca_srs_nextSeg};
    stepCaDomain(k, q, dt, t, seg, dom, nb, true);
}

void Virelo::stepCaDomain(const DomainStepConstants& k, const RyRStepParameters& q, double dt, double t, int seg,
                          int dom, const DomainNeighbours& nb, bool release)
{
    Profiler::startcall(10);
    const int model = settings->RyRModelType;
    if (release) {
        if (model == 2)
            Ca_CICR(seg, dom, dt, t, q);
        else if (model == 3)
            Ca_CICR_Stoch(seg, dom, dt, t, q);
    }

    Segment& sg = segments[seg];
    CaDomain& D = sg.domains[dom];
    const int N = settings->N_CaDomains;

    // Only the domains next to the sarcolemma exchange with a membrane block;
    // with a single domain only block 0 is coupled.
    const MembraneBlock* mb = nullptr;
    if (dom == 0)
        mb = &sg.mem[0];
    else if (dom == N - 1)
        mb = &sg.mem[1];
    double Ca_slm = 0.0, I_junc = 0.0;
    if (mb) {
        Ca_slm = mb->Ca_sl;
        I_junc = (mb->ICaL_junc + mb->ICab_junc + mb->IpCa_junc - 2.0 * mb->INaCa_junc) * k.Cmem_F / k.twoVjunc;
    }

    const double J_rel = D.J_rel, J_leak = D.J_leak, J_SERCA = D.J_SERCA;
    // Release, leak and uptake are fixed over the sub-steps.
    const double J_SERCA_i = J_SERCA * k.Vsr / k.Vmyo;
    const double J_rel_srs = J_rel * k.Vsr / k.Vjunc;
    const double J_leak_srs = J_leak * k.Vmyo / k.Vjunc;
    const double J_fixed_sr = J_SERCA - (J_leak * k.Vmyo / k.Vsr + J_rel);
    const double nbCai = nb.Ca_i_prevSeg + nb.Ca_i_nextSeg, nbCai_d = nb.Ca_i_left + nb.Ca_i_right;
    const double nbCasrs = nb.Ca_srs_prevSeg + nb.Ca_srs_nextSeg, nbCasrs_d = nb.Ca_srs_left + nb.Ca_srs_right;
    const double nbCasr = nb.Ca_sr_prevSeg + nb.Ca_sr_nextSeg, nbCasr_d = nb.Ca_sr_left + nb.Ca_sr_right;

    double Ca_i = D.Ca_i, Ca_srs = D.Ca_srs, Ca_sr = D.Ca_sr;
    double SLLsrs = D.SLLsrs, SLHsrs = D.SLHsrs, Csqnb = D.Csqnb;
    double TnCL = D.TnCL, TnCHc = D.TnCHc, TnCHm = D.TnCHm, CaM = D.CaM;
    double Myo_c = D.Myo_c, Myo_m = D.Myo_m, SRB = D.SRB, ExoBuf = D.ExoBuf;
    const double h = k.h;
    // check_State_Change with the largest rate kept here and offered once at the end.
    double largest = 0.0;
    auto euler = [&largest, h](double x, double dxdt) {
        const double a = dxdt < 0 ? -dxdt : dxdt;
        if (a > largest) largest = a;
        return x + dxdt * h;
    };

    for (int s = 0; s < k.n; ++s) {
        const double D_i = (nbCai - 2.0 * Ca_i) / k.tau_Cai_Segment + (nbCai_d - 2.0 * Ca_i) / k.tau_Cai_Domain;
        const double D_srs =
            (nbCasrs - 2.0 * Ca_srs) / k.tau_Casrs_Segment + (nbCasrs_d - 2.0 * Ca_srs) / k.tau_Casrs_Domain;
        const double D_sr = (nbCasr - 2.0 * Ca_sr) / k.tau_Casr_Segment + (nbCasr_d - 2.0 * Ca_sr) / k.tau_Casr_Domain;
        const double J_si = (Ca_srs - Ca_i) / k.tau_srs_i;

        const double dTnCL = k.kon_tncl * Ca_i * (k.BTnCL - TnCL) - k.koff_tncl * TnCL;
        const double fH = k.BTnCH - TnCHc - TnCHm;
        const double dTnCHc = k.kon_tnchca * Ca_i * fH - k.koff_tnchca * TnCHc;
        const double dTnCHm = k.konMg_tnch * fH - k.koff_tnchmg * TnCHm;
        const double dCaM = k.kon_cam * Ca_i * (k.BCaM - CaM) - k.koff_cam * CaM;
        const double fM = k.BMyo - Myo_c - Myo_m;
        const double dMyo_c = k.kon_myoca * Ca_i * fM - k.koff_myoca * Myo_c;
        const double dMyo_m = k.konMg_myo * fM - k.koff_myomg * Myo_m;
        const double dSRB = k.kon_sr * Ca_i * (k.BSR - SRB) - k.koff_sr * SRB;
        const double dExo = (k.kon_exo * Ca_i * (k.Bexo - ExoBuf) - k.koff_exo * ExoBuf) * k.exoFactor;
        const double J_buf = dTnCL + dTnCHc + dTnCHm + dCaM + dMyo_c + dMyo_m + dSRB + dExo;

        double M_i = 0.0, M_srs = 0.0;
        if (mb) {
            M_i = (Ca_slm - Ca_i) * k.halfJ_ca_slmyo / k.VmyoPerDomain;
            M_srs = (Ca_slm - Ca_srs) * k.halfJ_ca_juncsl / k.VjuncPerDomain - I_junc;
        }

        const double dCa_i = M_i - J_SERCA_i - J_buf + D_i + J_si;
        const double dT_srs = J_rel_srs + M_srs + J_leak_srs + D_srs - k.Vmyo_Vjunc * J_si;
        const double dT_sr = J_fixed_sr + D_sr;

        Ca_i = euler(Ca_i, dCa_i);

        double T = euler(Ca_srs + SLLsrs + SLHsrs, dT_srs);
        Profiler::startcall(15);
        Ca_srs = freeCalciumTwoBuffers(T, k.Bmax_SLlowj, k.Bmax_SLhighj, k.Kd_sll, k.Kd_slh);
        Profiler::endcall(15);
        SLLsrs = k.Bmax_SLlowj * Ca_srs / (Ca_srs + k.Kd_sll);
        SLHsrs = T - Ca_srs - SLLsrs;

        // SR calcium with calsequestrin in rapid equilibrium (root of a quadratic).
        T = euler(Ca_sr + Csqnb, dT_sr);
        const double sq = k.Kd_csqn + k.Bmax_Csqn + T;
        Csqnb = (sq - std::sqrt(sq * sq - k.fourBmax_Csqn * T)) * 0.5;
        Ca_sr = T - Csqnb;

        TnCL = euler(TnCL, dTnCL);
        TnCHc = euler(TnCHc, dTnCHc);
        TnCHm = euler(TnCHm, dTnCHm);
        CaM = euler(CaM, dCaM);
        Myo_c = euler(Myo_c, dMyo_c);
        Myo_m = euler(Myo_m, dMyo_m);
        SRB = euler(SRB, dSRB);
        ExoBuf = euler(ExoBuf, dExo);
    }
    D.Ca_i = Ca_i;
    D.Ca_srs = Ca_srs;
    D.Ca_sr = Ca_sr;
    D.SLLsrs = SLLsrs;
    D.SLHsrs = SLHsrs;
    D.Csqnb = Csqnb;
    D.TnCL = TnCL;
    D.TnCHc = TnCHc;
    D.TnCHm = TnCHm;
    D.CaM = CaM;
    D.Myo_c = Myo_c;
    D.Myo_m = Myo_m;
    D.SRB = SRB;
    D.ExoBuf = ExoBuf;
    double& target = derivativeSink != nullptr ? *derivativeSink : maxStateDerivative;
    if (largest > target) target = largest;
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
    // The same inputs give the same root: the segment's memo spares the
    // closed form, which is still counted under its profiler id.
    Segment::FreeCaMemo& memo = sg.Ca_j_memo[mem];
    if (memo.holds(T, C.Bmax_SLlowj, C.Bmax_SLhighj, Kd_sll, Kd_slh)) {
        Profiler::startcall(15);
        B.Ca_j = memo.x;
        Profiler::endcall(15);
    } else {
        B.Ca_j = Buff_Ca_DoubleBuff(T, C.Bmax_SLlowj, C.Bmax_SLhighj, Kd_sll, Kd_slh);
        memo = {T, C.Bmax_SLlowj, C.Bmax_SLhighj, Kd_sll, Kd_slh, B.Ca_j};
    }
    B.SLLj = C.Bmax_SLlowj * B.Ca_j / (B.Ca_j + Kd_sll);
    B.SLHj = T - B.Ca_j - B.SLLj;

    T = check_State_Change(B.Ca_sl + B.SLLsl + B.SLHsl, dCa_sl, dt);
    B.Ca_sl = Buff_Ca_DoubleBuff(T, C.Bmax_SLlowsl, C.Bmax_SLhighsl, Kd_sll, Kd_slh);
    B.SLLsl = C.Bmax_SLlowsl * B.Ca_sl / (B.Ca_sl + Kd_sll);
    B.SLHsl = T - B.Ca_sl - B.SLLsl;

    B.ExoBuf_sl = check_State_Change(B.ExoBuf_sl, dExo_sl, dt);
    Profiler::endcall(50);
}
