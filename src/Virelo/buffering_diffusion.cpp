// Calcium and sodium movement of the cell's compartments: the domains'
// cytosol, release-site space and SR with their buffers and diffusion, and the
// membrane blocks' junctional and subsarcolemmal spaces.  Explicit Euler
// throughout (every rate offered to maxStateDerivative); the rapid buffers
// (sarcolemmal sites, calsequestrin) are kept in equilibrium in closed form.

#include <cmath>
#include <limits>

#include "Profiler/Profiler.h"
#include "Virelo/domain_kernel.h"
#include "Virelo/membrane_kernel.h"
#include "maths/maths.h"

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

    k.rate_Cai_Segment = 1.0 / C.tau_diff_Cai_Segment;
    k.rate_Cai_Domain = 1.0 / C.tau_diff_Cai_Domain;
    k.rate_Casrs_Segment = 1.0 / C.tau_diff_Casrs_Segment;
    k.rate_Casrs_Domain = 1.0 / C.tau_diff_Casrs_Domain;
    k.rate_Casr_Segment = 1.0 / C.tau_diff_Casr_Segment;
    k.rate_Casr_Domain = 1.0 / C.tau_diff_Casr_Domain;
    k.rate_srs_i = 1.0 / C.tau_diff_srs_i;

    k.Vsr = C.Vsr;
    k.Vmyo = C.Vmyo;
    k.Vjunc = C.Vjunc;
    k.Vmyo_Vjunc = C.Vmyo / C.Vjunc;

    const int N = S.N_CaDomains;
    k.coupling_i = 0.5 * C.J_ca_slmyo / (C.Vmyo / N);
    k.coupling_srs = 0.5 * C.J_ca_juncsl / (C.Vjunc / N);
    k.Cmem_F = C.Cmem_F;
    k.twoVjunc = 2.0 * C.Vjunc;
    return k;
}

// One domain's step with the neighbour values given (the domain update of
// domain_kernel.h): release (deterministic
// or stochastic model), then the domain's calcium in sub-steps.
void Virelo::updateCaDomain(double dt, double t, int seg, int dom, double Ca_i_left, double Ca_i_right,
                            double Ca_i_prevSeg, double Ca_i_nextSeg, double Ca_sr_left, double Ca_sr_right,
                            double Ca_sr_prevSeg, double Ca_sr_nextSeg, double Ca_srs_left, double Ca_srs_right,
                            double Ca_srs_prevSeg, double Ca_srs_nextSeg)
{
    const DomainStepConstants k = domainStepConstants(*constants, *settings, dt);
    const RyRStepParameters q = ryrStepParameters(*settings);
    const DomainKernelInputs in = domainKernelInputs(*this, k, q, t, dt, true);
    const int i = seg * domains.perSegment + dom;
    double largest = 0.0;
    Profiler::startcall(10);
    if (settings->RyRModelType == 3) Ca_CICR_Stoch(seg, dom, dt, t, q);
    if (in.release) {
        Profiler::startcall(14);
        releaseStep<double>(in, i, largest);
        Profiler::endcall(14);
    }
    const NeighbourSums<double> nb[3] = {{Ca_i_prevSeg + Ca_i_nextSeg, Ca_i_left + Ca_i_right},
                                         {Ca_sr_prevSeg + Ca_sr_nextSeg, Ca_sr_left + Ca_sr_right},
                                         {Ca_srs_prevSeg + Ca_srs_nextSeg, Ca_srs_left + Ca_srs_right}};
    double Ca_slm, I_junc;
    bool coupled;
    formMembraneCoupling(in, i, i + 1);
    membraneCoupling<double>(in, i, Ca_slm, I_junc, coupled);
    calciumSubSteps<double>(in, i, nb, Ca_slm, I_junc, coupled, largest);
    Profiler::endcall(10);
    offerDerivative(derivativeRecord(seg, dom), largest);
}

double Virelo::Buff_Ca_DoubleBuff(double total, double Bmax1, double Bmax2, double Kd1, double Kd2)
{
    Profiler::startcall(15);
    const double x = freeCalcium<double>(total, Bmax1, Bmax2, Kd1, Kd2);
    Profiler::endcall(15);
    return x;
}

// One membrane block's step (blockConcentrations, membrane_kernel.h).
void Virelo::UpdateConcentrations(int seg, int mem, double dt, double /*t*/, double Na_sl_prevSeg,
                                  double Na_sl_nextSeg, double Ca_sl_prevSeg, double Ca_sl_nextSeg, double Ca_i_adj,
                                  double Ca_srs_adj)
{
    Profiler::startcall(50);
    const MembraneBlockGroup g = oneMembraneBlock(*this, seg, mem);
    const BlockNeighbours<double> nb{Na_sl_prevSeg, Na_sl_nextSeg, Ca_sl_prevSeg, Ca_sl_nextSeg, Ca_i_adj, Ca_srs_adj};
    double largest = 0.0;
    blockConcentrations<double>(*this, g, dt, nb, largest);
    offerBlockDerivatives(*this, g, largest);
    Profiler::endcall(50);
}
