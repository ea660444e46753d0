/*
 * Turns the state of a cell into one result record, as tab-separated text or raw doubles, and
 * builds the matching list of column names and units. Small reader functions, each taking one
 * cell, block, domain or segment, are stored by address in constexpr column tables, and a layout
 * ties tables, format and visit rule together. recordLayout picks the layout and walkRecord fixes
 * the order; outputData passes it callbacks that write values, recordColumns callbacks that
 * compose names. The tables are constants and the cell is only read. A column's place in its table
 * is its place in the file, so reordering a table changes the format.
 */
#include <array>
#include <cstdio>
#include <iterator>
#include <limits>
#include <string>

#include "Virelo/Virelo.h"
#include "Virelo/output_columns.h"

// The cell's part of a result row, by output mode, and (mode 10) its complete
// state vector.  Text values are written in exponent notation with six digits
// after the point, each followed by a tab; binary values as raw 8-byte doubles.
// What each mode writes is the column tables below; outputData and
// recordColumns both walk them.

namespace {

// ---- Values of the columns ----

template <double Virelo::*F> double cellField(const Virelo& c) { return c.*F; }
// The member pointer is a template argument, so each instance is a plain function without captured
// state. That is what Column::value can hold and what lets the tables be constexpr.
template <double MembraneBlock::*F> double blockField(const MembraneBlock& b) { return b.*F; }
template <int F> double domainField(const DomainAt& d) { return d.arrays->field(F)[d.i]; }
template <double Segment::*F> double segmentField(const Segment& s) { return s.*F; }
// Adds K to the number of the first RyR state field, so the state fields must keep consecutive
// numbers. The tables use K from 0 to 7.
template <int K> double ryrState(const DomainAt& d) { return d.arrays->field(kRyR_State0 + K)[d.i]; }
// An array element cannot be named by a pointer to a double member, so the array members get
// readers with the index as template argument.
template <int K> double icalState(const MembraneBlock& b) { return b.ICaLState[K]; }
template <int K> double inertGate(const MembraneBlock& b) { return b.inertGate[K]; }
template <int K> double inertState(const MembraneBlock& b) { return b.inertState[K]; }

// Derived whole-cell columns: sums of the junctional and subsarcolemmal
// parts, release plus leak, Ca_i in uM.
double ICaL_sum(const Virelo& c) { return c.ICaL_junc + c.ICaL_sl; }
double INaCa_sum(const Virelo& c) { return c.INaCa_junc + c.INaCa_sl; }
double INaK_sum(const Virelo& c) { return c.INaK_junc + c.INaK_sl; }
double INa_sum(const Virelo& c) { return c.INa_junc + c.INa_sl; }
double IpCa_sum(const Virelo& c) { return c.IpCa_junc + c.IpCa_sl; }
double ICab_sum(const Virelo& c) { return c.ICab_junc + c.ICab_sl; }
double IClCa_sum(const Virelo& c) { return c.IClCa_junc + c.IClCa_sl; }
double Jrel_sum(const Virelo& c) { return c.J_rel + c.J_leak; }
// A Ca_i of 0.0001 mM comes out as 0.1. Modes 2, 45, 48 and 49 write Ca_i itself in mM instead, so
// the second column differs by a factor of 1000 between modes.
double Cai_uM(const Virelo& c) { return 1000 * c.Ca_i; }

// Total membrane current; the stimulus counts only when it is a stimulus,
// not the voltage-clamp current.
double Itot(const Virelo& c)
{
    // The pump sum enters with the factor -2: a sum of 0.5 lowers the total by 1. Its two parts
    // are added first, so both the junctional and the subsarcolemmal pump count.
    double v = c.caiont + c.naiont + c.clont + c.IKr + c.IKs + c.IK1 + c.IKur + c.IKp - 2 * INaK_sum(c) + c.Ito;
    // Only the total leaves Istim out under voltage clamp; the Istim column of mode 43 shows the
    // field in either case.
    if (!c.settings->applyVoltageClamp) v += c.Istim;
    return v;
}

// Total SR calcium, free plus calsequestrin-bound, averaged over the domains.
double SRtot(const Virelo& c)
{
    const int nSeg = static_cast<int>(c.segments.size());
    // The number of domains is asked for only when there is a segment; otherwise it is taken as 0.
    const int nDom = nSeg > 0 ? c.domainsPerSegment() : 0;
    // Each domain has the same weight, whatever its volume: 2 segments of 5 domains give 0.1.
    // Without segments the floating-point division gives infinity, but the loops below do not run
    // and the result is 0.
    const double weight = 1.0 / (static_cast<double>(nSeg) * nDom);
    double sum = 0;
    for (int s = 0; s < nSeg; ++s)
        for (int d = 0; d < nDom; ++d) sum += (c.domain(s, d).Ca_sr + c.domain(s, d).Csqnb) * weight;
    return sum;
}

// Single values of membrane block 0 and domains 0 and 1 of segment 0.
template <int K> double icalStateB0(const Virelo& c) { return c.segments[0].mem[0].ICaLState[K]; }
// This reader and the others for block 0 or domain 0 index segment 0 without a check, so modes 47,
// 51, 52 and 53 need a cell with at least one segment.
double caSlB0(const Virelo& c) { return c.segments[0].mem[0].Ca_sl; }
double caSrsD0(const Virelo& c) { return c.domain(0, 0).Ca_srs; }
double inaM(const Virelo& c) { return c.segments[0].mem[0].INa_m; }
double inaH(const Virelo& c) { return c.segments[0].mem[0].INa_h; }
double inaJ(const Virelo& c) { return c.segments[0].mem[0].INa_j; }
template <int K> double ryrStateD0(const Virelo& c) { return c.domain(0, 0).RyR_State[K]; }
// A cell with one domain per segment has no domain 1: NaN keeps the record
// length and marks the gap.
template <int K> double ryrStateD1(const Virelo& c)
{
    // The check comes before the access, so domain(0, 1) is not evaluated for a single-domain
    // cell. The NaN goes out as an ordinary 8-byte double, and the columns after it keep their
    // positions.
    return c.domainsPerSegment() >= 2 ? c.domain(0, 1).RyR_State[K] : std::numeric_limits<double>::quiet_NaN();
}

// ---- Columns ----

constexpr const char* mV = "mV";
constexpr const char* mM = "mM";
constexpr const char* uM = "uM";
constexpr const char* pApF = "pA/pF";
constexpr const char* mMms = "mM/ms";
constexpr const char* one = "1";

// Each column is defined once and shared by the mode tables, so a changed name, unit or reader
// takes effect in every mode that lists it. Whole-cell names reach the column list as written
// here, without a suffix.
constexpr CellColumn Vm{"Vm", mV, &cellField<&Virelo::Vm>};
constexpr CellColumn Ca_i{"Ca_i", mM, &cellField<&Virelo::Ca_i>};
constexpr CellColumn CaiuM{"Cai_uM", uM, &Cai_uM};
constexpr CellColumn Ca_sr{"Ca_sr", mM, &cellField<&Virelo::Ca_sr>};
constexpr CellColumn Ca_sl{"Ca_sl", mM, &cellField<&Virelo::Ca_sl>};
constexpr CellColumn Ca_j{"Ca_j", mM, &cellField<&Virelo::Ca_j>};
constexpr CellColumn Na_i{"Na_i", mM, &cellField<&Virelo::Na_i>};
constexpr CellColumn K_i{"K_i", mM, &cellField<&Virelo::K_i>};
constexpr CellColumn ExoBuf{"ExoBuf", mM, &cellField<&Virelo::ExoBuf>};
constexpr CellColumn J_SERCA{"J_SERCA", mMms, &cellField<&Virelo::J_SERCA>};
constexpr CellColumn JrelSum{"Jrel_sum", mMms, &Jrel_sum};
constexpr CellColumn ICaLSum{"ICaL_sum", pApF, &ICaL_sum};
constexpr CellColumn INaCaSum{"INaCa_sum", pApF, &INaCa_sum};
constexpr CellColumn INaKSum{"INaK_sum", pApF, &INaK_sum};
constexpr CellColumn INaSum{"INa_sum", pApF, &INa_sum};
constexpr CellColumn IpCaSum{"IpCa_sum", pApF, &IpCa_sum};
constexpr CellColumn ICabSum{"ICab_sum", pApF, &ICab_sum};
constexpr CellColumn IClCaSum{"IClCa_sum", pApF, &IClCa_sum};
// Only the junctional part. Mode 21 writes it along with INaCa_sum, so the subsarcolemmal part can
// be had by subtraction.
constexpr CellColumn INaCa_junc{"INaCa_junc", pApF, &cellField<&Virelo::INaCa_junc>};
constexpr CellColumn IKr{"IKr", pApF, &cellField<&Virelo::IKr>};
constexpr CellColumn IKs{"IKs", pApF, &cellField<&Virelo::IKs>};
constexpr CellColumn IK1{"IK1", pApF, &cellField<&Virelo::IK1>};
constexpr CellColumn IKp{"IKp", pApF, &cellField<&Virelo::IKp>};
constexpr CellColumn IKur{"IKur", pApF, &cellField<&Virelo::IKur>};
constexpr CellColumn Ito{"Ito", pApF, &cellField<&Virelo::Ito>};
constexpr CellColumn IClb{"IClb", pApF, &cellField<&Virelo::IClb>};
constexpr CellColumn IKACh{"IKACh", pApF, &cellField<&Virelo::IKACh>};
constexpr CellColumn ISK{"ISK", pApF, &cellField<&Virelo::ISK>};
constexpr CellColumn Istim{"Istim", pApF, &cellField<&Virelo::Istim>};
// The C at the end keeps the column apart from the function Itot, which lives in the same
// namespace; SRtotC below does the same.
constexpr CellColumn ItotC{"Itot", pApF, &Itot};
constexpr CellColumn SRtotC{"SRtot", mM, &SRtot};

// Header block H of the per-domain modes, then the probe block P (text) or
// its binary counterpart.  Probe columns carry the prefix "probe_": the
// per-domain part repeats some of them (Ca_srs of domain 0 of segment 0).
template <std::size_t N, std::size_t M>
constexpr std::array<CellColumn, N + M> joined(const std::array<CellColumn, N>& a, const std::array<CellColumn, M>& b)
{
    // The braces initialise every element before the loops overwrite them, which lets the function
    // run in a constant expression. The second loop starts at N, so b follows a without a gap: 8
    // and 9 columns give 17.
    std::array<CellColumn, N + M> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = a[i];
    for (std::size_t i = 0; i < M; ++i) out[N + i] = b[i];
    return out;
}
// These eight columns open modes 5, 51, 52 and 53, in text and in binary alike.
constexpr std::array<CellColumn, 8> kHeader = {Vm, CaiuM, Ca_sr, Ca_sl, ExoBuf, JrelSum, ICaLSum, ItotC};
// The names spell out their place because these are whole-cell columns, to which recordColumns
// adds no suffix. States 0 to 6 are listed here; state 7 appears only in the state vector of mode
// 10.
constexpr std::array<CellColumn, 9> kProbe = {{
    {"probe_ICaLState[0]@seg0.mem0", one, &icalStateB0<0>},
    {"probe_ICaLState[1]@seg0.mem0", one, &icalStateB0<1>},
    {"probe_ICaLState[2]@seg0.mem0", one, &icalStateB0<2>},
    {"probe_ICaLState[3]@seg0.mem0", one, &icalStateB0<3>},
    {"probe_ICaLState[4]@seg0.mem0", one, &icalStateB0<4>},
    {"probe_ICaLState[5]@seg0.mem0", one, &icalStateB0<5>},
    {"probe_ICaLState[6]@seg0.mem0", one, &icalStateB0<6>},
    {"probe_Ca_sl@seg0.mem0", mM, &caSlB0},
    {"probe_Ca_srs@seg0.dom0", mM, &caSrsD0},
}};
// Has nine entries like kProbe, so the per-domain part starts at the same column in both forms.
// Columns 9 to 16 hold RyR states here but L-type states and Ca_sl in text, so a reader must know
// which form it has.
constexpr std::array<CellColumn, 9> kProbeBinary = {{
    {"probe_RyR_State[0]@seg0.dom0", kRyRStateUnit, &ryrStateD0<0>},
    {"probe_RyR_State[1]@seg0.dom0", kRyRStateUnit, &ryrStateD0<1>},
    {"probe_RyR_State[2]@seg0.dom0", kRyRStateUnit, &ryrStateD0<2>},
    {"probe_RyR_State[3]@seg0.dom0", kRyRStateUnit, &ryrStateD0<3>},
    {"probe_RyR_State[0]@seg0.dom1", kRyRStateUnit, &ryrStateD1<0>},
    {"probe_RyR_State[1]@seg0.dom1", kRyRStateUnit, &ryrStateD1<1>},
    {"probe_RyR_State[2]@seg0.dom1", kRyRStateUnit, &ryrStateD1<2>},
    {"probe_RyR_State[3]@seg0.dom1", kRyRStateUnit, &ryrStateD1<3>},
    {"probe_Ca_srs@seg0.dom0", mM, &caSrsD0},
}};
// The joined arrays are named constants because the layouts keep only spans of them; a temporary
// would be gone while the span still pointed to it.
constexpr auto kHeaderProbe = joined(kHeader, kProbe);
constexpr auto kHeaderProbeBinary = joined(kHeader, kProbeBinary);

// Vm comes first in each table from here to kMode10Cell, and in kHeader, so it is the first value
// of every record.
constexpr CellColumn kMode1[] = {Vm};
constexpr CellColumn kMode2[] = {Vm,    Ca_i, Ca_sr, ICaLSum, JrelSum, IKACh, INaCaSum, J_SERCA, Ca_sl,
                                 Ito,   Na_i, Ca_j,  INaKSum, IKp,     IKr,   IK1,      K_i};
constexpr CellColumn kMode3[] = {Vm, CaiuM, ISK};
constexpr CellColumn kMode4[] = {Vm, CaiuM};
constexpr CellColumn kMode9[] = {Vm,  CaiuM, Ca_sr, Ca_sl, Ca_j,    JrelSum,  INaSum, ICaLSum,
                                 IKr, IKs,   Ito,   IKur,  IK1,     INaKSum,  INaCaSum, Na_i};
// Has 17 columns like kMode2 but other contents: the fourth is Itot here and ICaL_sum there. The
// number of columns therefore does not tell the two modes apart.
constexpr CellColumn kMode21[] = {Vm,    CaiuM, Ca_sr, ItotC,   JrelSum, ICabSum, INaCaSum,   J_SERCA, Ca_sl,
                                  IpCaSum, Na_i, Ca_j,  INaKSum, SRtotC,  ICaLSum, INaCa_junc, K_i};
constexpr CellColumn kMode41[] = {Vm, CaiuM, ICaLSum};
constexpr CellColumn kMode42[] = {Vm, CaiuM, ICaLSum, Ca_sr, JrelSum};
constexpr CellColumn kMode43[] = {Vm, CaiuM, Istim};
constexpr CellColumn kMode44[] = {Vm, CaiuM, ItotC};
constexpr CellColumn kMode45[] = {Vm, Ca_i, Ca_sr, Ca_sl, Ca_j, JrelSum, ICaLSum};
constexpr CellColumn kMode46[] = {Vm,  CaiuM, INaSum, INaKSum, INaCaSum, ICaLSum, Ito,      IK1,
                                  IKp, IKr,   IKs,    IKur,    IClb,     IClCaSum, IpCaSum, ISK};
// The three gates are those of one block, while INa_sum beside them is a value of the whole cell.
constexpr CellColumn kMode47[] = {Vm,
                                  CaiuM,
                                  INaSum,
                                  {"INa_m@seg0.mem0", one, &inaM},
                                  {"INa_h@seg0.mem0", one, &inaH},
                                  {"INa_j@seg0.mem0", one, &inaJ}};
constexpr CellColumn kMode48[] = {Vm, Ca_i, Ca_sr, Ca_sl, Ca_j, JrelSum, J_SERCA, INaCaSum, ICaLSum};
// These are the first seven columns of mode 48, which adds two more and a per-domain part.
constexpr CellColumn kMode49[] = {Vm, Ca_i, Ca_sr, Ca_sl, Ca_j, JrelSum, J_SERCA};
constexpr CellColumn kMode10Cell[] = {Vm};

// Domain columns may share a name with a whole-cell column, such as Ca_i; the suffix with segment
// and domain tells them apart in the column list.
constexpr DomainColumn dCa_i{"Ca_i", mM, &domainField<kCa_i>};
constexpr DomainColumn dCa_sr{"Ca_sr", mM, &domainField<kCa_sr>};
constexpr DomainColumn dJ_rel{"J_rel", mMms, &domainField<kJ_rel>};
constexpr DomainColumn dCa_srs{"Ca_srs", mM, &domainField<kCa_srs>};
constexpr DomainColumn dJ_SERCA{"J_SERCA", mMms, &domainField<kJ_SERCA>};
constexpr DomainColumn dJrel_integral{"Jrel_integral", mM, &domainField<kJrel_integral>};
constexpr DomainColumn dRyR0{"RyR_State[0]", kRyRStateUnit, &ryrState<0>};
constexpr DomainColumn dRyR1{"RyR_State[1]", kRyRStateUnit, &ryrState<1>};
constexpr DomainColumn dRyR2{"RyR_State[2]", kRyRStateUnit, &ryrState<2>};
constexpr DomainColumn dRyR3{"RyR_State[3]", kRyRStateUnit, &ryrState<3>};

// Used only by the binary form of mode 5, which therefore holds one value per visited domain where
// the text form holds three.
constexpr DomainColumn kDomainCai[] = {dCa_i};
constexpr DomainColumn kDomain3[] = {dCa_i, dCa_sr, dJ_rel};
// Lists RyR states 0 to 2 only; mode 52 has states 0 to 3 and mode 10 all eight.
constexpr DomainColumn kDomain48[] = {dCa_i, dCa_sr, dJ_rel, dRyR0, dRyR1, dRyR2, dJ_SERCA, dCa_srs};
constexpr DomainColumn kDomain51[] = {dCa_i, dCa_sr, dJ_rel, dCa_srs};
constexpr DomainColumn kDomain52[] = {dCa_i, dCa_sr, dJ_rel, dCa_srs, dRyR0, dRyR1, dRyR2, dRyR3};
constexpr DomainColumn kDomain53[] = {dCa_i, dCa_sr, dJ_rel, dCa_srs, dJrel_integral};

// The state vector (mode 10): per membrane block 41 values, per domain 23,
// per segment its bulk Na_i and K_i.
constexpr BlockColumn kStateBlock[] = {
    {"INa_m", one, &blockField<&MembraneBlock::INa_m>},
    {"INa_h", one, &blockField<&MembraneBlock::INa_h>},
    {"INa_j", one, &blockField<&MembraneBlock::INa_j>},
    {"INaL_m", one, &blockField<&MembraneBlock::INaL_m>},
    {"INaL_h", one, &blockField<&MembraneBlock::INaL_h>},
    {"IKr_xr", one, &blockField<&MembraneBlock::IKr_xr>},
    {"Ito_r", one, &blockField<&MembraneBlock::Ito_r>},
    {"Ito_s", one, &blockField<&MembraneBlock::Ito_s>},
    {"IKur_a", one, &blockField<&MembraneBlock::IKur_a>},
    {"IKur_i", one, &blockField<&MembraneBlock::IKur_i>},
    {"IKs_xs", one, &blockField<&MembraneBlock::IKs_xs>},
    {"inertSlot", one, &blockField<&MembraneBlock::inertSlot>},
    {"inertGate[0]", one, &inertGate<0>},
    {"inertGate[1]", one, &inertGate<1>},
    {"inertGate[2]", one, &inertGate<2>},
    {"inertGate[3]", one, &inertGate<3>},
    {"inertGate[4]", one, &inertGate<4>},
    {"inertGate[5]", one, &inertGate<5>},
    {"NaBj", mM, &blockField<&MembraneBlock::NaBj>},
    {"NaBsl", mM, &blockField<&MembraneBlock::NaBsl>},
    {"SLLj", mM, &blockField<&MembraneBlock::SLLj>},
    {"SLLsl", mM, &blockField<&MembraneBlock::SLLsl>},
    {"SLHj", mM, &blockField<&MembraneBlock::SLHj>},
    {"SLHsl", mM, &blockField<&MembraneBlock::SLHsl>},
    {"ExoBuf_sl", mM, &blockField<&MembraneBlock::ExoBuf_sl>},
    {"Ca_j", mM, &blockField<&MembraneBlock::Ca_j>},
    {"Ca_sl", mM, &blockField<&MembraneBlock::Ca_sl>},
    {"Na_j", mM, &blockField<&MembraneBlock::Na_j>},
    {"Na_sl", mM, &blockField<&MembraneBlock::Na_sl>},
    {"ICaLState[0]", one, &icalState<0>},
    {"ICaLState[1]", one, &icalState<1>},
    {"ICaLState[2]", one, &icalState<2>},
    {"ICaLState[3]", one, &icalState<3>},
    {"ICaLState[4]", one, &icalState<4>},
    {"ICaLState[5]", one, &icalState<5>},
    {"ICaLState[6]", one, &icalState<6>},
    {"ICaLState[7]", one, &icalState<7>},
    {"inertState[0]", one, &inertState<0>},
    {"inertState[1]", one, &inertState<1>},
    {"inertState[2]", one, &inertState<2>},
    {"inertState[3]", one, &inertState<3>},
};
// The first four states and some concentrations reuse the column objects above, so their names and
// units agree with the per-domain modes.
constexpr DomainColumn kStateDomain[] = {
    dRyR0,
    dRyR1,
    dRyR2,
    dRyR3,
    {"RyR_State[4]", kRyRStateUnit, &ryrState<4>},
    {"RyR_State[5]", kRyRStateUnit, &ryrState<5>},
    {"RyR_State[6]", kRyRStateUnit, &ryrState<6>},
    {"RyR_State[7]", kRyRStateUnit, &ryrState<7>},
    {"TnCL", mM, &domainField<kTnCL>},
    {"TnCHc", mM, &domainField<kTnCHc>},
    {"TnCHm", mM, &domainField<kTnCHm>},
    {"CaM", mM, &domainField<kCaM>},
    {"Myo_c", mM, &domainField<kMyo_c>},
    {"Myo_m", mM, &domainField<kMyo_m>},
    {"SRB", mM, &domainField<kSRB>},
    {"Csqnb", mM, &domainField<kCsqnb>},
    dCa_i,
    dCa_sr,
    {"ExoBuf", mM, &domainField<kExoBuf>},
    dCa_srs,
    {"SLLsrs", mM, &domainField<kSLLsrs>},
    {"SLHsrs", mM, &domainField<kSLHsrs>},
    dJrel_integral,
};
constexpr SegmentColumn kStateSegment[] = {
    {"Na_i", mM, &segmentField<&Segment::Na_i>},
    {"K_i", mM, &segmentField<&Segment::K_i>},
};
// Catches an added or dropped entry, which would shift all values after it in a mode 10 record. It
// does not notice two entries that changed places.
static_assert(std::size(kStateBlock) == 41 && std::size(kStateDomain) == 23);

// Text formats of the records ("%-08e\t", "%-06e\t", "%-04e\t"); C ignores
// the zero flag under left justification, so it is left out here.
constexpr const char* kFmt8 = "%-8e\t";
constexpr const char* kFmt6 = "%-6e\t";
constexpr const char* kFmt4 = "%-4e\t";

// The layout does not copy the columns: the span refers to the table, which must outlive it. The
// tables at namespace scope do.
constexpr RecordLayout wholeCell(const char* format, std::span<const CellColumn> cell)
{
    return {format, false, cell, DomainVisit::None, {}, {}, {}};
}
// The block and segment spans stay empty, so a visited segment contributes its domain columns
// alone.
constexpr RecordLayout withDomains(const char* format, bool binary, std::span<const CellColumn> cell,
                                   DomainVisit visit, std::span<const DomainColumn> domain)
{
    return {format, binary, cell, visit, {}, domain, {}};
}

constexpr RecordLayout kLayout1 = wholeCell(kFmt8, kMode1);
constexpr RecordLayout kLayout2 = wholeCell(kFmt8, kMode2);
constexpr RecordLayout kLayout3 = wholeCell(kFmt6, kMode3);
constexpr RecordLayout kLayout4 = wholeCell(kFmt6, kMode4);
constexpr RecordLayout kLayout5 = withDomains(kFmt4, false, kHeader, DomainVisit::Selected, kDomain3);
// A binary layout still carries a text format, but outputData does not use it.
constexpr RecordLayout kLayout5Binary = withDomains(kFmt4, true, kHeader, DomainVisit::Selected, kDomainCai);
constexpr RecordLayout kLayout9 = wholeCell(kFmt4, kMode9);
// The only layout that fills all three spatial spans. A record has 1 + nSeg * (2 * 41 + 23 * nDom
// + 2) values: 2 segments of 3 domains give 1 + 2 * 153 = 307.
constexpr RecordLayout kLayout10 = {kFmt8,       false,        kMode10Cell, DomainVisit::Every,
                                    kStateBlock, kStateDomain, kStateSegment};
constexpr RecordLayout kLayout21 = wholeCell(kFmt8, kMode21);
constexpr RecordLayout kLayout41 = wholeCell(kFmt4, kMode41);
constexpr RecordLayout kLayout42 = wholeCell(kFmt4, kMode42);
constexpr RecordLayout kLayout43 = wholeCell(kFmt4, kMode43);
constexpr RecordLayout kLayout44 = wholeCell(kFmt4, kMode44);
// Visits every domain, so the output resolutions of the settings have no effect on this mode.
constexpr RecordLayout kLayout45 = withDomains(kFmt4, false, kMode45, DomainVisit::Every, kDomain3);
constexpr RecordLayout kLayout46 = wholeCell(kFmt4, kMode46);
constexpr RecordLayout kLayout47 = wholeCell(kFmt4, kMode47);
constexpr RecordLayout kLayout48 = withDomains(kFmt4, false, kMode48, DomainVisit::Every, kDomain48);
constexpr RecordLayout kLayout49 = wholeCell(kFmt4, kMode49);
// Each visited domain adds four values to the 17 leading ones. With 10 segments at stride 4 and 5
// domains at stride 2, segments 0, 4, 8 and domains 0, 2, 4 are visited: 17 + 9 * 4 = 53 values.
constexpr RecordLayout kLayout51 = withDomains(kFmt4, false, kHeaderProbe, DomainVisit::Selected, kDomain51);
constexpr RecordLayout kLayout51Binary =
    withDomains(kFmt4, true, kHeaderProbeBinary, DomainVisit::Selected, kDomain51);
constexpr RecordLayout kLayout52 = withDomains(kFmt4, false, kHeaderProbe, DomainVisit::Selected, kDomain52);
constexpr RecordLayout kLayout52Binary =
    withDomains(kFmt4, true, kHeaderProbeBinary, DomainVisit::Selected, kDomain52);
constexpr RecordLayout kLayout53 = withDomains(kFmt4, false, kHeaderProbe, DomainVisit::Selected, kDomain53);
constexpr RecordLayout kLayout53Binary =
    withDomains(kFmt4, true, kHeaderProbeBinary, DomainVisit::Selected, kDomain53);

// Walks a record in file order: the whole-cell columns, then per visited
// segment its blocks' columns (block 0, then 1), its visited domains' columns
// and its own columns.  `segStride` and `domStride` apply to Selected visits.
template <class OnCell, class OnBlock, class OnDomain, class OnSegment>
void walkRecord(const RecordLayout& layout, int nSeg, int nDom, int segStride, int domStride, OnCell&& onCell,
                OnBlock&& onBlock, OnDomain&& onDomain, OnSegment&& onSegment)
{
    // The whole-cell columns are written even for a cell without segments, where the loop below
    // adds nothing.
    for (const CellColumn& c : layout.cell) onCell(c);
    if (layout.visit == DomainVisit::None) return;
    // The strides count only for Selected; an Every layout walks with steps of 1 whatever was
    // passed in.
    const bool selected = layout.visit == DomainVisit::Selected;
    const int r = selected ? segStride : 1;
    const int q = selected ? domStride : 1;
    // The callbacks get the true segment index, not a running count, so values and names refer to
    // the same place at any stride. Segment 0 is visited whenever there is one, even if the stride
    // exceeds nSeg.
    for (int s = 0; s < nSeg; s += r) {
        // Both blocks of a visited segment are walked; no stride applies to them. Block columns
        // vary fastest, so block 0 is complete before block 1 begins.
        for (int m = 0; m < 2; ++m)
            for (const BlockColumn& c : layout.block) onBlock(s, m, c);
        // Domain counting starts again at 0 in each segment, so each visited segment contributes
        // the same number of values.
        for (int d = 0; d < nDom; d += q)
            for (const DomainColumn& c : layout.domain) onDomain(s, d, c);
        for (const SegmentColumn& c : layout.segment) onSegment(s, c);
    }
}

// Output resolutions of the Selected visits.  The settings check rejects
// values below 1 for the modes that use them; the clamp only keeps the loops
// finite.
int segmentStride(const Settings& s) { return s.segOutputResolution >= 1 ? s.segOutputResolution : 1; }
int domainStride(const Settings& s) { return s.domOutputResolution >= 1 ? s.domOutputResolution : 1; }

// Both callers of walkRecord take the domain count from here, so the record and its column list
// have the same length.
int visitedDomainsPerSegment(const Virelo& c)
{
    return c.segments.empty() ? 0 : c.domainsPerSegment();
}

} // namespace

