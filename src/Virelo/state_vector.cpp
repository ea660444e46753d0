#include "Virelo/state_vector.h"

#include <cmath>
#include <ctime>
#include <iostream>
#include <limits>

#include "Virelo/Virelo.h"

// The cell's state vector, in the order the state record of the output
// writes it: Vm, then per segment its two membrane blocks (41 values each),
// its domains (23 values each), and its Na_i and K_i.

namespace {

// Waits `ms` milliseconds of process (CPU) time, so that a warning stays on
// the console before the run goes on.
void waitProcessClock(long ms)
{
    const std::clock_t start = std::clock();
    if (start == static_cast<std::clock_t>(-1)) return;
    const double ticks = static_cast<double>(ms) * CLOCKS_PER_SEC / 1000.0;
    while (static_cast<double>(std::clock() - start) < ticks) {
    }
}

void printFirstFour(const double* r)
{
    std::cout << "[" << r[0] << "," << r[1] << "," << r[2] << "," << r[3] << "]";
}

} // namespace

void markovFractionsToCounts(double* states, int n, int N)
{
    if (n < 1) return;
    double sum = 0;
    for (int k = 0; k < n - 1; ++k) {
        double v = std::floor(N * states[k]);
        if (v < 0) v = 0;
        states[k] = v;
        sum += v;
    }
    states[n - 1] = N - sum;
}

void rescaleMarkovCounts(int* states, int n, int N, double factor)
{
    if (n < 1) return;
    const bool usable = std::isfinite(factor);
    int sum = 0;
    for (int k = 0; k < n - 1; ++k) {
        const double v = usable ? std::trunc(factor * states[k]) : 0.0;
        // Counts beyond the int range cannot arise from a finite distribution
        // of N channels; saturate rather than convert out of range.
        states[k] = v > 2147483647.0 ? 2147483647 : (v < -2147483648.0 ? -2147483647 - 1 : static_cast<int>(v));
        sum += states[k];
    }
    states[n - 1] = N - sum;
}

