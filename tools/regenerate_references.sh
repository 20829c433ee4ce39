#!/bin/sh
# Regenerates the reference tables of the whole-run regression cases with the
# binary of build/: runs each case's deck and stores its rates and
# fluid-in-place tables under tests/regression/<case>/reference/, stamped with
# the commit that made them. Cases held to another case's references
# (restart_of, same_as) are not run here.
#
#   tools/regenerate_references.sh [CASE...]     (default: every case)
#
# Commit the new references with the change that explains them; the stamp
# says "-dirty" when the working tree had uncommitted changes.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
porosim=$root/build/porosim
[ -x "$porosim" ] || { echo "no $porosim: build first (tools/build.sh)" >&2; exit 1; }
commit=$(git -C "$root" describe --always --dirty --abbrev=12 2>/dev/null || echo unknown)
case "$commit" in *-dirty) echo "warning: the working tree has uncommitted changes ($commit)" >&2 ;; esac

if [ $# -eq 0 ]; then
  set --
  for d in "$root"/tests/regression/*/; do
    [ -f "$d/deck.txt" ] && set -- "$@" "$(basename "$d")"
  done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for name in "$@"; do
  dir=$root/tests/regression/$name
  [ -f "$dir/deck.txt" ] || { echo "no case $name ($dir/deck.txt)" >&2; exit 1; }
  if [ -f "$dir/restart_of" ] || [ -f "$dir/same_as" ]; then
    echo "$name: held to the references of $(cat "$dir/restart_of" "$dir/same_as" 2>/dev/null)"
    continue
  fi
  rm -rf "${work:?}/$name" && mkdir "$work/$name"
  for f in "$dir"/*; do [ -f "$f" ] && cp "$f" "$work/$name/"; done
  if ! (cd "$work/$name" && "$porosim" deck.txt >run.out 2>&1); then
    echo "$name: the run failed; the end of its output:" >&2
    tail -n 20 "$work/$name/run.out" >&2
    exit 1
  fi
  mkdir -p "$dir/reference"
  for table in rates FIPS; do
    out=$work/$name/$name.$table.txt
    [ -f "$out" ] || { echo "$name: no $name.$table.txt (the deck's OUTPUT prefix must be $name)" >&2; exit 1; }
    {
      echo "# Reference $table table of the regression case $name."
      echo "# Made by tools/regenerate_references.sh at commit $commit on $(date -u +%Y-%m-%d)."
      cat "$out"
    } >"$dir/reference/$name.$table.txt"
  done
  echo "$name: $(grep -vc '^#' "$dir/reference/$name.rates.txt") rates lines, references written"
done
