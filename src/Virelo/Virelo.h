#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "Virelo/Constants.h"
#include "Virelo/domain_layout.h"
#include "Virelo/domain_step.h"
#include "Virelo/step_scratch.h"
#include "maths/maths.h"
#include "random/MTRand.h"
#include "settings/Settings.h"

// One side of the sarcolemma of a segment: a junctional part (fraction Fjunc of
// the channels) and a subsarcolemmal ("sl") part.  State variables first, then
// the currents of the last step (uA/uF).
struct MembraneBlock {
    double Ca_j;            // junctional Ca (mM), re-equilibrated with its buffers only
    double Ca_sl;           // subsarcolemmal Ca (mM)
    double Na_j;            // junctional Na (mM)
    double Na_sl;           // subsarcolemmal Na (mM)
    double inertGate[6];    // carried in the state vector and by cloning; nothing reads them
    double ICaLState[8];    // L-type channel Markov occupancies
    double inertState[4];   // carried in the state vector only
    double INa_m, INa_h, INa_j;
    double INaL_m, INaL_h;
    double IKr_xr;
    double Ito_r, Ito_s;
    double IKur_a, IKur_i;
    double IKs_xs;
    double inertSlot;       // carried in the state vector and by cloning
    double SLLj, SLLsl, SLHj, SLHsl; // Ca bound to low/high-affinity sarcolemmal sites
    double NaBj, NaBsl;     // Na bound to the Na buffer
    double ExoBuf_sl;       // Ca bound to the exogenous buffer, sl space

    double INa_junc, INa_sl;
    double INaL_junc, INaL_sl;
    double INaK_junc, INaK_sl;
    double INab_junc, INab_sl;
    double IKr, IKs, IK1, IKp, IKur, Ito, IClb, IKACh;
    double ISK;             // summed into kiont; nothing computes it, stays 0
    double IClCa_junc, IClCa_sl;
    double INaCa_junc, INaCa_sl;
    double IpCa_junc, IpCa_sl;
    double ICab_junc, ICab_sl;
    double ICaL_junc, ICaL_sl;
    double ICaL_Na_junc, ICaL_Na_sl;
    double ICaL_K;
};

// log(num / den) / F, remembered for the inputs it was last formed from and
// formed anew whenever one of them differs: a reversal potential that several
// currents of a segment need costs one logarithm.
struct NernstMemo {
    double num = std::numeric_limits<double>::quiet_NaN();
    double den = std::numeric_limits<double>::quiet_NaN();
    double F = std::numeric_limits<double>::quiet_NaN();
    double E = 0.0;
    double operator()(double n, double d, double f)
    {
        if (!holds(n, d, f)) take(n, d, f, maths::log(n / d));
        return E;
    }
    bool holds(double n, double d, double f) const { return n == num && d == den && f == F; }
    // Remembers log(n / d) formed elsewhere (several at once).
    void take(double n, double d, double f, double logOfQuotient)
    {
        num = n;
        den = d;
        F = f;
        E = logOfQuotient / f;
    }
};

struct Segment {
    MembraneBlock mem[2];          // block 0 faces domain 0, block 1 the last domain
                                   // (the domains: Virelo::domain(s, d))
    double Na_i;                   // bulk cytosolic Na (mM)
    double K_i;                    // bulk cytosolic K (mM)

    // Derived values remembered for their inputs (not state): the reversal
    // potentials of the segment's K and of each block's junctional and sl Na,
    // the reversal potential of IKs in each block (cell K_i, block Na_sl),
    // and the rate terms of IK1, which depend on Vm - EK only.
    NernstMemo EK, ENa_junc[2], ENa_sl[2], EKs[2];
    // Free junctional Ca of each block for the inputs it was last formed
    // from: no flux reaches that pool, so its total, and the root, rarely change.
    struct FreeCaMemo {
        double T = std::numeric_limits<double>::quiet_NaN(), B1 = 0, B2 = 0, K1 = 0, K2 = 0, x = 0;
        bool holds(double t, double b1, double b2, double k1, double k2) const
        {
            return t == T && b1 == B1 && b2 == B2 && k1 == K1 && k2 == K2;
        }
    } Ca_j_memo[2];
    double IK1_V = std::numeric_limits<double>::quiet_NaN(), IK1_EK = 0.0, IK1_aDen = 0.0, IK1_b = 0.0;
};

