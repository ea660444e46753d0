// Sarcolemmal calcium pump and background calcium current of one membrane
// block (uA/uF, outward positive).  The SR uptake and leak fluxes of the
// domains are in calcium_transport.h, shared by both release steps.

#include <cmath>

#include "Profiler/Profiler.h"
#include "Virelo/Virelo.h"
#include "maths/maths.h"
#include "Virelo/calcium_transport.h"

namespace {

// Below this free calcium (mM) the Nernst potential is replaced by a fixed
// large value instead of diverging.
constexpr double kCaNernstFloor = 1e-8;
constexpr double kCaNernstAtFloor = 300.0; // mV

// Pump activity IbarSLCaP * Ca^1.6 / (Ca^1.6 + KmPCa^1.6).
inline double pumpTerm(const Constants& C, double Ca)
{
    static const maths::Exponent kPumpHill = maths::Exponent::of(1.6);
    const double p = hillPower(Ca, kPumpHill);
    return C.IbarSLCaP * p / (p + C.KmPCa_hill);
}

inline double caNernst(const Constants& C, double Ca_o, double Ca)
{
    return Ca > kCaNernstFloor ? (0.5 / C.FoRT) * maths::log(Ca_o / Ca) : kCaNernstAtFloor;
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

    const double Ca_jx = domain(seg, mem == 0 ? 0 : S.N_CaDomains - 1).Ca_srs;
    const double Ca_slx = mb.Ca_sl;

    mb.IpCa_junc = pumpTerm(C, Ca_jx) * (1.0 - S.IpCaB) * C.Fjunc;
    mb.IpCa_sl = pumpTerm(C, Ca_slx) * (1.0 - C.Fjunc) * (1.0 - S.IpCaB);

    if (S.Ca_o > 0.0) {
        const double E_j = caNernst(C, S.Ca_o, Ca_jx);
        const double E_sl = caNernst(C, S.Ca_o, Ca_slx);
        mb.ICab_junc = C.GCaB * C.Fjunc * (1.0 - S.ICabB) * (Vm - E_j);
        mb.ICab_sl = C.GCaB * (1.0 - C.Fjunc) * (1.0 - S.ICabB) * (Vm - E_sl);
    } else {
        mb.ICab_junc = 0.0;
        mb.ICab_sl = 0.0;
    }
    Profiler::endcall(13);
}
