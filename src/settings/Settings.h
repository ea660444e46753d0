#pragma once

#include <array>
#include <cstdint>
#include <vector>

// The run options: one record, created with these defaults before the settings
// file is read, reached through the global `settings` and every cell's pointer.
// Units: ms, mM, pA/pF.  A block factor b scales its current by (1 - b).
struct Settings {
    int N_Segments = 50; // segments per cell
    int N_CaDomains = 18; // calcium release domains per segment
    int segOutputResolution = 2; // only every n-th segment is written in cell output
    int domOutputResolution = 1; // only every n-th domain is written
    double DT_MIN = 0.005; // smallest time step; `dt` is set to it after the file is read and at the pacing events
    double DT_MAX = 0.2; // largest time step
    double Adaptive_dt_Hill = 4.0; // exponent of the adaptive step target
    double Adaptive_dt_Half = 0.05; // rate of change at which the step target lies halfway between `DT_MIN` and `DT_MAX`
    double Adaptive_dt_Alpha = 1.0; // first weight of the adaptive step
    double Adaptive_dt_Beta = 0.1; // second weight of the adaptive step
    double currentBCL = 1000.0; // cycle length in force; the driver sets it at the start of every run and at the S2 phase
    double K_o = 5.4; // extracellular K
    double Ca_o = 1.8; // extracellular Ca; changed by timed interventions
    double Na_o = 140.0; // extracellular Na
    double Cl_o = 150.0; // extracellular Cl
    double Mg_i = 1.0; // cytosolic Mg in the Mg binding terms of the buffers
    double Cl_i = 15.0; // intracellular Cl
    double Clamp_K_i = -1.0; // intracellular K is held at this value when it is >= 0
    double Clamp_Na_i = -1.0; // intracellular Na is held at this value when it is >= 0
    double Clamp_Ca_i = -1.0; // intracellular Ca is held at (and starts from) this value when it is >= 0
    double RyRPo_Clamp = -1.0; // imposed RyR open probability, in force while it lies between -0.1 and 1.0 inclusive; written by timed interventions
    double NCX_Clamp = -10.0; // imposed Na/Ca exchanger current, in force while it is above -9.9; written by timed interventions
    double Bmax_cyt_Factor = 1.0; // multiplies the capacities of the cytosolic calcium buffers
    std::vector<int> RyRPo_Indices; // calcium domains to which the RyR open-probability clamp applies
    std::vector<std::array<double, 4>> RyR_State_Clamp; // imposed RyR states; created by the first RyR-state intervention, read by the stochastic release
    int nrOfRyRPoIndices = -1; // number of entries of `RyRPo_Indices`; a negative count makes the clamp apply to every domain
    double ISTIM = -12.5; // stimulus current
    double stimdur = 5.0; // stimulus duration
    std::vector<bool> pacingLocation = {true}; // cells that receive the stimulus
    std::vector<bool> pacingLocation2 = {true}; // second pacing location, shown in the strand report
    std::vector<double> RyR_NP_Params = {0.2, 0.22, 12.0, 0.63, 0.001, 8e-05, 0.0035, 6.3, 0.0, 1.0, 1.0, 0.007, 20.0, 0.9, 0.0008, 0.00015, 0.05, 2.0, 0.00065, 1.0, 1.75, 1.0, 50.0, 1.5, 0.5}; // RyR gating parameters
    std::vector<double> Params_ICaL = {0.59, 0.8, 0.052, 13.0, 0.132, 10.0, 9.45, 70.0, 65.0, 6.0, 12.0, 0.213, 10.807, 27.5, 5.0, 0.2474, 43.825, 45.0, 0.001, 5.0, 1e-06, 0.00017, 0.0035, 0.1, 0.5}; // L-type channel parameters
    bool simIKAch = false; // acetylcholine-activated K current switched on
    double clampIK1NaDependence = -1.0; // parameter of the Na dependence of IK1
    double clampIKAChNaDependence = -1.0; // parameter of the Na dependence of IKACh
    int simIKAChNaDependence = -1; // selects the Na dependence of IKACh
    bool useCourtemancheINa = true; // INa formulation switch, shown in the parameter report
    double ICaLB = 0.0; // block factor of ICaL
    double IKsB = 0.0; // block factor of IKs
    double IKrB = 0.0; // block factor of IKr
    double INaKB = 0.0; // block factor of INaK
    double INaCaB = -0.35; // block factor of INaCa
    double IKpB = 0.0; // block factor of IKp
    double IKurB = 0.0; // block factor of IKur
    double IK1B = 0.0; // block factor of IK1
    double INabB = 0.0; // block factor of the background Na current
    double ITo1B = 0.0; // block factor of Ito
    double ITo2B = 0.0; // block factor of the Ca-activated Cl current (labelled IClCa in the parameter report)
    double INaB = 0.0; // block factor of INa
    double INaLB = 0.0; // block factor of INaL
    double IpCaB = 0.0; // block factor of the sarcolemmal Ca pump
    double ICabB = -0.85; // block factor of the background Ca current
    double IrelB = 0.0; // block factor of SR release
    double IupB = 0.5; // block factor of SR uptake
    double IleakB = 0.0; // block factor of the SR leak as shown in the parameter report; no current uses it
    double IKAchB = 0.0; // block factor of IKACh
    double IClbB = 0.0; // block factor of the background Cl current
    double Flec = 0.0; // flecainide concentration
    int StrandLength = 1; // number of cells
    int DivisionEndoMid = 35; // first cell of a strand that gets the epicardial parameter set
    int DivisionMidEpi = 100; // second division of the strand; the mid reference cell lies halfway between `DivisionEndoMid` and it
    int LowConductionStart = 95; // first cell of the low-conduction zone
    int LowConductionEnd = 105; // last cell of the low-conduction zone
    int ECGStart = 16; // first cell of the pseudo-ECG and endocardial reference cell
    int ECGEnd = 145; // last cell of the pseudo-ECG and epicardial reference cell
    double LowConductionFactor = 5.0; // factor on the gap-junction resistance inside the low-conduction zone
    double GapJunction = 2.6; // gap-junction resistance
    double GapJunctionTransverseFactor = 5.0; // factor on the gap-junction resistance across a sheet
    double ECGDistance = 1.5; // electrode distance of the pseudo-ECG
    double APD_Fraction = 0.9; // repolarisation fraction at which the action potential duration is taken
    bool applyVoltageClamp = false; // the voltage-clamp protocol replaces the stimulus
    std::vector<double> VC_Values; // clamp potentials (mV) of the protocol steps
    std::vector<double> VC_Times; // times at which the protocol moves to the next step
    int VC_Index = 0; // current step of the protocol; advanced by the cell time step, set back to 0 by the driver at every new beat
    int numRyRs = 198000; // number of RyRs of the whole cell
    int RyRModelType = 2; // 2: deterministic release; 3: stochastic release; any other value: no release is computed

    // Reproducible stochastic runs: the optional "RandomSeed" key.  Without it every
    // stochastic run draws one 64-bit seed from the random-byte device; either
    // way cell k of the run is seeded from the seed and k (Virelo::seedForRun).
    bool RandomSeedGiven = false;
    std::uint64_t RandomSeed = 0;

    // Computation, optional keys.  "Threads": threads that step the cells (and
    // the domains of a cell); 0, the default, leaves the OpenMP runtime's own
    // default (all cores, or OMP_NUM_THREADS).  Results do not depend on it.
    // "Profiler": False skips the call profiler's counter reads and its log.
    int Threads = 0;
    bool Profiler = true;

    // "Checkpoint_Interval" (ms of simulated time; 0: no checkpoints): the run
    // writes OUTPUT_BASE.checkpoint at the start of every cycle length and at
    // the first step boundary at or after every multiple of it, from which
    // "virelo --resume" continues.  Negative or not finite: settings error.
    double Checkpoint_Interval = 0.0;
};
