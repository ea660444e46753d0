/*
 * Writes the run's parameters as framed text to a stream, std::cout in the overload without an
 * argument. The values come from three places: the global run variables, the Settings object
 * behind settings and the Constants object behind dataEpi. Both pointers are dereferenced at once,
 * so they must be set before the call. The blocks follow one another as general values, the strand
 * block in strand mode, cell values and the scaling factors of the currents. Several lines appear
 * only under a condition, so a line that is absent carries information too.
 */
#include "driver/parameter_report.h"

#include <iostream>
#include <limits>
#include <vector>

#include "Virelo/Constants.h"
#include "driver/build_info.h"
#include "driver/strand.h"
#include "settings/Settings.h"
#include "settings/run_variables.h"
#include "settings/timed_interventions.h"

namespace {

// framedLine at its default width gives 46 + 4 = 50 characters. A change of that default needs a
// change here as well, or the edges no longer line up.
constexpr const char* kFrame = "==================================================";

// Entry k of a parameter list, NaN where the list is shorter (the settings
// check rejects short lists before a run; the report must not read past them).
double entry(const std::vector<double>& v, std::size_t k)
{
    return k < v.size() ? v[k] : std::numeric_limits<double>::quiet_NaN();
}

} // namespace

// The spaces left over are split between both sides, and an odd one goes to the right. With width
// 46, a text of 6 characters gets 20 and 20, one of 7 gets 19 and 20. A text longer than width is
// not cut, so its line sticks out of the frame.
std::string framedLine(const std::string& text, int width)
{
    // Signed on purpose of the tests below: a text longer than width makes pad negative, which
    // then counts as no padding.
    const int pad = width - static_cast<int>(text.size());
    const int left = pad > 0 ? pad / 2 : 0;
    const int right = pad > 0 ? pad - left : 0;
    return "==" + std::string(left, ' ') + text + std::string(right, ' ') + "==";
}

void printParameterReport()
{
    printParameterReport(std::cout);
}

