/*
 * Turns one domain's calcium levels and release integral into RyR transition rates. Parameter-only
 * terms are formed first, the rate laws give the gating, an optional open-probability clamp alters
 * it, and the rates are taken from the result. Overloads taking Settings rebuild those terms on
 * each call; the others reuse a prepared set.
 */
#include "Virelo/ryr_gating.h"

#include <algorithm>
#include <cmath>

#include "maths/maths.h"

RyRStepParameters ryrStepParameters(const Settings& s)
{
    const double* p = s.RyR_NP_Params.data();
    RyRStepParameters q;
    // Borrowed pointer: the settings' parameter list must outlive q and not be reallocated
    // meanwhile.
    q.p = p;
    q.p20p4 = p[20] * p[4];
    q.lumExponent = maths::Exponent::of(p[2]);
    q.tauOConstant = p[8] == 0.0;
    // Without drug the occupancy is set directly, which avoids dividing by a zero Flec.
    q.phi = s.Flec > 0.0 ? 1.0 / (1.0 + maths::power(p[22] / s.Flec, p[23])) : 0.0;
    q.per_o_constant = 1.0 / p[7];
    q.kon = q.phi / p[24];
    q.koff = (1.0 - q.phi) / p[24];
    return q;
}

RyRGating ryrGating(const Settings& s, double Ca_srs, double Ca_sr, double Jrel_integral)
{
    return ryrGating(ryrStepParameters(s), Ca_srs, Ca_sr, Jrel_integral);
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
    // Written as a negated range test so that a NaN clamp also counts as no clamp.
    if (!(P >= -0.1 && P <= 1.0)) return;
    if (!ryrPoClampSelects(s, seg, dom)) return;
    if (P < 0.0) {
        // P = -0.05 halves Po, and P = -0.1 leaves it unchanged.
        g.Po *= -10.0 * P;
        return;
    }
    if (P >= 0.3) {
        J_rel *= 2.0;
        g.Ii = 0.0;
        g.phi = 0.0;
        // Makes ryrRatesOf form kon and koff from the zeroed phi, rather than take the step's
        // values for the unclamped occupancy.
        g.phiOfStep = false;
    }
    // Po2 is not clamped, so c2 and d keep following release-site calcium.
    g.Po = P;
    g.tau_o = s.RyR_NP_Params[7];
}

RyRRates ryrRates(const Settings& s, const RyRGating& g)
{
    return ryrRates(ryrStepParameters(s), g);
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

