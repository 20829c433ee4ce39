#!/bin/bash
# Runs two porosim binaries on one deck back to back, alternating, and prints
# the CPU seconds (user + system: the machine may be shared, so wall time
# says little) and the run's Newton count per run.
#   side_by_side.sh BEFORE AFTER DECK [RUNS]
set -euo pipefail
before=$(realpath "$1"); after=$(realpath "$2"); deck=$(realpath "$3"); runs=${4:-3}
work=$(mktemp -d)
for r in $(seq "$runs"); do
  for which in before after; do
    bin=$before; [ "$which" = after ] && bin=$after
    dir=$work/$which.$r; mkdir -p "$dir"; cp "$deck" "$dir/deck.txt"
    ( cd "$dir" && /usr/bin/time -f "%U %S %M" -o time.txt "$bin" ./deck.txt > out.txt 2>&1 ) || true
    read -r u s m < "$dir/time.txt"
    newton=$(grep -m1 "Total Newton iterations" "$dir/out.txt" | awk '{print $NF}')
    printf "%-6s run %d: cpu %6.2f s  newton %s  peak %d kB\n" "$which" "$r" "$(echo "$u + $s" | bc)" "${newton:-?}" "$m"
  done
done
echo "outputs in $work"