// The result points to a constant with static lifetime: callers may keep it and must not free it.
// A new mode needs an entry here, and both outputData and recordColumns then know it.
const RecordLayout* recordLayout(int mode, bool binary)
{
    switch (mode) {
    case 1: return &kLayout1;
    case 2: return &kLayout2;
    case 3: return &kLayout3;
    case 4: return &kLayout4;
    case 5: return binary ? &kLayout5Binary : &kLayout5;
    case 9: return &kLayout9;
    case 10: return &kLayout10;
    case 21: return &kLayout21;
    case 41: return &kLayout41;
    case 42: return &kLayout42;
    case 43: return &kLayout43;
    case 44: return &kLayout44;
    case 45: return &kLayout45;
    case 46: return &kLayout46;
    case 47: return &kLayout47;
    case 48: return &kLayout48;
    case 49: return &kLayout49;
    case 51: return binary ? &kLayout51Binary : &kLayout51;
    case 52: return binary ? &kLayout52Binary : &kLayout52;
    case 53: return binary ? &kLayout53Binary : &kLayout53;
    default: return nullptr; // unlisted modes write nothing
    }
}

// Appends one record at the current position of the file. It writes no line end, so in text form
// ending the row is left to the caller. A null file or a mode without a layout writes nothing.
void Virelo::outputData(FILE* file, int levelOfElectroDetail, int /*levelOfSignalingDetail*/, bool binary)
{
    if (!file) return;
    const RecordLayout* layout = recordLayout(levelOfElectroDetail, binary);
    if (!layout) return;
    const char* format = layout->textFormat;
    const bool raw = layout->binary;
    // One writer serves all four callbacks, so cell, block, domain and segment values share one
    // format. Binary values follow each other without a tab, in the byte order of the machine.
    auto put = [file, format, raw](double v) {
        if (raw)
            std::fwrite(&v, sizeof v, 1, file);
        else
            std::fprintf(file, format, v);
    };
    // A domain column needs the flat index: with 5 domains per segment, domain 3 of segment 2 is
    // index 13. The DomainAt built for the call ends with it, so a reader must not keep the
    // reference.
    walkRecord(
        *layout, static_cast<int>(segments.size()), visitedDomainsPerSegment(*this), segmentStride(*settings),
        domainStride(*settings), [&](const CellColumn& c) { put(c.value(*this)); },
        [&](int s, int m, const BlockColumn& c) { put(c.value(segments[s].mem[m])); },
        [&](int s, int d, const DomainColumn& c) { put(c.value(DomainAt{&domains, s * domains.perSegment + d})); },
        [&](int s, const SegmentColumn& c) { put(c.value(segments[s])); });
}

