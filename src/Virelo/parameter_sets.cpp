/*
 * Fills a caller's Constants with one of two complete parameter sets. The sinus rhythm function
 * writes the baseline, and the atrial fibrillation one runs it first and then overwrites a few
 * fields. Nothing is recomputed from other fields, so a changed geometry or baseline value must be
 * carried into its dependent literals by hand.
 */
#include "Virelo/Constants.h"

// The values are literals, derived quantities included, so every set is
// exactly reproducible; the derivations are noted where they are not obvious.

void setSinusRhythmConstants(Constants& c)
{
    c.isAF = false;
    c.Frdy = 96485;
    c.cellLength = 100;
    c.cellRadius = 10.25;
    // The four volumes are fixed shares of the cylinder pi * 10.25^2 * 100 um^3, about 3.3006e-11
    // litres: 65 %, 3.5 %, 2 % and 0.1 %.
    c.Vmyo = 2.145413258e-11;
    c.Vsr = 1.155222524e-12;
    c.Vsl = 6.601271563e-13;
    c.Vjunc = 3.300635782e-14;
    // F / (R T) at 310 K, per mV: 96485 / (8314 * 310).
    c.FoRT = 0.03743588351;
    c.Fjunc = 0.33;
    c.Cmem_F = 1.036430533e-15;
    c.Rmyo = 150;
    c.GNa = 7.8;
    c.GNaB = 0.000597;
    c.IbarNaK = 1.26;
    c.KmNaip = 11;
    c.KmKo = 1.5;
    c.J_na_slmyo = 1.638627922e-12;
    c.J_na_juncsl = 1.831278232e-14;
    c.pNa = 7.5e-9;
    c.pK = 1.35e-7;
    c.IbarNCX = 3.15;
    c.KmCai = 0.00359;
    c.KmCao = 1.3;
    c.KmNai = 12.29;
    // Already cubed: 87.5^3.
    c.KmNao3 = 669921.875;
    c.ksat = 0.27;
    c.nu = 0.35;
    c.Kdact = 0.000384;
    c.IbarSLCaP = 0.0471;
    // Already raised to its Hill power: 0.0005^1.6.
    c.KmPCa_hill = 5.228197763e-6;
    c.GCaB = 0.00060643;
    c.Vmax_SRCaP = 0.00531114;
    c.Kmf = 0.000625;
    c.Kmr = 1;
    c.hillSRCaP = 1.787;
    c.Bmax_Naj = 7.561;
    c.Bmax_Nasl = 1.65;
    c.koff_na = 0.001;
    c.kon_na = 0.0001;
    c.Bmax_TnClow = 0.07;
    c.koff_tncl = 0.098;
    c.kon_tncl = 163.5;
    c.Bmax_TnChigh = 0.14;
    c.koff_tnchca = 3.2e-5;
    c.kon_tnchca = 2.37;
    c.koff_tnchmg = 0.00333;
    c.kon_tnchmg = 0.003;
    c.Bmax_CaM = 0.024;
    c.koff_cam = 0.238;
    c.kon_cam = 34;
    c.Bmax_myosin = 0.14;
    c.koff_myoca = 0.00046;
    c.kon_myoca = 13.8;
    c.koff_myomg = 5.7e-5;
    c.kon_myomg = 0.0157;
    c.Bmax_SR = 0.0171;
    c.koff_sr = 0.06;
    c.kon_sr = 100;
    // Rescaled by a volume ratio: 0.0374 * Vmyo / Vsl = 0.0374 * 32.5. The junctional values use
    // Vmyo / Vjunc = 650 instead.
    c.Bmax_SLlowsl = 1.2155;
    c.Bmax_SLlowj = 0.299;
    c.koff_sll = 1.3;
    c.kon_sll = 100;
    c.Bmax_SLhighsl = 0.4355;
    c.Bmax_SLhighj = 0.10725;
    c.koff_slh = 0.03;
    c.kon_slh = 100;
    c.Bmax_Csqn = 2.6;
    c.koff_csqn = 65;
    c.kon_csqn = 100;
    c.kon_exo = 5;
    c.koff_exo = 0.00075;
    c.Bmax_exo = 0;
    c.J_ca_slmyo = 7.44851216e-12;
    c.J_ca_juncsl = 8.241305423e-15;
    c.tau_diff_Cai_Segment = 0.6;
    c.tau_diff_Cai_Domain = 0.6;
    c.tau_diff_Casr_Segment = 15;
    c.tau_diff_Casr_Domain = 15;
    c.tau_diff_Casl_Segment = 3.4;
    c.tau_diff_srs_i = 12;
    c.tau_diff_Casrs_Domain = 0.125;
    c.tau_diff_Casrs_Segment = 0.3;
    c.pNaK = 0.01833;
    c.gkp = 0.002;
    c.GK1 = 0.0525;
    c.GKr = 0.035;
    c.Gto = 0.165;
    c.GKur = 0.054;
    c.GKs = 0.0035;
    c.GClCa = 0.0548;
    c.GClB = 0.009;
    c.KdClCa = 0.1;
}

void setAFConstants(Constants& c)
{
    // Must come first: it writes every baseline value and clears isAF, so it would undo the
    // changes below.
    setSinusRhythmConstants(c);
    // Atrial-fibrillation remodelling of the channel densities and the exchanger.
    c.isAF = true;
    // Literals, not factors: 0.9 times the baseline here, 1.4 times for IbarNCX, 1.8 times for
    // GK1.
    c.GNa = 7.02;
    c.pNa = 3.75e-9;
    c.pK = 6.75e-8;
    c.IbarNCX = 4.41;
    c.GK1 = 0.0945;
    c.Gto = 0.0495;
    c.GKur = 0.027;
    c.GKs = 0.007;
}
