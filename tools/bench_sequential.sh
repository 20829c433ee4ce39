#!/bin/sh
# Runs the refined dead-oil water flood of examples/waterflood.txt fully
# implicit and sequentially (SEQ FLOW TRANSPORT, dead-oil and total-velocity
# pairs) with build/porosim and prints per run: total time, steps, Newton and
# linear iterations, and for the sequential runs the seconds per step and
# linear iterations of each half.
#
#   tools/bench_sequential.sh [--months M] [--linear W] [--keep DIR] [NX NY NZ]
#     NX NY NZ   the refinement of the 200 m x 200 m x 10 m pattern
#                (default 100 100 10: 100,000 cells)
#     --months M report months to run (default 3)
#     --linear W the LINEAR word of the runs (default: the program's default)
#     --keep DIR write the decks and run outputs to DIR and keep them
#     --only R   run only R (fully_implicit, sequential or total_velocity)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
porosim=$root/build/porosim
months=3 linear="" work="" only=""
while [ $# -gt 0 ]; do
  case $1 in
    --months) months=$2; shift 2 ;;
    --linear) linear=$2; shift 2 ;;
    --keep) work=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    *) break ;;
  esac
done
[ -x "$porosim" ] || { echo "no $porosim: build first (tools/build.sh)" >&2; exit 1; }
nx=${1:-100} ny=${2:-100} nz=${3:-10}
if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
export OMP_NUM_THREADS=1

# The example's pattern, fluid and wells on nx x ny x nz cells; the wells
# perforate every layer of opposite corners.
deck() {
  awk -v nx="$nx" -v ny="$ny" -v nz="$nz" -v months="$months" -v model="$1" -v linear="${2:-$linear}" '
    BEGIN { n = nx * ny * nz }
    /^MODEL/ { print; getline; print model; if (linear != "") printf "LINEAR\n%s /\n/\n", linear; next }
    /^DIMENS/ { print; getline; printf "%d %d %d /\n", nx, ny, nz; next }
    /^(DX|DY|DZ|DEPTH|PORO|PERMX|PERMY|PERMZ|PRESSURE|SWAT)$/ {
      key = $1; print; getline; split($1, a, "*")
      v = a[2]
      if (key == "DX") v = 200.0 / nx
      if (key == "DY") v = 200.0 / ny
      if (key == "DZ") v = 10.0 / nz
      if (key == "DEPTH") { for (k = 0; k < nz; k++) printf "%d*%.6f ", nx * ny, 1495.0 + (k + 0.5) * 10.0 / nz; print "/"; next }
      printf "%d*%s /\n", n, v; next
    }
    /^PROD G 20 20/ { printf "PROD G %d %d 1500.0 /\n", nx, ny; next }
    /^INJ  1  1  1 1 OPEN/ { printf "INJ  1  1  1 %d OPEN /\n", nz; next }
    /^PROD 20 20 1 1 OPEN/ { printf "PROD %d %d 1 %d OPEN /\n", nx, ny, nz; next }
    /^ASCII REPORT/ { print "ASCII REPORT flood /"; next }
    /^24\*30.4/ { printf "%d*30.4 /\n", months; next }
    { print }' "$root/examples/waterflood.txt"
}

run() {
  name=$1 model=$2 solver=${3:-$linear}
  [ -z "$only" ] || [ "$only" = "$name" ] || return 0
  dir=$work/$name
  mkdir -p "$dir"
  deck "$model" "$solver" >"$dir/deck.txt"
  echo "== $name: $((nx * ny * nz)) cells, $months month(s) ($(git -C "$root" describe --always --dirty 2>/dev/null || echo unknown))"
  status=0
  (cd "$dir" && "$porosim" deck.txt >run.out 2>&1) || status=$?
  if [ "$status" -ne 0 ]; then
    echo "   the run ended with status $status:"
    tail -n 5 "$dir/run.out" | sed 's/^/   /'
    return
  fi
  awk '
    /Total simulation time:/ { for (i = 1; i <= NF; i++) if ($i == "time:") total = $(i + 1) }
    /Number of timesteps performed/ { steps = $NF }
    /Total Newton iterations/ { newton = $NF }
    /Total linear solver iterations/ { linear = $NF }
    /^Solves of / { name = $3; sub(/:$/, "", name); half[name] = $0; count[name] = $4; secs[name] = $6; lin[name] = $8 }
    END {
      printf "   total time          %10.2f s\n", total
      printf "   time steps          %10d\n", steps
      printf "   Newton iterations   %10d\n", newton
      printf "   linear iterations   %10d\n", linear
      for (h in half) {
        printf "   %-9s %6d solves %9.2f s  %8.3f s per step  %8d linear iterations\n", h, count[h], secs[h],
               (steps > 0 ? secs[h] / steps : 0), lin[h]
      }
    }' "$dir/run.out"
}

run fully_implicit "NATURAL DEADOIL ISOTHERMAL /"
run sequential 'DEAD_OIL DEADOIL ISOTHERMAL /\nSEQ\nFLOW TRANSPORT /\nSEQCONV\n10 0.01 0.01 /'
run total_velocity 'TOTAL_VELOCITY DEADOIL ISOTHERMAL /\nSEQ\nFLOW TRANSPORT /\nSEQCONV\n10 0.01 0.01 /'