// Values of the membrane currents that depend on Vm only (with the parameter
// set and the settings of the run), remembered like the cell's gate caches:
// formed at the start of every step (formVmOnlyTerms) and by the call for
// block (0, 0) outside a step, and again by a block that finds Vm differs
// from the value they were formed with.
struct MembraneVmTerms {
    static constexpr double none = std::numeric_limits<double>::quiet_NaN();
    double naV = none, INa_m_inf, INa_tau_m, INa_h_inf, INa_tau_h, INa_j_inf, INa_tau_j;
    double naLV = none, INaL_am, INaL_bm, INaL_h_inf;
    double naCaV = none, NaCa_e_nu, NaCa_e_nu1, NaCa_sat;
    double kpV = none, IKp_den;
    double krV = none, IKr_xr_inf, IKr_tau_xr;
    double caLV = none, CaL_e1, CaL_e2, CaL_Q, CaL_alpha, CaL_beta, CaL_E5, CaL_E7, CaL_x, CaL_y, CaL_s_inf_Ca;
};

// Vm-only terms formed with another Vm than the block's.
inline bool vmTermsStale(double V, double formedAt) { return V != formedAt; }

// One simulated atrial cell.
class Virelo {
public:
    double caiont, kiont, naiont, clont; // total ionic currents by carrier (uA/uF)
    double Vm;                           // membrane potential (mV)
    double Na_i, Na_j, Na_sl, K_i;
    double Ca_j, Ca_sl, Ca_sr, Ca_i;     // whole-cell means
    double INa_junc, INa_sl, INaL_junc, INaL_sl, INaK_junc, INaK_sl, INab_junc, INab_sl;
    double IKr, IKs, IK1, IKp, IKur, Ito, IClb, IKACh;
    double ICaL_junc, ICaL_sl, ICaL_K, ICaL_Na_junc, ICaL_Na_sl;
    double INaCa_junc, INaCa_sl, IpCa_junc, IpCa_sl, IClCa_junc, IClCa_sl, ICab_junc, ICab_sl;
    double J_rel, J_leak, J_SERCA, ExoBuf;
    double Istim;
    double ISK;
    double ECl;

    // Read by every phase of a step, written only by init: apart from the
    // fields above and below, which every step writes (a line one thread
    // writes must travel to every thread that reads it).
    alignas(64) Constants* constants = nullptr; // not owned
    Settings* settings = nullptr;   // not owned
    std::vector<Segment> segments;
    // The calcium release domains of all segments, field by field, with the
    // start-of-step copies of Ca_i, Ca_sr and Ca_srs (domain_layout.h).
    DomainArrays domains;
    // Domain d (0 ... N_CaDomains - 1, from side 0 to side 1) of segment s.
    CaDomainRef domain(int s, int d) { return domains.at(s * domains.perSegment + d); }
    CaDomainRef domain(int s, int d) const
    {
        return const_cast<DomainArrays&>(domains).at(s * domains.perSegment + d);
    }
    int domainsPerSegment() const { return domains.perSegment; }
    // Junctional calcium seen by membrane block m of segment s: the
    // release-site calcium of the domain it faces (domain 0 for block 0, the
    // last domain for block 1).
    double facingCaSrs(int s, int m) const
    {
        const int n = domains.perSegment;
        return domains.field(kCa_srs)[s * n + (m == 0 ? 0 : n - 1)];
    }
    // The domains of segment s, and those of all segments, for range-for loops.
    DomainRange domainsOf(int s) { return domains.range(s * domains.perSegment, (s + 1) * domains.perSegment); }
    DomainRange allDomains() { return domains.range(0, domains.count); }
    DomainRange domainsOf(const Segment& sg) const
    {
        return const_cast<Virelo*>(this)->domainsOf(static_cast<int>(&sg - segments.data()));
    }

    // Measures of the current beat.
    alignas(64) double Vm_rest, Vm_max, t_dVdt_max, dVdt_max;
    double maxStateDerivative; // largest |dX/dt| of the last step
    double APD;
    double Ca_i_min, Ca_i_max;

    MTRand rng;

