// L-type calcium current of one membrane block: an eight-state Markov model
// (activation x voltage-dependent inactivation x calcium-bound mode) whose
// open states carry GHK fluxes of Ca, Na and K, all in the junctional part.

#include <cmath>
#include <sstream>

#include "Profiler/Profiler.h"
#include "Virelo/Virelo.h"
#include "Virelo/membrane_kernel.h"
#include "maths/maths.h"

// ICaL and the explicit Euler step of ICaLState[0..7] (membrane_kernel.h).
// Currents from the states at the start of the step; s7 follows from
// conservation.
void Virelo::Ion_Markov_CaL(int seg_i, int mem_i, double dt)
{
    Profiler::startcall(12);
    // The terms that depend on Vm only (with the parameters), remembered for
    // the other blocks of the step like the other currents' gate values.
    if (formVmTerms(seg_i, mem_i, Vm, vmTerms.caLV)) formLTypeVmTerms(*this);
    const MembraneBlockGroup g = oneMembraneBlock(*this, seg_i, mem_i);
    LTypeStep<double> r = lTypeChannelStep<double>(*this, g, dt);
    if (lTypeNeedsReport(r)) reportNegativeLTypeOccupancy(seg_i, r.st, r.xs, r.ys, r.delta, r.delta_I);
    lTypeRepair(r.st);
    storeLTypeStep(g, r);
    offerBlockDerivatives(*this, g, r.largest);
    Profiler::endcall(12);
}

// The two diagnostic lines of clearly negative occupancies.
void Virelo::reportNegativeLTypeOccupancy(int seg, const double (&st)[8], double xs, double ys, double delta,
                                          double delta_I)
{
    const double* P = settings->Params_ICaL.data();
    const MembraneVmTerms& vt = vmTerms;
    std::ostringstream text;
    text << " ICaLState= [";
    for (int k = 0; k < 8; ++k) text << (k ? "," : "") << st[k];
    text << "]\n";
    text << " alpha = " << vt.CaL_alpha << ", beta = " << vt.CaL_beta << ", x = " << vt.CaL_x << ", y = " << vt.CaL_y
         << ", xs = " << xs << ", ys = " << ys << ", delta = " << delta << ", theta = " << P[23]
         << ", delta_I = " << delta_I << ", theta_I = " << P[20] << "\n";
    stepMessage(seg, -1, text.str(), 0);
}
