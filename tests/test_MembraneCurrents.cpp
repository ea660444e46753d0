// Hodgkin-Huxley membrane currents of one membrane block, checked against the
// model formulas written out independently below (with std::pow for the
// powers, the cell code uses multiplications).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "Profiler/Profiler.h"
#include "membrane_test_cell.h"

using membranetest::closeRel;
using membranetest::TestCell;

namespace {

// Relative tolerance for a current or gate computed by the cell against the
// reference below: both evaluate the same formulas in double precision, in a
// slightly different order (pow vs. products, grouping of factors), which
// leaves differences of a few units in the last place; 1e-12 leaves room for
// the cancellation in V - E a few mV from a reversal potential.
constexpr double kRel = 1e-12;

// Everything a block's currents depend on besides the block itself.
struct Ctx {
    // C and S are references to the cell's own data, so a Ctx must not outlive its TestCell; a
    // setting changed later shows through them, while the doubles below are copies fixed when the
    // Ctx is built.
    const Constants& C;
    const Settings& S;
    double V, dt;
    double KiSeg;  // the segment's K_i
    double KiCell; // the cell's K_i (IKs only)
    double CaJf;   // Ca_srs of the facing domain
    double ECl;
};

double step(double x, double dx, double dt, double& maxd)
{
    maxd = std::max(maxd, std::fabs(dx));
    return x + dt * dx;
}

// Nernst potential of a univalent ion, log(outside / inside) / FoRT. The inner sodium is a
// parameter because the junctional and sl parts of a current have separate concentrations and so
// separate reversal potentials; it must be positive.
double ENa(const Ctx& c, double Na) { return std::log(c.S.Na_o / Na) / c.C.FoRT; }
// Uses the segment's K_i, so blocks of different segments can have different potassium driving
// forces. IKs is the exception and has its own reversal potential in refKs.
double EK(const Ctx& c) { return std::log(c.S.K_o / c.KiSeg) / c.C.FoRT; }
double naAlpha(double V)
{
    // At this voltage the quotient below is 0/0. With u = V + 47.13 near 0 the denominator tends
    // to 0.1 u, so the limit is 0.32 / 0.1 = 3.2. The exact comparison is enough because the
    // voltage table passes the same literal.
    if (V == -47.13) return 3.2;
    return 0.32 * (V + 47.13) / (1.0 - std::exp(-0.1 * (V + 47.13)));
}

// Each reference writes the expected block after the call into b and returns
// the largest |rate| of its gates (0 when it has none).
double refNa(const Ctx& c, MembraneBlock& b)
{
    const double V = c.V, Fj = c.C.Fjunc;
    // The currents use the gates as they stand before the Euler step, so this must stay above the
    // updates. There is no early return for a full block here, unlike in refNaL.
    const double I = (1 - c.S.INaB) * c.C.GNa * std::pow(b.INa_m, 3) * b.INa_h * b.INa_j;
    b.INa_junc = Fj * I * (V - ENa(c, b.Na_j));
    b.INa_sl = (1 - Fj) * I * (V - ENa(c, b.Na_sl));
    const double am = naAlpha(V), bm = 0.08 * std::exp(-V / 11);
    double ah, bh, aj, bj;
    // The comparison is strict, so -40.0 takes the else branch. There ah and aj are 0, the steady
    // states of h and j are 0, and their rates reduce to -bh * h and -bj * j.
    if (V < -40) {
        ah = 0.135 * std::exp(-(V + 80) / 6.8);
        bh = 3.56 * std::exp(0.079 * V) + 3.1e5 * std::exp(0.35 * V);
        // The bracket is negative and so is V + 37.78 below -40 mV, which makes the rate aj
        // positive.
        aj = (-127140 * std::exp(0.2444 * V) - 3.474e-5 * std::exp(-0.04391 * V)) * (V + 37.78)
             / (1 + std::exp(0.311 * (V + 79.23)));
        bj = 0.1212 * std::exp(-0.01052 * V) / (1 + std::exp(-0.1378 * (V + 40.14)));
    } else {
        ah = 0;
        bh = 1 / (0.13 * (1 + std::exp(-(V + 10.66) / 11.1)));
        aj = 0;
        bj = 0.3 * std::exp(-2.5535e-7 * V) / (1 + std::exp(-0.1 * (V + 32)));
    }
    double maxd = 0;
    // (inf - m) * (am + bm) is am - (am + bm) * m. The clamp matters at rest: at -80 mV bm is
    // about 115, so with dt = 0.05 the product dt * bm is about 5.8, and a step this long can
    // carry m below 0. Only m is limited; h and j are stored as stepped.
    b.INa_m = std::clamp(step(b.INa_m, (am / (am + bm) - b.INa_m) * (am + bm), c.dt, maxd), 0.0, 1.0);
    b.INa_h = step(b.INa_h, (ah / (ah + bh) - b.INa_h) * (ah + bh), c.dt, maxd);
    b.INa_j = step(b.INa_j, (aj / (aj + bj) - b.INa_j) * (aj + bj), c.dt, maxd);
    return maxd;
}

double refNaL(const Ctx& c, MembraneBlock& b)
{
    // Outside AF, or with a block factor within 1e-10 of 1, both currents are 0 and the gates keep
    // their values. The returned rate of 0 states that the cell must offer nothing to
    // maxStateDerivative either.
    if (!c.C.isAF || std::fabs(c.S.INaLB - 1) < 1e-10) {
        b.INaL_junc = b.INaL_sl = 0;
        return 0;
    }
    const double V = c.V, Fj = c.C.Fjunc;
    double maxd = 0;
    const double am = naAlpha(V), bm = 0.08 * std::exp(-V / 11);
    // Here the gates advance first and the current below uses the new values, the reverse of
    // refNa. Swapping the order would change the expected current by one step of m and h.
    b.INaL_m = std::clamp(step(b.INaL_m, (1 - b.INaL_m) * am - bm * b.INaL_m, c.dt, maxd), 0.0, 1.0);
    b.INaL_h = step(b.INaL_h, (1 / (1 + std::exp((V + 91) / 6.1)) - b.INaL_h) / 600, c.dt, maxd);
    const double g = 0.0025 * std::pow(b.INaL_m, 3) * b.INaL_h * (1 - c.S.INaLB);
    b.INaL_junc = (V - ENa(c, b.Na_j)) * Fj * g;
    b.INaL_sl = (V - ENa(c, b.Na_sl)) * (1 - Fj) * g;
    return maxd;
}

// One part of the exchanger: f is the share of the membrane, Ca and Na are the inner
// concentrations beside it. Both must be positive, Ca because Kdact is divided by it. The sign
// follows s1 - s2, inner sodium with outer calcium against outer sodium with inner calcium.
double refNaCaPart(const Ctx& c, double f, double Ca, double Na)
{
    const Constants& C = c.C;
    const Settings& S = c.S;
    const double VF = c.V * C.FoRT;
    // Activation by inner calcium, a square-law saturation: 0.5 at Ca = Kdact, and 0.8 at twice
    // that value, since 1 / (1 + 0.25) = 0.8.
    const double Ka = 1 / (1 + std::pow(C.Kdact / Ca, 2));
    const double s1 = std::exp(C.nu * VF) * std::pow(Na, 3) * S.Ca_o;
    const double s2 = std::exp((C.nu - 1) * VF) * std::pow(S.Na_o, 3) * Ca;
    const double s3 = C.KmCai * std::pow(S.Na_o, 3) * (1 + std::pow(Na / C.KmNai, 3)) + C.KmNao3 * Ca * (1 + Ca / C.KmCai)
                      + C.KmCao * std::pow(Na, 3) + std::pow(Na, 3) * S.Ca_o + std::pow(S.Na_o, 3) * Ca;
    return f * (1 - S.INaCaB) * C.IbarNCX * Ka * (s1 - s2) / s3 / (1 + C.ksat * std::exp((C.nu - 1) * VF));
}

double refNaCa(const Ctx& c, MembraneBlock& b)
{
    if (c.S.NCX_Clamp > -9.9) {
        // The clamp value goes whole into both parts: it is neither divided by Fjunc nor scaled by
        // the block factor INaCaB.
        b.INaCa_junc = b.INaCa_sl = c.S.NCX_Clamp;
    } else if (c.S.Ca_o <= 0) {
        b.INaCa_junc = b.INaCa_sl = 0;
    } else {
        b.INaCa_junc = refNaCaPart(c, c.C.Fjunc, c.CaJf, b.Na_j);
        b.INaCa_sl = refNaCaPart(c, 1 - c.C.Fjunc, b.Ca_sl, b.Na_sl);
    }
    return 0;
}

double refNaK(const Ctx& c, MembraneBlock& b)
{
    const Constants& C = c.C;
    const Settings& S = c.S;
    // Depends on external sodium only: Na_o = 135 gives (exp(2.006) - 1) / 7, about 0.92. The cell
    // keeps this value and fNaK in NaK_sigma and NaK_fNaK, which the cache test compares with the
    // same formulas.
    const double sigma = (std::exp(S.Na_o / 67.3) - 1) / 7;
    const double fNaK = 1 / (1 + 0.1245 * std::exp(-0.1 * c.V * C.FoRT) + 0.0365 * sigma * std::exp(-c.V * C.FoRT));
    // Both parts share the voltage factor and differ only in their membrane share and inner
    // sodium. The sodium term is 1/2 at Na = KmNaip and steep around it because of the fourth
    // power.
    auto part = [&](double f, double Na) {
        return f * C.IbarNaK * fNaK * S.K_o / (1 + std::pow(C.KmNaip / Na, 4)) / (S.K_o + C.KmKo) * (1 - S.INaKB);
    };
    b.INaK_junc = part(C.Fjunc, b.Na_j);
    b.INaK_sl = part(1 - C.Fjunc, b.Na_sl);
    return 0;
}

double refNab(const Ctx& c, MembraneBlock& b)
{
    b.INab_junc = c.C.Fjunc * c.C.GNaB * (1 - c.S.INabB) * (c.V - ENa(c, b.Na_j));
    b.INab_sl = (1 - c.C.Fjunc) * c.C.GNaB * (1 - c.S.INabB) * (c.V - ENa(c, b.Na_sl));
    return 0;
}

double refK1(const Ctx& c, MembraneBlock& b)
{
    // Full block returns before any exponential is taken; the same 1e-10 tolerance appears in the
    // other references that have this shortcut.
    if (std::fabs(c.S.IK1B - 1) < 1e-10) {
        b.IK1 = 0;
        return 0;
    }
    const double V = c.V, ek = EK(c);
    // A value of 0 or more replaces Na_sl, a negative one means no clamp. Sodium lowers the factor
    // on the next line: 1.0 at 0 mM, 0.55 at 7 mM and about 0.396 at the 10 mM used in the AF
    // variant.
    const double NaD = c.S.clampIK1NaDependence >= 0 ? c.S.clampIK1NaDependence : b.Na_sl;
    const double a = (0.9 / (std::pow(NaD / 7, 2) + 1) + 0.1) / (1 + std::exp(0.2385 * (V - ek - 59.215)));
    const double be = (0.49124 * std::exp(0.08032 * (V - ek + 5.476)) + std::exp(0.06175 * (V - ek - 594.31)))
                      / (1 + std::exp(-0.5143 * (V - ek + 4.753)));
    // a / (a + be) is the steady-state open fraction, taken at once rather than through a gate, so
    // this current has no state to step and the rate returned is 0.
    b.IK1 = (1 - c.S.IK1B) * 2.1 * c.C.GK1 * std::sqrt(c.S.K_o / 5.4) * a / (a + be) * (V - ek);
    return 0;
}

// IKACh with the sodium factor applied or not, as stated by the caller.
double refKAchWith(const Ctx& c, const MembraneBlock& b, bool naDependent)
{
    double NaD = c.S.clampIKAChNaDependence >= 0 ? c.S.clampIKAChNaDependence : b.Na_sl;
    // Keeps the division 9 / NaD finite. With 0.0001 the fourth power is about 6.6e19, so D comes
    // out as 1, the same as no sodium effect.
    if (NaD == 0) NaD = 0.0001;
    // Rises from 1 without sodium towards 2.5. At 9 mM it is 1 + 1.5 / 2 = 1.75.
    const double D = 1 + 1.5 / (1 + std::pow(9 / NaD, 4));
    const double gmax = c.C.isAF ? 0.05 : 0.1;
    const double g = (naDependent ? D : 1.0) * (1 - c.S.IKAchB) * gmax;
    const double ek = EK(c);
    // The bracket runs from 0.055 far above the potassium reversal potential to 0.455 far below
    // it, so some conductance remains at depolarised voltages.
    return std::sqrt(c.S.K_o / 5.4) * g * (0.055 + 0.4 / (1 + std::exp((c.V - ek + 9.53) / 17.18))) * (c.V - ek);
}

double refKAch(const Ctx& c, MembraneBlock& b)
{
    const int M = c.S.simIKAChNaDependence;
    // Modes 0 and 1 mean the same in both sets. Mode -1 and the remaining values flip: -1 is
    // dependent in sinus rhythm and independent in AF, while 2 is the other way round.
    const bool naDep = c.C.isAF ? !(M == -1 || M == 0) : (M == -1 || M == 1);
    b.IKACh = c.S.simIKAch ? refKAchWith(c, b, naDep) : 0.0;
    return 0;
}

double refKp(const Ctx& c, MembraneBlock& b)
{
    b.IKp = std::fabs(c.S.IKpB - 1) < 1e-10
                ? 0.0
                : (1 - c.S.IKpB) * c.C.gkp * (c.V - EK(c)) / (1 + std::exp((7.488 - c.V) / 5.98));
    return 0;
}

struct KurGates { double a_inf, tau_a, i_inf, tau_i; };
// Kept apart from refKur so that the cache test can ask for the values at a voltage other than the
// cell's present one. The results fill KurGates by position: a_inf, tau_a, i_inf, tau_i. tau_a
// stays between 0.5 and 9.5, tau_i between 3050 and 3640.
KurGates kurGates(double V)
{
    return {1 / (1 + std::exp(-(V + 6) / 8.6)), 9 / (1 + std::exp((V + 5) / 12)) + 0.5,
            1 / (1 + std::exp((V + 7.5) / 10)), 590 / (1 + std::exp((V + 60) / 10)) + 3050};
}

double refKur(const Ctx& c, MembraneBlock& b)
{
    if (std::fabs(c.S.IKurB - 1) < 1e-10) {
        b.IKur = 0;
        return 0;
    }
    const KurGates g = kurGates(c.V);
    // The current is taken before the gates advance, as in refKr, refTo1 and refKs; computing it
    // after the steps would mix in the next state.
    b.IKur = (1 - c.S.IKurB) * c.C.GKur * b.IKur_a * b.IKur_i * (c.V - EK(c));
    double maxd = 0;
    b.IKur_a = step(b.IKur_a, (g.a_inf - b.IKur_a) / g.tau_a, c.dt, maxd);
    b.IKur_i = step(b.IKur_i, (g.i_inf - b.IKur_i) / g.tau_i, c.dt, maxd);
    return maxd;
}

// Instantaneous factor, 1/2 at -74 mV and falling with depolarisation. It is separate because a
// later block combines the factor cached by the first block with its own driving force, which the
// cache test rebuilds from this function.
double krRectification(double V) { return 1 / (1 + std::exp((V + 74) / 24)); }

double refKr(const Ctx& c, MembraneBlock& b)
{
    if (std::fabs(c.S.IKrB - 1) < 1e-10) {
        b.IKr = 0;
        return 0;
    }
    const double V = c.V;
    b.IKr = (1 - c.S.IKrB) * c.C.GKr * std::sqrt(c.S.K_o / 5.4) * b.IKr_xr * krRectification(V) * (V - EK(c));
    const double inf = 1 / (1 + std::exp(-(V + 10) / 5));
    // The first product is evaluated from left to right, so it equals 3300 divided by both
    // brackets; the second term is added to it and is not part of that product.
    const double tau =
        550 / (1 + std::exp((-22 - V) / 9)) * 6 / (1 + std::exp((V + 11) / 9)) + 230 / (1 + std::exp((V + 40) / 20));
    double maxd = 0;
    b.IKr_xr = step(b.IKr_xr, (inf - b.IKr_xr) / tau, c.dt, maxd);
    return maxd;
}

struct ToGates { double r_inf, tau_r, s_inf, tau_s; };
ToGates toGates(double V)
{
    return {1 / (1 + std::exp(-(V + 1) / 11)), 3.5 * std::exp(-std::pow(V / 30, 2)) + 1.5,
            1 / (1 + std::exp((V + 40.5) / 11.5)), 25.635 * std::exp(-std::pow((V + 52.45) / 15.8827, 2)) + 24.14};
}

double refTo1(const Ctx& c, MembraneBlock& b)
{
    if (std::fabs(c.S.ITo1B - 1) < 1e-10) {
        b.Ito = 0;
        return 0;
    }
    const ToGates g = toGates(c.V);
    b.Ito = (1 - c.S.ITo1B) * c.C.Gto * b.Ito_r * b.Ito_s * (c.V - EK(c));
    double maxd = 0;
    b.Ito_r = step(b.Ito_r, (g.r_inf - b.Ito_r) / g.tau_r, c.dt, maxd);
    b.Ito_s = step(b.Ito_s, (g.s_inf - b.Ito_s) / g.tau_s, c.dt, maxd);
    return maxd;
}

double refClb(const Ctx& c, MembraneBlock& b)
{
    b.IClb = (1 - c.S.IClbB) * c.C.GClB * (c.V - c.ECl);
    return 0;
}

double refClCa(const Ctx& c, MembraneBlock& b)
{
    // Shared by both parts. Each is then scaled by its own calcium saturation, 1/2 where calcium
    // equals KdClCa: the facing domain's calcium for the junctional part and Ca_sl for the other.
    const double g = (c.V - c.ECl) * c.C.GClCa * (1 - c.S.ITo2B);
    b.IClCa_junc = g * c.C.Fjunc / (c.C.KdClCa / c.CaJf + 1);
    b.IClCa_sl = g * (1 - c.C.Fjunc) / (c.C.KdClCa / b.Ca_sl + 1);
    return 0;
}

double ksInf(double V) { return 1 / (1 + std::exp(-(V + 3.8) / 14.25)); }
// Grows with depolarisation towards 990.1 and is half of that at -2.436 mV.
double ksTau(double V) { return 990.1 / (1 + std::exp(-(V + 2.436) / 14.12)); }

double refKs(const Ctx& c, MembraneBlock& b)
{
    if (std::fabs(c.S.IKsB - 1) < 1e-10) {
        b.IKs = 0;
        return 0;
    }
    // The channel also passes some sodium, weighted by pNaK, so its reversal potential differs
    // from EK. It takes the potassium of the whole cell, not of the segment; using KiSeg would
    // give a wrong expectation wherever the two differ.
    const double EKs =
        std::log((c.S.K_o + c.C.pNaK * c.S.Na_o) / (c.KiCell + c.C.pNaK * b.Na_sl)) / c.C.FoRT;
    b.IKs = (1 - c.S.IKsB) * c.C.GKs * std::pow(b.IKs_xs, 2) * (c.V - EKs);
    double maxd = 0;
    b.IKs_xs = step(b.IKs_xs, (ksInf(c.V) - b.IKs_xs) / ksTau(c.V), c.dt, maxd);
    return maxd;
}

using Field = double MembraneBlock::*;
using CellFn = void (Virelo::*)(int, int, double);

// Pairs a cell method with its reference. Only the members listed in fields are compared, so a new
// gate that is not added there would go unchecked apart from its share in the largest rate.
struct CurrentCase {
    const char* name;
    CellFn fn;
    double (*ref)(const Ctx&, MembraneBlock&);
    std::vector<Field> fields; // currents and gates compared after the call
};

const std::vector<CurrentCase>& currentCases()
{
    // Built on the first call and then shared, so the returned reference stays valid.
    // checkAllCurrents runs the rows in this order on one cell, each starting from the block the
    // earlier rows left behind.
    static const std::vector<CurrentCase> cases = {
        {"INa", &Virelo::Ion_HH_Na, refNa,
         {&MembraneBlock::INa_junc, &MembraneBlock::INa_sl, &MembraneBlock::INa_m, &MembraneBlock::INa_h,
          &MembraneBlock::INa_j}},
        {"INaL", &Virelo::Ion_HH_NaL, refNaL,
         {&MembraneBlock::INaL_junc, &MembraneBlock::INaL_sl, &MembraneBlock::INaL_m, &MembraneBlock::INaL_h}},
        {"INaK", &Virelo::Ion_HH_NaK, refNaK, {&MembraneBlock::INaK_junc, &MembraneBlock::INaK_sl}},
        {"INab", &Virelo::Ion_HH_Nab, refNab, {&MembraneBlock::INab_junc, &MembraneBlock::INab_sl}},
        {"IClb", &Virelo::Ion_HH_Cl_Background, refClb, {&MembraneBlock::IClb}},
        {"IK1", &Virelo::Ion_HH_K1, refK1, {&MembraneBlock::IK1}},
        {"IKACh", &Virelo::Ion_HH_KAch, refKAch, {&MembraneBlock::IKACh}},
        {"IKp", &Virelo::Ion_HH_Kp, refKp, {&MembraneBlock::IKp}},
        {"IKur", &Virelo::Ion_HH_Kur, refKur, {&MembraneBlock::IKur, &MembraneBlock::IKur_a, &MembraneBlock::IKur_i}},
        {"IKr", &Virelo::Ion_HH_Kr, refKr, {&MembraneBlock::IKr, &MembraneBlock::IKr_xr}},
        {"Ito", &Virelo::Ion_HH_To1, refTo1, {&MembraneBlock::Ito, &MembraneBlock::Ito_r, &MembraneBlock::Ito_s}},
        {"IKs", &Virelo::Ion_HH_Ks, refKs, {&MembraneBlock::IKs, &MembraneBlock::IKs_xs}},
        {"INaCa", &Virelo::Ion_HH_NaCa, refNaCa, {&MembraneBlock::INaCa_junc, &MembraneBlock::INaCa_sl}},
        {"IClCa", &Virelo::Ion_HH_Cl, refClCa, {&MembraneBlock::IClCa_junc, &MembraneBlock::IClCa_sl}},
    };
    return cases;
}

Ctx ctxFor(TestCell& cell, int s, int m, double dt)
{
    // The values follow the member order of Ctx, and several neighbours are plain doubles, so a
    // swap would compile unnoticed. Vm and the concentrations are copied here: build a new Ctx
    // after changing them.
    return Ctx{cell.C, cell.S, cell.v.Vm, dt, cell.v.segments[s].K_i, cell.v.K_i, cell.facing(s, m).Ca_srs, cell.v.ECl};
}

// Runs every current of the table on block (0, 0) and then on block (s, m) and
// compares each with its reference.
void checkAllCurrents(TestCell& cell, double dt, const char* why)
{
    // Block (0, 0) has to come first because the cell computes its voltage-dependent caches there
    // and later blocks reuse them. The cell passed in needs at least two segments with two blocks
    // each.
    const int blocks[2][2] = {{0, 0}, {1, 1}};
    for (const CurrentCase& cc : currentCases()) {
        for (const auto& bl : blocks) {
            const int s = bl[0], m = bl[1];
            // A copy taken before the cell runs. The reference advances the copy and the cell
            // advances the original, so both start from the same gates and concentrations.
            MembraneBlock want = cell.mb(s, m);
            const double wantMax = cc.ref(ctxFor(cell, s, m, dt), want);
            // The cell only raises this maximum as rates come in, so it is cleared before each
            // call; otherwise the rate of the previous current could hide a missing one.
            cell.v.maxStateDerivative = 0.0;
            (cell.v.*cc.fn)(s, m, dt);
            const MembraneBlock& got = cell.mb(s, m);
            for (std::size_t k = 0; k < cc.fields.size(); ++k)
                EXPECT_TRUE(closeRel(got.*cc.fields[k], want.*cc.fields[k], kRel))
                    << cc.name << " field " << k << ", block (" << s << "," << m << "), V = " << cell.v.Vm << ": "
                    << why;
            EXPECT_TRUE(closeRel(cell.v.maxStateDerivative, wantMax, kRel))
                << cc.name << " largest gate rate, block (" << s << "," << m << "), V = " << cell.v.Vm;
        }
    }
}

} // namespace

