// The cell's time step: clamps, stimulus or voltage clamp, start-of-step
// copies, the membrane currents and calcium of every segment, the whole-cell
// means, the membrane potential with the gap-junction coupling, and the
// measures of the current beat.  Explicit Euler throughout.
//
// Within a step the segments are independent: a segment reads its
// neighbours only through the start-of-step copies.  So the step is made of
// phases that whoever steps the cell may share out (src/parallel/), with
// results that do not depend on how:
//   1. beginStep: beat start, concentration clamps, stimulus or voltage
//      clamp, the step's constants, the gate values and terms that depend
//      on Vm alone (every block uses them);
//   2. copySegment(s), every segment: its start-of-step copies and its
//      derivative record set to 0; with the stochastic release on a team
//      also the fluxes, rates and the number of generator words the draws
//      take of release group s (the domains of about that segment, in whole
//      groups of four);
//   3. takeReleaseWords (stochastic release on a team only): where each
//      domain's words start among the generator's coming words, in domain
//      order (formed ahead during the last step), and the generator moved
//      past them;
//   4. stepMembranes(s0, s1): the membrane currents of segments s0 ... s1 - 1;
//      stepDomainSpan(i0, i1): the domains of a range of the cell's domains
//      that starts at a multiple of four, four at a time across segment
//      boundaries, each domain first drawing its channel moves from its own
//      words (stochastic release; on one thread domain after domain from the
//      generator, the same bits; the span of domain 0 then forms the next
//      step's words ahead); the two domains that face a segment's
//      membrane read its block currents, so they follow its membrane;
//      then endSegment(s): the block concentrations, segment sodium and
//      potassium, and the segment's sums.  On one thread
//      stepSegmentsInOrder does the same for all segments, with the domains
//      of all segments in one run;
//   5. endStep: the largest derivative over the segments' records (each
//      with those of its domain groups), the whole-cell means added in
//      segment order, the total currents, Vm with the coupling to the
//      neighbours, the beat measures.
// update() runs them in this order on the calling thread.
//
// Console text from inside the step (step.bufferMessages) is kept per
// segment membrane and per group of four domains, and written in the
// serial order afterwards.

#include <algorithm>
#include <cstring>
#include <ctime>
#include <iostream>
#include <iterator>

#include "Profiler/Profiler.h"
#include "Virelo/Virelo.h"
#include "Virelo/domain_step.h"
#include "Virelo/four_values.h"
#include "Virelo/membrane_kernel.h"
#include "maths/processor.h"
#include "Virelo/ryr_gating.h"

#ifdef VIRELO_SIMD
// membrane_kernel_avx2.cpp
void membraneGroupFourLanes(Virelo& cell, const MembraneBlockGroup& g, double dt);
void blockConcentrationsFourLanes(Virelo& cell, const MembraneBlockGroup& g, const BlockNeighbours<double>* nb,
                                  double dt);
#endif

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

