#pragma once

#include <cmath>

#include "Virelo/Virelo.h"
#include "Virelo/domain_step.h"
#include "settings/Settings.h"

// Gating of the eight-state ryanodine-receptor model, shared by the
// deterministic (fractions) and the stochastic (channel counts) release step.
//
// States: 0 closed, 1 open, 2 inactivated with the activation gate open,
// 3 closed and inactivated; 4 ... 7 the same with flecainide bound.
// Parameters p[k] = Settings::RyR_NP_Params[k].  All rates in 1/ms.
//
// Use, once per domain and step, with the domain's Ca_srs and Ca_sr at entry:
//   1. write J_rel (the two models differ) and J_leak;
//   2. RyRRates r = ryrRatesForDomain(settings, seg, dom, Ca_srs, Ca_sr, Jrel_integral, J_rel);
//      (may double J_rel when an open-probability clamp >= 0.3 is in force);
//   3. move the states with r;
//   4. advanceRyRSlowVariables(cell, domain, Ca_srs at entry, dt);
//   5. J_SERCA = sercaFlux(...) (calcium_transport.h).

// Steady states and time constants of one domain's RyRs.
struct RyRGating {
    double Po;    // open steady state
    double Po2;   // open steady state within the inactivated branch
    double tau_o; // activation time constant (ms)
    double Ii;    // inactivation steady state
    double tau_i; // inactivation time constant (ms)
    double phi;   // flecainide occupancy
};

// Transition rates (1/ms); each pair acts in both the drug-free and the
// drug-bound cycle.
struct RyRRates {
    double a, b;     // 0->1, 4->5 | 1->0, 5->4
    double c2, d;    // 3->2, 7->6 | 2->3, 6->7
    double e, f;     // 1->2, 5->6 | 2->1, 6->5
    double g, h;     // 3->0, 7->4 | 0->3, 4->7
    double kon, koff; // 1->5 | 5->1 (drug binds and leaves through the open state only)
};

// RyRStepParameters, the parts of the rate laws formed once per step: domain_step.h.

// Rate-law steady states and time constants from release-site Ca (mM), SR Ca
// (mM) and the release integral; no clamp applied.
RyRGating ryrGating(const Settings& s, double Ca_srs, double Ca_sr, double Jrel_integral);
RyRGating ryrGating(const RyRStepParameters& q, double Ca_srs, double Ca_sr, double Jrel_integral);

// Whether the open-probability clamp addresses domain `dom` of segment `seg`:
// all domains when nrOfRyRPoIndices < 0, none when it is 0, otherwise those
// whose number (seg - 1) * N_CaDomains + dom is among the first
// nrOfRyRPoIndices entries of RyRPo_Indices (never more than the list holds).
bool ryrPoClampSelects(const Settings& s, int seg, int dom);

// Applies RyRPo_Clamp to a selected domain (no effect outside -0.1 ... 1):
// a negative clamp P scales Po by -10 P; 0 <= P <= 1 sets Po = P, tau_o = p[7],
// and for P >= 0.3 also removes inactivation and drug binding and doubles J_rel.
void applyRyRPoClamp(const Settings& s, int seg, int dom, RyRGating& g, double& J_rel);

// Rates from the (possibly clamped) gating.  h closes the cycle 0-1-2-3 with
// microscopic reversibility; where its numerator vanishes (a clamp of exactly
// 1 removes inactivation, e = 0, and makes b = 0) h is 0 instead of 0/0.
RyRRates ryrRates(const Settings& s, const RyRGating& g);
RyRRates ryrRates(const RyRStepParameters& q, const RyRGating& g);

// ryrGating, ryrPoClampSelects/applyRyRPoClamp and ryrRates in that order.
RyRRates ryrRatesForDomain(const Settings& s, int seg, int dom, double Ca_srs, double Ca_sr,
                           double Jrel_integral, double& J_rel);
RyRRates ryrRatesForDomain(const Settings& s, const RyRStepParameters& q, int seg, int dom, double Ca_srs,
                           double Ca_sr, double Jrel_integral, double& J_rel);

// Explicit Euler step of the slow release variables of `d` with the cell's
// maxStateDerivative bookkeeping: RyR_inact relaxes (60 ms) towards 1 below
// and 0 above 1.8 uM release-site Ca; Jrel_integral integrates J_rel with a
// decay that sets in once release has fallen below 1.5 uM/ms.  Ca_srs is the
// value at the start of the release step, d.J_rel the flux after the clamp.
void advanceRyRSlowVariables(Virelo& cell, CaDomain& d, double Ca_srs, double dt);
