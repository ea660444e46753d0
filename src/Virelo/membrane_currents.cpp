// Hodgkin-Huxley type membrane currents of one membrane block (uA/uF, outward
// positive).  Gates advance by one explicit Euler step through
// check_State_Change, so every gate rate counts towards maxStateDerivative.
// Gate values that depend on Vm only are cached by the call for block (0, 0)
// and reused by every other block of the same step; within a step its start
// forms them before any block (formVmOnlyTerms), so that its blocks need not
// wait for block (0, 0), and block (0, 0) forms them no second time.

#include <cmath>

#include "Profiler/Profiler.h"
#include "Virelo/Virelo.h"
#include "Virelo/four_values.h"
#include "Virelo/membrane_kernel.h"
#include "maths/maths.h"

namespace {

// The gate caches of the currents that keep them (Virelo.h): formed by the
// call for block (0, 0) outside a step, and by the step's start for every block.
void formNaKFactors(Virelo& c)
{
    const double V = c.Vm;
    const double F = c.constants->FoRT;
    c.NaK_sigma = (maths::exp(c.settings->Na_o / 67.3) - 1.0) / 7.0;
    c.NaK_fNaK = 1.0 / (1.0 + 0.1245 * maths::exp(-0.1 * V * F) + 0.0365 * c.NaK_sigma * maths::exp(-V * F));
}

void formUltraRapidGates(Virelo& c)
{
    const double V = c.Vm;
    c.IKur_a_inf = 1.0 / (1.0 + maths::exp(-(V + 6.0) / 8.6));
    c.IKur_tau_a = 9.0 / (1.0 + maths::exp((V + 5.0) / 12.0)) + 0.5;
    c.IKur_i_inf = 1.0 / (1.0 + maths::exp((V + 7.5) / 10.0));
    c.IKur_tau_i = 590.0 / (1.0 + maths::exp((V + 60.0) / 10.0)) + 3050.0;
}

void formRapidRectification(Virelo& c)
{
    c.IKr_gKr = c.constants->GKr * std::sqrt(c.settings->K_o / 5.4);
    c.IKr_rkr = 1.0 / (1.0 + maths::exp((c.Vm + 74.0) / 24.0));
}

void formTransientOutwardGates(Virelo& c)
{
    const double V = c.Vm;
    const double v30 = V / 30.0;
    const double vs = (V + 52.45) / 15.8827;
    c.Ito_r_inf = 1.0 / (1.0 + maths::exp(-(V + 1.0) / 11.0));
    c.Ito_tau_r = 3.5 * maths::exp(-(v30 * v30)) + 1.5;
    c.Ito_s_inf = 1.0 / (1.0 + maths::exp((V + 40.5) / 11.5));
    c.Ito_tau_s = 25.635 * maths::exp(-(vs * vs)) + 24.14;
}

void formSlowRectifierGates(Virelo& c)
{
    const double V = c.Vm;
    c.IKs_xs_inf = 1.0 / (1.0 + maths::exp(-(V + 3.8) / 14.25));
    c.IKs_tau_xs = 990.1 / (1.0 + maths::exp(-(V + 2.436) / 14.12));
}

} // namespace

void Virelo::formVmOnlyTerms()
{
    // What the calls for block (0, 0) would form, for every block of the
    // step at once: Vm changes only at the step's end, the settings only
    // between steps.  A fully blocked current needs none of its terms, and
    // keeps the last ones it had.
    const Settings& S = *settings;
    formNaKFactors(*this);
    if (!fullyBlocked(S.IKurB)) formUltraRapidGates(*this);
    if (!fullyBlocked(S.IKrB)) formRapidRectification(*this);
    if (!fullyBlocked(S.ITo1B)) formTransientOutwardGates(*this);
    if (!fullyBlocked(S.IKsB)) formSlowRectifierGates(*this);
    formCurrentsVmTerms(*this, true);
}


// Fast sodium current INa (Courtemanche et al. gates m, h, j).
void Virelo::Ion_HH_Na(int seg_i, int mem_i, double dt)
{
    Profiler::startcall(20);
    MembraneBlockGroup g = oneMembraneBlock(*this, seg_i, mem_i);
    if (!fullyBlocked(settings->INaB)) {
        withReversalPotentials(*this, g);
        if (formVmTerms(seg_i, mem_i, Vm, vmTerms.naV)) formSodiumVmTerms(*this);
    }
    oneBlockGateCurrent(*this, g, dt, sodiumCurrent<double>);
    Profiler::endcall(20);
}

