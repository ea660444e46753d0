// Cost of one time step of a single cell (the cell model alone, no driver,
// no files), and a comparison of two binary result files value by value.
//
//   cell_step_bench [options]
//     --stoch            stochastic release (RyRModelType 3), fixed seed
//     --seg N --dom N    cell size (default 50 x 18)
//     --steps N          fixed-step steps to time (default 2000)
//     --dt X             the fixed step (ms, default 0.05: one domain sub-step)
//     --beat             also run one 1000 ms beat with the adaptive step
//     --profiler on|off  the call profiler (default on)
//     --threads N        OpenMP threads for the step (default: runtime default)
//   cell_step_bench --compare A B
//     largest relative deviation of the raw doubles of B from those of A
//
// Prints "key=value" pairs on one line per case; us_per_step of the fixed
// steps is that of the fastest chunk of 20 steps (the machine may be shared).

#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "Profiler/Profiler.h"
#include "Virelo/Constants.h"
#include "Virelo/Virelo.h"
#include "driver/time_loop.h"
#include "parallel/ordered_output.h"
#include "parallel/step_schedule.h"
#include "parallel/step_team.h"
#include "settings/Settings.h"

namespace {

std::vector<double> readDoubles(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<double> v(bytes.size() / sizeof(double));
    if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * sizeof(double));
    return v;
}

int compareFiles(const char* a, const char* b)
{
    const std::vector<double> x = readDoubles(a), y = readDoubles(b);
    if (x.size() != y.size() || x.empty()) {
        std::printf("compare: sizes differ (%zu vs %zu values)\n", x.size(), y.size());
        return 1;
    }
    double worstRel = 0.0, worstAbs = 0.0;
    std::size_t at = 0, differing = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double d = std::fabs(x[i] - y[i]);
        if (d != 0.0) ++differing;
        if (d > worstAbs) worstAbs = d;
        // Values near zero: relative to the larger of the value and 1e-15.
        const double rel = d / std::fmax(std::fabs(x[i]), 1e-15);
        if (rel > worstRel) {
            worstRel = rel;
            at = i;
        }
    }
    std::printf("compare values=%zu differing=%zu max_rel=%.3e at=%zu (%.17g vs %.17g) max_abs=%.3e\n", x.size(),
                differing, worstRel, at, x[at], y[at], worstAbs);
    return 0;
}

double nowSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--compare") == 0) return compareFiles(argv[2], argv[3]);

    bool stoch = false, beat = false;
    int nSeg = 50, nDom = 18, steps = 2000, threads = 0;
    double fixedDt = 0.05;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() { return i + 1 < argc ? argv[++i] : (char*)"0"; };
        if (a == "--stoch") stoch = true;
        else if (a == "--beat") beat = true;
        else if (a == "--seg") nSeg = std::atoi(next());
        else if (a == "--dom") nDom = std::atoi(next());
        else if (a == "--steps") steps = std::atoi(next());
        else if (a == "--dt") fixedDt = std::atof(next());
        else if (a == "--threads") threads = std::atoi(next());
        else if (a == "--profiler") Profiler::enabled = std::strcmp(next(), "off") != 0;
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (threads > 0) omp_set_num_threads(threads);
    Profiler::init();

    Settings s;
    s.N_Segments = nSeg;
    s.N_CaDomains = nDom;
    s.RyRModelType = stoch ? 3 : 2;
    Constants c;
    setSinusRhythmConstants(c);
    Virelo cell;
    cell.rng.seedFromWord(20240611u);
    cell.init(&c, &s);

    // One step of a single cell as the time loop takes it: on the held team's
    // schedule, its console text written afterwards.
    StepSchedule schedule;
    auto stepCell = [&schedule](Virelo& v, double tb, double h) {
        CellStep one{&v, 0, v.Vm, v.Vm, v.Vm, v.Vm};
        schedule.step(&one, 1, tb, h);
        writeStepMessages(v);
    };

    // Fixed steps after a stimulated upstroke, so that release is active; one
    // team stands by for all of them, as in a run of the program.
    double t = 0.0;
    constexpr int chunk = 20;
    double wall = 0.0, fastest = 1e30;
    auto fixedSteps = [&]() {
        for (int k = 0; k < 400; ++k, t += 0.005) stepCell(cell, t, 0.005);
        // On a shared machine other processes interrupt some chunks: the fastest
        // chunk of 20 steps shows the cost of the step itself.
        for (int done = 0; done < steps; done += chunk) {
            const double t0 = nowSeconds();
            for (int k = 0; k < chunk; ++k, t += fixedDt) stepCell(cell, t, fixedDt);
            const double w = nowSeconds() - t0;
            wall += w;
            fastest = std::fmin(fastest, w / chunk);
        }
    };
    StepTeam::hold(
        cellStepThreads(s, omp_get_max_threads()),
        [](void* f) { (*static_cast<decltype(fixedSteps)*>(f))(); }, &fixedSteps);
    steps = (steps + chunk - 1) / chunk * chunk;
    std::printf("case=fixed_dt model=%s seg=%d dom=%d dt=%g steps=%d threads=%d profiler=%s us_per_step=%.2f "
                "mean_us_per_step=%.2f ns_per_domain_step=%.2f Vm=%.17g Ca_i=%.17g\n",
                stoch ? "stoch" : "det", nSeg, nDom, fixedDt, steps, omp_get_max_threads(),
                Profiler::enabled ? "on" : "off", 1e6 * fastest, 1e6 * wall / steps, 1e9 * fastest / (nSeg * nDom),
                cell.Vm, cell.Ca_i);

    if (beat) {
        // One 1000 ms beat from rest with the driver's adaptive step.
        Virelo b;
        b.rng.seedFromWord(20240611u);
        b.init(&c, &s);
        double tb = 0.0, h = s.DT_MIN;
        long long n = 0;
        const double tb0 = nowSeconds();
        StepSchedule beatSchedule;
        auto beatSteps = [&]() {
            while (tb < 1000.0) {
                CellStep one{&b, 0, b.Vm, b.Vm, b.Vm, b.Vm};
                beatSchedule.step(&one, 1, tb, h);
                writeStepMessages(b);
                tb += h;
                ++n;
                h = adaptiveStep(h, b.maxStateDerivative, s);
                if (1000.0 <= tb + h) h = 1000.0 - tb;
            }
        };
        StepTeam::hold(
            cellStepThreads(s, omp_get_max_threads()),
            [](void* f) { (*static_cast<decltype(beatSteps)*>(f))(); }, &beatSteps);
        const double wb = nowSeconds() - tb0;
        std::printf("case=beat_1000ms model=%s seg=%d dom=%d steps=%lld threads=%d profiler=%s wall_s=%.3f "
                    "us_per_step=%.2f APD=%.6g Ca_i_max=%.9g\n",
                    stoch ? "stoch" : "det", nSeg, nDom, n, omp_get_max_threads(), Profiler::enabled ? "on" : "off",
                    wb, 1e6 * wb / n, b.APD, b.Ca_i_max);
    }
    return 0;
}
