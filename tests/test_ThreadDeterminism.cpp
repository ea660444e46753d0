// The segments and domains of one cell stepped on several threads: the same
// state to the last bit as on one thread, with deterministic and with
// stochastic release, the whole-cell means and the largest derivative
// included, and the console diagnostics of the step in the serial order.

#include <omp.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Profiler/Profiler.h"
#include "Virelo/team_step.h"
#include "single_cell_test_support.h"

using cellsupport::captureFile;
using cellsupport::SmallCell;

namespace {

// Sets the OpenMP thread count for the lifetime of the object.
struct ThreadCount {
    int before = omp_get_max_threads();
    explicit ThreadCount(int n) { omp_set_num_threads(n); }
    ~ThreadCount() { omp_set_num_threads(before); }
};

// 8 x 8 = 64 domains: the smallest cell whose segments are shared among threads.
constexpr int kSegments = 8;
constexpr int kDomains = 8;

// Whole-cell fields the driver reads after a step, and the beat measures.
std::vector<double> cellFields(const Virelo& v)
{
    return {v.Vm,        v.caiont,    v.kiont,      v.naiont,    v.clont,     v.Na_i,   v.Ca_i,
            v.Ca_sr,     v.Ca_sl,     v.Ca_j,       v.J_rel,     v.J_SERCA,   v.ExoBuf, v.INa_junc,
            v.ICaL_junc, v.INaCa_junc, v.IKr,       v.IKs,       v.IK1,       v.ISK,    v.maxStateDerivative,
            v.APD,       v.dVdt_max,  v.t_dVdt_max, v.Ca_i_min,  v.Ca_i_max};
}

struct CellRun {
    std::vector<double> fields;              // per step: cellFields
    std::vector<unsigned char> state;        // every block and domain record at the end
    std::string record;                      // binary output record (mode 53) at the end
    long long mainThreadDomainCalls = 0;     // updateCaDomain calls the calling thread recorded
    long long domainCalls = 0;               // ... and all threads together
};

// A stimulated beat start of the small cell: 300 steps of 0.01 ms, then 100
// of 0.1 ms (two domain sub-steps each); release is active by then.
// heldTeam: the steps run while a team is held for them (as in a run of the
// program) instead of each starting its own.
CellRun runCell(int threads, int ryrModel, bool heldTeam = false)
{
    const ThreadCount tc(threads);
    const bool profilerWas = Profiler::enabled;
    Profiler::enabled = true;
    Profiler::init();

    SmallCell c(kSegments, kDomains, ryrModel);
    c->rng.seedFromWord(20240611u);
    c->init(&c.constants, &c.settings);
    CellRun run;
    auto steps = [&]() {
        double t = 0.0;
        for (int k = 0; k < 400; ++k) {
            const double dt = k < 300 ? 0.01 : 0.1;
            c->update(0, t, dt, c->Vm, c->Vm, c->Vm, c->Vm);
            t += dt;
            const std::vector<double> f = cellFields(*c);
            run.fields.insert(run.fields.end(), f.begin(), f.end());
        }
    };
    if (heldTeam)
        StepTeam::hold(threads, [](void* f) { (*static_cast<decltype(steps)*>(f))(); }, &steps);
    else
        steps();
    for (const Segment& sg : c->segments) {
        const auto* b = reinterpret_cast<const unsigned char*>(sg.mem);
        run.state.insert(run.state.end(), b, b + sizeof sg.mem);
        for (const CaDomain dm : c->domainsOf(sg)) {
            const auto* d = reinterpret_cast<const unsigned char*>(&dm);
            run.state.insert(run.state.end(), d, d + sizeof(CaDomain));
        }
        run.fields.push_back(sg.Na_i);
        run.fields.push_back(sg.K_i);
    }
    run.record = captureFile([&](FILE* f) { c->outputData(f, 53, 0, true); });
    run.mainThreadDomainCalls = Profiler::numcalls[10];
    run.domainCalls = Profiler::callsOverThreads(10);
    Profiler::enabled = profilerWas;
    return run;
}

} // namespace

TEST(ThreadDeterminism, CellStateIsBitIdenticalWithOneAndFourThreads)
{
    const struct {
        int ryrModel;
        bool heldTeam;
        const char* why;
    } rows[] = {
        {2, false, "deterministic release, fused with the domain update on the threads"},
        {3, false, "stochastic release: all draws before the parallel part, in domain order"},
        {2, true, "deterministic release on a team held for all steps"},
        {3, true, "stochastic release on a team held for all steps"},
    };
    for (const auto& r : rows) {
        const CellRun one = runCell(1, r.ryrModel);
        const CellRun four = runCell(4, r.ryrModel, r.heldTeam);
        ASSERT_EQ(one.fields.size(), four.fields.size()) << r.why;
        // Bit for bit: memcmp also tells -0 from +0 and compares NaNs.
        EXPECT_EQ(std::memcmp(one.fields.data(), four.fields.data(), one.fields.size() * sizeof(double)), 0)
            << r.why;
        EXPECT_EQ(one.state, four.state) << r.why;
        EXPECT_FALSE(one.record.empty()) << r.why;
        EXPECT_EQ(one.record, four.record) << r.why;
        // The comparison means something only if four threads shared the work.
        EXPECT_EQ(one.domainCalls, 400LL * kSegments * kDomains) << r.why;
        EXPECT_EQ(four.domainCalls, one.domainCalls) << r.why;
        EXPECT_LT(four.mainThreadDomainCalls, four.domainCalls) << r.why << ": the step did not use the team";
    }
}

// Negative L-type occupancies are reported from inside the step; with the
// segments on four threads the reports come out as on one thread: the same
// text, segment by segment.
TEST(ThreadDeterminism, StepDiagnosticsKeepTheirSerialOrder)
{
    auto output = [](int threads) {
        const ThreadCount tc(threads);
        SmallCell c(kSegments, kDomains);
        // A deficit in the inactivated state of block 1 in every other segment.
        for (int s = 1; s < kSegments; s += 2) {
            double* st = c->segments[s].mem[1].ICaLState;
            st[4] = -0.01 * s;
            st[0] += 0.01 * s;
        }
        testing::internal::CaptureStdout();
        c->update(0, 0.5, 0.01, c->Vm, c->Vm, c->Vm, c->Vm);
        return testing::internal::GetCapturedStdout();
    };
    const std::string one = output(1);
    int reports = 0;
    for (std::size_t at = one.find(" ICaLState= ["); at != std::string::npos; at = one.find(" ICaLState= [", at + 1))
        ++reports;
    EXPECT_EQ(reports, kSegments / 2) << one;
    EXPECT_EQ(output(4), one);
}