// Late sodium current INaL; present only in the AF-remodelled parameter sets.
// The current uses the gates after their step.
void Virelo::Ion_HH_NaL(int seg_i, int mem_i, double dt)
{
    Profiler::startcall(30);
    MembraneBlockGroup g = oneMembraneBlock(*this, seg_i, mem_i);
    if (lateSodiumComputed(*this)) {
        withReversalPotentials(*this, g);
        if (formVmTerms(seg_i, mem_i, Vm, vmTerms.naLV)) formLateSodiumVmTerms(*this);
    }
    oneBlockGateCurrent(*this, g, dt, lateSodiumCurrent<double>);
    Profiler::endcall(30);
}

// Na/Ca exchanger INaCa (allosteric Ca activation, GHK-type voltage dependence),
// or the imposed exchanger current while NCX_Clamp is in force.
void Virelo::Ion_HH_NaCa(int seg_i, int mem_i, double /*dt*/)
{
    Profiler::startcall(11);
    MembraneBlock& mb = segments[seg_i].mem[mem_i];
    if (formVmTerms(seg_i, mem_i, Vm, vmTerms.naCaV)) formNaCaVmTerms(*this);
    naCaExchanger<double>(*this, oneMembraneBlock(*this, seg_i, mem_i), mb.INaCa_junc, mb.INaCa_sl);
    Profiler::endcall(11);
}

// Na/K pump INaK; its voltage factor is cached at block (0, 0).
void Virelo::Ion_HH_NaK(int seg_i, int mem_i, double /*dt*/)
{
    Profiler::startcall(40);
    MembraneBlock& mb = segments[seg_i].mem[mem_i];
    if (formsVmOnlyTerms(seg_i, mem_i)) formNaKFactors(*this);
    naKPump<double>(*this, oneMembraneBlock(*this, seg_i, mem_i), mb.INaK_junc, mb.INaK_sl);
    Profiler::endcall(40);
}

// Background sodium current INab.
void Virelo::Ion_HH_Nab(int seg_i, int mem_i, double dt)
{
    MembraneBlockGroup g = oneMembraneBlock(*this, seg_i, mem_i);
    withReversalPotentials(*this, g);
    oneBlockGateCurrent(*this, g, dt, backgroundSodium<double>);
}

// Inward rectifier IK1 with its sodium dependence.
void Virelo::Ion_HH_K1(int seg_i, int mem_i, double dt)
{
    MembraneBlockGroup g = oneMembraneBlock(*this, seg_i, mem_i);
    if (!fullyBlocked(settings->IK1B)) {
        withReversalPotentials(*this, g);
        withInwardRectifierTerms(*this, g);
    }
    oneBlockGateCurrent(*this, g, dt, inwardRectifier<double>);
}

// Acetylcholine-activated potassium current IKACh (only when simIKAch is set);
// sodium dependence selected by simIKAChNaDependence and the parameter set.
void Virelo::Ion_HH_KAch(int seg_i, int mem_i, double /*dt*/)
{
    Segment& seg = segments[seg_i];
    MembraneBlock& mb = seg.mem[mem_i];
    const Settings& S = *settings;
    const Constants& C = *constants;
    mb.IKACh = 0.0;
    if (!S.simIKAch) return;

    double NaD = S.clampIKAChNaDependence >= 0.0 ? S.clampIKAChNaDependence : mb.Na_sl;
    if (NaD == 0.0) NaD = 0.0001;
    const double q = 9.0 / NaD;
    const double D = 1.0 + 1.5 / (1.0 + q * q * q * q);
    const int M = S.simIKAChNaDependence;
    const double B = S.IKAchB;
    double g;
    if (!C.isAF)
        g = (M == -1 || M == 1) ? D * (1.0 - B) * 0.1 : (1.0 - B) * 0.1;
    else
        g = (M == -1 || M == 0) ? (1.0 - B) * 0.05 : D * (1.0 - B) * 0.05;

    const double V = Vm;
    const double EK = seg.EK(S.K_o, seg.K_i, C.FoRT);
    mb.IKACh = std::sqrt(S.K_o / 5.4) * g * (0.055 + 0.4 / (1.0 + maths::exp((V - EK + 9.53) / 17.18))) * (V - EK);
}

