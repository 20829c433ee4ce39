#!/bin/sh
# Writes a one-row deck for the active window: water injected at 0.5 sm3/day
# into the first cell of a closed row of 2 m cells (10 mD, a soft rock of
# compressibility 1e-3 1/bar). The pressure reaches some hundred metres in
# 200 days, the water a few metres: the window lumps the untouched rest.
#
#   tools/make_window_row_deck.sh [options] CELLS > deck.txt
#     --reports N     report intervals (default 20)
#     --days D        days per interval (default 10)
#     --output LINE   the OUTPUT record (default "ASCII REPORT row")
#     --no-window     leave out ACTIVEWINDOW (the full grid)
set -eu
reports=20 days=10 output="ASCII REPORT row" window=1
while [ $# -gt 0 ]; do
  case $1 in
    --reports) reports=$2; shift 2 ;;
    --days) days=$2; shift 2 ;;
    --output) output=$2; shift 2 ;;
    --no-window) window=0; shift ;;
    *) break ;;
  esac
done
[ $# -eq 1 ] || { sed -n '2,12p' "$0" >&2; exit 2; }
n=$1
cat <<DECK
MODEL
NATURAL DEADOIL ISOTHERMAL /
VERBOSE
BRIEF BRIEF /
DIMENS
$n 1 1 /
DX
$n*2.0 /
DY
$n*10.0 /
DZ
$n*5.0 /
DEPTH
$n*1000.0 /
PORO
$n*0.2 /
PERMX
$n*10.0 /
PERMY
$n*10.0 /
PERMZ
$n*1.0 /
ROCK
200.0 1.0e-3 /
PRESSURE
$n*200.0 /
SWAT
$n*0.2 /
SWOF
0.20 0.00 1.00 0.0
0.35 0.05 0.50 0.0
0.50 0.15 0.20 0.0
0.65 0.35 0.05 0.0
0.80 0.60 0.00 0.0 /
PVDO
100.0 1.04 1.5
300.0 1.02 1.7 /
PVTW
200.0 1.01 4.5e-5 0.6 0.0 /
DENSITY
820.0 1010.0 /
WELSPECS
INJ G 1 1 1000.0 /
/
COMPDAT
INJ 1 1 1 1 OPEN /
/
WCONINJE
INJ WATER OPEN RATE 0.5 400.0 * /
/
WELLSTRE
INJ 1.0 0.0 /
/
DECK
[ "$window" = 1 ] && printf 'ACTIVEWINDOW\nAUTO 2.0 1.3 0 5 /\n'
cat <<DECK
OUTPUT
$output /
TSTEP
$reports*$days /
END
DECK
