// Cells stepped by the work schedule on a team of threads: the same state to
// the last bit as the cell's own serial step on one thread, with
// deterministic and with stochastic release (the release's generator words
// included), for one cell and for several cells stepped together, the
// whole-cell means and the largest derivative included, and the console
// diagnostics of the step in the serial order.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Profiler/Profiler.h"
#include "parallel/ordered_output.h"
#include "parallel/step_schedule.h"
#include "parallel/step_team.h"
#include "single_cell_test_support.h"

using cellsupport::captureFile;
using cellsupport::SmallCell;

namespace {

// Whole-cell fields the driver reads after a step, and the beat measures.
std::vector<double> cellFields(const Virelo& v)
{
    return {v.Vm,        v.caiont,    v.kiont,      v.naiont,    v.clont,     v.Na_i,   v.Ca_i,
            v.Ca_sr,     v.Ca_sl,     v.Ca_j,       v.J_rel,     v.J_SERCA,   v.ExoBuf, v.INa_junc,
            v.ICaL_junc, v.INaCa_junc, v.IKr,       v.IKs,       v.IK1,       v.ISK,    v.maxStateDerivative,
            v.APD,       v.dVdt_max,  v.t_dVdt_max, v.Ca_i_min,  v.Ca_i_max};
}

struct Geometry {
    int cells, segments, domains, ryrModel, numRyRs;
    unsigned seed = 20240611u; // cell k's generator: seedFromWord(seed + k)
    double poClamp = -1.0;     // RyRPo_Clamp (none outside -0.1 ... 1)
};

struct CellsRun {
    std::vector<double> fields;       // per step and cell: cellFields
    std::vector<unsigned char> state; // every block and domain record at the end
    std::string record;               // binary output record (mode 53) of every cell at the end
    std::vector<MTRand::uint32> nextWords; // the next generator word of every cell at the end
    long long mainThreadDomainCalls = 0;   // domain updates the calling thread recorded
    long long domainCalls = 0;             // ... and all threads together
    long long releaseCalls = 0;            // release steps of the domains, all threads
};

// A stimulated beat start: 300 steps of 0.01 ms, then 100 of 0.1 ms (two
// domain sub-steps each); release is active by then.  threads 0: every cell
// by its own serial step (Virelo::update) one after another; otherwise the
// work schedule on a held team of that many threads (1: on this thread).
CellsRun runCells(const Geometry& g, int threads)
{
    const bool profilerWas = Profiler::enabled;
    Profiler::enabled = true;
    Profiler::init();

    std::vector<std::unique_ptr<SmallCell>> cells;
    for (int k = 0; k < g.cells; ++k) {
        cells.push_back(std::make_unique<SmallCell>(g.segments, g.domains, g.ryrModel));
        SmallCell& c = *cells.back();
        c.settings.numRyRs = g.numRyRs;
        c.settings.RyRPo_Clamp = g.poClamp;
        c.settings.pacingLocation.assign(static_cast<std::size_t>(g.cells), true);
        c->rng.seedFromWord(g.seed + k);
        c->init(&c.constants, &c.settings);
    }
    CellsRun run;
    StepSchedule schedule;
    std::vector<CellStep> work(static_cast<std::size_t>(g.cells));
    auto steps = [&]() {
        double t = 0.0;
        for (int n = 0; n < 400; ++n) {
            const double dt = n < 300 ? 0.01 : 0.1;
            for (int k = 0; k < g.cells; ++k) {
                Virelo& v = **cells[k];
                // Neighbours one apart along a strand, so the coupling matters.
                const double left = k > 0 ? (*cells[k - 1])->Vm : v.Vm;
                work[k] = {&v, k, left, v.Vm, v.Vm, v.Vm};
            }
            if (threads == 0)
                for (CellStep& w : work) w.cell->update(w.index, t, dt, w.vleft, w.vright, w.vup, w.vdown);
            else
                schedule.step(work.data(), g.cells, t, dt);
            for (int k = 0; k < g.cells; ++k) {
                writeStepMessages(**cells[k]);
                const std::vector<double> f = cellFields(**cells[k]);
                run.fields.insert(run.fields.end(), f.begin(), f.end());
            }
            t += dt;
        }
    };
    StepTeam::hold(threads, [](void* f) { (*static_cast<decltype(steps)*>(f))(); }, &steps);
    for (auto& c : cells) {
        for (const Segment& sg : (*c)->segments) {
            const auto* b = reinterpret_cast<const unsigned char*>(sg.mem);
            run.state.insert(run.state.end(), b, b + sizeof sg.mem);
            for (const CaDomain dm : (*c)->domainsOf(sg)) {
                const auto* d = reinterpret_cast<const unsigned char*>(&dm);
                run.state.insert(run.state.end(), d, d + sizeof(CaDomain));
            }
            run.fields.push_back(sg.Na_i);
            run.fields.push_back(sg.K_i);
        }
        run.record += captureFile([&](FILE* f) { (*c)->outputData(f, 53, 0, true); });
        run.nextWords.push_back((*c)->rng.nextWord());
    }
    run.mainThreadDomainCalls = Profiler::numcalls[10];
    run.domainCalls = Profiler::callsOverThreads(10);
    run.releaseCalls = Profiler::callsOverThreads(14);
    Profiler::enabled = profilerWas;
    return run;
}

} // namespace

