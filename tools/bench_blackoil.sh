#!/bin/sh
# Benchmarks whole runs of the refined black-oil decks of make_blackoil_deck.sh
# with build/porosim and prints, per deck: total time, time steps, Newton and
# linear iterations, Newton iterations per step and the share spent in failed
# steps, the time split, peak memory, and the cost per Newton iteration
# (seconds, and microseconds per cell).
#
#   tools/bench_blackoil.sh [--years Y] [--linear W] [--porosim P] [--threads T] [--keep DIR] [SIZE...]
#     SIZE is a preset of make_blackoil_deck.sh (100k, 300k, 1m; default 100k 300k)
#          or NX,NY,NZ1,NZ2,NZ3 for another refinement
#     --porosim P  the binary to run (default build/porosim)
#     --threads T  OpenMP threads (default 1: the figures are for one core)
#     --keep DIR   write the decks and run outputs to DIR and keep them
# The cost per Newton iteration counts every iteration performed, those of
# steps that failed and were cut included.
# Peak memory needs GNU time (/usr/bin/time, Debian package "time").
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
porosim=$root/build/porosim
gen_opts="" work="" threads=1
while [ $# -gt 0 ]; do
  case $1 in
    --years | --linear) gen_opts="$gen_opts $1 $2"; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --porosim) porosim=$2; shift 2 ;;
    --keep) work=$2; shift 2 ;;
    *) break ;;
  esac
done
[ -x "$porosim" ] || { echo "no $porosim: build first (tools/build.sh)" >&2; exit 1; }
porosim=$(cd "$(dirname "$porosim")" && pwd)/$(basename "$porosim")
[ $# -gt 0 ] || set -- 100k 300k
if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"

for size in "$@"; do
  dir=$work/$size
  mkdir -p "$dir"
  # shellcheck disable=SC2086
  "$root/tools/make_blackoil_deck.sh" $gen_opts $(echo "$size" | tr ',' ' ') >"$dir/deck.txt"
  cells=$(awk '/^DIMENS/ { getline; print $1 * $2 * $3; exit }' "$dir/deck.txt")
  export OMP_NUM_THREADS=$threads
  echo "== $size: $cells cells, $threads thread(s) ($(git -C "$root" describe --always --dirty 2>/dev/null || echo unknown))"
  status=0
  if [ -x /usr/bin/time ]; then
    (cd "$dir" && /usr/bin/time -f "peak_kb %M" -o time.out "$porosim" deck.txt >run.out 2>&1) || status=$?
  else
    (cd "$dir" && "$porosim" deck.txt >run.out 2>&1) || status=$?
    echo "peak_kb n/a" >"$dir/time.out"
  fi
  if [ "$status" -ne 0 ]; then
    echo "   the run ended with status $status:"
    tail -n 5 "$dir/run.out" | sed 's/^/   /'
    continue
  fi
  cat "$dir/run.out" "$dir/time.out" | awk -v cells="$cells" '
    function timer(name,    i) { return (name in t) ? t[name] : 0 }
    /Total simulation time:/ { for (i = 1; i <= NF; i++) if ($i == "time:") total = $(i + 1) }
    /Number of timesteps performed/ { steps = $NF }
    /Total Newton iterations/ { newton = $NF }
    /Total linear solver iterations/ { linear = $NF }
    /Number of timesteps wasted/ { wasted = $NF }
    /Wasted Newton iterations/ { wastedNewton = $NF }
    /Wasted linear solver iterations/ { wastedLinear = $NF }
    /^  [A-Za-z].* : .*%\]/ {
      line = $0; sub(/^  /, "", line); split(line, parts, " : ")
      name = parts[1]; sub(/ +$/, "", name); split(parts[2], v, " "); t[name] = v[1]
    }
    /^peak_kb/ { peak = $2 }
    END {
      props = timer("Properties") + timer("Discretization")
      setup = timer("Linear factorization"); solve = timer("Linear solution")
      other = timer("CFL calc/TS init/IO")
      printf "   total time          %10.2f s\n", total
      printf "   time steps          %10d (%d wasted)\n", steps, wasted
      printf "   Newton iterations   %10d (+%d in wasted steps)\n", newton, wastedNewton
      if (steps > 0) printf "   Newton per step      %9.2f\n", newton / steps
      if (newton + wastedNewton > 0) printf "   wasted Newton share  %8.1f %%\n", 100 * wastedNewton / (newton + wastedNewton)
      printf "   linear iterations   %10d (+%d in wasted steps)\n", linear, wastedLinear
      printf "   properties+assembly %10.2f s\n", props
      printf "   linear set-up       %10.2f s\n", setup
      printf "   linear solve        %10.2f s\n", solve
      printf "   Newton check/update %10.2f s\n", timer("Newton check/update")
      printf "   steps, output       %10.2f s\n", other
      printf "   initialisation      %10.2f s\n", timer("Initialization")
      if (peak == "n/a") printf "   peak memory                n/a (no /usr/bin/time)\n"
      else printf "   peak memory         %10.1f MB\n", peak / 1024
      part["properties+assembly"] = props; part["linear set-up"] = setup; part["linear solve"] = solve
      part["Newton check/update"] = timer("Newton check/update"); part["steps, output"] = other
      top = ""; for (k in part) if (top == "" || part[k] > part[top]) top = k
      if (total > 0) printf "   largest cost         %s (%.0f %%)\n", top, 100 * part[top] / total
      performed = newton + wastedNewton
      if (performed > 0) {
        printf "   linear per Newton    %9.2f\n", (linear + wastedLinear) / performed
        printf "   per Newton iteration %9.3f s\n", total / performed
        printf "   per cell and Newton  %9.3f us\n", total / performed / cells * 1e6
      }
    }'
done
