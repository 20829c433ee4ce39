#!/bin/sh
# Runs porosim and the peer simulator OPM Flow (Debian package
# libopm-simulators-bin, binary "flow") side by side on the same black-oil
# case, one thread each and at the same time, and prints per run: wall and
# CPU seconds, time steps (and failed ones), Newton and linear iterations,
# Newton per step, linear per Newton, seconds per Newton and peak memory,
# and porosim's properties + assembly time per cell per linearization.
#
#   tools/bench_peer.sh [--porosim P] [--peer-solver S]... [--keep DIR] CASE
#     CASE  spe1-100k   the refined SPE1 layout of make_blackoil_deck.sh,
#                       58 x 58 x (6+9+15) = 100,920 cells, 90 days
#           spe1-20k    the same at 26 x 26 x (6+9+15) = 20,280 cells
#           field       make_field_deck.sh on the SPE9 grid (24 x 25 x 15) with
#                       26 wells: targets cut fifteen-fold at day 300, restored
#                       at day 360, to day 900
#           FILE        any porosim deck that tools/peer_deck.py translates
#     --peer-solver S   the peer's --linear-solver (repeatable; default cpr ilu0)
#     --periods "D1 D2" also Newton per converged step between these days
#                       (default for field: "300 360", the cut)
#     --no-peer         porosim alone (where the peer is not installed): its
#                       row, its cuts and "Facility update error!" lines, and
#                       its Newton per step by period
#     --peer-tolerances porosim runs near the peer's default tolerances: the
#                       cells' residual limit 1e-2 (the peer's CNV limit,
#                       both in pore volumes) in place of 1e-4, the wells'
#                       with it (a relative rate error of 1e-2), and the
#                       linear reduction 1e-2 in place of 1e-4, so that
#                       Newton per step and linear per Newton compare alike
# The peer deck is written by tools/peer_deck.py. Needs /usr/bin/time.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
porosim=$root/build/porosim
solvers="" work="" periods="" tolerances="" nopeer=""
while [ $# -gt 0 ]; do
  case $1 in
    --porosim) porosim=$2; shift 2 ;;
    --peer-solver) solvers="$solvers $2"; shift 2 ;;
    --keep) work=$2; shift 2 ;;
    --periods) periods=$2; shift 2 ;;
    --peer-tolerances) tolerances=1; shift ;;
    --no-peer) nopeer=1; shift ;;
    *) break ;;
  esac
done
[ $# -eq 1 ] || { sed -n '2,29p' "$0" >&2; exit 2; }
[ -n "$solvers" ] || solvers="cpr ilu0"
[ -z "$nopeer" ] || solvers=""
[ -n "$nopeer" ] || command -v flow >/dev/null || { echo "no flow: apt-get install libopm-simulators-bin" >&2; exit 1; }
porosim=$(cd "$(dirname "$porosim")" && pwd)/$(basename "$porosim")
if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
case $1 in
  spe1-100k) "$root/tools/make_blackoil_deck.sh" --years 0.2466 58 58 6 9 15 >"$work/deck.txt" ;;
  spe1-20k) "$root/tools/make_blackoil_deck.sh" --years 0.2466 26 26 6 9 15 >"$work/deck.txt" ;;
  field)
    sh "$root/tools/make_field_deck.sh" --wells 5 --steps 10 --restore 2 18 24 25 15 >"$work/deck.txt"
    [ -n "$periods" ] || periods="300 360" ;;
  *) cp "$1" "$work/deck.txt" ;;
esac
[ -n "$nopeer" ] || python3 "$root/tools/peer_deck.py" "$work/deck.txt" >"$work/PEER.DATA"
if [ -n "$tolerances" ]; then
  # Every section starts from the default tolerances: set them before each
  # TSTEP (the linear solver's in the first section only, where it is read).
  awk '/^TSTEP/ { if (!seen) print "LINEAR\nGMRES_CPR0 1e-2 /\n/\n"; seen = 1; print "NONLINEAR\nAPPL 1e-2 /\n" }
       { print }' "$work/deck.txt" >"$work/deck.tmp"
  mv "$work/deck.tmp" "$work/deck.txt"
fi
# flow honours TUNING's first and largest step only when told to: without it
# its first step is 1 day where porosim's is 0.01.
tuning=""
[ -n "$nopeer" ] || ! grep -q '^TUNING' "$work/PEER.DATA" || tuning="--enable-tuning=true"
export OMP_NUM_THREADS=1

(cd "$work" && /usr/bin/time -f "%e %U %S %M" -o porosim.time "$porosim" ./deck.txt >porosim.out 2>&1) &
for s in $solvers; do
  mkdir -p "$work/peer_$s"
  (cd "$work" && /usr/bin/time -f "%e %U %S %M" -o "peer_$s.time" flow PEER.DATA --output-dir="peer_$s" \
    --threads-per-process=1 --linear-solver="$s" $tuning >"peer_$s.out" 2>&1) &