void Virelo::loadX0Data(double* x0, int n)
{
    const int nSeg = static_cast<int>(segments.size());
    const int nDom = nSeg > 0 ? domainsPerSegment() : 0;
    const long long P = stateVectorSegmentLength(nDom);

    // Without a single value not even Vm can be read.
    if (!x0 || n < 1) {
        std::cout << "ERROR: X0 is of unsufficient length (" << n << "), minimum = " << P << std::endl;
        return;
    }
    Vm = x0[0];

    bool everySegmentOwnBlock;
    if (n > nSeg * P) {
        std::cout << "Using data from every individual Segment to populate " << nSeg << " Segments" << std::endl;
        everySegmentOwnBlock = true;
    } else if (n > P) {
        std::cout << "Using data from first Segment to populate all " << nSeg << " Segments" << std::endl;
        everySegmentOwnBlock = false;
    } else {
        std::cout << "ERROR: X0 is of unsufficient length (" << n << "), minimum = " << P << std::endl;
        return;
    }

    const int model = settings->RyRModelType;
    const double channelsPerDomain = static_cast<double>(settings->numRyRs) / (static_cast<double>(nSeg) * nDom);

    for (int s = 0; s < nSeg; ++s) {
        const double* x = x0 + 1 + (everySegmentOwnBlock ? s * P : 0);
        Segment& seg = segments[s];
        for (MembraneBlock& b : seg.mem) {
            for (double* v : {&b.INa_m, &b.INa_h, &b.INa_j, &b.INaL_m, &b.INaL_h, &b.IKr_xr, &b.Ito_r, &b.Ito_s,
                              &b.IKur_a, &b.IKur_i, &b.IKs_xs, &b.inertSlot})
                *v = *x++;
            for (double& v : b.inertGate) v = *x++;
            for (double* v : {&b.NaBj, &b.NaBsl, &b.SLLj, &b.SLLsl, &b.SLHj, &b.SLHsl, &b.ExoBuf_sl, &b.Ca_j,
                              &b.Ca_sl, &b.Na_j, &b.Na_sl})
                *v = *x++;
            for (double& v : b.ICaLState) v = *x++;
            for (double& v : b.inertState) v = *x++;
        }
        for (int d = 0; d < nDom; ++d) {
            CaDomain dom = domain(s, d);
            double* r = dom.RyR_State;
            double O = 0;
            for (int k = 0; k < 8; ++k) {
                r[k] = x[k];
                O += r[k];
            }
            x += 8;
            if (model == 3) {
                // Stochastic release counts whole channels: rescale stored
                // fractions, or counts of another channel number, to this cell.
                if (std::fabs(O * nSeg * nDom - settings->numRyRs) > 0.001) {
                    std::cout << "Sum RyR in unit [" << s << "," << d << "] = " << O << ", rescaling to "
                              << channelsPerDomain << ", old dist = ";
                    printFirstFour(r);
                    if (O > 0 && std::isfinite(O)) {
                        for (int k = 0; k < 8; ++k) r[k] = std::trunc(r[k] * channelsPerDomain / O);
                    } else {
                        // An empty (or unreadable) distribution cannot be
                        // rescaled: the domain keeps its resting distribution.
                        for (int k = 0; k < 8; ++k) r[k] = 0;
                        r[3] = std::trunc(channelsPerDomain);
                    }
                    std::cout << ", new dist = ";
                    printFirstFour(r);
                    std::cout << std::endl;
                }
            } else if (model == 2) {
                // Deterministic release uses fractions: scale stored counts.
                if (O > 2.1) {
                    std::cout << "Input is stochastic, target deterministic. Scaling by " << O;
                    for (int k = 0; k < 8; ++k) r[k] = r[k] / O;
                    std::cout << ", new dist = ";
                    printFirstFour(r);
                    std::cout << std::endl;
                }
            }
            for (double* v : {&dom.TnCL, &dom.TnCHc, &dom.TnCHm, &dom.CaM, &dom.Myo_c, &dom.Myo_m, &dom.SRB,
                              &dom.Csqnb, &dom.Ca_i, &dom.Ca_sr, &dom.ExoBuf, &dom.Ca_srs, &dom.SLLsrs, &dom.SLHsrs,
                              &dom.Jrel_integral})
                *v = *x++;
            domain(s, d) = dom;
        }
        seg.Na_i = *x++;
        seg.K_i = *x++;
    }
}

void Virelo::processX0DataForMarkovModel(double* src, int first, double* dst, int nStates, int ryrModelType, int N)
{
    double S = 0;
    for (int k = 0; k < nStates; ++k) {
        dst[k] = src[first + k];
        S += dst[k];
    }
    if (ryrModelType == 3 && S < 1.1) {
        std::cout << "Input is deterministic, target stochastic. Adapting to " << N << " channels." << std::endl;
        markovFractionsToCounts(dst, nStates, N);
    } else if (ryrModelType <= 2 && S > 2.1) {
        std::cout << "Input is stochastic, target deterministic. Scaling by " << S << "." << std::endl;
        for (int k = 0; k < nStates; ++k) dst[k] = dst[k] / S;
    }
}

void Virelo::processX0DataForMarkovModel(double* src, int first, int* dst, int nStates, int /*ryrModelType*/,
                                         int N)
{
    long long S = 0;
    for (int k = 0; k < nStates; ++k) {
        const double v = std::trunc(src[first + k]);
        dst[k] = std::isfinite(v) && std::fabs(v) < 2147483647.0 ? static_cast<int>(v) : 0;
        S += dst[k];
    }
    if (S == N) return;
    const double factor = S != 0 ? static_cast<double>(N) / static_cast<double>(S)
                                 : std::numeric_limits<double>::infinity();
    std::cout << "WARNING: Num channels (" << N << ") does not match state sum (" << S << "), scaling by " << factor
              << std::endl;
    waitProcessClock(5000);
    rescaleMarkovCounts(dst, nStates, N, factor);
}
