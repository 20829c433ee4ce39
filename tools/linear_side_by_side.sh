#!/bin/bash
# Runs one deck with two linear solver choices on one binary, alternating (by
# side_by_side.sh), e.g. the direct solver against the default:
#   linear_side_by_side.sh [--porosim P] [--runs N] [DECK [WORD_A [WORD_B]]]
# DECK defaults to examples/gas_injection.txt (the first comparative-solution
# layout with a moving bubble point), WORD_A to DEFAULT (the deck's own
# choice) and WORD_B to SUPERLU. Any other word replaces the deck's LINEAR
# keyword (or is added after MODEL) for every model.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
porosim=$root/build/porosim runs=3
while [ $# -gt 0 ]; do
  case $1 in
    --porosim) porosim=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) break ;;
  esac
done
deck=${1:-$root/examples/gas_injection.txt}; a=${2:-DEFAULT}; b=${3:-SUPERLU}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
variant() {  # variant WORD OUT: the deck with that linear solver
  if [ "$1" = DEFAULT ]; then cp "$deck" "$2"; return; fi
  awk -v word="$1" '
    /^LINEAR/ { skip = 2; next }                 # the deck own keyword and its two records
    skip > 0 { if ($0 ~ /\//) skip--; next }
    { print }
    /^MODEL/ { model = 1; next }
    model && /\// { printf "\nLINEAR\n%s /\n/\n", word; model = 0 }
  ' "$deck" >"$2"
}
variant "$a" "$work/a.txt"
variant "$b" "$work/b.txt"
echo "$(basename "$deck"): before = $a, after = $b, $(basename "$porosim")"
"$root/tools/side_by_side.sh" "$porosim" "$porosim" "$work/a.txt" "$runs" "$work/b.txt"