TEST(MembraneCurrents, CurrentsAndGatesMatchModelFormulasOverVoltageAndSettingsTable)
{
    struct VoltageRow { double V; const char* why; };
    const VoltageRow voltages[] = {
        {-80.0, "rest: V < -40 forms of the h and j rates"},
        {-47.13, "removable singularity of the Na activation rate (limit 3.2)"},
        {-40.0, "h and j switch to their depolarised forms at V >= -40 exactly"},
        {-12.3, "plateau range"},
        {0.0, "zero potential: exponentials equal 1"},
        {25.0, "overshoot"},
    };
    struct SettingsRow {
        bool af;
        // std::function lets rows hold different lambdas. Each runs after the cell is built and
        // before any current is computed, so caches filled at block (0, 0) already see the changed
        // settings.
        std::function<void(Settings&)> apply;
        const char* why;
    };
    const SettingsRow variants[] = {
        {false, [](Settings& s) { s.simIKAch = true; }, "sinus rhythm defaults with IKACh switched on"},
        {true,
         [](Settings& s) {
             s.simIKAch = true;
             s.K_o = 4.0;
             s.clampIK1NaDependence = 10.0;
             // Zero passes the >= 0 test and therefore counts as a clamp, which takes the path
             // that replaces it by 0.0001.
             s.clampIKAChNaDependence = 0.0;
         },
         "AF set, K_o 4 mM, IK1 Na dependence clamped to 10 mM, IKACh Na clamp 0 (replaced by 0.0001)"},
        {false,
         [](Settings& s) {
             s.simIKAch = true;
             s.simIKAChNaDependence = 0;
             s.Ca_o = 2.5;
             s.Na_o = 135.0;
             s.INaCaB = 0.2;
         },
         "Na-independent IKACh, other external Ca and Na, exchanger partly blocked"},
    };
    for (const SettingsRow& sr : variants) {
        for (const VoltageRow& vr : voltages) {
            // A new cell for each pair of variant and voltage keeps gates and caches from carrying
            // over: 3 variants, 6 voltages, 14 currents and 2 blocks give 504 comparisons of a
            // block.
            TestCell cell(sr.af, 2, 3, vr.V);
            sr.apply(cell.S);
            SCOPED_TRACE(std::string(sr.why) + "; " + vr.why);
            checkAllCurrents(cell, 0.05, vr.why);
        }
    }
}

