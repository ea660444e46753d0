#!/usr/bin/env bash
# The figures of docs/mpi_cost_model.md: a strand of 64 default cells on 12
# threads in all (1 x 12, 2 x 6, 4 x 3 and 12 x 1 ranks x threads), then weak
# scaling with 16 cells and 3 threads per rank on 1 to 4 ranks.  Each run
# prints its ranks' work, halo wait, reduction wait and time between steps.
# The load average is printed before and after each run: the figures mean
# something only on an otherwise idle machine.
#   bench/mpi_strand_figures.sh [BUILD_DIR] [SIMULATED_MS (2; the first 0.1 untimed)]
set -euo pipefail
build=${1:-build}
ms=${2:-2}
bench="$build/bench/mpi_strand_bench"
mpirun=(mpirun --bind-to none)
[ "$(id -u)" -eq 0 ] && mpirun+=(--allow-run-as-root)
run() { # ranks threads cells
  echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  OMPI_MCA_btl=self,vader "${mpirun[@]}" -np "$1" -x OMP_NUM_THREADS="$2" "$bench" --cells "$3" --ms "$ms" |
    grep -v '^  steps'
  echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
}
for rt in "1 12" "2 6" "4 3" "12 1"; do run $rt 64; done
for r in 1 2 3 4; do run "$r" 3 $((16 * r)); done
