#!/bin/sh
# Runs the poroelastic box of tools/make_poroelastic_deck.py with the default
# linear solver (no LINEAR keyword) and with GMRES_GEO_CPR0_AMG, at each
# cell count given, one at a time on one thread, and prints per run: CPU
# seconds, peak memory, steps, Newton and linear iterations (wasted ones in
# brackets).
#
#   tools/bench_mechanics_default.sh [--days D] [CELLS ...]   (default 5000 50000, 30 days)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
porosim=$root/build/porosim
days=30
if [ "${1:-}" = "--days" ]; then days=$2; shift 2; fi
[ $# -gt 0 ] || set -- 5000 50000
[ -x "$porosim" ] || { echo "no $porosim: build first (tools/build.sh)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export OMP_NUM_THREADS=1
printf '%-8s %-20s %8s %8s %10s %10s %12s\n' cells linear cpu_s peak_MB steps newton linear_its
for cells in "$@"; do
  for linear in default GMRES_GEO_CPR0_AMG; do
    dir=$work/$cells-$linear
    mkdir -p "$dir"
    arg=$linear; [ "$linear" = default ] && arg=""
    python3 "$root/tools/make_poroelastic_deck.py" "$cells" --linear "$arg" --days "$days" > "$dir/deck.txt"
    (cd "$dir" && /usr/bin/time -f '%U %S %M' -o time "$porosim" ./deck.txt > out 2>&1) || echo "run failed: $dir" >&2
    # Totals: seconds, steps(wasted), Newton(wasted), linear(wasted), ...
    totals=$(grep '^Totals:' "$dir/out" | tr -d ',' )
    cpu=$(awk '{ printf "%.1f", $1 + $2 }' "$dir/time")
    mb=$(awk '{ printf "%.0f", $3 / 1024 }' "$dir/time")
    echo "$totals" | awk -v c="$cells" -v l="$linear" -v cpu="$cpu" -v mb="$mb" \
      '{ printf "%-8s %-20s %8s %8s %10s %10s %12s\n", c, l, cpu, mb, $3, $4, $5 }'
  done
done
