#!/bin/sh
# Writes a synthetic black-oil field for tests and benchmarks: a heterogeneous
# NX x NY x NZ grid (log-normal-like permeability from a fixed hash, so the
# same arguments always give the same deck), a water injector in the middle
# held at its BHP limit, and an array of producers on oil-rate control with a
# BHP floor below the bubble point, so gas comes out of solution around them.
# After the first schedule all producers' oil targets are cut fifteen-fold at
# once (1500 to 100 stb/day); with --restore they return to 1500 after the cut.
#
#   tools/make_field_deck.sh [options] [NX NY NZ] > deck.txt
#     --wells W     producers per row (W x W producers, default 4)
#     --steps N     report steps of 30 days before the cut and after it (default 10)
#     --restore N M the cut lasts N reports, then the targets are restored for M
#                   reports (the field schedule of the 26-well benchmark case:
#                   --wells 5 --steps 10 --restore 2 18 24 25 15, to day 900)
#     --prefix P    the OUTPUT prefix (default field)
#     --ascii       text results (default HDF5)
# Default grid: 24 x 24 x 5.
set -eu
wells=4 steps=10 prefix=field output=HDF5 cut="" after=0
while [ $# -gt 0 ]; do
  case $1 in
    --wells) wells=$2; shift 2 ;;
    --steps) steps=$2; shift 2 ;;
    --restore) cut=$2; after=$3; shift 3 ;;
    --prefix) prefix=$2; shift 2 ;;
    --ascii) output=ASCII; shift ;;
    *) break ;;
  esac