    // ---- Reproducible seeding (the optional "RandomSeed" setting) ----
    // seedKey is empty while rng is seeded from the random-byte device.  Otherwise
    // it is the key rng was seeded with: {seed, k} for cell k of the run (a seed
    // s of 2^32 or more: {s mod 2^32, s div 2^32, 4294967295, k}), and for the
    // c-th clone of a cell that cell's key followed by c (a direct clone of cell
    // k therefore uses {seed, k, c}).  clonesMade counts this cell's clones.
    std::vector<MTRand::uint32> seedKey;
    MTRand::uint32 clonesMade = 0;
    // Seeds rng with seedFromArray and the key above; the stream then depends on
    // nothing but these two numbers.  (reproducible_seed.cpp)
    void seedForRun(std::uint64_t seed, int cellIndex);
    // ---- end of reproducible seeding ----

    // Gate values that depend on Vm only, formed at the start of each step.
    alignas(64) double IKs_xs_inf, IKs_tau_xs;
    double NaK_sigma, NaK_fNaK;
    double Ito_r_inf, Ito_tau_r, Ito_s_inf, Ito_tau_s;
    double IKur_a_inf, IKur_tau_a, IKur_i_inf, IKur_tau_i;
    double IKr_gKr, IKr_rkr;
    MembraneVmTerms vmTerms;

    // State and bookkeeping (state.cpp)
    void init(Constants* c, Settings* s);
    static int lengthMinimumStateVector() { return 115; }
    // Explicit Euler step x + dxdt*dt that records the largest |dxdt| of the
    // step: of the cell, of segment seg's membrane and concentrations, or of
    // the group of four domains that holds domain dom of seg.  Outside a step
    // the segment forms record in maxStateDerivative too.
    double check_State_Change(double x, double dxdt, double dt)
    {
        offerDerivative(maxStateDerivative, dxdt);
        return x + dxdt * dt;
    }
    double check_State_Change(int seg, double x, double dxdt, double dt)
    {
        offerDerivative(segmentRecord(seg), dxdt);
        return x + dxdt * dt;
    }
    double check_State_Change(int seg, int dom, double x, double dxdt, double dt)
    {
        offerDerivative(derivativeRecord(seg, dom), dxdt);
        return x + dxdt * dt;
    }
    static void offerDerivative(double& record, double dxdt)
    {
        const double a = dxdt < 0 ? -dxdt : dxdt;
        if (a > record) record = a;
    }
    // The record of segment seg's membrane blocks and concentrations.
    double& segmentRecord(int seg)
    {
        if (!step.inStep) return maxStateDerivative;
        return step.segmentSums[static_cast<std::size_t>(seg)].maxDerivative;
    }
    // The record of the group of four domains (from domain 0 of the cell)
    // that holds domain dom of seg: a domain update of a range that starts at
    // a group's first domain records there, so ranges stepped at once never
    // share a record.
    double& derivativeRecord(int seg, int dom)
    {
        if (!step.inStep) return maxStateDerivative;
        return step.groupRecord(static_cast<std::size_t>(seg * domains.perSegment + dom) / 4);
    }

    // Time step (time_step.cpp): the phases below in order, on the calling thread.
    void update(int cellIndex, double t, double dt, double vleft, double vright, double vup, double vdown);
    void update(int cellIndex, double t, double dt, double vleft, double vright);
    void update(double t, double dt);

