// Cost of writing a checkpoint of 1 and of 16 default cells (50 segments x
// 18 domains, deterministic release, each stepped 100 times first): the cell
// blocks and the file's bytes formed in memory, then the atomic write
// (temporary file, fsync, rename, fsync of the folder) into a folder.
//
//   checkpoint_bench [--dir FOLDER] [--repeat R]
//
// FOLDER (default: the system's temporary folder) should be on the file
// system the runs write to: the fsyncs dominate and depend on it.  Prints the
// median of R (default 20) writes per case, and one line
//   BENCH case=... cells=... bytes=... encode_ms=... write_ms=...
// for scripts.  Result files are not part of it (a run's checkpoint also
// flushes them and digests the last 64 KiB of each).

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Virelo/Constants.h"
#include "Virelo/Virelo.h"
#include "Virelo/checkpoint_state.h"
#include "driver/checkpoint.h"
#include "settings/Settings.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    std::string folder = std::filesystem::temp_directory_path().string();
    int repeat = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--dir")) folder = argv[i + 1];
        else if (!std::strcmp(argv[i], "--repeat")) repeat = std::max(1, std::atoi(argv[i + 1]));
    }
    const std::string path = (std::filesystem::path(folder) / "checkpoint_bench.checkpoint").string();

    // The steps before the checkpoints are not what is measured: one thread.
    omp_set_num_threads(1);
    Settings S;
    Constants C;
    setSinusRhythmConstants(C);
    for (int nCells : {1, 16}) {
        std::vector<Virelo> cells(static_cast<std::size_t>(nCells));
        for (Virelo& v : cells) {
            v.init(&C, &S);
            for (int n = 0; n < 100; ++n) v.update(0, n * 0.01, 0.01, v.Vm, v.Vm, v.Vm, v.Vm);
        }
        Checkpoint c;
        c.identity.arguments = {"bench.settings", "bench", nCells == 1 ? "cell" : "strand"};
        c.strand.sizeX = nCells;
        c.strand.previousVm.assign(static_cast<std::size_t>(nCells), -80.0);

        std::vector<double> encode, write;
        std::size_t bytes = 0;
        for (int r = 0; r < repeat; ++r) {
            const Clock::time_point t0 = Clock::now();
            c.cellStates.clear();
            for (const Virelo& v : cells) {
                StateWriter w;
                writeCellState(v, w);
                c.cellStates.push_back(std::move(w.bytes()));
            }
            const std::string file = encodeCheckpoint(c);
            encode.push_back(msSince(t0));
            bytes = file.size();
            const Clock::time_point t1 = Clock::now();
            std::string why;
            if (!writeFileAtomically(path, file, why)) {
                std::fprintf(stderr, "checkpoint_bench: %s\n", why.c_str());
                return 1;
            }
            write.push_back(msSince(t1));
        }
        std::printf("%d default cell%s: %zu bytes; forming %.2f ms, atomic write %.2f ms (median of %d)\n", nCells,
                    nCells == 1 ? "" : "s", bytes, median(encode), median(write), repeat);
        std::printf("BENCH case=checkpoint cells=%d bytes=%zu encode_ms=%.3f write_ms=%.3f\n", nCells, bytes,
                    median(encode), median(write));
    }
    std::remove(path.c_str());
    return 0;
}