TEST(MembraneCurrents, SodiumActivationRateAtSingularVoltageIsItsLimit)
{
    // With dt = 1 the gate change equals its rate.  At V = -47.13 the rate
    // must continue the values just beside it: the activation rate moves by
    // ~0.02 /ms per mV there, so 1e-6 mV away the gate rates agree to ~1e-8
    // relative; 1e-6 relative also absorbs the rounding of the 0/0-near
    // quotient (~1e-9).
    auto gateChange = [](double V, bool late) {
        // The AF set is needed for the late current, which is 0 with frozen gates otherwise.
        TestCell cell(true, 1, 1, V);
        if (late) {
            const double m0 = cell.mb(0, 0).INaL_m;
            cell.v.Ion_HH_NaL(0, 0, 1.0);
            return cell.mb(0, 0).INaL_m - m0;
        }
        const double m0 = cell.mb(0, 0).INa_m;
        cell.v.Ion_HH_Na(0, 0, 1.0);
        return cell.mb(0, 0).INa_m - m0;
    };
    for (bool late : {false, true}) {
        const double at = gateChange(-47.13, late);
        EXPECT_TRUE(std::isfinite(at)) << (late ? "INaL" : "INa");
        EXPECT_TRUE(closeRel(at, gateChange(-47.13 + 1e-6, late), 1e-6)) << (late ? "INaL" : "INa");
        EXPECT_TRUE(closeRel(at, gateChange(-47.13 - 1e-6, late), 1e-6)) << (late ? "INaL" : "INa");
    }
    // And by hand: alpha = 3.2, beta = 0.08 exp(47.13/11).
    TestCell cell(false, 1, 1, -47.13);
    const double m0 = cell.mb(0, 0).INa_m;
    // beta is about 5.81, so the steady state is 3.2 / 9.01, about 0.355. With dt = 0.01 the step
    // covers about 9 % of the distance to it, so m cannot overshoot and the limits 0 and 1 play no
    // part in the expected value.
    const double am = 3.2, bm = 0.08 * std::exp(47.13 / 11.0);
    cell.v.Ion_HH_Na(0, 0, 0.01);
    EXPECT_TRUE(closeRel(cell.mb(0, 0).INa_m, m0 + 0.01 * (am / (am + bm) - m0) * (am + bm), 1e-13));
}

