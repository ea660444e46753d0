#pragma once

#include <cstdio>
#include <vector>

#include "Virelo/Constants.h"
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

// One calcium release domain: cytosol, SR and release-site ("srs") space with
// its ryanodine receptors.
struct CaDomain {
    double RyR_State[8];    // fractions (deterministic) or channel counts (stochastic)
    double RyR_inact;       // slow Ca-dependent RyR gate
    double Jrel_integral;   // decaying running integral of the release flux
    double Ca_i;            // free cytosolic Ca (mM)
    double Ca_sr;           // free SR Ca (mM)
    double Ca_srs;          // free release-site Ca (mM)
    double TnCL;            // troponin C low-affinity sites, Ca-bound
    double TnCHc, TnCHm;    // troponin C high-affinity sites bound to Ca, to Mg
    double CaM;             // calmodulin, Ca-bound
    double Myo_c, Myo_m;    // myosin bound to Ca, to Mg
    double SRB;             // SR buffer sites, Ca-bound
    double Csqnb;           // calsequestrin, Ca-bound
    double SLLsrs, SLHsrs;  // sarcolemmal-type sites in the release-site space
    double ExoBuf;          // exogenous buffer, cytosol
    double J_rel, J_leak, J_SERCA; // fluxes of the last step (mM/ms)
};

struct Segment {
    MembraneBlock mem[2];          // block 0 faces domain 0, block 1 the last domain
    std::vector<CaDomain> domains; // N_CaDomains domains from side 0 to side 1
    double Na_i;                   // bulk cytosolic Na (mM)
    double K_i;                    // bulk cytosolic K (mM)
};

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

    Constants* constants = nullptr; // not owned
    Settings* settings = nullptr;   // not owned
    std::vector<Segment> segments;

    // Start-of-step copies: neighbours always see the values of the step's start.
    std::vector<std::vector<double>> Ca_i_prev, Ca_sr_prev, Ca_srs_prev; // [seg][dom]
    std::vector<std::vector<double>> Ca_sl_prev, Na_sl_prev;             // [seg][mem]
    std::vector<double> Na_i_prev;                                       // [seg]

    // Measures of the current beat.
    double Vm_rest, Vm_max, t_dVdt_max, dVdt_max;
    double maxStateDerivative; // largest |dX/dt| of the last step
    double APD;
    double Ca_i_min, Ca_i_max;

    MTRand rng;

    // ---- Reproducible seeding (the optional "RandomSeed" setting) ----
    // seedKey is empty while rng is seeded from the random-byte device.  Otherwise
    // it is the key rng was seeded with: {seed, k} for cell k of the run, and for
    // the c-th clone of a cell that cell's key followed by c (a direct clone of
    // cell k therefore uses {seed, k, c}).  clonesMade counts this cell's clones.
    std::vector<MTRand::uint32> seedKey;
    MTRand::uint32 clonesMade = 0;
    // Seeds rng with seedFromArray and the key {seed, cellIndex}; the stream then
    // depends on nothing but these two numbers.  (reproducible_seed.cpp)
    void seedForRun(MTRand::uint32 seed, int cellIndex);
    // ---- end of reproducible seeding ----

    // Gate values that depend on Vm only, computed at block (0, 0) of each step.
    double IKs_xs_inf, IKs_tau_xs;
    double NaK_sigma, NaK_fNaK;
    double Ito_r_inf, Ito_tau_r, Ito_s_inf, Ito_tau_s;
    double IKur_a_inf, IKur_tau_a, IKur_i_inf, IKur_tau_i;
    double IKr_gKr, IKr_rkr;

    // State and bookkeeping (state.cpp)
    void init(Constants* c, Settings* s);
    static int lengthMinimumStateVector() { return 115; }
    // Explicit Euler step x + dxdt*dt that records the largest |dxdt| of the step.
    double check_State_Change(double x, double dxdt, double dt)
    {
        const double a = dxdt < 0 ? -dxdt : dxdt;
        if (a > maxStateDerivative) maxStateDerivative = a;
        return x + dxdt * dt;
    }

    // Time step (time_step.cpp)
    void update(int cellIndex, double t, double dt, double vleft, double vright, double vup, double vdown);
    void update(int cellIndex, double t, double dt, double vleft, double vright);
    void update(double t, double dt);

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

    // Sarcolemmal pump and background Ca current (calcium_transport.cpp)
    void Ion_Ca_Handling(int seg, int mem, double dt);

    // RyR release (deterministic_release.cpp, stochastic_release.cpp)
    void Ca_CICR(int seg, int dom, double dt, double t);
    void Ca_CICR_Stoch(int seg, int dom, double dt, double t);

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