// The membrane-block fields whose whole-cell means the step forms: each
// segment sums the field over its two blocks, the step adds the segments'
// sums and divides by the number of blocks.
struct BlockMeanField {
    double MembraneBlock::*block;
    double Virelo::*cell;
};
constexpr BlockMeanField kBlockMeanFields[] = {
    {&MembraneBlock::INa_junc, &Virelo::INa_junc},       {&MembraneBlock::INa_sl, &Virelo::INa_sl},
    {&MembraneBlock::INaL_junc, &Virelo::INaL_junc},     {&MembraneBlock::INaL_sl, &Virelo::INaL_sl},
    {&MembraneBlock::INaK_junc, &Virelo::INaK_junc},     {&MembraneBlock::INaK_sl, &Virelo::INaK_sl},
    {&MembraneBlock::INab_junc, &Virelo::INab_junc},     {&MembraneBlock::INab_sl, &Virelo::INab_sl},
    {&MembraneBlock::IKr, &Virelo::IKr},                 {&MembraneBlock::IKs, &Virelo::IKs},
    {&MembraneBlock::IK1, &Virelo::IK1},                 {&MembraneBlock::IKp, &Virelo::IKp},
    {&MembraneBlock::IKur, &Virelo::IKur},               {&MembraneBlock::Ito, &Virelo::Ito},
    {&MembraneBlock::IClb, &Virelo::IClb},               {&MembraneBlock::IKACh, &Virelo::IKACh},
    {&MembraneBlock::ICaL_junc, &Virelo::ICaL_junc},     {&MembraneBlock::ICaL_sl, &Virelo::ICaL_sl},
    {&MembraneBlock::ICaL_K, &Virelo::ICaL_K},           {&MembraneBlock::ICaL_Na_junc, &Virelo::ICaL_Na_junc},
    {&MembraneBlock::ICaL_Na_sl, &Virelo::ICaL_Na_sl},   {&MembraneBlock::INaCa_junc, &Virelo::INaCa_junc},
    {&MembraneBlock::INaCa_sl, &Virelo::INaCa_sl},       {&MembraneBlock::IpCa_junc, &Virelo::IpCa_junc},
    {&MembraneBlock::IpCa_sl, &Virelo::IpCa_sl},         {&MembraneBlock::IClCa_junc, &Virelo::IClCa_junc},
    {&MembraneBlock::IClCa_sl, &Virelo::IClCa_sl},       {&MembraneBlock::ICab_junc, &Virelo::ICab_junc},
    {&MembraneBlock::ICab_sl, &Virelo::ICab_sl},         {&MembraneBlock::ISK, &Virelo::ISK},
    {&MembraneBlock::Ca_sl, &Virelo::Ca_sl},             {&MembraneBlock::Ca_j, &Virelo::Ca_j}};
static_assert(std::size(kBlockMeanFields) == StepScratch::SegmentSums::nBlockFields);

} // namespace

void StepScratch::Message::write() const
{
    std::cout << text << std::flush;
    if (waitMilliseconds > 0) waitProcessMilliseconds(waitMilliseconds);
}

void StepScratch::writeMessages(int domainsPerSegment)
{
    if (messagesKept == 0) return;
    messagesKept = 0;
    const int nd = domainsPerSegment;
    for (std::size_t s = 0; s < membraneMessages.size(); ++s) {
        for (const Message& msg : membraneMessages[s]) msg.write();
        membraneMessages[s].clear();
        // The groups that hold the segment's domains; a group shared with
        // the next segment keeps that segment's text for its turn.
        const std::size_t g0 = s * nd / 4, g1 = ((s + 1) * nd - 1) / 4;
        for (std::size_t g = g0; g <= g1 && g < domainMessages.size(); ++g)
            for (const Message& msg : domainMessages[g])
                if (msg.seg == static_cast<int>(s)) msg.write();
    }
    for (std::vector<Message>& list : domainMessages) list.clear();
}

void StepScratch::dropMessages()
{
    if (messagesKept == 0) return;
    messagesKept = 0;
    for (std::vector<Message>& list : membraneMessages) list.clear();
    for (std::vector<Message>& list : domainMessages) list.clear();
}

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
    // The messages of the step come out at its end, in the serial order
    // (the domains of all segments run after all membranes), unless the
    // caller keeps them for later.
    const bool writeMessages = !step.bufferMessages;
    step.bufferMessages = true;
    step.releaseInPhases = false; // one thread: the release domain after domain
    stepPhasesInOrder(cellIndex, t, dt, vleft, vright, vup, vdown);
    if (writeMessages) {
        step.writeMessages(settings->N_CaDomains);
        step.bufferMessages = false;
    }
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

    // Written only when they change (mostly with dt): every thread that
    // shares the step reads them, and a write sends their cache lines away
    // from all of those threads.
    const DomainStepConstants k = domainStepConstants(C, S, dt);
    if (std::memcmp(&k, &step.constants, sizeof k) != 0) step.constants = k;
    const RyRStepParameters q = ryrStepParameters(S);
    if (std::memcmp(&q, &step.ryr, sizeof q) != 0) step.ryr = q;
    step.dt = dt;

    // The gate values and terms that depend on Vm alone, for every block.
    // From here on the integrators record in the segments' and domain
    // groups' records (each set to 0 by the phase that first writes it in
    // the step).
    formVmOnlyTerms();
    step.inStep = true;
}