TEST(MembraneCurrents, BlockFactorsScaleCurrentsAndFullBlockFreezesGates)
{
    struct BlockRow {
        const char* name;
        // Pointer to member, so that one loop can set a different factor of the cell's Settings
        // for each row.
        double Settings::*factor;
        CellFn fn;
        std::vector<Field> currents;
        std::vector<Field> gates;
        bool shortcut; // fully blocked: currents 0, gates and rates untouched
        bool af;
    };
    const std::vector<BlockRow> rows = {
        {"INa", &Settings::INaB, &Virelo::Ion_HH_Na, {&MembraneBlock::INa_junc, &MembraneBlock::INa_sl},
         {&MembraneBlock::INa_m, &MembraneBlock::INa_h, &MembraneBlock::INa_j}, true, false},
        {"INaL", &Settings::INaLB, &Virelo::Ion_HH_NaL, {&MembraneBlock::INaL_junc, &MembraneBlock::INaL_sl},
         {&MembraneBlock::INaL_m, &MembraneBlock::INaL_h}, true, true},
        {"INaCa", &Settings::INaCaB, &Virelo::Ion_HH_NaCa, {&MembraneBlock::INaCa_junc, &MembraneBlock::INaCa_sl}, {},
         false, false},
        {"INaK", &Settings::INaKB, &Virelo::Ion_HH_NaK, {&MembraneBlock::INaK_junc, &MembraneBlock::INaK_sl}, {},
         false, false},
        {"INab", &Settings::INabB, &Virelo::Ion_HH_Nab, {&MembraneBlock::INab_junc, &MembraneBlock::INab_sl}, {},
         false, false},
        {"IK1", &Settings::IK1B, &Virelo::Ion_HH_K1, {&MembraneBlock::IK1}, {}, true, false},
        {"IKACh", &Settings::IKAchB, &Virelo::Ion_HH_KAch, {&MembraneBlock::IKACh}, {}, false, false},
        {"IKp", &Settings::IKpB, &Virelo::Ion_HH_Kp, {&MembraneBlock::IKp}, {}, true, false},
        {"IKur", &Settings::IKurB, &Virelo::Ion_HH_Kur, {&MembraneBlock::IKur},
         {&MembraneBlock::IKur_a, &MembraneBlock::IKur_i}, true, false},
        {"IKr", &Settings::IKrB, &Virelo::Ion_HH_Kr, {&MembraneBlock::IKr}, {&MembraneBlock::IKr_xr}, true, false},
        {"Ito", &Settings::ITo1B, &Virelo::Ion_HH_To1, {&MembraneBlock::Ito},
         {&MembraneBlock::Ito_r, &MembraneBlock::Ito_s}, true, false},
        {"IClb", &Settings::IClbB, &Virelo::Ion_HH_Cl_Background, {&MembraneBlock::IClb}, {}, false, false},
        {"IClCa", &Settings::ITo2B, &Virelo::Ion_HH_Cl, {&MembraneBlock::IClCa_junc, &MembraneBlock::IClCa_sl}, {},
         false, false},
        {"IKs", &Settings::IKsB, &Virelo::Ion_HH_Ks, {&MembraneBlock::IKs}, {&MembraneBlock::IKs_xs}, true, false},
    };
    const double V = -5.0, dt = 0.1;
    // Factors: full block, within the full-block tolerance, just outside it, enhancement.
    const double factors[] = {1.0, 1.0 - 5e-11, 0.999999, -0.5};
    for (const BlockRow& row : rows) {
        // The unblocked baseline comes from the cell code itself, started from the same voltage
        // and set; this test checks scaling only, while the formulas are checked against the
        // references above.
        TestCell ref(row.af, 1, 2, V);
        // Without this IKACh would be 0 on both sides and its scaling would pass without being
        // tested.
        ref.S.simIKAch = true;
        ref.S.*row.factor = 0.0;
        (ref.v.*row.fn)(0, 0, dt);
        for (double B : factors) {
            TestCell cell(row.af, 1, 2, V);
            cell.S.simIKAch = true;
            cell.S.*row.factor = B;
            const MembraneBlock before = cell.mb(0, 0);
            cell.v.maxStateDerivative = 0.0;
            (cell.v.*row.fn)(0, 0, dt);
            const MembraneBlock& got = cell.mb(0, 0);
            // Rows without the shortcut go through the scaling check even at B = 1, where the
            // expected current is 0 times the baseline, and at 1 - 5e-11, where a tiny current
            // remains.
            const bool frozen = row.shortcut && std::fabs(B - 1.0) < 1e-10;
            for (Field f : row.currents) {
                if (frozen) {
                    // Exact comparison: for B = 1 - 5e-11 a scaled current would leave a residue
                    // of 5e-11 times the baseline and fail.
                    EXPECT_EQ(got.*f, 0.0) << row.name << " B = " << B;
                } else {  // (1 - B) times the unblocked current; 1e-12: rounding only
                    EXPECT_TRUE(closeRel(got.*f, (1.0 - B) * (ref.mb(0, 0).*f), 1e-12)) << row.name << " B = " << B;
                }
            }
            for (Field f : row.gates) {
                if (frozen) {
                    EXPECT_EQ(got.*f, before.*f) << row.name << " gate frozen, B = " << B;
                } else {  // gates do not depend on the block factor
                    // Exact equality holds because the block factor never enters a gate's rate, so
                    // both cells do the same arithmetic from the same start.
                    EXPECT_EQ(got.*f, ref.mb(0, 0).*f) << row.name << " gate advanced, B = " << B;
                }
            }
            if (frozen) {
                EXPECT_EQ(cell.v.maxStateDerivative, 0.0) << row.name << ": no rate offered when blocked";
            } else if (!row.gates.empty()) {
                EXPECT_GT(cell.v.maxStateDerivative, 0.0) << row.name;
            }
        }
    }
}

