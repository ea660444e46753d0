// Sarcolemmal calcium pump and background calcium current of one membrane
// block (uA/uF, outward positive).  The SR uptake and leak fluxes of the
// domains are in calcium_transport.h, shared by both release steps.

#include <cmath>

#include "Profiler/Profiler.h"
#include "Virelo/Virelo.h"
#include "maths/maths.h"
#include "Virelo/calcium_transport.h"
#include "Virelo/membrane_kernel.h"

// IpCa and ICab (membrane_kernel.h), junctional part from the facing
// domain's release-site calcium, sl part from the block's Ca_sl.  dt is not
// used.
void Virelo::Ion_Ca_Handling(int seg, int mem, double /*dt*/)
{
    Profiler::startcall(13);
    MembraneBlock& mb = segments[seg].mem[mem];
    pumpAndBackgroundCalcium<double>(*this, oneMembraneBlock(*this, seg, mem), mb.IpCa_junc, mb.IpCa_sl, mb.ICab_junc,
                                     mb.ICab_sl);
    Profiler::endcall(13);
}