void Virelo::copySegment(int s)
{
    const Segment& sg = segments[s];
    domains.copySegment(s);
    for (int m = 0; m < 2; ++m) {
        step.Ca_sl_prev[s][m] = sg.mem[m].Ca_sl;
        step.Na_sl_prev[s][m] = sg.mem[m].Na_sl;
    }
    step.Na_i_prev[s] = sg.Na_i;
    step.segmentSums[s].maxDerivative = 0.0;
    // The release of a domain reads only the domain's own state, which
    // nothing in the step changes before its turn: the rates of release
    // group s (whole groups of four domains, step_scratch.h) can be formed now.
    if (needsReleaseWords()) stochasticReleaseRates(s, step.dt, step.ryr);
}

void Virelo::stepPhasesInOrder(int cellIndex, double t, double dt, double vleft, double vright, double vup,
                               double vdown)
{
    beginStep(cellIndex, t, dt);
    for (int s = 0; s < settings->N_Segments; ++s) copySegment(s);
    if (needsReleaseWords()) takeReleaseWords();
    stepSegmentsInOrder(t, dt);
    endStep(cellIndex, t, dt, vleft, vright, vup, vdown);
}

void Virelo::stepSegmentsInOrder(double t, double dt)
{
    // All membranes, then all domains of the cell in one run (four at a time
    // across the segment boundaries), then the segments' tails: the same
    // results as segment after segment, since the domains read only their
    // segments' block currents and Ca_sl (which only the tails change) and
    // the tails read only start-of-step copies of the domains.
    const int NS = settings->N_Segments;
    const int ND = settings->N_CaDomains;
    allMembranes(dt);
    stepDomainSpan(0, NS * ND, t, dt);
    for (int s = 0; s < NS; ++s) segmentTail(s, t, dt);
}

void Virelo::stepDomainSpan(int i0, int i1, double t, double dt)
{
    // The records of the range's groups start the step at 0 here: only this
    // range writes them.
    const std::size_t g0 = static_cast<std::size_t>(i0) / 4, g1 = (static_cast<std::size_t>(i1) + 3) / 4;
    for (std::size_t g = g0; g < g1; ++g) step.groupRecord(g) = 0.0;
    releaseOfDomains(i0, i1, t, dt);
    stepDomainRange(i0, i1, t, dt);
}

void Virelo::endSegment(int s, double t, double dt) { segmentTail(s, t, dt); }

