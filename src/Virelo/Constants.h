#pragma once

// One model parameter set of the atrial cell: physical constants, geometry,
// conductances, pump/exchanger parameters, buffer capacities and rate constants,
// exchange rates and diffusion time constants.  Four built-in instances exist
// (endocardial/epicardial, sinus rhythm/AF-remodelled); cells share them read-only.
struct Constants {
    bool isAF = false; // AF-remodelled set: INaL and IKACh take their AF forms
    double Frdy = 0.0; // Faraday constant [C/mol]
    double cellLength = 0.0; // cell length [µm]
    double cellRadius = 0.0; // cell radius [µm]
    double Vmyo = 0.0; // cytosolic volume, 0.65 × cell volume (cell volume = π × `cellRadius`² × `cellLength` × 1e-15 L = 3.3006358e-11 L) [L]
    double Vsr = 0.0; // SR volume, 0.035 × cell volume [L]
    double Vsl = 0.0; // subsarcolemmal volume, 0.02 × cell volume [L]
    double Vjunc = 0.0; // release-site volume, 0.001 × cell volume [L]
    double FoRT = 0.0; // `Frdy`/(R × T) with R = 8314 J/(kmol·K) and T = 310 K [1/mV]
    double Fjunc = 0.0; // fraction of the membrane-block channels in the junctional part
    double Cmem_F = 0.0; // membrane capacitance 1e-10 F divided by `Frdy` [F·mol/C]
    double Rmyo = 0.0; // cytoplasmic resistivity in the cell-to-cell coupling term [Ω·cm]
    double GNa = 0.0; // INa conductance [mS/µF]
    double GNaB = 0.0; // INab conductance [mS/µF]
    double IbarNaK = 0.0; // INaK maximum [µA/µF]
    double KmNaip = 0.0; // INaK half-saturation for internal Na [mM]
    double KmKo = 0.0; // INaK half-saturation for K_o [mM]
    double J_na_slmyo = 0.0; // Na exchange rate sl ↔ cytosol [L/ms]
    double J_na_juncsl = 0.0; // Na exchange rate junction ↔ sl [L/ms]
    double pNa = 0.0; // L-type Na permeability [cm/s]
    double pK = 0.0; // L-type K permeability [cm/s]
    double IbarNCX = 0.0; // INaCa maximum [µA/µF]
    double KmCai = 0.0; // INaCa [mM]
    double KmCao = 0.0; // INaCa [mM]
    double KmNai = 0.0; // INaCa [mM]
    double KmNao3 = 0.0; // INaCa: KmNao³ with KmNao = 87.5 [mM³]
    double ksat = 0.0; // INaCa saturation
    double nu = 0.0; // INaCa voltage dependence
    double Kdact = 0.0; // INaCa allosteric Ca activation [mM]
    double IbarSLCaP = 0.0; // IpCa maximum [µA/µF]
    double KmPCa_hill = 0.0; // IpCa: KmPCa^1.6 with KmPCa = 0.0005 [mM^1.6]
    double GCaB = 0.0; // ICab conductance [mS/µF]
    double Vmax_SRCaP = 0.0; // SERCA maximum [mM/ms]
    double Kmf = 0.0; // SERCA forward half-saturation (key "SERCA_Kmf_NP") [mM]
    double Kmr = 0.0; // SERCA reverse half-saturation (key "SERCA_Kmr") [mM]
    double hillSRCaP = 0.0; // SERCA Hill coefficient
    double Bmax_Naj = 0.0; // Na buffer, junctional [mM]
    double Bmax_Nasl = 0.0; // Na buffer, sl [mM]
    double koff_na = 0.0; // Na buffer [1/ms]
    double kon_na = 0.0; // Na buffer [1/(mM·ms)]
    double Bmax_TnClow = 0.0; // troponin C low-affinity sites [mM]
    double koff_tncl = 0.0; // [1/ms]
    double kon_tncl = 0.0; // [1/(mM·ms)]
    double Bmax_TnChigh = 0.0; // troponin C high-affinity sites [mM]
    double koff_tnchca = 0.0; // [1/ms]
    double kon_tnchca = 0.0; // [1/(mM·ms)]
    double koff_tnchmg = 0.0; // [1/ms]
    double kon_tnchmg = 0.0; // [1/(mM·ms)]
    double Bmax_CaM = 0.0; // calmodulin [mM]
    double koff_cam = 0.0; // [1/ms]
    double kon_cam = 0.0; // [1/(mM·ms)]
    double Bmax_myosin = 0.0; // myosin [mM]
    double koff_myoca = 0.0; // [1/ms]
    double kon_myoca = 0.0; // [1/(mM·ms)]
    double koff_myomg = 0.0; // [1/ms]
    double kon_myomg = 0.0; // [1/(mM·ms)]
    double Bmax_SR = 0.0; // SR buffer sites [mM]
    double koff_sr = 0.0; // [1/ms]
    double kon_sr = 0.0; // [1/(mM·ms)]
    double Bmax_SLlowsl = 0.0; // sarcolemmal low-affinity sites, sl [mM]
    double Bmax_SLlowj = 0.0; // sarcolemmal low-affinity sites, junctional and release site (key "fact_Bmax_SLlowj") [mM]
    double koff_sll = 0.0; // [1/ms]
    double kon_sll = 0.0; // [1/(mM·ms)]
    double Bmax_SLhighsl = 0.0; // sarcolemmal high-affinity sites, sl [mM]
    double Bmax_SLhighj = 0.0; // sarcolemmal high-affinity sites, junctional and release site (key "fact_Bmax_SLhighj") [mM]
    double koff_slh = 0.0; // [1/ms]
    double kon_slh = 0.0; // [1/(mM·ms)]
    double Bmax_Csqn = 0.0; // calsequestrin [mM]
    double koff_csqn = 0.0; // [1/ms]
    double kon_csqn = 0.0; // [1/(mM·ms)]
    double kon_exo = 0.0; // exogenous buffer (keys "EGTA", "Fluo3") [1/(mM·ms)]
    double koff_exo = 0.0; // exogenous buffer [1/ms]
    double Bmax_exo = 0.0; // exogenous buffer total (0: none) [mM]
    double J_ca_slmyo = 0.0; // Ca exchange rate sl ↔ cytosol = 2.0 / 2.6851e11 [L/ms]
    double J_ca_juncsl = 0.0; // Ca exchange rate junction ↔ sl = 0.01 / 1.2134e12 [L/ms]
    double tau_diff_Cai_Segment = 0.0; // cytosolic Ca (and Na_i) diffusion between segments [ms]
    double tau_diff_Cai_Domain = 0.0; // cytosolic Ca diffusion between domains [ms]
    double tau_diff_Casr_Segment = 0.0; // SR Ca diffusion between segments [ms]
    double tau_diff_Casr_Domain = 0.0; // SR Ca diffusion between domains [ms]
    double tau_diff_Casl_Segment = 0.0; // sl Ca diffusion between segments [ms]
    double tau_diff_srs_i = 0.0; // release site ↔ cytosol exchange [ms]
    double tau_diff_Casrs_Domain = 0.0; // release-site Ca diffusion between domains [ms]
    double tau_diff_Casrs_Segment = 0.0; // release-site Ca diffusion between segments [ms]
    double pNaK = 0.0; // IKs Na/K permeability ratio
    double gkp = 0.0; // IKp conductance [mS/µF]
    double GK1 = 0.0; // IK1 conductance [mS/µF]
    double GKr = 0.0; // IKr conductance [mS/µF]
    double Gto = 0.0; // Ito conductance [mS/µF]
    double GKur = 0.0; // IKur conductance [mS/µF]
    double GKs = 0.0; // IKs conductance [mS/µF]
    double GClCa = 0.0; // IClCa conductance [mS/µF]
    double GClB = 0.0; // IClb conductance [mS/µF]
    double KdClCa = 0.0; // IClCa half-activation [mM]
};

// Fill a record with the built-in sinus-rhythm or AF-remodelled values.
void setSinusRhythmConstants(Constants& c);
void setAFConstants(Constants& c);

// Write one value into the same field of all four built-in sets.
inline void setConstantsForAllCellTypes(double* endo, double* epi, double* endoAF, double* epiAF, double value)
{
    *endo = value;
    *epi = value;
    *endoAF = value;
    *epiAF = value;
}
