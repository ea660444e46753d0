// A new cell that continues from the dynamic state of an existing one, with
// fresh arrays, its own newly seeded generator and fluxes and currents that
// its first step recomputes.

#include <algorithm>
#include <iostream>

#include "Virelo/Virelo.h"

Virelo* Virelo::clone()
{
    // Value-initialisation zero-fills every field before the members are built.
    Virelo* v = new Virelo();
    if (seedKey.empty()) {
        v->rng.seed();
    } else {
        // A seeded run stays repeatable through its clones: the c-th clone of a
        // cell extends that cell's key by c.
        ++clonesMade;
        v->seedKey = seedKey;
        v->seedKey.push_back(clonesMade);
        v->rng.seedFromArray(v->seedKey.data(), static_cast<int>(v->seedKey.size()));
    }
    v->init(constants, settings);
    v->Vm = Vm;

    // The sizes come from the same settings; the bounds only guard against a
    // source built with other sizes.
    const std::size_t nSeg = std::min(segments.size(), v->segments.size());
    for (std::size_t s = 0; s < nSeg; ++s) {
        const Segment& src = segments[s];
        Segment& dst = v->segments[s];

        for (int m = 0; m < 2; ++m) {
            const MembraneBlock& a = src.mem[m];
            MembraneBlock& b = dst.mem[m];
            b.INa_m = a.INa_m;
            b.INa_h = a.INa_h;
            b.INa_j = a.INa_j;
            b.INaL_m = a.INaL_m;
            b.INaL_h = a.INaL_h;
            b.IKr_xr = a.IKr_xr;
            b.Ito_r = a.Ito_r;
            b.Ito_s = a.Ito_s;
            b.IKur_a = a.IKur_a;
            b.IKur_i = a.IKur_i;
            b.IKs_xs = a.IKs_xs;
            b.inertSlot = a.inertSlot;
            std::copy(a.inertGate, a.inertGate + 6, b.inertGate);
            std::copy(a.ICaLState, a.ICaLState + 8, b.ICaLState);
            b.NaBj = a.NaBj;
            b.NaBsl = a.NaBsl;
            b.SLLj = a.SLLj;
            b.SLLsl = a.SLLsl;
            b.SLHj = a.SLHj;
            b.SLHsl = a.SLHsl;
            b.ExoBuf_sl = a.ExoBuf_sl;
            b.Ca_j = a.Ca_j;
            b.Ca_sl = a.Ca_sl;
            b.Na_j = a.Na_j;
            b.Na_sl = a.Na_sl;
        }

        // Release-site calcium and its buffers keep their initial values.
        const int nDom = std::min(domainsPerSegment(), v->domainsPerSegment());
        for (int d = 0; d < nDom; ++d) {
            const CaDomain a = domain(static_cast<int>(s), d);
            const CaDomainRef b = v->domain(static_cast<int>(s), d);
            for (int k = 0; k < 8; ++k) b.RyR_State[k] = a.RyR_State[k];
            b.RyR_inact = a.RyR_inact;
            b.Jrel_integral = a.Jrel_integral;
            b.TnCL = a.TnCL;
            b.TnCHc = a.TnCHc;
            b.TnCHm = a.TnCHm;
            b.CaM = a.CaM;
            b.Myo_c = a.Myo_c;
            b.Myo_m = a.Myo_m;
            b.SRB = a.SRB;
            b.Csqnb = a.Csqnb;
            b.ExoBuf = a.ExoBuf;
            b.Ca_i = a.Ca_i;
            b.Ca_sr = a.Ca_sr;
            std::cout << "Clone RyR_State = [";
            for (int k = 0; k < 8; ++k) std::cout << (k ? "," : "") << b.RyR_State[k];
            std::cout << "]\n";
        }

        dst.Na_i = src.Na_i;
        dst.K_i = src.K_i;
    }
    return v;
}