done
[ $# -eq 0 ] && set -- 24 24 5
[ $# -eq 3 ] || { sed -n '2,18p' "$0" >&2; exit 2; }

awk -v nx="$1" -v ny="$2" -v nz="$3" -v nw="$wells" -v steps="$steps" -v prefix="$prefix" -v output="$output" -v cut="${cut:-$steps}" -v after="$after" '
# A value in [0, 1) from the cell position: the same on every awk.
function hash(i, j, k,    x) {
  x = sin(i * 12.9898 + j * 78.233 + k * 37.719) * 43758.5453
  return x - int(x) < 0 ? x - int(x) + 1 : x - int(x)
}
function perm(i, j, k,    a, b) {
  # Two octaves: a smooth trend over a few cells and cell-scale noise.
  a = hash(int(i / 4), int(j / 4), k); b = hash(i, j, k + 7)
  return 10 ^ (1.3 + 1.4 * a + 0.6 * b) * (k % 3 == 1 ? 0.3 : 1.0)
}
function producers(text, target,    a, b, n) {
  n = 0
  for (a = 1; a <= nw; a++) for (b = 1; b <= nw; b++) {
    n++
    if (text == "spec") printf "P%02d G %d %d %.2f /\n", n, px[a], py[b], top
    if (text == "comp") printf "P%02d %d %d 1 %d OPEN * * 0.1524 /\n", n, px[a], py[b], nz
    if (text == "prod") printf "P%02d OPEN ORAT %.4f * * * * 250.0 /\n", n, target
  }
}
BEGIN {
  cells = nx * ny * nz; plane = nx * ny; top = 2540.0; dz = 6.0
  for (a = 1; a <= nw; a++) {
    px[a] = int((a - 0.5) * nx / nw) + 1; py[a] = int((a - 0.5) * ny / nw) + 1
  }
  printf "-- Synthetic black-oil field, %d x %d x %d cells, %d producers on oil rate with a\n", nx, ny, nz, nw * nw
  printf "-- BHP floor, one water injector at its BHP limit; all oil targets cut fifteen-fold\n"
  printf "-- after %d reports. Made by tools/make_field_deck.sh.\n\n", steps
  printf "MODEL\nNATURAL BLACKOIL ISOTHERMAL /\n\nVERBOSE\nBRIEF BRIEF /\n\n"
  printf "DIMENS\n%d %d %d /\n\nDX\n%d*100.0 /\nDY\n%d*100.0 /\nDZ\n%d*%.1f /\n\n", nx, ny, nz, cells, cells, cells, dz
  printf "DEPTH\n"
  for (k = 0; k < nz; k++) printf "%d*%.2f\n", plane, top + dz * (k + 0.5)
  printf "/\n\nPORO\n"
  for (k = 0; k < nz; k++) for (j = 0; j < ny; j++) for (i = 0; i < nx; i++)
    printf "%.4f%s", 0.15 + 0.1 * hash(i, j, k + 3), (i == nx - 1 ? "\n" : " ")
  printf "/\n\n"
  for (d = 1; d <= 3; d++) {
    printf "%s\n", (d == 1 ? "PERMX" : (d == 2 ? "PERMY" : "PERMZ"))
    for (k = 0; k < nz; k++) for (j = 0; j < ny; j++) for (i = 0; i < nx; i++)
      printf "%.3f%s", perm(i, j, k) * (d == 3 ? 0.1 : 1.0), (i == nx - 1 ? "\n" : " ")
    printf "/\n\n"
  }
  printf "ROCK\n1.0135 4.3511e-5 /\n\nEQUIL\n%.2f 320.0 /\n\n", top
  printf "SWAT\n%d*0.2 /\nSGAS\n%d*0.0 /\nPBUB\n%d*290.0 /\n\n", cells, cells, cells
  printf "DENSITY\n859.55 1033.03 0.85378 /\n\n"
  printf "PVTO\n"
  printf "   0.1781    1.0135  1.0620  1.0400\n  16.1187   18.2504  1.1500  0.9750\n"
  printf "  32.0594   35.4873  1.2070  0.9100\n  66.0779   69.9611  1.2950  0.8300\n"
  printf " 113.2764  138.9087  1.4350  0.6950\n 138.0334  173.3825  1.5000  0.6410\n"
  printf " 165.6401  207.8563  1.5650  0.5940\n 226.1967  276.8039  1.6950  0.5100\n"
  printf " 288.1781  345.7515  1.8270  0.4490\n 531.4731  621.5419  2.3570  0.2030\n"
  printf " 531.4731  966.2799  2.1957  0.2945 /\n\n"
  printf "PVDG\n"
  printf "  1.0135 0.935760 0.0080\n 18.2504 0.067897 0.0096\n 35.4873 0.035226 0.0112\n"
  printf " 69.9611 0.017950 0.0140\n138.9087 0.009062 0.0189\n173.3825 0.007265 0.0208\n"
  printf "207.8563 0.006064 0.0228\n276.8039 0.004553 0.0268\n345.7515 0.003644 0.0309\n"
  printf "621.5419 0.002167 0.0470 /\n\n"
  printf "PVTW\n276.80 1.029 4.5397e-5 0.31 0.0 /\n\n"
  printf "SGOF\n0.00 0.000 1.000 0.0\n0.05 0.005 0.880 0.0\n0.20 0.075 0.350 0.0\n"
  printf "0.40 0.410 0.021 0.0\n0.60 0.870 0.000 0.0\n0.80 1.000 0.000 0.0 /\n\n"
  printf "SWOF\n0.20 0.000 1.000 0.0\n0.35 0.040 0.500 0.0\n0.50 0.150 0.200 0.0\n"
  printf "0.65 0.350 0.050 0.0\n0.80 0.600 0.000 0.0\n1.00 1.000 0.000 0.0 /\n\n"
  printf "WELSPECS\nINJ G %d %d %.2f /\n", int(nx / 2) + 1, int(ny / 2) + 1, top
  producers("spec")
  printf "/\n\nCOMPDAT\nINJ %d %d 1 %d OPEN * * 0.1524 /\n", int(nx / 2) + 1, int(ny / 2) + 1, nz
  producers("comp")
  printf "/\n\n-- More water than the injector can take below its BHP limit.\n"
  printf "WCONINJE\nINJ WATER OPEN RATE 50000.0 340.0 * /\n/\n\nWELLSTRE\nINJ 0.0 0.0 1.0 /\n/\n\n"
  printf "-- 1500 stb/day of oil each, down to 250 bar.\nWCONPROD\n"
  producers("prod", 1500 * 0.158987)
  printf "/\n\nOUTPUT\n%s REPORT %s /\n\nTSTEP\n%d*30.0 /\n\n", output, prefix, steps
  printf "-- The cut: 100 stb/day each.\nWCONPROD\n"
  producers("prod", 100 * 0.158987)
  printf "/\n\nTSTEP\n%d*30.0 /\n\n", cut
  if (after > 0) {
    printf "-- Restored: 1500 stb/day each.\nWCONPROD\n"
    producers("prod", 1500 * 0.158987)
    printf "/\n\nTSTEP\n%d*30.0 /\n\n", after
  }
  printf "END\n"
}'