done
wait

row() {  # name wall user sys peak steps failed newton linear
  awk -v n="$1" -v w="$2" -v u="$3" -v s="$4" -v m="$5" -v st="$6" -v f="$7" -v nw="$8" -v li="$9" 'BEGIN {
    printf "%-14s %8.1f %8.1f %6d %4d %7d %8d %7.2f %7.2f %8.3f %8.0f\n", n, w, u + s, st, f, nw, li,
      (st > 0 ? nw / st : 0), (nw > 0 ? li / nw : 0), (nw > 0 ? w / nw : 0), m / 1024 }'
}
echo "$(basename "$1"): $(awk '/^DIMENS/ { getline; print $1 * $2 * $3 " cells"; exit }' "$work/deck.txt")"
echo "run             wall s    cpu s  steps fail  Newton   linear  N/step  L/Newt  s/Newt  peak MB"
echo "(Newton and linear iterations count those of failed steps too)"
read -r w u s m <"$work/porosim.time"
# porosim: "Totals: time, steps(wasted), Newton(wasted), linear(wasted), ..."
set -- $(sed -n 's/^Totals: *//p' "$work/porosim.out" | tr '(),' '   ')
row porosim "$w" "$u" "$s" "$m" "$2" "$3" "$(($4 + $5))" "$(($6 + $7))"
echo "porosim: $(grep -c 'Not converged! Cut time step' "$work/porosim.out" || true) cut steps," \
  "$(grep -c '^Facility update error!' "$work/porosim.out" || true) \"Facility update error!\" lines"
# Every attempted step assembles once before its first update and once after
# each. The timers are wall time: their share of the run, applied to its CPU
# seconds, keeps a loaded machine's waiting out of the figure.
awk -v cpu="$(echo "$u $s" | awk '{ print $1 + $2 }')" -v lin="$(($2 + $3 + $4 + $5))" '
  /^Number of Active Cells:/ { cells = $NF }
  /^ Total simulation time:/ { total = $4 }
  /^  Discretization +:/ { split($0, a, ":"); t += a[2] + 0 }
  /^  Properties +:/ { split($0, a, ":"); t += a[2] + 0 }
  END { if (cells > 0 && lin > 0 && total > 0)
          printf "porosim properties + assembly: %.2f us per cell per linearization (%d linearizations; timers %.1f of %.1f s)\n",
            1e6 * cpu * t / total / (cells * lin), lin, t, total }' "$work/porosim.out"
for s in $solvers; do
  read -r w u sy m <"$work/peer_$s.time"
  steps=$(grep -c '^ Newton its=' "$work/peer_$s.out" || true)
  fails=$(grep -c '^Timestep chopped' "$work/peer_$s.out" || true)
  newton=$(awk '/^Overall Newton Iterations:/ { print $4 }' "$work/peer_$s.out")
  linear=$(awk '/^Overall Linear Iterations:/ { print $4 }' "$work/peer_$s.out")
  row "flow $s" "$w" "$u" "$sy" "$m" "$steps" "$fails" "${newton:-0}" "${linear:-0}"
done

[ -n "$periods" ] || exit 0
# Newton per converged step in each period: (day, Newton) pairs of both runs.
echo "Newton per converged step, by period (days; the failed attempts not counted)"
perPeriod() {  # name: reads "day newton" lines
  awk -v n="$1" -v cuts="$periods" 'BEGIN { k = split(cuts, c, " "); c[k + 1] = 1e300 }
    { for (p = 1; p <= k + 1 && $1 > c[p] + 1e-6; p++); s[p] += $2; m[p]++ }
    END { printf "%-14s", n; lo = 0
          for (p = 1; p <= k + 1; p++) {
            printf "  (%s, %s]: %5.2f (%d steps)", lo, (p <= k ? c[p] : "end"), (m[p] ? s[p] / m[p] : 0), m[p]; lo = c[p] }
          printf "\n" }'
}
rates=$(ls "$work"/*.rates.txt | head -n 1)
awk 'NR > 2 { print $2, $3 }' "$rates" | perPeriod porosim
for s in $solvers; do
  awk '/^Starting time step/ { for (i = 1; i <= NF; i++) if ($i == "day") { split($(i + 1), a, "/"); d = a[1] }
                               for (i = 1; i <= NF; i++) if ($i == "stepsize") size = $(i + 1) }
       /^ Newton its=/ { n = $3; sub(",", "", n); print d + size, n }' "$work/peer_$s.out" | perPeriod "flow $s"
done