// Plateau potassium current IKp.
void Virelo::Ion_HH_Kp(int seg_i, int mem_i, double dt)
{
    MembraneBlockGroup g = oneMembraneBlock(*this, seg_i, mem_i);
    if (!fullyBlocked(settings->IKpB)) {
        withReversalPotentials(*this, g);
        if (formVmTerms(seg_i, mem_i, Vm, vmTerms.kpV)) formPlateauVmTerms(*this);
    }
    oneBlockGateCurrent(*this, g, dt, plateauPotassium<double>);
}

// Ultra-rapid delayed rectifier IKur (activation a, inactivation i); gate
// steady states and time constants cached at block (0, 0).
void Virelo::Ion_HH_Kur(int seg_i, int mem_i, double dt)
{
    Profiler::startcall(90);
    MembraneBlockGroup g = oneMembraneBlock(*this, seg_i, mem_i);
    if (!fullyBlocked(settings->IKurB)) {
        if (formsVmOnlyTerms(seg_i, mem_i)) formUltraRapidGates(*this);
        withReversalPotentials(*this, g);
    }
    oneBlockGateCurrent(*this, g, dt, ultraRapidRectifier<double>);
    Profiler::endcall(90);
}

// Rapid delayed rectifier IKr (activation xr, instantaneous rectification rkr).
void Virelo::Ion_HH_Kr(int seg_i, int mem_i, double dt)
{
    Profiler::startcall(80);
    MembraneBlockGroup g = oneMembraneBlock(*this, seg_i, mem_i);
    if (!fullyBlocked(settings->IKrB)) {
        if (formsVmOnlyTerms(seg_i, mem_i)) formRapidRectification(*this);
        withReversalPotentials(*this, g);
        if (formVmTerms(seg_i, mem_i, Vm, vmTerms.krV)) formRapidRectifierVmTerms(*this);
    }
    oneBlockGateCurrent(*this, g, dt, rapidRectifier<double>);
    Profiler::endcall(80);
}

// Transient outward current Ito (activation r, inactivation s); gate values
// cached at block (0, 0).
void Virelo::Ion_HH_To1(int seg_i, int mem_i, double dt)
{
    Profiler::startcall(70);
    MembraneBlockGroup g = oneMembraneBlock(*this, seg_i, mem_i);
    if (!fullyBlocked(settings->ITo1B)) {
        if (formsVmOnlyTerms(seg_i, mem_i)) formTransientOutwardGates(*this);
        withReversalPotentials(*this, g);
    }
    oneBlockGateCurrent(*this, g, dt, transientOutward<double>);
    Profiler::endcall(70);
}

// Background chloride current IClb (the time step computes the same inline).
void Virelo::Ion_HH_Cl_Background(int seg_i, int mem_i, double /*dt*/)
{
    MembraneBlock& mb = segments[seg_i].mem[mem_i];
    mb.IClb = (1.0 - settings->IClbB) * constants->GClB * (Vm - ECl);
}

// Calcium-activated chloride current IClCa; the junctional part sees the
// release-site calcium of the facing domain.
void Virelo::Ion_HH_Cl(int seg_i, int mem_i, double /*dt*/)
{
    MembraneBlock& mb = segments[seg_i].mem[mem_i];
    caActivatedChloride<double>(*this, oneMembraneBlock(*this, seg_i, mem_i), mb.IClCa_junc, mb.IClCa_sl);
}

// Slow delayed rectifier IKs (activation xs); its reversal potential uses the
// cell's K_i and the block's Na_sl.  Gate values cached at block (0, 0).
void Virelo::Ion_HH_Ks(int seg_i, int mem_i, double dt)
{
    Profiler::startcall(60);
    MembraneBlockGroup g = oneMembraneBlock(*this, seg_i, mem_i);
    if (!fullyBlocked(settings->IKsB)) {
        if (formsVmOnlyTerms(seg_i, mem_i)) formSlowRectifierGates(*this);
        withReversalPotentials(*this, g);
    }
    oneBlockGateCurrent(*this, g, dt, slowRectifier<double>);
    Profiler::endcall(60);
}