TEST(ThreadDeterminism, CellsAreBitIdenticalOnAnyTeamToTheirSerialStep)
{
    const struct {
        Geometry g;
        const char* why;
    } rows[] = {
        {{1, 8, 8, 2, 198000}, "one cell, deterministic release fused with the domain update"},
        {{1, 8, 8, 3, 198000}, "one cell, stochastic release: rates, words and draws in their phases"},
        {{3, 4, 8, 3, 198000}, "three stochastic cells stepped together: each draws from its own generator"},
        {{5, 4, 8, 2, 198000},
         "five cells: whole cells of each thread's own, and the cells left over cut among all threads"},
        {{8, 2, 4, 2, 198000}, "eight cells: two whole cells per thread, with (3 threads) and without (4) shared cells"},
        // With this seed cell 0 (whose neighbours are itself) draws one binomial
        // again at t = 5.9 ms, after its normal approximation fell outside 0 ... N.
        {{4, 2, 3, 3, 1320000, 20240654u},
         "four 2 x 3 cells of 1320000 RyRs: normal draws and a redraw, their words counted as they are taken"},
        {{1, 5, 7, 3, 7700, 20240611u, 0.2},
         "rates in groups of four across segments of 7 domains, an open-probability clamp on every domain"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        const CellsRun serial = runCells(r.g, 0);
        EXPECT_EQ(serial.domainCalls, 400LL * r.g.cells * r.g.segments * r.g.domains);
        // The profiler's log counts one release call per domain and step.
        EXPECT_EQ(serial.releaseCalls, serial.domainCalls);
        for (int threads : {1, 3, 4}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            // The comparison means something only if the team shared the
            // work.  On a crowded machine the calling thread may finish a
            // whole run before the other threads of its team get a
            // processor; such a run is repeated (and compared as well) until
            // the team took a share.
            bool shared = threads == 1;
            for (int attempt = 0; attempt < 8 && (attempt == 0 || !shared); ++attempt) {
                const CellsRun team = runCells(r.g, threads);
                ASSERT_EQ(serial.fields.size(), team.fields.size());
                // Bit for bit: memcmp also tells -0 from +0 and compares NaNs.
                EXPECT_EQ(
                    std::memcmp(serial.fields.data(), team.fields.data(), serial.fields.size() * sizeof(double)), 0);
                EXPECT_EQ(serial.state, team.state);
                EXPECT_FALSE(serial.record.empty());
                EXPECT_EQ(serial.record, team.record);
                EXPECT_EQ(serial.nextWords, team.nextWords) << "the generators took different numbers of words";
                EXPECT_EQ(team.domainCalls, serial.domainCalls);
                EXPECT_EQ(team.releaseCalls, serial.releaseCalls);
                shared = shared || team.mainThreadDomainCalls < team.domainCalls;
            }
            EXPECT_TRUE(shared) << "the team took no share in 8 runs";
        }
    }
}

// Negative L-type occupancies are reported from inside the step; with the
// segments on four threads the reports come out as on one thread: the same
// text, segment by segment.
TEST(ThreadDeterminism, StepDiagnosticsKeepTheirSerialOrder)
{
    auto output = [](int threads) {
        SmallCell c(8, 8);
        // A deficit in the inactivated state of block 1 in every other segment.
        for (int s = 1; s < 8; s += 2) {
            double* st = c->segments[s].mem[1].ICaLState;
            st[4] = -0.01 * s;
            st[0] += 0.01 * s;
        }
        testing::internal::CaptureStdout();
        if (threads == 0) {
            c->update(0, 0.5, 0.01, c->Vm, c->Vm, c->Vm, c->Vm);
        } else {
            auto one = [&]() {
                StepSchedule schedule;
                CellStep w{&*c, 0, c->Vm, c->Vm, c->Vm, c->Vm};
                schedule.step(&w, 1, 0.5, 0.01);
                writeStepMessages(*c);
            };
            StepTeam::hold(threads, [](void* f) { (*static_cast<decltype(one)*>(f))(); }, &one);
        }
        return testing::internal::GetCapturedStdout();
    };
    const std::string serial = output(0);
    int reports = 0;
    for (std::size_t at = serial.find(" ICaLState= ["); at != std::string::npos;
         at = serial.find(" ICaLState= [", at + 1))
        ++reports;
    EXPECT_EQ(reports, 4) << serial;
    EXPECT_EQ(output(1), serial);
    EXPECT_EQ(output(4), serial);
}
