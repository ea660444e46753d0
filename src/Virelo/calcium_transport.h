#pragma once

#include <cmath>

#include "Virelo/Constants.h"
#include "maths/maths.h"
#include "settings/Settings.h"

// SR calcium transport of one release domain, shared by the deterministic and
// the stochastic release step so that both use one formula.

// SERCA uptake (mM/ms per unit SR volume) from the domain's free cytosolic and
// SR calcium: reversible Hill pump, negative (back-flux) when the SR term
// exceeds the cytosolic one.  Scaled by (1 - IupB).
// x^h of a Hill term: by multiplication for a whole-number h, else as
// exp(h log x) (within a few units in the last place of pow, at a third of
// its cost; x > 0 here, and x = 0 gives 0 as pow does).
template <class L> inline L hillPower(L x, const maths::Exponent& h)
{
    return h.isWhole ? maths::wholePower(x, h.whole) : maths::exp(L(h.y) * maths::log(x));
}

// L = double or maths::Lanes4 (four domains), the same operations for both.
// hill = maths::Exponent::of(c.hillSRCaP), formed by the caller.
template <class L>
inline L sercaFluxOf(const Constants& c, const Settings& s, const maths::Exponent& hill, L Ca_i, L Ca_sr)
{
    const L xf = Ca_i * L(1.0 / c.Kmf), xr = Ca_sr * L(1.0 / c.Kmr);
    L f, r;
    if (hill.isWhole) {
        f = maths::wholePower(xf, hill.whole);
        r = maths::wholePower(xr, hill.whole);
    } else {
        // hillPower of both, the two logarithms first: they do not wait for
        // each other.
        const L lf = maths::log(xf), lr = maths::log(xr);
        f = maths::exp(L(hill.y) * lf);
        r = maths::exp(L(hill.y) * lr);
    }
    return L(1.0 - s.IupB) * L(c.Vmax_SRCaP) * (f - r) / (L(1.0) + f + r);
}
inline double sercaFlux(const Constants& c, const Settings& s, double Ca_i, double Ca_sr)
{
    return sercaFluxOf<double>(c, s, maths::Exponent::of(c.hillSRCaP), Ca_i, Ca_sr);
}

// SR leak (mM/ms per unit cytosol volume): the model has no leak pathway, so
// the release steps write this value (zero) into J_leak at the start of a step.
constexpr double srLeakFlux() { return 0.0; }
