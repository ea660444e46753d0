#include <cstdio>
#include <limits>

#include "Virelo/Virelo.h"

// The cell's part of a result row, by output mode, and (mode 10) its complete
// state vector.  Text values are written in exponent notation with six digits
// after the point, each followed by a tab; binary values as raw 8-byte doubles.

namespace {

// Text formats of the records ("%-08e\t", "%-06e\t", "%-04e\t"); C ignores
// the zero flag under left justification, so it is left out here.
constexpr const char* kFmt8 = "%-8e\t";
constexpr const char* kFmt6 = "%-6e\t";
constexpr const char* kFmt4 = "%-4e\t";

struct RecordWriter {
    FILE* file;
    const char* format;
    bool binary;

    void operator()(double v) const
    {
        if (binary)
            std::fwrite(&v, sizeof v, 1, file);
        else
            std::fprintf(file, format, v);
    }
};

} // namespace

void Virelo::outputData(FILE* file, int levelOfElectroDetail, int /*levelOfSignalingDetail*/, bool binary)
{
    if (!file) return;
    const int mode = levelOfElectroDetail;
    const int nSeg = static_cast<int>(segments.size());
    const int nDom = nSeg > 0 ? static_cast<int>(segments[0].domains.size()) : 0;

    // Derived whole-cell columns.
    const double ICaL_sum = ICaL_junc + ICaL_sl;
    const double INaCa_sum = INaCa_junc + INaCa_sl;
    const double INaK_sum = INaK_junc + INaK_sl;
    const double INa_sum = INa_junc + INa_sl;
    const double IpCa_sum = IpCa_junc + IpCa_sl;
    const double ICab_sum = ICab_junc + ICab_sl;
    const double IClCa_sum = IClCa_junc + IClCa_sl;
    const double Jrel_sum = J_rel + J_leak;
    const double Cai_uM = 1000 * Ca_i;
    // Total membrane current; the stimulus counts only when it is a stimulus,
    // not the voltage-clamp current.
    double Itot = caiont + naiont + clont + IKr + IKs + IK1 + IKur + IKp - 2 * INaK_sum + Ito;
    if (!settings->applyVoltageClamp) Itot += Istim;

    const RecordWriter w8{file, kFmt8, false};
    const RecordWriter w6{file, kFmt6, false};
    const RecordWriter w4{file, kFmt4, false};
    // Modes 5 and 51 to 53 may be written in binary.
    const RecordWriter wb{file, kFmt4, binary};

    // Domains written by modes 5 and 51 to 53: every r-th segment, every q-th
    // domain.  The settings check rejects resolutions below 1 for these modes;
    // the clamp only keeps the loops finite.
    const int r = settings->segOutputResolution >= 1 ? settings->segOutputResolution : 1;
    const int q = settings->domOutputResolution >= 1 ? settings->domOutputResolution : 1;

    auto headerBlock = [&]() {
        for (double v : {Vm, Cai_uM, Ca_sr, Ca_sl, ExoBuf, Jrel_sum, ICaL_sum, Itot}) wb(v);
    };
    auto probeBlock = [&]() {
        const MembraneBlock& b = segments[0].mem[0];
        const CaDomain& d0 = segments[0].domains[0];
        if (!binary) {
            for (int k = 0; k < 7; ++k) wb(b.ICaLState[k]);
            wb(b.Ca_sl);
            wb(d0.Ca_srs);
            return;
        }
        // Binary probe: RyR states of the first two domains of segment 0.  A
        // cell with one domain per segment has no second domain: NaN keeps the
        // record length and marks the gap.
        for (int k = 0; k < 4; ++k) wb(d0.RyR_State[k]);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (int k = 0; k < 4; ++k) wb(nDom >= 2 ? segments[0].domains[1].RyR_State[k] : nan);
        wb(d0.Ca_srs);
    };
    auto selectedDomains = [&](auto&& writeDomain) {
        for (int s = 0; s < nSeg; s += r)
            for (int d = 0; d < nDom; d += q) writeDomain(segments[s].domains[d]);
    };
    auto everyDomain = [&](auto&& writeDomain) {
        for (int s = 0; s < nSeg; ++s)
            for (int d = 0; d < nDom; ++d) writeDomain(segments[s].domains[d]);
    };

    switch (mode) {
    case 1:
        w8(Vm);
        break;
    case 2:
        for (double v : {Vm, Ca_i, Ca_sr, ICaL_sum, Jrel_sum, IKACh, INaCa_sum, J_SERCA, Ca_sl, Ito, Na_i, Ca_j,
                         INaK_sum, IKp, IKr, IK1, K_i})
            w8(v);
        break;
    case 3:
        for (double v : {Vm, Cai_uM, ISK}) w6(v);
        break;
    case 4:
        for (double v : {Vm, Cai_uM}) w6(v);
        break;
    case 5:
        headerBlock();
        selectedDomains([&](const CaDomain& d) {
            wb(d.Ca_i);
            if (!binary) {
                wb(d.Ca_sr);
                wb(d.J_rel);
            }
        });
        break;
    case 9:
        for (double v : {Vm, Cai_uM, Ca_sr, Ca_sl, Ca_j, Jrel_sum, INa_sum, ICaL_sum, IKr, IKs, Ito, IKur, IK1,
                         INaK_sum, INaCa_sum, Na_i})
            w4(v);
        break;
    case 10:
        w8(Vm);
        for (const Segment& seg : segments) {
            for (const MembraneBlock& b : seg.mem) {
                for (double v : {b.INa_m, b.INa_h, b.INa_j, b.INaL_m, b.INaL_h, b.IKr_xr, b.Ito_r, b.Ito_s, b.IKur_a,
                                 b.IKur_i, b.IKs_xs, b.inertSlot})
                    w8(v);
                for (double v : b.inertGate) w8(v);
                for (double v : {b.NaBj, b.NaBsl, b.SLLj, b.SLLsl, b.SLHj, b.SLHsl, b.ExoBuf_sl, b.Ca_j, b.Ca_sl,
                                 b.Na_j, b.Na_sl})
                    w8(v);
                for (double v : b.ICaLState) w8(v);
                for (double v : b.inertState) w8(v);
            }
            for (const CaDomain& d : seg.domains) {
                for (double v : d.RyR_State) w8(v);
                for (double v : {d.TnCL, d.TnCHc, d.TnCHm, d.CaM, d.Myo_c, d.Myo_m, d.SRB, d.Csqnb, d.Ca_i, d.Ca_sr,
                                 d.ExoBuf, d.Ca_srs, d.SLLsrs, d.SLHsrs, d.Jrel_integral})
                    w8(v);
            }
            w8(seg.Na_i);
            w8(seg.K_i);
        }
        break;
    case 21: {
        // Total SR calcium, free plus calsequestrin-bound, averaged over the domains.
        const double weight = 1.0 / (static_cast<double>(nSeg) * nDom);
        double SRtot = 0;
        everyDomain([&](const CaDomain& d) { SRtot += (d.Ca_sr + d.Csqnb) * weight; });
        for (double v : {Vm, Cai_uM, Ca_sr, Itot, Jrel_sum, ICab_sum, INaCa_sum, J_SERCA, Ca_sl, IpCa_sum, Na_i, Ca_j,
                         INaK_sum, SRtot, ICaL_sum, INaCa_junc, K_i})
            w8(v);
        break;
    }
    case 41:
        for (double v : {Vm, Cai_uM, ICaL_sum}) w4(v);
        break;
    case 42:
        for (double v : {Vm, Cai_uM, ICaL_sum, Ca_sr, Jrel_sum}) w4(v);
        break;
    case 43:
        for (double v : {Vm, Cai_uM, Istim}) w4(v);
        break;
    case 44:
        for (double v : {Vm, Cai_uM, Itot}) w4(v);
        break;
    case 45:
        for (double v : {Vm, Ca_i, Ca_sr, Ca_sl, Ca_j, Jrel_sum, ICaL_sum}) w4(v);
        everyDomain([&](const CaDomain& d) {
            for (double v : {d.Ca_i, d.Ca_sr, d.J_rel}) w4(v);
        });
        break;
    case 46:
        for (double v : {Vm, Cai_uM, INa_sum, INaK_sum, INaCa_sum, ICaL_sum, Ito, IK1, IKp, IKr, IKs, IKur, IClb,
                         IClCa_sum, IpCa_sum, ISK})
            w4(v);
        break;
    case 47: {
        const MembraneBlock& b = segments[0].mem[0];
        for (double v : {Vm, Cai_uM, INa_sum, b.INa_m, b.INa_h, b.INa_j}) w4(v);
        break;
    }
    case 48:
        for (double v : {Vm, Ca_i, Ca_sr, Ca_sl, Ca_j, Jrel_sum, J_SERCA, INaCa_sum, ICaL_sum}) w4(v);
        everyDomain([&](const CaDomain& d) {
            for (double v : {d.Ca_i, d.Ca_sr, d.J_rel, d.RyR_State[0], d.RyR_State[1], d.RyR_State[2], d.J_SERCA,
                             d.Ca_srs})
                w4(v);
        });
        break;
    case 49:
        for (double v : {Vm, Ca_i, Ca_sr, Ca_sl, Ca_j, Jrel_sum, J_SERCA}) w4(v);
        break;
    case 51:
        headerBlock();
        probeBlock();
        selectedDomains([&](const CaDomain& d) {
            for (double v : {d.Ca_i, d.Ca_sr, d.J_rel, d.Ca_srs}) wb(v);
        });
        break;
    case 52:
        headerBlock();
        probeBlock();
        selectedDomains([&](const CaDomain& d) {
            for (double v : {d.Ca_i, d.Ca_sr, d.J_rel, d.Ca_srs, d.RyR_State[0], d.RyR_State[1], d.RyR_State[2],
                             d.RyR_State[3]})
                wb(v);
        });
        break;
    case 53:
        headerBlock();
        probeBlock();
        selectedDomains([&](const CaDomain& d) {
            for (double v : {d.Ca_i, d.Ca_sr, d.J_rel, d.Ca_srs, d.Jrel_integral}) wb(v);
        });
        break;
    default:
        break; // unlisted modes write nothing
    }
}