void printParameterReport(std::ostream& out)
{
    const Settings& s = *settings;
    const Constants& c = *dataEpi;
    // A plain newline does not flush the stream. The std::endl after the last frame does that once
    // for the whole report.
    const char* const nl = "\n";

    out << kFrame << nl;
    out << framedLine("Virelo") << nl;
    out << kFrame << nl;
    out << framedLine("Version " + std::to_string(kProgramVersion)) << nl;
    out << kFrame << nl;
    out << "== General Parameters:                         ==" << nl;
    out << "==   dt (adap. a / b)      = " << dt << " (" << s.Adaptive_dt_Alpha << ", " << s.Adaptive_dt_Beta << ")"
        << nl;
    out << "==   skip                  = " << skip << nl;
    out << "==   ft                    = " << ft << nl;
    out << "==   startsave             = " << startsave << nl;
    out << "==   bcl                   = " << bclsString << nl;
    out << "==   S2 cycle length       = " << bcl2sString << nl;
    out << "==   Number of S2s         = " << numS2s << nl;
    out << "==   K_o                   = " << s.K_o << nl;
    out << "==   Na_o                  = " << s.Na_o << nl;
    out << "==   Ca_o                  = " << s.Ca_o << nl;
    out << "==   Cl_o                  = " << s.Cl_o << nl;
    // A negative clamp value leaves its line out, here and in the next two lines, while 0 is
    // printed like a positive one.
    if (s.Clamp_Na_i >= 0) out << "==   Na_i                  = " << s.Clamp_Na_i << nl;
    if (s.Clamp_K_i >= 0) out << "==   K_i                   = " << s.Clamp_K_i << nl;
    if (s.Clamp_Ca_i >= 0) out << "==   Ca_i                  = " << s.Clamp_Ca_i << nl;
    // The comparison is exact, so the line shows up for a value that differs from 15.0 by however
    // little.
    if (s.Cl_i != 15.0) out << "==   Cl_i                  = " << s.Cl_i << nl;
    out << "==   Output Electr / Sign  = " << levelOfElectroDetail << " / " << levelOfSignalingDetail << nl;
    out << "==   Istim (duration)      = " << s.ISTIM << " pA/pF (" << s.stimdur << " ms)" << nl;
    out << "==   Voltage Clamp         = " << s.applyVoltageClamp << nl;
    out << "==   Load / Update X0      = " << loadX0 << " / " << updateX0 << nl;

    if (runStrandSims) printStrandParameterBlock(out);

    out << kFrame << nl;
    out << "== Cell Parameters:                             ==" << nl;
    out << "==   Cell Type             = " << cellType << nl;
    // Only the label depends on kon_exo; both branches print the same Bmax_exo. The test is for
    // exactly 100.0, so a slightly changed rate switches the label to EGTA.
    if (c.kon_exo == 100.0)
        out << "==   [Fluo3]                = " << c.Bmax_exo << nl;
    else
        out << "==   [EGTA]                = " << c.Bmax_exo << nl;
    // The factor scales the printed number only; the constant itself is left as it is.
    out << "==   Vjunc                 = " << 1000000 * c.Vjunc << nl;
    out << "==   Sim. IKAch (Na Dep.)  = " << s.simIKAch << " (" << s.simIKAChNaDependence
        << ", clamp = " << s.clampIKAChNaDependence << ")" << nl;
    out << "==   Clamp IK1 Na Dep.     = " << s.clampIK1NaDependence << nl;
    out << "==   Use Courtemanche INa  = " << s.useCourtemancheINa << nl;
    out << "==   RyR Model Type (#)    = " << s.RyRModelType << " (" << s.numRyRs << ")" << nl;
    if (s.RandomSeedGiven) out << "==   Random seed           = " << s.RandomSeed << nl;
    const std::vector<double>& p = s.RyR_NP_Params;
    // Entries 3 to 7 are not printed and stand behind the dots. The list needs 12 entries to fill
    // the line: with 9 of them, entry 8 is shown and the last three places read as NaN.
    out << "==   RyR Parameters        = " << "[" << entry(p, 0) << "," << entry(p, 1) << "," << entry(p, 2)
        << ", ... ," << entry(p, 8) << "," << entry(p, 9) << "," << entry(p, 10) << "," << entry(p, 11) << "]" << nl;
    out << "==   Tau Ca Diffusion (i)  = " << c.tau_diff_Cai_Segment << " , " << c.tau_diff_Cai_Domain << nl;
    out << "==   Tau Ca Diffusion (sr) = " << c.tau_diff_Casr_Segment << " , " << c.tau_diff_Casr_Domain << nl;
    out << "==   Tau Ca Diffusion (sl) = " << c.tau_diff_Casl_Segment << " , " << "N/A" << nl;
    out << "==   Tau Ca Diffusion (srs)= " << c.tau_diff_Casrs_Segment << " , " << c.tau_diff_Casrs_Domain << nl;
    out << "==   Tau Ca Diff (srs<->i) = " << c.tau_diff_srs_i << nl;
    out << "==   Fact Ca Diff          = " << 268510000000.0 * c.J_ca_slmyo << " (junc<->sl) / "
        << 1213400000000.0 * c.J_ca_juncsl << " (sl<->myo)" << nl;
    out << "==   Cell architecture     = " << s.N_Segments << " x " << s.N_CaDomains << nl;
    out << "==   Cell Output           = " << s.segOutputResolution << " x " << s.domOutputResolution << nl;
    // The number of times decides about both lines, so levels without times are not reported. The
    // NCX pair below works the same way.
    if (nrOfRyRPoTimes > 0) {
        out << "==   RyR Po Times          = " << s_RyRPo_times << nl;
        out << "==   RyR Po Levels         = " << s_RyRPo_levels << nl;
    }
    if (s.nrOfRyRPoIndices > 0) out << "==   RyR Po Indices        = " << s_RyRPo_Indices << nl;
    if (nrOfNCXClampTimes > 0) {
        out << "==   NCX Clamp Times       = " << s_NCX_clamp_times << nl;
        out << "==   NCX Clamp Levels      = " << s_NCX_clamp_levels << nl;
    }

    out << kFrame << nl;
    out << "== Current block: " << nl;
    struct Factor {
        const char* label;
        double value;
    };
    // The rows are printed in the order of this table. A label need not match the member it shows:
    // the IClCa row reads ITo2B.
    const Factor factors[] = {
        {"==   Flec   :  ", s.Flec},   {"==   ICaL   :  ", s.ICaLB}, {"==   ICab   :  ", s.ICabB},
        {"==   IpCa   :  ", s.IpCaB},  {"==   IKs    :  ", s.IKsB},  {"==   IKr    :  ", s.IKrB},
        {"==   IK1    :  ", s.IK1B},   {"==   INaK   :  ", s.INaKB}, {"==   IKur   :  ", s.IKurB},
        {"==   IKp    :  ", s.IKpB},   {"==   Iup    :  ", s.IupB},  {"==   INa    :  ", s.INaB},
        {"==   INaL   :  ", s.INaLB},  {"==   INaCa  :  ", s.INaCaB}, {"==   ITo1   :  ", s.ITo1B},
        {"==   IClCa  :  ", s.ITo2B},  {"==   IClb   :  ", s.IClbB}, {"==   Ileak  :  ", s.IleakB},
    };
    // A factor of exactly 0 gets no row, so a current missing from the report has factor 0.
    for (const Factor& f : factors)
        if (f.value != 0) out << f.label << f.value << nl;
    // Unlike the factors in the table, this one is printed even when it is 0.
    out << "==   IrelB  :  " << s.IrelB << nl;
    // ICabB is repeated here beside INabB. When INabB is 0 this line is left out, and ICabB shows
    // only in its own row above.
    if (s.INabB != 0) out << "==   Bckgrnd:  " << s.INabB << " (INabB), " << s.ICabB << " (ICabB)" << nl;
    out << kFrame << std::endl;
}
