// The cell's state for checkpoints, in one place: what a restored cell needs
// so that its following steps, rows and beat reports equal those of the cell
// it was saved from, bit for bit.
//
// Order: the sizes; the whole-cell values (means and currents of the last
// step, which the next row prints before the step recomputes them; the beat
// measures; the largest derivative; the gate values of the last step); the
// generator's words and position and the reproducible-seed key; then every
// segment with both membrane blocks, its domains and its Na_i, K_i.  The
// membrane blocks and domains (as their CaDomain copies: the cell keeps them
// field by field, domain_layout.h) are records of doubles only, written field
// by field in declaration order, so a field added to them is saved too.

#include "Virelo/checkpoint_state.h"

#include <cstring>

#include "Virelo/Virelo.h"

namespace {

// Records made of doubles only: written as their sequence of fields.
static_assert(sizeof(MembraneBlock) % sizeof(double) == 0);
static_assert(sizeof(CaDomain) % sizeof(double) == 0);
constexpr std::size_t kBlockValues = sizeof(MembraneBlock) / sizeof(double);
constexpr std::size_t kDomainValues = sizeof(CaDomain) / sizeof(double);

// Whole-cell doubles that a later step, row or report reads.
constexpr double Virelo::* kCellValues[] = {
    &Virelo::caiont,     &Virelo::kiont,      &Virelo::naiont,     &Virelo::clont,     &Virelo::Vm,
    &Virelo::Na_i,       &Virelo::Na_j,       &Virelo::Na_sl,      &Virelo::K_i,       &Virelo::Ca_j,
    &Virelo::Ca_sl,      &Virelo::Ca_sr,      &Virelo::Ca_i,       &Virelo::INa_junc,  &Virelo::INa_sl,
    &Virelo::INaL_junc,  &Virelo::INaL_sl,    &Virelo::INaK_junc,  &Virelo::INaK_sl,   &Virelo::INab_junc,
    &Virelo::INab_sl,    &Virelo::IKr,        &Virelo::IKs,        &Virelo::IK1,       &Virelo::IKp,
    &Virelo::IKur,       &Virelo::Ito,        &Virelo::IClb,       &Virelo::IKACh,     &Virelo::ICaL_junc,
    &Virelo::ICaL_sl,    &Virelo::ICaL_K,     &Virelo::ICaL_Na_junc, &Virelo::ICaL_Na_sl, &Virelo::INaCa_junc,
    &Virelo::INaCa_sl,   &Virelo::IpCa_junc,  &Virelo::IpCa_sl,    &Virelo::IClCa_junc, &Virelo::IClCa_sl,
    &Virelo::ICab_junc,  &Virelo::ICab_sl,    &Virelo::J_rel,      &Virelo::J_leak,    &Virelo::J_SERCA,
    &Virelo::ExoBuf,     &Virelo::Istim,      &Virelo::ISK,        &Virelo::ECl,       &Virelo::Vm_rest,
    &Virelo::Vm_max,     &Virelo::t_dVdt_max, &Virelo::dVdt_max,   &Virelo::maxStateDerivative,
    &Virelo::APD,        &Virelo::Ca_i_min,   &Virelo::Ca_i_max,   &Virelo::IKs_xs_inf, &Virelo::IKs_tau_xs,
    &Virelo::NaK_sigma,  &Virelo::NaK_fNaK,   &Virelo::Ito_r_inf,  &Virelo::Ito_tau_r, &Virelo::Ito_s_inf,
    &Virelo::Ito_tau_s,  &Virelo::IKur_a_inf, &Virelo::IKur_tau_a, &Virelo::IKur_i_inf, &Virelo::IKur_tau_i,
    &Virelo::IKr_gKr,    &Virelo::IKr_rkr,
};
template <class Record> void writeRecord(StateWriter& out, const Record& r)
{
    double v[sizeof(Record) / sizeof(double)];
    std::memcpy(v, &r, sizeof r);
    out.f64s(v, sizeof(Record) / sizeof(double));
}
template <class Record> void readRecord(StateReader& in, Record& r)
{
    double v[sizeof(Record) / sizeof(double)];
    in.f64s(v, sizeof(Record) / sizeof(double));
    std::memcpy(&r, v, sizeof r);
}

constexpr std::size_t kCellValueCount = sizeof(kCellValues) / sizeof(kCellValues[0]);

} // namespace

