#!/bin/sh
# Writes a black-oil gas-injection deck on the 10 x 10 x 3 comparative layout
# (examples/gas_injection.txt) refined in x, y and z, for benchmarks. The
# reservoir, fluid and well totals stay those of the example; each of the three
# layers is split into NZ1, NZ2 and NZ3 cells, the plane into NX x NY cells.
#
#   tools/make_blackoil_deck.sh [options] (100k | 300k | 1m | NX NY NZ1 NZ2 NZ3) > deck.txt
#     --years Y     simulated years (default 10)
#     --linear W    the LINEAR word (default: none, the program's default solver)
#     --prefix P    the OUTPUT prefix (default blackoil)
#
# Presets: 100k = 100 x 100 x (2+3+5), 300k = 100 x 100 x (6+9+15),
#          1m = 100 x 100 x (20+30+50); the layer splits follow the thicknesses.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
example=$root/examples/gas_injection.txt
years=10 linear="" prefix=blackoil
while [ $# -gt 0 ]; do
  case $1 in
    --years) years=$2; shift 2 ;;
    --linear) linear=$2; shift 2 ;;
    --prefix) prefix=$2; shift 2 ;;
    *) break ;;
  esac
done
case ${1:-} in
  100k) set -- 100 100 2 3 5 ;;
  300k) set -- 100 100 6 9 15 ;;
  1m) set -- 100 100 20 30 50 ;;
esac
[ $# -eq 5 ] || { sed -n '2,14p' "$0" >&2; exit 2; }
nx=$1 ny=$2 n1=$3 n2=$4 n3=$5

awk -v nx="$nx" -v ny="$ny" -v n1="$n1" -v n2="$n2" -v n3="$n3" -v years="$years" \
    -v linear="$linear" -v prefix="$prefix" -v example="$example" '
function layerArray(name, v1, v2, v3,    k) {
  printf "%s\n", name
  for (k = 1; k <= nz; k++) printf "%d*%s\n", plane, (k <= n1 ? v1 : (k <= n1 + n2 ? v2 : v3))
  printf "/\n\n"
}
BEGIN {
  nz = n1 + n2 + n3; plane = nx * ny; cells = plane * nz
  split("6.096 9.144 15.24", h, " "); split("500.0 50.0 200.0", perm, " ")
  top = 2537.46
  printf "-- Black-oil gas injection on the comparative 10 x 10 x 3 layout refined to\n"
  printf "-- %d x %d x %d = %d cells (layers split %d, %d, %d). Made by tools/make_blackoil_deck.sh.\n\n", nx, ny, nz, cells, n1, n2, n3
  printf "MODEL\nNATURAL BLACKOIL ISOTHERMAL /\n\n"
  if (linear != "") printf "LINEAR\n%s /\n/\n\n", linear
  printf "VERBOSE\nBRIEF BRIEF /\n\nDIMENS\n%d %d %d /\n\n", nx, ny, nz
  printf "DX\n%d*%.6f /\nDY\n%d*%.6f /\n\n", cells, 3048.0 / nx, cells, 3048.0 / ny
  printf "DZ\n"
  for (k = 1; k <= nz; k++) {
    L = (k <= n1 ? 1 : (k <= n1 + n2 ? 2 : 3)); dz[k] = h[L] / (L == 1 ? n1 : (L == 2 ? n2 : n3))
    printf "%d*%.6f\n", plane, dz[k]
  }
  printf "/\n\nDEPTH\n"
  d = top
  for (k = 1; k <= nz; k++) { printf "%d*%.6f\n", plane, d + dz[k] / 2; d += dz[k] }
  printf "/\n\nPORO\n%d*0.3 /\n\n", cells
  layerArray("PERMX", perm[1], perm[2], perm[3])
  layerArray("PERMY", perm[1], perm[2], perm[3])
  layerArray("PERMZ", perm[1], perm[2], perm[3])
  layerArray("FIPNUM", 1, 2, 3)
  printf "ROCK\n1.0135 4.3511e-5 /\n\nEQUIL\n2560.32 330.95 /\n\n"
  printf "SWAT\n%d*0.12 /\nSGAS\n%d*0.0 /\nPBUB\n%d*276.80 /\n\n", cells, cells, cells
  # The fluid tables of the example deck, from DENSITY up to the wells.
  while ((getline line < example) > 0) {
    if (line ~ /^DENSITY/) copying = 1
    if (line ~ /^WELSPECS/) break
    if (copying) print line
  }
  printf "WELSPECS\nINJ  G 1 1 2540.508 /\nPROD G %d %d 2560.32 /\n/\n\n", nx, ny
  printf "COMPDAT\nINJ 1 1 1 %d OPEN * * 0.1524 /\nPROD %d %d %d %d OPEN * * 0.1524 /\n/\n\n", n1, nx, ny, n1 + n2 + 1, nz
  printf "WCONINJE\nINJ GAS OPEN RATE 2831684.7 6894.76 * /\n/\n\n"
  # The injected stream of the example: without it the injector has no
  # composition and injects no gas at all.
  stream = 0; close(example)
  while ((getline line < example) > 0) {
    if (line ~ /^WELLSTRE/) stream = 1
    if (stream) print line
    if (stream && line ~ /^\/[ \t]*$/) break
  }
  if (!stream) { print "make_blackoil_deck.sh: no WELLSTRE in " example > "/dev/stderr"; exit 1 }
  printf "\n"
  printf "WCONPROD\nPROD OPEN ORAT 3179.7 * * * * 68.95 /\n/\n\n"
  # Quarterly reports; a run shorter than a quarter is one report at its end.
  quarters = int(years * 4)
  if (quarters >= 1) tstep = sprintf("%d*91.25", quarters)
  else tstep = sprintf("%.6g", years * 365)
  printf "OUTPUT\nHDF5 REPORT %s /\n\nTSTEP\n%s /\n\nEND\n", prefix, tstep
}'
