// The cell's time step: clamps, stimulus or voltage clamp, start-of-step
// copies, the membrane currents and calcium of every segment in order, the
// whole-cell means, the membrane potential with the gap-junction coupling,
// and the measures of the current beat.  Explicit Euler throughout.

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <iostream>

#include "Profiler/Profiler.h"
#include "Virelo/Virelo.h"
#include "Virelo/domain_step.h"
#include "Virelo/ryr_gating.h"
#include "Virelo/team_step.h"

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

// Busy wait of `ms` milliseconds of process time, so that a warning stays
// readable before the run's output scrolls on.
void waitProcessMilliseconds(long ms)
{
    const std::clock_t start = std::clock();
    while ((std::clock() - start) * 1000 / CLOCKS_PER_SEC < ms) {
    }
}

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
    const int NS = settings->N_Segments;
    beginStep(cellIndex, t, dt);

    // The segments are independent within a step (every neighbour value
    // comes from the start-of-step copies), so a cell big enough to gain
    // steps them on several threads -- unless it already runs on one of
    // several (cells stepped in someone's parallel region).
    const int nThreads = cellStepThreads(*settings, StepTeam::available());
    if (nThreads > 1 && (StepTeam::held() != nullptr || !omp_in_parallel())) {
        CellStep one = {this, cellIndex, vleft, vright, vup, vdown};
        stepSegmentsOnTeam(&one, 1, t, dt, nThreads);
    } else {
        for (int s = 0; s < NS; ++s) copySegment(s);
        stepSegmentsInOrder(t, dt);
    }

    endStep(cellIndex, t, dt, vleft, vright, vup, vdown);
    Profiler::endcall(1);
}

