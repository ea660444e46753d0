// The four-domain vector update against the one-domain scalar update: the
// same records to the last bit.

#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "Profiler/Profiler.h"
#include "Virelo/domain_step.h"
#include "Virelo/ryr_gating.h"
#include "single_cell_test_support.h"
#include "test_support.h"

using cellsupport::SmallCell;

namespace {

// Every domain of a 2 x 7 cell different: groups of 4 and of 3 lanes, the
// membrane-coupled first and last domains, active and quiet release sites.
void spreadStates(Virelo& v)
{
    for (std::size_t s = 0; s < v.segments.size(); ++s) {
        Segment& sg = v.segments[s];
        for (int m = 0; m < 2; ++m) {
            // The two faces and the two segments get different values, so a lane that reads the
            // wrong block gives a different record.
            sg.mem[m].Ca_sl = 2.5e-4 * (1 + 0.3 * m + 0.2 * s);
            sg.mem[m].ICaL_junc = -2.0 - m;
            sg.mem[m].INaCa_junc = 0.1 + 0.05 * s;
            sg.mem[m].IpCa_junc = 0.02;
            sg.mem[m].ICab_junc = -0.03;
        }
        for (std::size_t d = 0; d < sg.domains.size(); ++d) {
            CaDomain& D = sg.domains[d];
            // Distinct for every domain of the 2 x 7 cell, from 1 to 1 + 0.78 + 0.07 = 1.85, so
            // swapped lanes cannot go unnoticed.
            const double f = 1 + 0.13 * d + 0.07 * s;
            D.Ca_i = 2.1e-4 * f;
            D.Ca_sr = 0.3 + 0.4 * (d % 3) + 0.1 * s; // also above the 1 mM luminal cap
            D.Ca_srs = (d % 2 ? 3e-3 : 2.5e-4) * f;
            // The four fractions set here sum to 1 whatever d and s are: for d = 3, s = 1 they are
            // 0.45 + 0.13 + 0.41 + 0.01.
            D.RyR_State[3] = 0.6 - 0.05 * d;
            D.RyR_State[1] = 0.1 + 0.01 * d;
            D.RyR_State[0] = 0.3 + 0.04 * d - 0.01 * s;
            D.RyR_State[5] = 0.01 * s;
            D.Jrel_integral = 0.02 * d * (s + 1); // small, and large enough to shut channels
            // Scaled rather than set, so the buffers stay near their initial level.
            D.TnCL *= f;
            D.Myo_c *= 1.1;
            D.ExoBuf = 1e-3 * d;
        }
    }
}

// Whether this machine runs the vector update.
bool haveAvx2()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // Asked at run time, because a binary may be built on one processor and run on another; both
    // features are required. With other compilers or architectures the answer is false and the
    // tests skip.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

// Compares the bytes of the whole record with no tolerance: a last-bit difference fails, and so
// does 0.0 against -0.0.
bool sameOrClose(const CaDomain& a, const CaDomain& b)
{
    return std::memcmp(&a, &b, sizeof(CaDomain)) == 0;
}

} // namespace