    // The step in its phases, for whoever shares out the work of a step
    // (src/parallel/).  Within a step, in this order:
    //   1. beginStep: beat start, clamps, stimulus, the step's constants and
    //      the terms every block's currents share (formVmOnlyTerms);
    //   2. copySegment(s) for every segment (the start-of-step copies; with
    //      the stochastic release in phases (step.releaseInPhases, set by
    //      whoever shares out the step) also the rates of its domains);
    //   3. takeReleaseWords, once all segments are copied (needsReleaseWords);
    //   4. stepMembranes(s0, s1), once segments s0 ... s1 - 1 are copied
    //      (their blocks four at a time); stepDomainSpan(i0, i1)
    //      for ranges of the cell's domains (index s * N_CaDomains + d) that
    //      start at a multiple of four, once the membranes of the segments
    //      they touch are stepped and those segments and their neighbours
    //      are copied; endSegment(s) once all of segment s's domains are
    //      stepped -- or on one thread stepSegmentsInOrder for all segments;
    //   5. endStep: largest derivative, whole-cell means, Vm, beat measures.
    // Phases of different segments may run at once, and so may domain
    // ranges that do not overlap; everything else waits for what it follows.
    StepScratch step; // the step's scratch, not model state
    void beginStep(int cellIndex, double t, double dt);
    void copySegment(int s);
    bool needsReleaseWords() const { return step.stochastic && step.releaseInPhases; }
    // The copies of a segment need the cell's beginStep first: a
    // concentration clamp changes what they take, and the stochastic
    // release's rates use the step's parameters.
    bool copyNeedsBegin() const
    {
        return settings->Clamp_K_i >= 0.0 || settings->Clamp_Na_i >= 0.0 || settings->Clamp_Ca_i >= 0.0 ||
               needsReleaseWords();
    }
    void takeReleaseWords();
    // The words of the next step's release formed ahead, off its serial
    // path (after the draws of the step's first domains).
    void formNextReleaseWords();
    void stepMembranes(int s0, int s1, double dt);
    void stepDomainSpan(int i0, int i1, double t, double dt);
    void endSegment(int s, double t, double dt);
    // Every segment's step in order on this thread, the domains of all
    // segments in one run (after copySegment of every segment).
    void stepSegmentsInOrder(double t, double dt);
    void endStep(int cellIndex, double t, double dt, double vleft, double vright, double vup, double vdown);
    // The whole step on this thread: the phases above one after another.
    void stepPhasesInOrder(int cellIndex, double t, double dt, double vleft, double vright, double vup, double vdown);

    // Writes a diagnostic of the step (segment seg, domain dom; dom -1 for
    // the membrane) and pauses, or keeps it while step.bufferMessages is set.
    void stepMessage(int seg, int dom, std::string text, long waitMilliseconds);
    // Parts of the step: the stochastic release of domains [i0, i1) before
    // their update (from their words taken beforehand, or from the
    // generator in domain order), and the tail of segment s: block
    // concentrations, segment sodium and potassium, and the segment's sums.
    void releaseOfDomains(int i0, int i1, double t, double dt);
    void segmentTail(int s, double t, double dt);
    void membraneBlockCurrents(int s, int m, double dt);
    // The membrane currents of n blocks (1 ... 4) at once; of all blocks in
    // groups of four.
    void membraneBlockGroupCurrents(const int* seg, const int* mem, int n, double dt);
    // The gate values and terms of the membrane currents that depend on Vm
    // alone (membrane_currents.cpp).
    void formVmOnlyTerms();
    // Whether the one-block function of a current called for block (seg_i,
    // mem_i) forms them: for block (0, 0), unless a step is in progress (its
    // start has formed them); and the Vm-only terms also whenever Vm has
    // changed since they were formed.
    bool formsVmOnlyTerms(int seg_i, int mem_i) const { return seg_i == 0 && mem_i == 0 && !step.inStep; }
    bool formVmTerms(int seg_i, int mem_i, double V, double formedAt) const
    {
        return formsVmOnlyTerms(seg_i, mem_i) || vmTermsStale(V, formedAt);
    }
    void allMembranes(double dt);
    void formReversalPotentials(int s);
    // The domain update (domain_kernel.h) of the domains [i0, i1) of the
    // cell (index s * N_CaDomains + d), four at a time where the processor
    // has AVX2 and the build has VIRELO_SIMD, the rest one at a time; the
    // results are the same bit for bit.  The start-of-step copies of the
    // domains' segments and their neighbours must be made.  (domain_kernel.cpp)
    void stepDomainRange(int i0, int i1, double t, double dt);
    // The one-value update of domain i alone, as stepDomainRange gives it.
    void stepDomainOneValue(int i, double t, double dt);
    // Whether stepDomainRange uses the four-lane update (may be switched off
    // to compare the two forms).
    alignas(64) bool fourLaneDomains = true;
    // The same for the membrane blocks' currents and concentrations (time_step.cpp).
    bool fourLaneMembranes = true;
    // The warning of the deterministic release about channel counts.
    void warnCountsInDeterministicRun(int seg, int dom, double t, double dt);