TEST(MembraneCurrents, GateCachesComputedAtFirstBlockAndReusedByLaterBlocks)
{
    const double V1 = -30.0, V2 = 10.0, dt = 0.1;
    TestCell cell(false, 2, 3, V1);
    Virelo& v = cell.v;
    // Calls just the currents that keep voltage-dependent values between blocks. The values are
    // refreshed at block (0, 0) and read by the others, so the order of calls decides which
    // voltage they belong to.
    auto callAll = [&](int s, int m) {
        v.Ion_HH_NaK(s, m, dt);
        v.Ion_HH_Kur(s, m, dt);
        v.Ion_HH_Kr(s, m, dt);
        v.Ion_HH_To1(s, m, dt);
        v.Ion_HH_Ks(s, m, dt);
    };
    auto expectCachesAt = [&](double V, const char* when) {
        const KurGates kg = kurGates(V);
        const ToGates tg = toGates(V);
        const double F = cell.C.FoRT;
        const double sigma = (std::exp(cell.S.Na_o / 67.3) - 1) / 7;
        // 1e-14: same formulas, grouping may differ by an ulp or two.
        EXPECT_TRUE(closeRel(v.NaK_sigma, sigma, 1e-14)) << when;
        EXPECT_TRUE(closeRel(v.NaK_fNaK, 1 / (1 + 0.1245 * std::exp(-0.1 * V * F) + 0.0365 * sigma * std::exp(-V * F)),
                             1e-14)) << when;
        EXPECT_TRUE(closeRel(v.IKur_a_inf, kg.a_inf, 1e-14)) << when;
        EXPECT_TRUE(closeRel(v.IKur_tau_a, kg.tau_a, 1e-14)) << when;
        EXPECT_TRUE(closeRel(v.IKur_i_inf, kg.i_inf, 1e-14)) << when;
        EXPECT_TRUE(closeRel(v.IKur_tau_i, kg.tau_i, 1e-14)) << when;
        EXPECT_TRUE(closeRel(v.IKr_gKr, cell.C.GKr * std::sqrt(cell.S.K_o / 5.4), 1e-14)) << when;
        EXPECT_TRUE(closeRel(v.IKr_rkr, krRectification(V), 1e-14)) << when;
        EXPECT_TRUE(closeRel(v.Ito_r_inf, tg.r_inf, 1e-14)) << when;
        EXPECT_TRUE(closeRel(v.Ito_tau_r, tg.tau_r, 1e-14)) << when;
        EXPECT_TRUE(closeRel(v.Ito_s_inf, tg.s_inf, 1e-14)) << when;
        EXPECT_TRUE(closeRel(v.Ito_tau_s, tg.tau_s, 1e-14)) << when;
        EXPECT_TRUE(closeRel(v.IKs_xs_inf, ksInf(V), 1e-14)) << when;
        EXPECT_TRUE(closeRel(v.IKs_tau_xs, ksTau(V), 1e-14)) << when;
    };

    callAll(0, 0);
    expectCachesAt(V1, "after block (0,0) at V1");

    // Other blocks must not recompute: move Vm and check that the caches and
    // the gate steps still follow V1.
    v.Vm = V2;
    // Saved before the calls below advance the block, because the expected gates are one step from
    // these values.
    const MembraneBlock b10 = cell.mb(1, 0);
    // One call differs from (0, 0) in the first index and the next in the second, so a
    // recomputation tied to only one of the two indices would show up.
    callAll(1, 0);
    callAll(0, 1);
    expectCachesAt(V1, "after blocks (1,0), (0,1) at V2");
    const KurGates kg = kurGates(V1);
    // The voltages are far enough apart to tell the cases apart: a_inf is about 0.058 at V1 and
    // about 0.87 at V2, so a gate stepped with fresh values would miss the 1e-14 tolerance.
    EXPECT_TRUE(closeRel(cell.mb(1, 0).IKur_a, b10.IKur_a + dt * (kg.a_inf - b10.IKur_a) / kg.tau_a, 1e-14));
    EXPECT_TRUE(closeRel(cell.mb(1, 0).IKs_xs, b10.IKs_xs + dt * (ksInf(V1) - b10.IKs_xs) / ksTau(V1), 1e-14));
    // Block (1, 0) belongs to segment 1, so its driving force needs that segment's potassium.
    const double EK10 = std::log(cell.S.K_o / v.segments[1].K_i) / cell.C.FoRT;
    // Mixes two voltages on purpose: the rectification is the one cached at V1, while the driving
    // force uses the present Vm, V2. The gate is the value from before the call.
    EXPECT_TRUE(closeRel(cell.mb(1, 0).IKr, v.IKr_gKr * b10.IKr_xr * krRectification(V1) * (V2 - EK10), 1e-13))
        << "IKr of a later block uses the cached rectification with its own driving force";

    // The next step's first block recomputes.
    callAll(0, 0);
    expectCachesAt(V2, "after block (0,0) at V2");

    // A fully blocked current leaves its cache alone.
    const double rkr = v.IKr_rkr, a_inf = v.IKur_a_inf;
    // With both currents fully blocked the early return comes before the cache update, so the
    // values saved above must survive a call at block (0, 0) and a new voltage.
    cell.S.IKrB = 1.0;
    cell.S.IKurB = 1.0;
    v.Vm = -60.0;
    callAll(0, 0);
    EXPECT_EQ(v.IKr_rkr, rkr);
    EXPECT_EQ(v.IKur_a_inf, a_inf);
    EXPECT_NE(v.IKs_xs_inf, ksInf(V2)) << "an unblocked current at the same block does recompute";
}

