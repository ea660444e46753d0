#pragma once

#include "Virelo/Constants.h"
#include "maths/maths.h"
#include "settings/Settings.h"

// Values of the calcium-domain update that depend only on the parameter set,
// the settings and the step, formed once per step instead of once per domain
// and sub-step: sub-step count and length, dissociation constants, buffer
// capacities, rate constants, diffusion time constants and the volumes.  Each
// is the value the formulas form, so the results are the same to the last
// bit.  (buffering_diffusion.cpp)
struct DomainStepConstants {
    int n;     // sub-steps
    double h;  // sub-step length (ms)
    double exoFactor; // 0.005 / h: the exogenous buffer's 0.005 ms of binding per sub-step

    double Kd_sll, Kd_slh, Kd_csqn;
    double Bmax_SLlowj, Bmax_SLhighj, Bmax_Csqn, fourBmax_Csqn;

    // Cytosolic buffers: capacities with Bmax_cyt_Factor applied, rates with Mg_i.
    double BTnCL, BTnCH, BCaM, BMyo, BSR, Bexo;
    double kon_tncl, koff_tncl, kon_tnchca, koff_tnchca, konMg_tnch, koff_tnchmg;
    double kon_cam, koff_cam, kon_myoca, koff_myoca, konMg_myo, koff_myomg;
    double kon_sr, koff_sr, kon_exo, koff_exo;

    // Diffusion rates 1 / tau_diff_* (1/ms).
    double rate_Cai_Segment, rate_Cai_Domain, rate_Casrs_Segment, rate_Casrs_Domain;
    double rate_Casr_Segment, rate_Casr_Domain, rate_srs_i;

    // Volumes and their ratio Vmyo / Vjunc.
    double Vsr, Vmyo, Vjunc, Vmyo_Vjunc;

    // Membrane coupling of the domains next to the sarcolemma.
    double coupling_i;   // 0.5 J_ca_slmyo / (Vmyo / N_CaDomains)
    double coupling_srs; // 0.5 J_ca_juncsl / (Vjunc / N_CaDomains)
    double Cmem_F, twoVjunc;                // Cmem_F, 2 Vjunc
};

// Sub-steps of a domain update: n = trunc(dt / 0.075 + 1), at least 1.
DomainStepConstants domainStepConstants(const Constants& C, const Settings& S, double dt);

// The parts of the rate laws that depend on the settings only, formed once
// per step (or per call of a release routine made from outside the step).
struct RyRStepParameters {
    const double* p;     // RyR_NP_Params
    double p20p4;        // p[20] * p[4], half-activation in the inactivated branch
    maths::Exponent lumExponent; // p[2], the luminal Hill exponent
    bool tauOConstant;   // p[8] == 0: tau_o is p[7] whatever the calcium
    double phi;          // flecainide occupancy (depends on Flec only)
    // Rates that follow from the above: 1 / p[7] (the activation rate factor
    // where tau_o is p[7]), phi / p[24] and (1 - phi) / p[24] (drug on, off).
    double per_o_constant, kon, koff;
};
RyRStepParameters ryrStepParameters(const Settings& s); // ryr_gating.cpp

// RyR transition rates (1/ms); each pair acts in both the drug-free and the
// drug-bound cycle (L: one value, or four lanes of the domain kernel).
template <class L> struct RyRRatesOf {
    L a, b;     // 0->1, 4->5 | 1->0, 5->4
    L c2, d;    // 3->2, 7->6 | 2->3, 6->7
    L e, f;     // 1->2, 5->6 | 2->1, 6->5
    L g, h;     // 3->0, 7->4 | 0->3, 4->7
    L kon, koff; // 1->5 | 5->1 (drug binds and leaves through the open state only)
};
using RyRRates = RyRRatesOf<double>;
