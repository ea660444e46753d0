// Sarcolemmal calcium pump and background calcium current of one membrane
// block (uA/uF, outward positive).  The SR uptake and leak fluxes of the
// domains are in calcium_transport.h, shared by both release steps.

#include <cmath>

#include "Profiler/Profiler.h"
#include "Virelo/Virelo.h"
#include "maths/maths.h"
#include "Virelo/calcium_transport.h"
#include "Virelo/four_values.h"

namespace {

// Below this free calcium (mM) the Nernst potential is replaced by a fixed
// large value instead of diverging.
constexpr double kCaNernstFloor = 1e-8;
constexpr double kCaNernstAtFloor = 300.0; // mV

// Hill exponent of the pump: Ca^1.6 is formed as exp(1.6 log Ca), the way
// hillPower (calcium_transport.h) forms a fractional exponent.
constexpr double kPumpHill = 1.6;

// Pump activity IbarSLCaP * p / (p + KmPCa^1.6), p = Ca^1.6.
inline double pumpTerm(const Constants& C, double p) { return C.IbarSLCaP * p / (p + C.KmPCa_hill); }

// (0.5 / F) log(Ca_o / Ca), logCaRatio being log(Ca_o / Ca).
inline double caNernst(const Constants& C, double Ca, double logCaRatio)
{
    return Ca > kCaNernstFloor ? (0.5 / C.FoRT) * logCaRatio : kCaNernstAtFloor;
}

} // namespace

// IpCa and ICab, junctional part from the facing domain's release-site
// calcium, sl part from the block's Ca_sl.  dt is not used.
void Virelo::Ion_Ca_Handling(int seg, int mem, double /*dt*/)
{
    Profiler::startcall(13);
    Segment& sg = segments[seg];
    MembraneBlock& mb = sg.mem[mem];
    const Settings& S = *settings;
    const Constants& C = *constants;

    const double Ca_jx = facingCaSrs(seg, mem);
    const double Ca_slx = mb.Ca_sl;

    // The block's four logarithms in one call: the two Nernst quotients and
    // the two calcium concentrations of the pump's Hill term.
    double logs[4] = {S.Ca_o / Ca_jx, S.Ca_o / Ca_slx, Ca_jx, Ca_slx};
    logOfFour(logs);
    double powers[4] = {kPumpHill * logs[2], kPumpHill * logs[3], 0.0, 0.0};
    expOfFour(powers);
    const double p_j = powers[0], p_sl = powers[1];
    mb.IpCa_junc = pumpTerm(C, p_j) * (1.0 - S.IpCaB) * C.Fjunc;
    mb.IpCa_sl = pumpTerm(C, p_sl) * (1.0 - C.Fjunc) * (1.0 - S.IpCaB);

    if (S.Ca_o > 0.0) {
        const double E_j = caNernst(C, Ca_jx, logs[0]);
        const double E_sl = caNernst(C, Ca_slx, logs[1]);
        mb.ICab_junc = C.GCaB * C.Fjunc * (1.0 - S.ICabB) * (Vm - E_j);
        mb.ICab_sl = C.GCaB * (1.0 - C.Fjunc) * (1.0 - S.ICabB) * (Vm - E_sl);
    } else {
        mb.ICab_junc = 0.0;
        mb.ICab_sl = 0.0;
    }
    Profiler::endcall(13);
}
