// Initial state of a cell: sizes from the settings, every state variable of
// every membrane block and calcium domain set anew.  A repeated init (one per
// cycle length) reuses the arrays of the previous one when the sizes agree;
// the containers own their memory, so nothing leaks when they change.

#include <algorithm>
#include <cmath>
#include <iostream>

#include "Virelo/Virelo.h"
#include "maths/maths.h"

namespace {

// Initial free calcium when Ca_i is not clamped (mM).
constexpr double kCa0 = 0.00020738;
constexpr double kCa_sl0 = 0.00022918;
constexpr double kCa_sr0 = 0.25;

// Below this myosin capacity the cell starts with empty myosin sites (mM).
constexpr double kMyosinFilledFrom = 0.1394852;

// The membrane blocks read the domains they face and the whole-cell means
// divide by the numbers of blocks and domains: a cell needs at least one of
// each.  A smaller value is reported and raised to 1 in the shared settings,
// so that every part of the cell model sees the same size.
void requireAtLeastOne(int& n, const char* key)
{
    if (n >= 1) return;
    std::cout << "Settings: " << key << " = " << n << " is not a valid cell size (at least 1 is needed); using 1"
              << std::endl;
    n = 1;
}

} // namespace

void Virelo::init(Constants* c, Settings* s)
{
    constants = c;
    settings = s;
    requireAtLeastOne(s->N_Segments, "N_Segments");
    requireAtLeastOne(s->N_CaDomains, "N_CaDomains");
    const int NS = s->N_Segments;
    const int ND = s->N_CaDomains;
    const Constants& C = *c;

    t_dVdt_max = 0.0;
    dVdt_max = 0.0;
    Vm_max = 0.0;
    APD = 0.0;
    Ca_i_min = 1.0;
    Ca_i_max = -1.0;

    const bool caClamped = s->Clamp_Ca_i >= 0.0;
    const double Ca0 = caClamped ? s->Clamp_Ca_i : kCa0;

    // Sarcolemmal buffer occupancies in equilibrium with Ca0 (also the sl ones).
    const double SLLj0 = C.Bmax_SLlowj * Ca0 / (C.koff_sll / C.kon_sll + Ca0);
    const double SLLsl0 = C.Bmax_SLlowsl * Ca0 / (C.koff_sll / C.kon_sll + Ca0);
    const double SLHj0 = C.Bmax_SLhighj * Ca0 / (C.koff_slh / C.kon_slh + Ca0);
    const double SLHsl0 = C.Bmax_SLhighsl * Ca0 / (C.koff_slh / C.kon_slh + Ca0);

    Vm = -73.496;
    Na_i = 9.1366;
    Na_j = 9.1361;
    Na_sl = 9.1364;
    K_i = 120.0;
    Ca_j = Ca0;
    Ca_i = Ca0;
    Ca_sr = kCa_sr0;
    Ca_sl = caClamped ? Ca0 : kCa_sl0;

    domains.resize(NS, ND);
    segments.resize(NS);

    // The step's scratch, sized for this geometry.
    step = StepScratch{};
    step.Ca_sl_prev.assign(NS, std::vector<double>(2, 0.0));
    step.Na_sl_prev.assign(NS, std::vector<double>(2, 0.0));
    step.Na_i_prev.assign(NS, 0.0);
    step.segmentSums.assign(NS, StepScratch::SegmentSums{});
    const std::size_t groups = (static_cast<std::size_t>(NS) * ND + 3) / 4;
    step.groupMaxDerivative.assign(StepScratch::groupRecordCount(groups), 0.0);
    step.segmentMessages.assign(NS, 0);
    step.membraneMessages.assign(NS, {});
    step.domainMessages.assign(groups, {});
    step.stochastic = s->RyRModelType == 3;
    if (step.stochastic) {
        const std::size_t n = static_cast<std::size_t>(NS) * ND;
        step.releaseRates.assign(n, RyRRates{});
        step.releaseWordCount.assign(n, 0);
        step.releaseWordOffset.assign(n, 0);
        step.releaseGroupBegin.assign(static_cast<std::size_t>(NS) + 1, 0);
        for (int g = 0; g <= NS; ++g) step.releaseGroupBegin[g] = std::min(NS * ND, (g * ND + 3) / 4 * 4);
        step.releaseGroupWords.assign(NS, 0);
        step.releaseGroupStart.assign(NS, 0);
        step.releaseGroupOf.assign(n, 0);
        for (int g = 0; g < NS; ++g)
            for (int i = step.releaseGroupBegin[g]; i < step.releaseGroupBegin[g + 1]; ++i) step.releaseGroupOf[i] = g;
        // Room for a few draws per domain, the usual share; a step that
        // needs more (many small populations, normal draws) grows the buffer
        // to what it takes, and later steps reuse it.
        for (WordLookahead& words : step.lookahead) words.reserve(n * 16 + MTRand::N);
    }

    MembraneBlock mb{}; // currents start at 0 until the first step computes them
    mb.Ca_j = Ca_j;
    mb.Ca_sl = Ca_sl;
    mb.Na_j = Na_j;
    mb.Na_sl = Na_sl;
    const double inertGate0[6] = {2.145e-5, 2.145e-5, 0.99841, 0.99841, 0.04435, 0.032145};
    std::copy(inertGate0, inertGate0 + 6, mb.inertGate);
    mb.ICaLState[0] = 1.0;
    mb.inertState[0] = 1.0;
    mb.INa_m = 0.018698;
    mb.INa_h = 0.31846;
    mb.INa_j = 0.26941;
    mb.INaL_m = 0.010092;
    mb.INaL_h = 0.04053;
    mb.IKr_xr = 0.00149;
    mb.Ito_r = 0.0013712;
    mb.Ito_s = 0.94622;
    mb.IKur_a = 0.39041;
    mb.IKur_i = 0.95862;
    mb.IKs_xs = 0.0074591;
    mb.inertSlot = 0.005412034;
    mb.SLLj = SLLj0;
    mb.SLLsl = SLLsl0;
    mb.SLHj = SLHj0;
    mb.SLHsl = SLHsl0;
    mb.NaBj = 3.6109;
    mb.NaBsl = 0.78794;
    mb.ExoBuf_sl = 0.0;
    mb.ISK = 0.0;

    CaDomain dm{}; // fluxes start at 0: with no release model they stay so
    if (s->RyRModelType == 3)
        dm.RyR_State[3] = static_cast<double>(s->numRyRs / (NS * ND)); // whole channels per domain
    else
        dm.RyR_State[3] = 1.0;
    dm.RyR_inact = 1.0;
    dm.Jrel_integral = 0.0;
    dm.Ca_i = Ca_i;
    dm.Ca_sr = Ca_sr;
    dm.Ca_srs = Ca0;
    dm.TnCL = std::min(0.018065, C.Bmax_TnClow);
    dm.TnCHc = 0.12774;
    dm.TnCHm = 0.0057527;
    dm.CaM = 0.0006909;
    const bool myosinFilled = !(C.Bmax_myosin < kMyosinFilledFrom);
    dm.Myo_c = myosinFilled ? 0.0039052 : 0.0;
    dm.Myo_m = myosinFilled ? 0.13558 : 0.0;
    dm.SRB = 0.0043974;
    dm.Csqnb = C.Bmax_Csqn * dm.Ca_sr / (C.koff_csqn / C.kon_csqn + dm.Ca_sr);
    dm.SLLsrs = SLLj0;
    dm.SLHsrs = SLHj0;
    dm.ExoBuf = 0.0;

    for (Segment& sg : segments) {
        sg.mem[0] = mb;
        sg.mem[1] = mb;
        sg.Na_i = Na_i;
        sg.K_i = K_i;
    }

    for (int i = 0; i < NS * ND; ++i) domains.at(i) = dm;

    ECl = -maths::log(s->Cl_o / s->Cl_i) / C.FoRT;
}
