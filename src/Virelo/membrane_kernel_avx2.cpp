// The four-lane instantiation of the membrane kernel (membrane_kernel.h),
// compiled for AVX2 and FMA; called only where the processor has them.

#include "maths/lanes4.h" // first: the formulas below see the four-lane overloads

#include "Virelo/membrane_kernel.h"

#include "Profiler/Profiler.h"

using maths::Lanes4;

void membraneGroupFourLanes(Virelo& cell, const MembraneBlockGroup& g, double dt)
{
    const int n = g.n;
    // Each current of the group is one timed section, counted once per block.
    auto timed = [n](int id, auto&& work) {
        Profiler::resumecall(id);
        work();
        Profiler::endcall(id);
        Profiler::countcalls(id, n);
    };
    Lanes4 largest(0.0);
    const GateCurrentContext<Lanes4> x{cell, g, dt, largest};
    timed(20, [&] { sodiumCurrent(x); });
    timed(30, [&] { lateSodiumCurrent(x); });
    backgroundSodium(x);
    inwardRectifier(x);
    plateauPotassium(x);
    timed(90, [&] { ultraRapidRectifier(x); });
    timed(80, [&] { rapidRectifier(x); });
    timed(70, [&] { transientOutward(x); });
    timed(60, [&] { slowRectifier(x); });
    offerBlockDerivatives(cell, g, largest);
    timed(40, [&] {
        Lanes4 junc, sl;
        naKPump<Lanes4>(cell, g, junc, sl);
        setBlockField<Lanes4>(g, &MembraneBlock::INaK_junc, junc);
        setBlockField<Lanes4>(g, &MembraneBlock::INaK_sl, sl);
    });
    timed(11, [&] {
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
    LTypeStep<Lanes4> r = lTypeChannelStep<Lanes4>(cell, g, dt);
    const bool report = (lTypeNeedsReport(r).bits() & ((1 << n) - 1)) != 0;
    if (!report) {
        lTypeRepair(r.st);
        storeLTypeStep(g, r);
        offerBlockDerivatives(cell, g, r.largest);
    }
    Profiler::endcall(12);
    if (report)
        for (int j = 0; j < n; ++j) cell.Ion_Markov_CaL(g.seg[j], g.mem[j], dt);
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

void blockConcentrationsFourLanes(Virelo& cell, const MembraneBlockGroup& g, const BlockNeighbours<double>* nb,
                                  double dt)
{
    // The blocks' concentrations in one timed section, counted once per
    // block, and the two closed-form buffer roots of each block.
    Profiler::resumecall(50);
    auto lanes = [&g, nb](double BlockNeighbours<double>::*f) {
        double v[4];
        for (int j = 0; j < 4; ++j) v[j] = nb[j < g.n ? j : g.n - 1].*f;
        return laneValues<Lanes4>(v);
    };
    using N = BlockNeighbours<double>;
    const BlockNeighbours<Lanes4> n4{lanes(&N::Na_sl_prev), lanes(&N::Na_sl_next), lanes(&N::Ca_sl_prev),
                                     lanes(&N::Ca_sl_next),  lanes(&N::Ca_i_adj),   lanes(&N::Ca_srs_adj)};
    Lanes4 largest(0.0);
    blockConcentrations<Lanes4>(cell, g, dt, n4, largest);
    offerBlockDerivatives(cell, g, largest);
    Profiler::endcall(50);
    Profiler::countcalls(50, g.n);
    Profiler::countcalls(15, 2 * g.n);
}