TEST(MembraneCurrents, ExchangerClampOverridesAndZeroExternalCalciumStopsIt)
{
    // expected is read only when computed is false; in the other rows the reference formula
    // supplies the value.
    struct Row { double clamp, Ca_o; bool computed; double expected; const char* why; };
    const Row rows[] = {
        {0.5, 1.8, false, 0.5, "clamp in force: imposed current in both parts"},
        {0.5, 0.0, false, 0.5, "the clamp takes precedence over zero external Ca"},
        {-9.8, 1.8, false, -9.8, "any value above -9.9 is a clamp"},
        {-9.9, 1.8, true, 0.0, "-9.9 itself is not a clamp (strict comparison)"},
        {-10.0, 1.8, true, 0.0, "default -10: computed"},
        {-10.0, 0.0, false, 0.0, "no external Ca: no exchange"},
        {-10.0, -1.0, false, 0.0, "negative external Ca: no exchange"},
    };
    for (const Row& r : rows) {
        for (double V : {-70.0, 30.0}) {
            TestCell cell(false, 2, 3, V);
            cell.S.NCX_Clamp = r.clamp;
            cell.S.Ca_o = r.Ca_o;
            for (int s = 0; s < 2; ++s)
                for (int m = 0; m < 2; ++m) {
                    cell.v.Ion_HH_NaCa(s, m, 0.1);
                    // Copying after the call is enough here: the exchanger has no gates, and the
                    // reference reads concentrations and overwrites both currents.
                    MembraneBlock want = cell.mb(s, m);
                    if (r.computed) {
                        refNaCa(ctxFor(cell, s, m, 0.1), want);
                        // Guards the comparison below, which would also pass if the exchanger were
                        // switched off on both sides.
                        EXPECT_NE(want.INaCa_junc, 0.0);
                    } else {
                        want.INaCa_junc = want.INaCa_sl = r.expected;
                    }
                    EXPECT_TRUE(closeRel(cell.mb(s, m).INaCa_junc, want.INaCa_junc, kRel)) << r.why << ", V " << V;
                    EXPECT_TRUE(closeRel(cell.mb(s, m).INaCa_sl, want.INaCa_sl, kRel)) << r.why << ", V " << V;
                }
        }
    }
}