    // Membrane currents (membrane_currents.cpp)
    void Ion_HH_Na(int seg_i, int mem_i, double dt);
    void Ion_HH_NaL(int seg_i, int mem_i, double dt);
    void Ion_HH_NaCa(int seg_i, int mem_i, double dt);
    void Ion_HH_NaK(int seg_i, int mem_i, double dt);
    void Ion_HH_Nab(int seg_i, int mem_i, double dt);
    void Ion_HH_K1(int seg_i, int mem_i, double dt);
    void Ion_HH_KAch(int seg_i, int mem_i, double dt);
    void Ion_HH_Kp(int seg_i, int mem_i, double dt);
    void Ion_HH_Kur(int seg_i, int mem_i, double dt);
    void Ion_HH_Kr(int seg_i, int mem_i, double dt);
    void Ion_HH_To1(int seg_i, int mem_i, double dt);
    void Ion_HH_Cl_Background(int seg_i, int mem_i, double dt);
    void Ion_HH_Cl(int seg_i, int mem_i, double dt);
    void Ion_HH_Ks(int seg_i, int mem_i, double dt);

    // L-type Ca channel (ltype_channel.cpp)
    void Ion_Markov_CaL(int seg_i, int mem_i, double dt);
    void reportNegativeLTypeOccupancy(int seg, const double (&st)[8], double xs, double ys, double delta,
                                      double delta_I);

    // Sarcolemmal pump and background Ca current (calcium_transport.cpp)
    void Ion_Ca_Handling(int seg, int mem, double dt);

    // RyR release (deterministic_release.cpp, stochastic_release.cpp)
    void Ca_CICR(int seg, int dom, double dt, double t);
    void Ca_CICR_Stoch(int seg, int dom, double dt, double t);
    // The same with the rate-law parameters of the step formed once by the caller.
    void Ca_CICR(int seg, int dom, double dt, double t, const RyRStepParameters& q);
    void Ca_CICR_Stoch(int seg, int dom, double dt, double t, const RyRStepParameters& q);
    // Ca_CICR_Stoch of a step in two halves with the generator's words taken
    // in between (takeReleaseWords): the fluxes, rates and the words the draws
    // need (when copying the segment), then the draws from the domain's words.
    void stochasticReleaseRates(int group, double dt, const RyRStepParameters& q); // step.releaseGroupBegin
    // The release of the domains [i0, i1) of the cell (index seg *
    // N_CaDomains + dom) on one thread, in order: the parts without draws
    // four at a time, then the draws from the generator domain by domain (as
    // Ca_CICR_Stoch for each in turn).
    void stochasticReleaseInOrder(int i0, int i1, double t, double dt);
    void drawFromGenerator(int seg, int dom, const RyRRates& r, double dt);
    // The part without draws of domain i alone (a group of four that an
    // open-probability clamp leaves to the one-value form), its largest rate
    // kept in `largest` for the caller's record.
    void stochasticReleaseRatesOneValue(int i, double dt, double& largest);
    void stochasticReleaseDraws(int seg, int dom, double dt);

    // Buffering and diffusion (buffering_diffusion.cpp)
    double Buff_Ca_DoubleBuff(double total, double Bmax1, double Bmax2, double Kd1, double Kd2);
    void updateCaDomain(double dt, double t, int seg, int dom,
                        double Ca_i_left, double Ca_i_right, double Ca_i_prevSeg, double Ca_i_nextSeg,
                        double Ca_sr_left, double Ca_sr_right, double Ca_sr_prevSeg, double Ca_sr_nextSeg,
                        double Ca_srs_left, double Ca_srs_right, double Ca_srs_prevSeg, double Ca_srs_nextSeg);
    void UpdateConcentrations(int seg, int mem, double dt, double t, double Na_sl_prevSeg, double Na_sl_nextSeg,
                              double Ca_sl_prevSeg, double Ca_sl_nextSeg, double Ca_i_adj, double Ca_srs_adj);

    // Initial-state vector (state_vector.cpp)
    void loadX0Data(double* x0, int n);
    void processX0DataForMarkovModel(double* src, int first, double* dst, int nStates, int ryrModelType, int N);
    void processX0DataForMarkovModel(double* src, int first, int* dst, int nStates, int ryrModelType, int N);

    // Output records (output_records.cpp)
    void outputData(FILE* file, int levelOfElectroDetail, int levelOfSignalingDetail, bool binary);

    // Cloning (cloning.cpp)
    Virelo* clone();
};
