#!/bin/sh
# Whole runs of the scaled CO2 example (six components, Peng-Robinson,
# make_comp_deck.py) with one or two binaries on one thread, and per run: CPU
# seconds, Newton iterations, microseconds per cell per Newton iteration, peak
# memory per cell and the run's time split; with two binaries, the largest
# relative difference of their rates (by column, over each column's largest
# value). With --molar, one binary on the deck in NATURAL and in MOLAR (the
# molar twin), the two runs at the same time, the second run's CPU also as a
# multiple of the first's. With --gamma the same for the gamma twin (GAMMA,
# with the CSAT line of the regression case compositional_gamma_co2), the
# second run's CPU per cell per Newton iteration as a multiple of the first's.
#
#   tools/bench_compositional.sh [--months M] [--keep DIR] [--molar|--gamma] SIZE BINARY [BINARY2]
#     SIZE: 10k (50 x 50 x 4), 100k (100 x 100 x 10), 1m (200 x 200 x 25) or NX,NY,NZ
#           (60,60,6: the 21,600-cell pair of the gamma figures)
#     --months M  simulated months (default 2)
#     --molar     BINARY alone, on the natural deck and on its molar twin
#     --gamma     BINARY alone, on the natural deck and on its gamma twin
# Peak memory needs GNU time (/usr/bin/time, Debian package "time").
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
months=2 work="" molar=0 twin=""
while [ $# -gt 0 ]; do
  case $1 in
    --months) months=$2; shift 2 ;;
    --keep) work=$2; shift 2 ;;
    --molar) molar=1; twin=MOLAR; shift ;;
    --gamma) molar=1; twin=GAMMA; shift ;;
    *) break ;;
  esac
done
[ $# -ge 2 ] || { sed -n 2,15p "$0" >&2; exit 1; }
case $1 in
  10k) dims="50 50 4" ;;
  100k) dims="100 100 10" ;;
  1m) dims="200 200 25" ;;
  *) dims=$(echo "$1" | tr , ' ') ;;
esac
shift
[ -n "$work" ] || { work=$(mktemp -d); trap 'rm -rf "$work"' EXIT; }
mkdir -p "$work"
# shellcheck disable=SC2086
python3 "$root/tools/make_comp_deck.py" "$root/examples/co2_injection.txt" "$work/deck.txt" $dims "$months"
cells=$(echo "$dims" | awk '{print $1 * $2 * $3}')
# Each run: a binary and its deck's formulation (the deck's own, or MOLAR).
set -- "$1" "${2:-}"
if [ "$molar" = 1 ]; then set -- "$1" "$1"; fi
# The twin runs go side by side, so that both see the machine's load alike.
n=0
for bin in "$@"; do
  [ -n "$bin" ] || continue
  n=$((n + 1)); dir=$work/run$n; mkdir -p "$dir"; cp "$work/deck.txt" "$dir/"
  if [ "$molar" = 1 ] && [ $n -eq 2 ]; then
    sed -i "s/^NATURAL COMPOSITIONAL/$twin COMPOSITIONAL/" "$dir/deck.txt"
    grep -q "^$twin COMPOSITIONAL" "$dir/deck.txt" || { echo "no NATURAL on the deck's MODEL line" >&2; exit 1; }
    if [ "$twin" = GAMMA ]; then
      csat=$(awk '/^CSAT/ { getline; print; exit }' "$root/tests/regression/compositional_gamma_co2/deck.txt")
      awk -v csat="$csat" '/^EOS/ { print "CSAT"; print csat } { print }' "$dir/deck.txt" >"$dir/deck.tmp"
      mv "$dir/deck.tmp" "$dir/deck.txt"
    fi
  fi
  run="cd '$dir' && OMP_NUM_THREADS=1 /usr/bin/time -f '%U %S %M %R' -o time.txt '$(realpath "$bin")' ./deck.txt >out.txt 2>&1"
  if [ "$molar" = 1 ]; then (sh -c "$run" || true) & else sh -c "$run" || true; fi
done
wait
cpu1="" unit1=""
for k in $(seq 1 $n); do
  dir=$work/run$k
  read -r u s m f <"$dir/time.txt"
  newton=$(awk '/Total Newton iterations/ {print $NF; exit}' "$dir/out.txt")
  cpu=$(echo "$u + $s" | bc)
  bin=$1; [ $k -eq 2 ] && bin=$2
  label=$bin
  [ "$molar" = 1 ] && label="$bin $(grep -oE '^(NATURAL|MOLAR|GAMMA) COMPOSITIONAL' "$dir/deck.txt" | cut -d' ' -f1)"
  unit=$(echo "scale=4; $cpu * 1000000 / $newton / $cells" | bc)
  echo "$label: cells $cells, cpu $cpu s, Newton $newton," \
    "$unit us per cell per Newton, $(echo "$m * 1024 / $cells" | bc) B per cell, $f page faults"
  grep -E "^Totals:" "$dir/out.txt" || true
  [ -n "$cpu1" ] && [ "$twin" = MOLAR ] && echo "MOLAR / NATURAL cpu: $(echo "scale=2; $cpu / $cpu1" | bc)"
  [ -n "$cpu1" ] && [ "$twin" = GAMMA ] &&
    echo "GAMMA / NATURAL cpu per cell per Newton: $(echo "scale=2; $unit / $unit1" | bc)"
  cpu1=${cpu1:-$cpu} unit1=${unit1:-$unit}
  grep -E "^  (Initialization|Discretization|Properties|Newton check|Linear factorization|Linear solution)" "$dir/out.txt"
done
[ $n -eq 2 ] && python3 - "$work/run1/COMP.rates.txt" "$work/run2/COMP.rates.txt" <<'PY'
import sys
def load(f):
    lines = [l.split() for l in open(f) if l.strip() and not l.startswith("#")]
    return lines[0], [[float(x) for x in l] for l in lines[1:]]
(h, a), (_, b) = load(sys.argv[1]), load(sys.argv[2])
print("rows %d and %d" % (len(a), len(b)))
for j, c in enumerate(h):
    scale = max(abs(r[j]) for r in a) or 1.0
    print("%-10s %.2e" % (c, max(abs(x[j] - y[j]) / scale for x, y in zip(a, b))))
PY
exit 0