void Virelo::endStep(int cellIndex, double t, double dt, double vleft, double vright, double vup, double vdown)
{
    Settings& S = *settings;
    const Constants& C = *constants;
    const int NS = S.N_Segments;
    const int ND = S.N_CaDomains;
    step.inStep = false;

    // Whole-cell means from the segments' sums, added in segment order; the
    // largest derivative over the records (a maximum: order does not matter).
    double blockSum[StepScratch::SegmentSums::nBlockFields] = {};
    int kept = 0;
    Ca_i = Ca_sr = J_rel = J_leak = J_SERCA = ExoBuf = 0.0;
    Na_i = 0.0;
    for (int s = 0; s < NS; ++s) {
        const StepScratch::SegmentSums& ss = step.segmentSums[s];
        for (int f = 0; f < StepScratch::SegmentSums::nBlockFields; ++f) blockSum[f] += ss.block[f];
        Ca_i += ss.Ca_i;
        Ca_sr += ss.Ca_sr;
        J_rel += ss.J_rel;
        J_leak += ss.J_leak;
        J_SERCA += ss.J_SERCA;
        ExoBuf += ss.ExoBuf;
        Na_i += ss.Na_i;
        if (ss.maxDerivative > maxStateDerivative) maxStateDerivative = ss.maxDerivative;
        kept += step.segmentMessages[static_cast<std::size_t>(s)];
    }
    // (Written only where there are any: the line is the writer's.)
    if (kept > 0) step.messagesKept = kept;
    const double nBlocks = 2.0 * NS;
    const double nDomains = static_cast<double>(NS) * ND;
    for (int f = 0; f < StepScratch::SegmentSums::nBlockFields; ++f)
        this->*kBlockMeanFields[f].cell = blockSum[f] / nBlocks;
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

// The reversal potentials the currents of a segment's two blocks need (both
// blocks' junctional and sl sodium, the segment's potassium, both blocks'
// IKs), their logarithms four at a time, for the currents to find
// remembered; a memo whose inputs differ at use forms its own anew.
void Virelo::formReversalPotentials(int s)
{
    Segment& sg = segments[s];
    const Settings& S = *settings;
    const Constants& C = *constants;
    const double F = C.FoRT;
    const double KsOut = S.K_o + C.pNaK * S.Na_o;
    NernstMemo* memo[8] = {&sg.ENa_junc[0], &sg.ENa_junc[1], &sg.ENa_sl[0], &sg.ENa_sl[1],
                           &sg.EK,          &sg.EKs[0],      &sg.EKs[1],    &sg.EKs[1]};
    const double num[8] = {S.Na_o, S.Na_o, S.Na_o, S.Na_o, S.K_o, KsOut, KsOut, KsOut};
    const double den[8] = {sg.mem[0].Na_j,
                           sg.mem[1].Na_j,
                           sg.mem[0].Na_sl,
                           sg.mem[1].Na_sl,
                           sg.K_i,
                           K_i + C.pNaK * sg.mem[0].Na_sl,
                           K_i + C.pNaK * sg.mem[1].Na_sl,
                           K_i + C.pNaK * sg.mem[1].Na_sl};
    for (int g = 0; g < 8; g += 4) {
        bool stale = false;
        for (int k = g; k < g + 4; ++k) stale = stale || !memo[k]->holds(num[k], den[k], F);
        if (!stale) continue;
        double logs[4];
        for (int k = 0; k < 4; ++k) logs[k] = num[g + k] / den[g + k];
        logOfFour(logs);
        for (int k = 0; k < 4; ++k) memo[g + k]->take(num[g + k], den[g + k], F, logs[k]);
    }
}

void Virelo::membraneBlockCurrents(int s, int m, double dt)
{
    if (m == 0) formReversalPotentials(s);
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

void Virelo::membraneBlockGroupCurrents(const int* seg, const int* mem, int n, double dt)
{
#ifdef VIRELO_SIMD
    // The currents of membrane_kernel.h four blocks at a time where the
    // processor has AVX2 (the same bits); IClb and IKACh (rarely on) block
    // by block.
    if (maths::fourLanesAvailable() && fourLaneMembranes && n > 1) {
        for (int j = 0; j < n; ++j)
            if (mem[j] == 0) formReversalPotentials(seg[j]);
        MembraneBlockGroup g = membraneBlockGroup(*this, seg, mem, n);
        withReversalPotentials(*this, g);
        withInwardRectifierTerms(*this, g);
        formCurrentsVmTerms(*this, false);
        for (int j = 0; j < n; ++j) {
            segments[seg[j]].mem[mem[j]].IClb = (1.0 - settings->IClbB) * constants->GClB * (Vm - ECl);
            Ion_HH_KAch(seg[j], mem[j], dt);
        }
        membraneGroupFourLanes(*this, g, dt);
        return;
    }
#endif
    for (int j = 0; j < n; ++j) membraneBlockCurrents(seg[j], mem[j], dt);
}

void Virelo::stepMembranes(int s0, int s1, double dt)
{
    // In groups of four, block 1 of a segment before block 0 of the next.
    int seg[4], mem[4], n = 0;
    for (int b = 2 * s0; b < 2 * s1; ++b) {
        seg[n] = b / 2;
        mem[n] = b % 2;
        if (++n == 4 || b == 2 * s1 - 1) {
            membraneBlockGroupCurrents(seg, mem, n, dt);
            n = 0;
        }
    }
}

void Virelo::allMembranes(double dt) { stepMembranes(0, settings->N_Segments, dt); }

void Virelo::releaseOfDomains(int i0, int i1, double t, double dt)
{
    // The deterministic release runs within the domain update; the stochastic
    // one moves every domain's channels first: from the domain's words taken
    // beforehand, or (one thread, domains in order) from the generator.
    if (!step.stochastic || i0 >= i1) return;
    const int ND = settings->N_CaDomains;
    if (!step.releaseInPhases) {
        stochasticReleaseInOrder(i0, i1, t, dt);
        return;
    }
    for (int i = i0; i < i1; ++i) stochasticReleaseDraws(i / ND, i % ND, dt);
    if (i0 == 0) formNextReleaseWords();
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
    StepScratch::SegmentSums& sum = step.segmentSums[s];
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
    const double Na_prev = hasPrev ? step.Na_i_prev[s - 1] : sg.Na_i;
    const double Na_next = hasNext ? step.Na_i_prev[s + 1] : sg.Na_i;
    const double dNa_i = (C.J_na_slmyo / C.Vmyo) * ((sg.mem[0].Na_sl - sg.Na_i) + (sg.mem[1].Na_sl - sg.Na_i)) +
                         (Na_prev + Na_next - 2.0 * sg.Na_i) / C.tau_diff_Cai_Segment;

    // The two blocks' concentrations: together where the processor has AVX2.
    BlockNeighbours<double> nb[2];
    for (int m = 0; m < 2; ++m) {
        const MembraneBlock& mb = sg.mem[m];
        const int face = m == 0 ? 0 : ND - 1;
        nb[m] = {hasPrev ? step.Na_sl_prev[s - 1][m] : mb.Na_sl, hasNext ? step.Na_sl_prev[s + 1][m] : mb.Na_sl,
                 hasPrev ? step.Ca_sl_prev[s - 1][m] : mb.Ca_sl, hasNext ? step.Ca_sl_prev[s + 1][m] : mb.Ca_sl,
                 ci[face],
                 csrs[face]};
    }
#ifdef VIRELO_SIMD
    if (maths::fourLanesAvailable() && fourLaneMembranes) {
        const int seg[2] = {s, s}, mem[2] = {0, 1};
        blockConcentrationsFourLanes(*this, membraneBlockGroup(*this, seg, mem, 2), nb, dt);
    } else
#endif
        for (int m = 0; m < 2; ++m)
            UpdateConcentrations(s, m, dt, t, nb[m].Na_sl_prev, nb[m].Na_sl_next, nb[m].Ca_sl_prev, nb[m].Ca_sl_next,
                                 nb[m].Ca_i_adj, nb[m].Ca_srs_adj);
    const MembraneBlock& b0 = sg.mem[0];
    const MembraneBlock& b1 = sg.mem[1];
    for (int f = 0; f < StepScratch::SegmentSums::nBlockFields; ++f)
        sum.block[f] = b0.*kBlockMeanFields[f].block + b1.*kBlockMeanFields[f].block;

    sg.Na_i = check_State_Change(s, sg.Na_i, dNa_i, dt);

    // Segment potassium from the potassium currents of both blocks and the stimulus.
    double IK_sum[2];
    for (int m = 0; m < 2; ++m) {
        const MembraneBlock& mb = sg.mem[m];
        IK_sum[m] = mb.Ito + mb.IKr + mb.IKs + mb.IK1 + mb.ISK - 2.0 * (mb.INaK_junc + mb.INaK_sl) + mb.ICaL_K +
                    mb.IKp + mb.IKur + mb.IKACh;
    }
    const double dK_i = -0.5 * (IK_sum[0] + IK_sum[1] + 2.0 * Istim) * C.Cmem_F / C.Vmyo;
    sg.K_i = check_State_Change(s, sg.K_i, dK_i, dt);

    // What the end of the step needs of the segment, in its one record: the
    // thread that ends the cell then reads one record per segment, not also
    // the segment and every domain group.  A group shared with a neighbour
    // counts in both segments (a maximum).
    sum.Na_i = sg.Na_i;
    int messages = static_cast<int>(step.membraneMessages[static_cast<std::size_t>(s)].size());
    for (int g = first / 4; g <= (first + ND - 1) / 4; ++g) {
        const double record = step.groupRecord(static_cast<std::size_t>(g));
        if (record > sum.maxDerivative) sum.maxDerivative = record;
        for (const StepScratch::Message& msg : step.domainMessages[static_cast<std::size_t>(g)])
            messages += msg.seg == s;
    }
    int& kept = step.segmentMessages[static_cast<std::size_t>(s)];
    if (kept != messages) kept = messages;
}

void Virelo::stepMessage(int seg, int dom, std::string text, long waitMilliseconds)
{
    StepScratch::Message msg{std::move(text), waitMilliseconds, seg};
    if (step.bufferMessages) {
        if (dom < 0)
            step.membraneMessages[static_cast<std::size_t>(seg)].push_back(std::move(msg));
        else
            step.domainMessages[static_cast<std::size_t>(seg * settings->N_CaDomains + dom) / 4].push_back(
                std::move(msg));
        return;
    }
    msg.write();
}