TEST(DomainVector, FourDomainsAtOnceMatchTheScalarUpdateBitForBit)
{
    if (!haveAvx2()) GTEST_SKIP() << "no AVX2 and FMA: the scalar update is used";
    const struct {
        double dt;
        int ryrModel;
        double Flec;
        const char* why;
    } rows[] = {
        {0.01, 2, 0.0, "one sub-step, deterministic release"},
        {0.2, 2, 20.0, "three sub-steps, flecainide bound"},
        {0.1, 3, 0.0, "stochastic model: sub-steps only (the release ran before)"},
        {0.05, 0, 0.0, "no release model"},
    };
    for (const auto& r : rows) {
        // Two cells set up alike, one advanced four domains at a time and the other one at a time.
        // Seven domains per segment give a full group and a partial one of three.
        SmallCell vec(2, 7, r.ryrModel), scal(2, 7, r.ryrModel);
        for (SmallCell* c : {&vec, &scal}) {
            c->settings.Flec = r.Flec;
            // Starting from zero makes the later comparison of maxStateDerivative cover these
            // steps alone.
            spreadStates(**c);
            (*c)->maxStateDerivative = 0.0;
        }
        // The switch is shared by the whole program, so its old value is put back after the steps.
        const bool profilerWas = Profiler::enabled;
        Profiler::enabled = true;
        // Calls per profiler id, as the log would count them, of each path.
        long long vecCalls[3] = {0, 0, 0}, scalCalls[3] = {0, 0, 0};
        const int ids[3] = {10, 14, 15};
        // The profiler's counters keep running across rows and both paths, so only the increase
        // during work() is added to the given tally.
        auto counted = [&](long long (&into)[3], auto&& work) {
            long long before[3];
            for (int i = 0; i < 3; ++i) before[i] = Profiler::numcalls[ids[i]];
            work();
            for (int i = 0; i < 3; ++i) into[i] += Profiler::numcalls[ids[i]] - before[i];
        };
        // Built once from the vector cell and used for both paths, which is valid because the two
        // cells have the same constants and settings.
        const DomainStepConstants k = domainStepConstants(vec.constants, vec.settings, r.dt);
        const RyRStepParameters q = ryrStepParameters(vec.settings);
        const bool release = r.ryrModel != 3;
        // Thirty steps, each from its own start-of-step copies (as the time
        // step takes them), so that a difference of one rounding anywhere
        // has time to show.
        for (int step = 0; step < 30; ++step) {
            // Ca_i, Ca_sr and Ca_srs of both segments before either is updated. Segment 0 is
            // stepped first, so without these copies segment 1 would see its new values. Both
            // paths read the same copies, taken from the vector cell.
            std::vector<double> own[2][3];
            for (int t = 0; t < 2; ++t)
                for (const CaDomain& D : vec->segments[t].domains) {
                    own[t][0].push_back(D.Ca_i);
                    own[t][1].push_back(D.Ca_sr);
                    own[t][2].push_back(D.Ca_srs);
                }
            for (int s = 0; s < 2; ++s) {
                // With two segments the other one stands on both sides, so its arrays fill the
                // second and the third group of three in prev.
                const int o = 1 - s;
                const double* prev[9] = {own[s][0].data(), own[s][1].data(), own[s][2].data(),
                                         own[o][0].data(), own[o][1].data(), own[o][2].data(),
                                         own[o][0].data(), own[o][1].data(), own[o][2].data()};
                counted(vecCalls, [&] {
                    // Groups start at 0 and 4 with 4 and min(4, 7 - 4) = 3 lanes. A failed
                    // ASSERT_TRUE returns from this lambda only; the counting and the outer loops
                    // go on.
                    for (int d0 = 0; d0 < 7; d0 += 4)
                        ASSERT_TRUE(vec->stepCaDomainsVector(k, q, r.dt, s, d0, std::min(4, 7 - d0), release, prev))
                            << r.why;
                });
                counted(scalCalls, [&] {
                    for (int d = 0; d < 7; ++d) {
                        // An end domain stands in for its missing neighbour: d = 0 gives l = 0, rr
                        // = 1 and d = 6 gives l = 5, rr = 6.
                        const int l = d > 0 ? d - 1 : d, rr = d < 6 ? d + 1 : d;
                        // Each row holds one quantity in the order left, right, other segment,
                        // other segment, and has to describe the same neighbours as prev does for
                        // the vector call.
                        const DomainNeighbours nb = {own[s][0][l], own[s][0][rr], own[o][0][d], own[o][0][d],
                                                     own[s][1][l], own[s][1][rr], own[o][1][d], own[o][1][d],
                                                     own[s][2][l], own[s][2][rr], own[o][2][d], own[o][2][d]};
                        scal->stepCaDomain(k, q, r.dt, 0.0, s, d, nb, release);
                    }
                });
            }
        }
        for (int s = 0; s < 2; ++s)
            for (int d = 0; d < 7; ++d)
                EXPECT_TRUE(sameOrClose(vec->segments[s].domains[d], scal->segments[s].domains[d]))
                    << r.why << ": segment " << s << ", domain " << d;
        Profiler::enabled = profilerWas;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(vecCalls[i], scalCalls[i]) << r.why << ": profiler id " << ids[i];
        // Thirty steps of 14 domains make 420 calls, one per domain and step however many
        // sub-steps are taken. This also shows that the counters moved, so the equality above is
        // not one of zeros.
        EXPECT_EQ(scalCalls[0], 30LL * 14) << r.why;
        // Without this, two maxima still at zero would pass the next check.
        EXPECT_GT(scal->maxStateDerivative, 0.0) << r.why;
        EXPECT_EQ(vec->maxStateDerivative, scal->maxStateDerivative) << r.why;
    }
}

// A clamp of the open probability is left to the scalar update, which
// handles it (and tells by returning false, having changed nothing).
TEST(DomainVector, ReleaseClampIsLeftToTheScalarUpdate)
{
    if (!haveAvx2()) GTEST_SKIP() << "no AVX2 and FMA";
    SmallCell c(1, 4);
    // Set before ryrStepParameters reads the settings, so q is derived with the clamp in place.
    c.settings.RyRPo_Clamp = 0.5;
    spreadStates(*c);
    const std::vector<CaDomain> before = c->segments[0].domains;
    const DomainStepConstants k = domainStepConstants(c.constants, c.settings, 0.01);
    const RyRStepParameters q = ryrStepParameters(c.settings);
    // Uniform neighbour values are enough, as no step should be taken, but all nine pointers still
    // refer to four valid entries.
    std::vector<double> ci(4, 2e-4), csr(4, 0.3), csrs(4, 2e-4);
    const double* prev[9] = {ci.data(), csr.data(), csrs.data(), ci.data(),  csr.data(),
                             csrs.data(), ci.data(), csr.data(), csrs.data()};
    // One full group of four with release on, so neither a short group nor a switched-off release
    // can be the reason for the refusal.
    EXPECT_FALSE(c->stepCaDomainsVector(k, q, 0.01, 0, 0, 4, true, prev));
    // Unchanged records matter because a caller that gets false can then run the scalar update
    // from the same starting state.
    EXPECT_EQ(std::memcmp(before.data(), c->segments[0].domains.data(), 4 * sizeof(CaDomain)), 0);
}