TEST(MembraneCurrents, LateSodiumCurrentOnlyInAFSets)
{
    // None of these is a full block, so a zero current in sinus rhythm can only come from the set
    // and not from the block shortcut.
    for (double B : {0.0, 0.5, -1.0}) {
        TestCell sinus(false, 1, 1, -20.0);
        sinus.S.INaLB = B;
        const MembraneBlock before = sinus.mb(0, 0);
        sinus.v.maxStateDerivative = 0.0;
        sinus.v.Ion_HH_NaL(0, 0, 0.1);
        EXPECT_EQ(sinus.mb(0, 0).INaL_junc, 0.0) << "B = " << B;
        EXPECT_EQ(sinus.mb(0, 0).INaL_sl, 0.0) << "B = " << B;
        EXPECT_EQ(sinus.mb(0, 0).INaL_m, before.INaL_m);
        EXPECT_EQ(sinus.mb(0, 0).INaL_h, before.INaL_h);
        EXPECT_EQ(sinus.v.maxStateDerivative, 0.0);

        TestCell af(true, 1, 1, -20.0);
        af.S.INaLB = B;
        af.v.Ion_HH_NaL(0, 0, 0.1);
        // At -20 mV the cell is below the sodium reversal potential, so the driving force is
        // negative, and 1 - B is 1, 0.5 or 2; the sign therefore holds for each factor.
        EXPECT_LT(af.mb(0, 0).INaL_junc, 0.0) << "inward late Na current in AF, B = " << B;
    }
}

