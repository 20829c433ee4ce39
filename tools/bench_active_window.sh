#!/bin/sh
# The active window's speed-up on the one-row deck of
# tools/make_window_row_deck.sh: each cell count run with and without
# ACTIVEWINDOW AUTO 2.0 1.3 0 5, one at a time on one thread. Prints per run
# the CPU seconds, peak memory, steps and Newton iterations, the window's
# moves and the mean share of cells it lumped over the report intervals, and
# the largest difference of the injector's pressure from the full grid's.
#
#   tools/bench_active_window.sh [CELLS ...]   (default 20000 100000)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
porosim=$root/build/porosim
[ $# -gt 0 ] || set -- 20000 100000
[ -x "$porosim" ] || { echo "no $porosim: build first (tools/build.sh)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export OMP_NUM_THREADS=1
printf '%-8s %-7s %8s %8s %6s %7s %6s %8s %10s\n' cells window cpu_s peak_MB steps newton moves lumped max_dBHP
for cells in "$@"; do
  for mode in full window; do
    dir=$work/$cells-$mode
    mkdir -p "$dir"
    flag=""; [ "$mode" = full ] && flag=--no-window
    sh "$root/tools/make_window_row_deck.sh" $flag "$cells" > "$dir/deck.txt"
    (cd "$dir" && /usr/bin/time -f '%U %S %M' -o time "$porosim" ./deck.txt > out 2>&1) || echo "run failed: $dir" >&2
    totals=$(grep '^Totals:' "$dir/out" | tr -d ',')
    cpu=$(awk '{ printf "%.1f", $1 + $2 }' "$dir/time")
    mb=$(awk '{ printf "%.0f", $3 / 1024 }' "$dir/time")
    moves=$(grep -c 'Right boundary updated' "$dir/out" || true)
    # The share of the cells lumped, over the simulated time (each step on the grid in force).
    lumped=$(awk -v n="$cells" 'BEGIN { a = n } /^Number of Active Cells:/ { a = $5 }
      /^%% T =/ { dt = $7 + 0; s += dt * (1 - a / n); t += dt }
      END { if (!t) { print "-" } else printf "%.0f%%", 100 * s / t }' "$dir/out")
    dbhp=-
    if [ "$mode" = window ]; then
      dbhp=$(awk 'FNR == 1 { next } NR == FNR { b[$2] = $4; next } ($2 in b) { d = $4 - b[$2]; if (d < 0) d = -d; if (d > m) m = d }
        END { printf "%.3g", m }' "$work/$cells-full/row.rates.txt" "$dir/row.rates.txt")
    fi
    echo "$totals" | awk -v c="$cells" -v m="$mode" -v cpu="$cpu" -v mb="$mb" -v mv="$moves" -v l="$lumped" -v d="$dbhp" \
      '{ printf "%-8s %-7s %8s %8s %6s %7s %6s %8s %10s\n", c, m, cpu, mb, $3, $4, mv, l, d }'
  done
done
