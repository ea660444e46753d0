#pragma once

#include <cmath>

#include "Virelo/Virelo.h"
#include "Virelo/domain_step.h"
#include "maths/maths.h"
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
//   4. advanceRyRSlowVariables(cell, seg, dom, domain, Ca_srs at entry, dt);
//   5. J_SERCA = sercaFlux(...) (calcium_transport.h).

// The rate laws below are written once for one value (L = double) and for
// four domains at a time (L = maths::Lanes4, domain_kernel.h): the same
// operations in the same order, so every lane has the bits of the one-value form.

// Steady states and time constants of one domain's RyRs.
template <class L> struct RyRGatingOf {
    L Po;    // open steady state
    L Po2;   // open steady state within the inactivated branch
    L tau_o; // activation time constant (ms)
    L Ii;    // inactivation steady state
    L tau_i; // inactivation time constant (ms)
    L phi;   // flecainide occupancy
    bool phiOfStep = false; // phi is RyRStepParameters::phi (not changed by a clamp)
};
using RyRGating = RyRGatingOf<double>;

// RyRRatesOf, the transition rates: domain_step.h.

// Rate-law steady states and time constants from release-site Ca c (mM), SR
// Ca S (mM) and the release integral; no clamp applied.
template <class L> inline RyRGatingOf<L> ryrGatingOf(const RyRStepParameters& q, L c, L S, L Jrel_integral)
{
    const double* p = q.p;
    // Luminal terms see SR Ca only up to the cap p[21].
    const L S_lum = (p[21] > 0.0 && p[21] < 100.0) ? maths::select(S > L(p[21]), L(p[21]), S) : S;
    // Release termination: channels shut once enough Ca has been released.
    const L one(1.0);
    const L G = one / (one + maths::wholePower(L(2.0) * Jrel_integral, 8));

    RyRGatingOf<L> g;
    const L slope(1.0 / p[5]); // divisions by parameters as products with reciprocals
    g.Po = (L(p[6]) + L(p[3]) / (one + maths::exp((L(p[4]) - c) * slope))) * G;
    g.Po2 = (L(p[6]) + L(p[3]) / (one + maths::exp((L(q.p20p4) - c) * slope))) * G;
    // With p[8] = 0 the calcium-dependent term is 0 / (1 + exp(...)) = 0.
    g.tau_o = q.tauOConstant ? L(p[7]) : L(p[7]) + L(p[8]) / (one + maths::exp((c - L(p[18])) * slope));
    g.Ii = L(p[9] - p[0]) / (one + maths::power(S_lum * L(1.0 / p[1]), q.lumExponent)) +
           L(p[0]) / (one + maths::wholePower(S_lum * L(0.25), 4));
    g.tau_i = L(p[12]) / (one + maths::power(L(p[1]) / S_lum, q.lumExponent)) + L(p[10]);
    g.phi = L(q.phi);
    g.phiOfStep = true;
    return g;
}

// Rates from the (possibly clamped) gating.  h closes the cycle 0-1-2-3 with
// microscopic reversibility; where its numerator vanishes (a clamp of exactly
// 1 removes inactivation, e = 0, and makes b = 0) h is 0 instead of 0/0.
template <class L> inline RyRRatesOf<L> ryrRatesOf(const RyRStepParameters& q, const RyRGatingOf<L>& g)
{
    const L one(1.0);
    RyRRatesOf<L> r;
    // Quotients of the step's parameters alone are taken from q (the same
    // values): with p[8] = 0, tau_o is p[7], with or without a clamp.
    const L per_o = q.tauOConstant ? L(q.per_o_constant) : one / g.tau_o;
    const L per_i = one / g.tau_i;
    r.a = g.Po * per_o;
    r.b = (one - g.Po) * per_o;
    r.c2 = g.Po2 * per_o;
    r.d = (one - g.Po2) * per_o;
    r.e = g.Ii * per_i;
    r.f = (one - g.Ii) * per_i;
    r.g = L(0.1) * r.f;
    // a e d g = b f c2 h.  A zero numerator (no inactivation) means no 0->3 path.
    const L num = L(0.1) * r.a * r.e * r.d;
    r.h = maths::select(num == L(0.0), L(0.0), num / (r.b * r.c2));
    r.kon = g.phiOfStep ? L(q.kon) : g.phi / L(q.p[24]);
    r.koff = g.phiOfStep ? L(q.koff) : (one - g.phi) / L(q.p[24]);
    return r;
}

// Rates of the slow release variables: RyR_inact relaxes (60 ms) towards 1
// below and 0 above 1.8 uM release-site Ca; Jrel_integral integrates J_rel
// with a decay that sets in once release has fallen below 1.5 uM/ms.  Ca_srs
// is the value at the start of the release step, J_rel the flux after the clamp.
template <class L> inline void ryrSlowRates(L Ca_srs, L RyR_inact, L J_rel, L Jrel_integral, L& dInact, L& dJint)
{
    const L one(1.0);
    // The switch is that steep that it is mostly saturated, 1 or 0 exactly
    // (exp 0 or inf): then the exponential is not needed.
    const L u = (Ca_srs - L(0.0018)) * L(1e6);
    const auto below = u < L(maths::kExpIsZeroBelow), above = u > L(maths::kExpIsInfiniteAbove);
    const L inactSteady = maths::all(below || above) ? maths::select(below, one, L(0.0)) : one / (one + maths::exp(u));
    dInact = (inactSteady - RyR_inact) * L(1.0 / 60.0);
    dJint = J_rel - L(0.1) / (one + maths::exp((J_rel - L(0.0015)) * L(1e4))) * Jrel_integral;
}

// RyRStepParameters, the parts of the rate laws formed once per step: domain_step.h.

// Rate-law steady states and time constants from release-site Ca (mM), SR Ca
// (mM) and the release integral; no clamp applied.
RyRGating ryrGating(const Settings& s, double Ca_srs, double Ca_sr, double Jrel_integral);
inline RyRGating ryrGating(const RyRStepParameters& q, double Ca_srs, double Ca_sr, double Jrel_integral)
{
    return ryrGatingOf<double>(q, Ca_srs, Ca_sr, Jrel_integral);
}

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
inline RyRRates ryrRates(const RyRStepParameters& q, const RyRGating& g) { return ryrRatesOf<double>(q, g); }

// ryrGating, ryrPoClampSelects/applyRyRPoClamp and ryrRates in that order.
RyRRates ryrRatesForDomain(const Settings& s, int seg, int dom, double Ca_srs, double Ca_sr,
                           double Jrel_integral, double& J_rel);
RyRRates ryrRatesForDomain(const Settings& s, const RyRStepParameters& q, int seg, int dom, double Ca_srs,
                           double Ca_sr, double Jrel_integral, double& J_rel);

// Explicit Euler step of the slow release variables of domain `d` (a
// CaDomainRef or a CaDomain copy) with the cell's maxStateDerivative bookkeeping.
template <class Domain> void advanceRyRSlowVariables(Virelo& cell, int seg, int dom, Domain& d, double Ca_srs, double dt)
{
    double dInact, dJint;
    ryrSlowRates<double>(Ca_srs, d.RyR_inact, d.J_rel, d.Jrel_integral, dInact, dJint);
    d.RyR_inact = cell.check_State_Change(seg, dom, d.RyR_inact, dInact, dt);
    d.Jrel_integral = cell.check_State_Change(seg, dom, d.Jrel_integral, dJint, dt);
}