void writeCellState(const Virelo& c, StateWriter& out)
{
    const int NS = c.settings->N_Segments;
    const int ND = c.settings->N_CaDomains;
    out.u32(static_cast<std::uint32_t>(NS));
    out.u32(static_cast<std::uint32_t>(ND));
    out.u32(static_cast<std::uint32_t>(kCellValueCount));
    out.u32(static_cast<std::uint32_t>(kBlockValues));
    out.u32(static_cast<std::uint32_t>(kDomainValues));
    for (double Virelo::* f : kCellValues) out.f64(c.*f);

    // The generator: its words and the position of the next unread word.
    for (MTRand::uint32 w : c.rng.words) out.u32(w);
    out.u32(static_cast<std::uint32_t>(c.rng.cursor));
    out.u32(static_cast<std::uint32_t>(c.rng.wordsLeft));
    out.u32(static_cast<std::uint32_t>(c.seedKey.size()));
    for (MTRand::uint32 k : c.seedKey) out.u32(k);
    out.u32(c.clonesMade);

    for (int s = 0; s < NS; ++s) {
        const Segment& sg = c.segments[s];
        for (const MembraneBlock& b : sg.mem) writeRecord(out, b);
        for (int d = 0; d < ND; ++d) writeRecord(out, c.domains.copyAt(s * ND + d));
        out.f64(sg.Na_i);
        out.f64(sg.K_i);
    }
}

bool readCellState(Virelo& c, StateReader& in, std::string& why)
{
    const int NS = c.settings->N_Segments;
    const int ND = c.settings->N_CaDomains;
    const std::uint32_t ns = in.u32(), nd = in.u32();
    const std::uint32_t cellValues = in.u32(), blockValues = in.u32(), domainValues = in.u32();
    if (!in.ok()) {
        why = "the cell's state is cut short";
        return false;
    }
    if (ns != static_cast<std::uint32_t>(NS) || nd != static_cast<std::uint32_t>(ND)) {
        why = "a cell of " + std::to_string(ns) + " x " + std::to_string(nd) + " domains is stored, the settings give " +
              std::to_string(NS) + " x " + std::to_string(ND);
        return false;
    }
    if (cellValues != kCellValueCount || blockValues != kBlockValues || domainValues != kDomainValues) {
        why = "the cell's records are laid out differently in this program";
        return false;
    }
    for (double Virelo::* f : kCellValues) c.*f = in.f64();

    for (MTRand::uint32& w : c.rng.words) w = in.u32();
    const std::uint32_t cursor = in.u32(), wordsLeft = in.u32();
    if (cursor > static_cast<std::uint32_t>(MTRand::N) || wordsLeft > static_cast<std::uint32_t>(MTRand::N) ||
        cursor + wordsLeft != static_cast<std::uint32_t>(MTRand::N)) {
        why = "the generator's position is not valid";
        return false;
    }
    c.rng.cursor = static_cast<int>(cursor);
    c.rng.wordsLeft = static_cast<int>(wordsLeft);
    const std::uint32_t keyLength = in.u32();
    if (!in.ok() || keyLength > in.left() / 4) {
        why = "the cell's state is cut short";
        return false;
    }
    c.seedKey.assign(keyLength, 0);
    for (MTRand::uint32& k : c.seedKey) k = in.u32();
    c.clonesMade = in.u32();

    for (int s = 0; s < NS; ++s) {
        Segment& sg = c.segments[s];
        for (MembraneBlock& b : sg.mem) readRecord(in, b);
        for (int d = 0; d < ND; ++d) {
            CaDomain v;
            readRecord(in, v);
            c.domain(s, d) = v;
        }
        sg.Na_i = in.f64();
        sg.K_i = in.f64();
    }
    if (!in.ok()) {
        why = "the cell's state is cut short";
        return false;
    }
    return true;
}
