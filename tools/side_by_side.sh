#!/bin/bash
# Runs two porosim binaries on one deck back to back, alternating, and prints
# the CPU seconds (user + system: the machine may be shared, so wall time
# says little), the run's Newton count and the linear solver's share (the
# "Linear factorization" and "Linear solution" timers, wall seconds) per run,
# then the mean CPU seconds of each and their ratio.
#   side_by_side.sh BEFORE AFTER DECK [RUNS] [AFTER_DECK]
# AFTER_DECK (default DECK) lets one binary run two variants of a deck.
set -euo pipefail
before=$(realpath "$1"); after=$(realpath "$2"); deck=$(realpath "$3"); runs=${4:-3}
afterDeck=$(realpath "${5:-$3}")
export OMP_NUM_THREADS=${OMP_NUM_THREADS:-1}
work=$(mktemp -d)
declare -A sum=([before]=0 [after]=0)
for r in $(seq "$runs"); do
  for which in before after; do
    bin=$before; input=$deck
    [ "$which" = after ] && bin=$after && input=$afterDeck
    dir=$work/$which.$r; mkdir -p "$dir"; cp "$input" "$dir/deck.txt"
    ( cd "$dir" && /usr/bin/time -f "%U %S %M" -o time.txt "$bin" ./deck.txt > out.txt 2>&1 ) || true
    read -r u s m < "$dir/time.txt"
    cpu=$(echo "$u + $s" | bc)
    sum[$which]=$(echo "${sum[$which]} + $cpu" | bc)
    newton=$(grep -m1 "Total Newton iterations" "$dir/out.txt" | awk '{print $NF}')
    linear=$(awk -F: '/Linear (factorization|solution) *:/ { s += $2 + 0 } END { printf "%.2f", s }' "$dir/out.txt")
    printf "%-6s run %d: cpu %6.2f s  newton %s  linear %s s  peak %d kB\n" "$which" "$r" "$cpu" "${newton:-?}" \
      "$linear" "$m"
  done
done
printf "mean cpu: before %.2f s, after %.2f s, after/before %.2f\n" "$(echo "${sum[before]} / $runs" | bc -l)" \
  "$(echo "${sum[after]} / $runs" | bc -l)" "$(echo "${sum[after]} / ${sum[before]}" | bc -l)"
echo "outputs in $work"