void Virelo::beginStep(int cellIndex, double t, double dt)
{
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
    if (S.Clamp_Ca_i >= 0.0) {
        for (int i = 0; i < NS * ND; ++i) {
            domains.field(kCa_i)[i] = S.Clamp_Ca_i;
            domains.field(kCa_srs)[i] = S.Clamp_Ca_i;
        }
        for (Segment& sg : segments)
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

    stepConstants = domainStepConstants(C, S, dt);
    stepRyR = ryrStepParameters(S);

    // Stochastic release first, for every domain in order: each domain draws
    // its random numbers where the segment-by-segment order would have drawn
    // them (the release of a domain reads only the domain's own state, which
    // nothing before it in the step changes).
    stepRelease = S.RyRModelType != 3;
    if (!stepRelease)
        for (int s = 0; s < NS; ++s)
            for (int d = 0; d < ND; ++d) Ca_CICR_Stoch(s, d, dt, t, stepRyR);

    // Block (0, 0) first: it fills the gate caches that every block uses.
    // (The start-of-step copies take no value it changes.)
    membraneBlockCurrents(0, 0, dt);
}

void Virelo::copySegment(int s)
{
    const Segment& sg = segments[s];
    domains.copySegment(s);
    for (int m = 0; m < 2; ++m) {
        Ca_sl_prev[s][m] = sg.mem[m].Ca_sl;
        Na_sl_prev[s][m] = sg.mem[m].Na_sl;
    }
    Na_i_prev[s] = sg.Na_i;
    // Both parts of the segment's step are still to come (stepSegmentPart).
    segmentSums[s].partsLeft = 2;
}

void Virelo::stepSegmentsInOrder(double t, double dt)
{
    // All membranes, then all domains of the cell in one run (four at a time
    // across the segment boundaries), then the segments' tails: the same
    // results as segment after segment, since the domains read only their
    // segments' block currents and Ca_sl (which only the tails change) and
    // the tails read only start-of-step copies of the domains.  Messages are
    // kept and written in segment order, as one segment after another would.
    const int NS = settings->N_Segments;
    double* const outer = derivativeSink;
    bufferStepMessages = true; // written out by endStep
    for (int s = 0; s < NS; ++s) {
        SegmentSums& sum = segmentSums[s];
        sum.maxDerivative = 0.0;
        sum.maxDerivativeInterior = 0.0;
        derivativeSink = &sum.maxDerivative;
        messagePart = 0;
        segmentMembrane(s, dt);
    }
    derivativeSink = &segmentSums[0].maxDerivativeInterior;
    stepDomainRange(0, NS * settings->N_CaDomains, t, dt);
    messagePart = 2;
    for (int s = 0; s < NS; ++s) {
        derivativeSink = &segmentSums[s].maxDerivative;
        segmentTail(s, t, dt);
    }
    messagePart = 0;
    derivativeSink = outer;
}

Virelo::DomainRanges Virelo::domainRanges() const
{
    // Domains go four at a time (domain_vector.cpp) from domain 0, so the
    // face groups are the first four and the group holding the last domain.
    const int ND = settings->N_CaDomains;
    DomainRanges r;
    r.frontEnd = std::min(4, ND);
    r.backBegin = std::max(r.frontEnd, (ND - 1) / 4 * 4);
    return r;
}

bool Virelo::stepSegmentPart(int s, int part, double t, double dt)
{
    const int ND = settings->N_CaDomains;
    const DomainRanges r = domainRanges();
    SegmentSums& sum = segmentSums[s];
    double* const outer = derivativeSink;
    if (part == 0) {
        // Membrane and the domains next to it; their messages keep their places.
        sum.maxDerivative = 0.0;
        derivativeSink = &sum.maxDerivative;
        messagePart = 0;
        segmentMembrane(s, dt);
        segmentDomains(s, 0, r.frontEnd, t, dt);
        messagePart = 2;
        segmentDomains(s, r.backBegin, ND, t, dt);
    } else {
        sum.maxDerivativeInterior = 0.0;
        derivativeSink = &sum.maxDerivativeInterior;
        messagePart = 1;
        segmentDomains(s, r.frontEnd, r.backBegin, t, dt);
    }
    const bool last = std::atomic_ref<int>(sum.partsLeft).fetch_sub(1, std::memory_order_acq_rel) == 1;
    if (last) {
        // Both parts are done: the thread of the later one finishes the segment.
        derivativeSink = &sum.maxDerivative;
        messagePart = 2;
        segmentTail(s, t, dt);
    }
    messagePart = 0;
    derivativeSink = outer;
    return last;
}

void Virelo::endStep(int cellIndex, double t, double dt, double vleft, double vright, double vup, double vdown)
{
    Settings& S = *settings;
    const Constants& C = *constants;
    const int NS = S.N_Segments;
    const int ND = S.N_CaDomains;

    // Diagnostics kept while the segments ran on several threads, in segment order.
    if (bufferStepMessages) {
        bufferStepMessages = false;
        for (std::vector<StepMessage>& list : stepMessages) {
            for (StepMessage& msg : list) {
                std::cout << msg.text << std::flush;
                if (msg.waitMilliseconds > 0) waitProcessMilliseconds(msg.waitMilliseconds);
            }
            list.clear();
        }
    }

    // Whole-cell means from the segments' sums, added in segment order; the
    // largest derivative over the segments (a maximum: order does not matter).
    double blockSum[SegmentSums::nBlockFields] = {};
    Ca_i = Ca_sr = J_rel = J_leak = J_SERCA = ExoBuf = 0.0;
    Na_i = 0.0;
    for (int s = 0; s < NS; ++s) {
        const SegmentSums& ss = segmentSums[s];
        for (int f = 0; f < SegmentSums::nBlockFields; ++f) blockSum[f] += ss.block[f];
        Ca_i += ss.Ca_i;
        Ca_sr += ss.Ca_sr;
        J_rel += ss.J_rel;
        J_leak += ss.J_leak;
        J_SERCA += ss.J_SERCA;
        ExoBuf += ss.ExoBuf;
        Na_i += segments[s].Na_i;
        if (ss.maxDerivative > maxStateDerivative) maxStateDerivative = ss.maxDerivative;
        if (ss.maxDerivativeInterior > maxStateDerivative) maxStateDerivative = ss.maxDerivativeInterior;
    }
    const double nBlocks = 2.0 * NS;
    const double nDomains = static_cast<double>(NS) * ND;
    double* const wholeCell[SegmentSums::nBlockFields] = {
        &INa_junc,   &INa_sl,     &INaL_junc,    &INaL_sl,    &INaK_junc,  &INaK_sl,  &INab_junc,  &INab_sl,
        &IKr,        &IKs,        &IK1,          &IKp,        &IKur,       &Ito,      &IClb,       &IKACh,
        &ICaL_junc,  &ICaL_sl,    &ICaL_K,       &ICaL_Na_junc, &ICaL_Na_sl, &INaCa_junc, &INaCa_sl, &IpCa_junc,
        &IpCa_sl,    &IClCa_junc, &IClCa_sl,     &ICab_junc,  &ICab_sl,    &ISK,      &Ca_sl,      &Ca_j};
    for (int f = 0; f < SegmentSums::nBlockFields; ++f) *wholeCell[f] = blockSum[f] / nBlocks;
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

}

void Virelo::membraneBlockCurrents(int s, int m, double dt)
{
    Ion_HH_Na(s, m, dt);
    Ion_HH_NaL(s, m, dt);
    Ion_HH_NaK(s, m, dt);
    Ion_HH_Nab(s, m, dt);
    segments[s].mem[m].IClb = (1.0 - settings->IClbB) * constants->GClB * (Vm - ECl);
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

void Virelo::segmentMembrane(int s, double dt)
{
    // Block (0, 0) was stepped at the start of the step.
    if (s != 0) membraneBlockCurrents(s, 0, dt);
    membraneBlockCurrents(s, 1, dt);
}

void Virelo::segmentDomains(int s, int dBegin, int dEnd, double t, double dt)
{
    const int ND = settings->N_CaDomains;
    stepDomainRange(s * ND + dBegin, s * ND + dEnd, t, dt);
}

void Virelo::segmentTail(int s, double t, double dt)
{
    const Constants& C = *constants;
    const int NS = settings->N_Segments;
    const int ND = settings->N_CaDomains;
    Segment& sg = segments[s];
    const double* ci = domains.prevRow(0) + s * ND;
    const double* csrs = domains.prevRow(2) + s * ND;
    const bool hasPrev = s > 0, hasNext = s < NS - 1;
    SegmentSums& sum = segmentSums[s];
    sum.Ca_i = sum.Ca_sr = sum.J_rel = sum.J_leak = sum.J_SERCA = sum.ExoBuf = 0.0;
    const int first = s * ND;
    const double* const Ca_i_d = domains.field(kCa_i) + first;
    const double* const Ca_sr_d = domains.field(kCa_sr) + first;
    const double* const J_rel_d = domains.field(kJ_rel) + first;
    const double* const J_leak_d = domains.field(kJ_leak) + first;
    const double* const J_SERCA_d = domains.field(kJ_SERCA) + first;
    const double* const ExoBuf_d = domains.field(kExoBuf) + first;
    for (int d = 0; d < ND; ++d) {
        sum.Ca_i += Ca_i_d[d];
        sum.Ca_sr += Ca_sr_d[d];
        sum.J_rel += J_rel_d[d];
        sum.J_leak += J_leak_d[d];
        sum.J_SERCA += J_SERCA_d[d];
        sum.ExoBuf += ExoBuf_d[d];
    }

    // Segment sodium: exchange with both sl spaces and diffusion along the cell.
    const double Na_prev = hasPrev ? Na_i_prev[s - 1] : sg.Na_i;
    const double Na_next = hasNext ? Na_i_prev[s + 1] : sg.Na_i;
    const double dNa_i = (C.J_na_slmyo / C.Vmyo) * ((sg.mem[0].Na_sl - sg.Na_i) + (sg.mem[1].Na_sl - sg.Na_i)) +
                         (Na_prev + Na_next - 2.0 * sg.Na_i) / C.tau_diff_Cai_Segment;

    for (int m = 0; m < 2; ++m) {
        MembraneBlock& mb = sg.mem[m];
        const int face = m == 0 ? 0 : ND - 1;
        UpdateConcentrations(s, m, dt, t, hasPrev ? Na_sl_prev[s - 1][m] : mb.Na_sl,
                             hasNext ? Na_sl_prev[s + 1][m] : mb.Na_sl, hasPrev ? Ca_sl_prev[s - 1][m] : mb.Ca_sl,
                             hasNext ? Ca_sl_prev[s + 1][m] : mb.Ca_sl, ci[face], csrs[face]);
    }
    const MembraneBlock& b0 = sg.mem[0];
    const MembraneBlock& b1 = sg.mem[1];
    const double fields[2][SegmentSums::nBlockFields] = {
        {b0.INa_junc, b0.INa_sl, b0.INaL_junc, b0.INaL_sl, b0.INaK_junc, b0.INaK_sl, b0.INab_junc, b0.INab_sl,
         b0.IKr, b0.IKs, b0.IK1, b0.IKp, b0.IKur, b0.Ito, b0.IClb, b0.IKACh, b0.ICaL_junc, b0.ICaL_sl, b0.ICaL_K,
         b0.ICaL_Na_junc, b0.ICaL_Na_sl, b0.INaCa_junc, b0.INaCa_sl, b0.IpCa_junc, b0.IpCa_sl, b0.IClCa_junc,
         b0.IClCa_sl, b0.ICab_junc, b0.ICab_sl, b0.ISK, b0.Ca_sl, b0.Ca_j},
        {b1.INa_junc, b1.INa_sl, b1.INaL_junc, b1.INaL_sl, b1.INaK_junc, b1.INaK_sl, b1.INab_junc, b1.INab_sl,
         b1.IKr, b1.IKs, b1.IK1, b1.IKp, b1.IKur, b1.Ito, b1.IClb, b1.IKACh, b1.ICaL_junc, b1.ICaL_sl, b1.ICaL_K,
         b1.ICaL_Na_junc, b1.ICaL_Na_sl, b1.INaCa_junc, b1.INaCa_sl, b1.IpCa_junc, b1.IpCa_sl, b1.IClCa_junc,
         b1.IClCa_sl, b1.ICab_junc, b1.ICab_sl, b1.ISK, b1.Ca_sl, b1.Ca_j}};
    for (int f = 0; f < SegmentSums::nBlockFields; ++f) sum.block[f] = fields[0][f] + fields[1][f];

    sg.Na_i = check_State_Change(sg.Na_i, dNa_i, dt);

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

void Virelo::stepMessage(int seg, std::string text, long waitMilliseconds)
{
    if (bufferStepMessages) {
        stepMessages[static_cast<std::size_t>(3 * seg + messagePart)].push_back({std::move(text), waitMilliseconds});
        return;
    }
    std::cout << text << std::flush;
    if (waitMilliseconds > 0) waitProcessMilliseconds(waitMilliseconds);
}
