// The four-lane instantiation of the membrane kernel (membrane_kernel.h),
// compiled for AVX2 and FMA; called only where the processor has them.

#include "maths/lanes4.h" // first: the formulas below see the four-lane overloads

#include "Virelo/membrane_kernel.h"

#include "Profiler/Profiler.h"

using maths::Lanes4;

void membraneGroupFourLanes(Virelo& cell, const int* seg, const int* mem, int n, double dt)
{
    const MembraneBlockGroup g = membraneBlockGroup(cell, seg, mem, n);
    MembraneVmTerms& vt = cell.vmTerms;
    // Each current of the group is one timed section, counted once per block.
    auto timed = [n](int id, auto&& work) {
        Profiler::resumecall(id);
        work();
        Profiler::endcall(id);
        Profiler::countcalls(id, n);
    };
    timed(40, [&] {
        Lanes4 junc, sl;
        naKPump<Lanes4>(cell, g, junc, sl);
        setBlockField<Lanes4>(g, &MembraneBlock::INaK_junc, junc);
        setBlockField<Lanes4>(g, &MembraneBlock::INaK_sl, sl);
    });
    timed(11, [&] {
        if (formVmTerms(g.seg[0], g.mem[0], cell.Vm, vt.naCaV)) formNaCaVmTerms(cell);
        Lanes4 junc, sl;
        naCaExchanger<Lanes4>(cell, g, junc, sl);
        setBlockField<Lanes4>(g, &MembraneBlock::INaCa_junc, junc);
        setBlockField<Lanes4>(g, &MembraneBlock::INaCa_sl, sl);
    });
    {
        Lanes4 junc, sl;
        caActivatedChloride<Lanes4>(cell, g, junc, sl);
        setBlockField<Lanes4>(g, &MembraneBlock::IClCa_junc, junc);
        setBlockField<Lanes4>(g, &MembraneBlock::IClCa_sl, sl);
    }
    // A step that leaves a clearly negative occupancy is done again block by
    // block, which reports it: the same bits, and the diagnostic in order.
    Profiler::resumecall(12);
    if (formVmTerms(g.seg[0], g.mem[0], cell.Vm, vt.caLV)) formLTypeVmTerms(cell);
    LTypeStep<Lanes4> r = lTypeChannelStep<Lanes4>(cell, g, dt);
    const bool report = (lTypeNeedsReport(r).bits() & ((1 << n) - 1)) != 0;
    if (!report) {
        lTypeRepair(r.st);
        storeLTypeStep(g, r);
        offerBlockDerivatives(cell, g, r.largest);
    }
    Profiler::endcall(12);
    if (report)
        for (int j = 0; j < n; ++j) cell.Ion_Markov_CaL(seg[j], mem[j], dt);
    else
        Profiler::countcalls(12, n);
    timed(13, [&] {
        Lanes4 pj, psl, bj, bsl;
        pumpAndBackgroundCalcium<Lanes4>(cell, g, pj, psl, bj, bsl);
        setBlockField<Lanes4>(g, &MembraneBlock::IpCa_junc, pj);
        setBlockField<Lanes4>(g, &MembraneBlock::IpCa_sl, psl);
        setBlockField<Lanes4>(g, &MembraneBlock::ICab_junc, bj);
        setBlockField<Lanes4>(g, &MembraneBlock::ICab_sl, bsl);
    });
}
