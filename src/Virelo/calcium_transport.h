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
inline double sercaFlux(const Constants& c, const Settings& s, double Ca_i, double Ca_sr)
{
    const double f = maths::power(Ca_i / c.Kmf, c.hillSRCaP);
    const double r = maths::power(Ca_sr / c.Kmr, c.hillSRCaP);
    return (1.0 - s.IupB) * c.Vmax_SRCaP * (f - r) / (1.0 + f + r);
}

// SR leak (mM/ms per unit cytosol volume): the model has no leak pathway, so
// the release steps write this value (zero) into J_leak at the start of a step.
constexpr double srLeakFlux() { return 0.0; }
