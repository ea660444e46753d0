#include "Virelo/ryr_gating.h"

#include <algorithm>
#include <cmath>

#include "maths/maths.h"

RyRStepParameters ryrStepParameters(const Settings& s)
{
    const double* p = s.RyR_NP_Params.data();
    RyRStepParameters q;
    q.p = p;
    q.p20p4 = p[20] * p[4];
    q.lumExponent = maths::Exponent::of(p[2]);
    q.tauOConstant = p[8] == 0.0;
    q.phi = s.Flec > 0.0 ? 1.0 / (1.0 + maths::power(p[22] / s.Flec, p[23])) : 0.0;
    return q;
}

RyRGating ryrGating(const Settings& s, double Ca_srs, double Ca_sr, double Jrel_integral)
{
    return ryrGating(ryrStepParameters(s), Ca_srs, Ca_sr, Jrel_integral);
}

RyRGating ryrGating(const RyRStepParameters& q, double Ca_srs, double Ca_sr, double Jrel_integral)
{
    const double* p = q.p;
    const double c = Ca_srs;
    const double S = Ca_sr;

    // Luminal terms see SR Ca only up to the cap p[21].
    const double S_lum = (p[21] > 0.0 && p[21] < 100.0 && S > p[21]) ? p[21] : S;
    // Release termination: channels shut once enough Ca has been released.
    const double G = 1.0 / (1.0 + maths::wholePower(2.0 * Jrel_integral, 8));

    RyRGating g;
    g.Po = (p[6] + p[3] / (1.0 + maths::exp((p[4] - c) / p[5]))) * G;
    g.Po2 = (p[6] + p[3] / (1.0 + maths::exp((q.p20p4 - c) / p[5]))) * G;
    // With p[8] = 0 the calcium-dependent term is 0 / (1 + exp(...)) = 0.
    g.tau_o = q.tauOConstant ? p[7] : p[7] + p[8] / (1.0 + maths::exp((c - p[18]) / p[5]));
    g.Ii = (p[9] - p[0]) / (1.0 + maths::power(S_lum / p[1], q.lumExponent)) +
           p[0] / (1.0 + maths::wholePower(S_lum / 4.0, 4));
    g.tau_i = p[12] / (1.0 + maths::power(p[1] / S_lum, q.lumExponent)) + p[10];
    g.phi = q.phi;
    return g;
}

bool ryrPoClampSelects(const Settings& s, int seg, int dom)
{
    const int n = s.nrOfRyRPoIndices;
    if (n < 0) return true;
    // The clamp numbers domains one segment lower than the RyR state clamp.
    const int number = (seg - 1) * s.N_CaDomains + dom;
    const int count = std::min<long long>(n, static_cast<long long>(s.RyRPo_Indices.size()));
    for (int k = 0; k < count; ++k)
        if (s.RyRPo_Indices[k] == number) return true;
    return false;
}

void applyRyRPoClamp(const Settings& s, int seg, int dom, RyRGating& g, double& J_rel)
{
    const double P = s.RyRPo_Clamp;
    if (!(P >= -0.1 && P <= 1.0)) return;
    if (!ryrPoClampSelects(s, seg, dom)) return;
    if (P < 0.0) {
        g.Po *= -10.0 * P;
        return;
    }
    if (P >= 0.3) {
        J_rel *= 2.0;
        g.Ii = 0.0;
        g.phi = 0.0;
    }
    g.Po = P;
    g.tau_o = s.RyR_NP_Params[7];
}

RyRRates ryrRates(const Settings& s, const RyRGating& g)
{
    return ryrRates(ryrStepParameters(s), g);
}

RyRRates ryrRates(const RyRStepParameters& q, const RyRGating& g)
{
    RyRRates r;
    r.a = g.Po / g.tau_o;
    r.b = (1.0 - g.Po) / g.tau_o;
    r.c2 = g.Po2 / g.tau_o;
    r.d = (1.0 - g.Po2) / g.tau_o;
    r.e = g.Ii / g.tau_i;
    r.f = (1.0 - g.Ii) / g.tau_i;
    r.g = 0.1 * r.f;
    // a e d g = b f c2 h.  A zero numerator (no inactivation) means no 0->3
    // path; this also resolves the 0/0 of a clamp of exactly 1 (e = b = 0).
    const double num = 0.1 * r.a * r.e * r.d;
    r.h = num == 0.0 ? 0.0 : num / (r.b * r.c2);
    r.kon = g.phi / q.p[24];
    r.koff = (1.0 - g.phi) / q.p[24];
    return r;
}

RyRRates ryrRatesForDomain(const Settings& s, int seg, int dom, double Ca_srs, double Ca_sr,
                           double Jrel_integral, double& J_rel)
{
    return ryrRatesForDomain(s, ryrStepParameters(s), seg, dom, Ca_srs, Ca_sr, Jrel_integral, J_rel);
}

RyRRates ryrRatesForDomain(const Settings& s, const RyRStepParameters& q, int seg, int dom, double Ca_srs,
                           double Ca_sr, double Jrel_integral, double& J_rel)
{
    RyRGating g = ryrGating(q, Ca_srs, Ca_sr, Jrel_integral);
    applyRyRPoClamp(s, seg, dom, g, J_rel);
    return ryrRates(q, g);
}

void advanceRyRSlowVariables(Virelo& cell, CaDomain& d, double Ca_srs, double dt)
{
    const double dInact = (1.0 / (1.0 + maths::exp((Ca_srs - 0.0018) / 1e-6)) - d.RyR_inact) / 60.0;
    const double dJint = d.J_rel - 0.1 / (1.0 + maths::exp((d.J_rel - 0.0015) / 0.0001)) * d.Jrel_integral;
    d.RyR_inact = cell.check_State_Change(d.RyR_inact, dInact, dt);
    d.Jrel_integral = cell.check_State_Change(d.Jrel_integral, dJint, dt);
}