// Pass the same mode and binary flag as to outputData, and a cell with the same geometry and
// settings. The values of the state do not matter, as no column reader is called here.
std::vector<RecordColumn> recordColumns(const Virelo& cell, int mode, bool binary)
{
    std::vector<RecordColumn> out;
    const RecordLayout* layout = recordLayout(mode, binary);
    if (!layout) return out;
    // Only model type 3 counts channels; for all others the RyR states are fractions with the unit
    // 1.
    const bool stochastic = cell.settings->RyRModelType == 3;
    auto unit = [stochastic](const char* u) -> std::string {
        // Compares the text, not the pointers, so the marker is recognised wherever its string is
        // stored. All other units pass through unchanged.
        if (std::string(u) != kRyRStateUnit) return u;
        return stochastic ? "channels" : "1";
    };
    // Returns a std::string, so the additions below join text even though a column's name is a
    // plain C string.
    const auto seg = [](int s) { return "@seg" + std::to_string(s); };
    walkRecord(
        *layout, static_cast<int>(cell.segments.size()), visitedDomainsPerSegment(cell), segmentStride(*cell.settings),
        domainStride(*cell.settings), [&](const CellColumn& c) { out.push_back({c.name, unit(c.unit)}); },
        [&](int s, int m, const BlockColumn& c) {
            out.push_back({c.name + seg(s) + ".mem" + std::to_string(m), unit(c.unit)});
        },
        [&](int s, int d, const DomainColumn& c) {
            // The index is that of the cell: with a domain stride of 2 the second visited domain
            // is named dom2, not dom1.
            out.push_back({c.name + seg(s) + ".dom" + std::to_string(d), unit(c.unit)});
        },
        [&](int s, const SegmentColumn& c) { out.push_back({c.name + seg(s), unit(c.unit)}); });
    // Entry k names value k of the record, because both came from the same walk with the same
    // bounds and strides.
    return out;
}