TEST(MembraneCurrents, AcetylcholineCurrentSodiumDependenceFollowsModeAndSet)
{
    struct Row { bool af; int mode; bool naDependent; const char* why; };
    const Row rows[] = {
        {false, -1, true, "sinus rhythm, default mode: Na dependent"},
        {false, 0, false, "mode 0: Na independent"},
        {false, 1, true, "mode 1: Na dependent"},
        {false, 2, false, "other modes in sinus rhythm: independent"},
        {true, -1, false, "AF, default mode: Na independent"},
        {true, 0, false, "AF, mode 0: independent"},
        {true, 1, true, "AF, mode 1: dependent"},
        {true, 2, true, "other modes in AF: dependent"},
    };
    for (const Row& r : rows) {
        TestCell cell(r.af, 2, 2, -50.0);
        cell.S.simIKAch = true;
        cell.S.simIKAChNaDependence = r.mode;
        cell.S.IKAchB = 0.25;
        cell.v.Ion_HH_KAch(1, 1, 0.1);
        // Whether the sodium factor applies is passed in from the table rather than taken from
        // refKAch, so the table checks the choice of mode independently of the reference's own
        // rule.
        const double want = refKAchWith(ctxFor(cell, 1, 1, 0.1), cell.mb(1, 1), r.naDependent);
        EXPECT_TRUE(closeRel(cell.mb(1, 1).IKACh, want, kRel)) << r.why;
        // The Na factor is clearly different from 1 at Na_sl ~ 9 mM, so the
        // two forms cannot be confused.
        EXPECT_FALSE(closeRel(cell.mb(1, 1).IKACh, refKAchWith(ctxFor(cell, 1, 1, 0.1), cell.mb(1, 1), !r.naDependent),
                              1e-3)) << r.why;
    }
    TestCell off(false, 2, 2, -50.0);
    off.S.simIKAch = false;
    for (int s = 0; s < 2; ++s)
        for (int m = 0; m < 2; ++m) {
            // A leftover value that shows whether the call really writes 0 when the current is
            // switched off, instead of just returning.
            off.mb(s, m).IKACh = 123.0;
            off.v.Ion_HH_KAch(s, m, 0.1);
            EXPECT_EQ(off.mb(s, m).IKACh, 0.0);
        }
}

TEST(MembraneCurrents, ProfilerSlotsCloseOnEveryReturnIncludingFullBlock)
{
    // id is the profiler slot. A null factor means the row has no full-block case and runs once;
    // the second INaL row uses this to reach the return taken outside AF.
    struct Row { int id; CellFn fn; double Settings::*factor; bool af; };
    const Row rows[] = {
        {20, &Virelo::Ion_HH_Na, &Settings::INaB, false},  {30, &Virelo::Ion_HH_NaL, &Settings::INaLB, true},
        {30, &Virelo::Ion_HH_NaL, nullptr, false},         {11, &Virelo::Ion_HH_NaCa, nullptr, false},
        {40, &Virelo::Ion_HH_NaK, nullptr, false},         {90, &Virelo::Ion_HH_Kur, &Settings::IKurB, false},
        {80, &Virelo::Ion_HH_Kr, &Settings::IKrB, false},  {70, &Virelo::Ion_HH_To1, &Settings::ITo1B, false},
        {60, &Virelo::Ion_HH_Ks, &Settings::IKsB, false},
    };
    // The flag is shared by the whole process, so it is restored at the end. The checks in the
    // loop are EXPECT, which carry on after a failure; an ASSERT would leave the test before the
    // restore.
    const bool wasEnabled = Profiler::enabled;
    Profiler::enabled = true;
    for (const Row& r : rows) {
        for (double B : {0.0, 1.0}) {
            if (B == 1.0 && r.factor == nullptr) continue;
            TestCell cell(r.af, 1, 1, -20.0);
            if (r.factor) cell.S.*r.factor = B;
            // Slots keep counting across tests and two rows share id 30, so only the change over
            // this one call is meaningful.
            const auto calls = Profiler::numcalls[r.id];
            const double time = Profiler::totaltime[r.id];
            (cell.v.*r.fn)(0, 0, 0.1);
            EXPECT_EQ(Profiler::numcalls[r.id], calls + 1) << "id " << r.id << ", B = " << B;
            // endcall adds the elapsed counter ticks, which are > 0 between two readings.
            EXPECT_GT(Profiler::totaltime[r.id], time) << "id " << r.id << " not closed, B = " << B;
        }
    }
    Profiler::enabled = wasEnabled;
}
