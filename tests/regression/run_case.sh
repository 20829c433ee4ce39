#!/bin/sh
# Runs one whole-run regression case with the real binary and compares its
# rates and fluid-in-place tables with the stored references; then checks that
# the run's tables close the mass balance of every component.
#
#   run_case.sh POROSIM COMPARE_TABLES CASE_DIR WORK_DIR
#
# CASE_DIR holds deck.txt (its OUTPUT prefix is the case name), the reference
# tables reference/<case>.rates.txt and reference/<case>.FIPS.txt, and
# optionally compare.options (extra comparer options, one line) and
# no_balance (no mass-balance check of the tables). A case with a
# file same_as is held to the references of the case it names (one truth, two
# roads: another solver, say). A case with a file restart_of names its base
# case: its deck restarts from the base run's results file, and its tables
# must match the base case's references from the restart on; when the base is
# itself held to another case's references (same_as, within a looser
# tolerance), the restart is held to the base run's own tables. Exit 77
# (skipped) while a case has no references yet.
set -u
porosim=$1 compare=$2 case_dir=$3 work=$4
case_name=$(basename "$case_dir")
ref_case=$case_name
base=""
if [ -f "$case_dir/restart_of" ]; then
  base=$(tr -d ' \n' <"$case_dir/restart_of")
  ref_case=$base
elif [ -f "$case_dir/same_as" ]; then
  ref_case=$(tr -d ' \n' <"$case_dir/same_as")
fi
ref_dir=$(dirname "$case_dir")/$ref_case/reference
base_run=""
if [ -n "$base" ] && [ -f "$(dirname "$case_dir")/$base/same_as" ]; then
  base_run=$(dirname "$work")/$base
  ref_case=$(tr -d ' \n' <"$(dirname "$case_dir")/$base/same_as")
  ref_dir=$(dirname "$case_dir")/$ref_case/reference
fi
if [ ! -f "$ref_dir/$ref_case.rates.txt" ] || [ ! -f "$ref_dir/$ref_case.FIPS.txt" ]; then
  echo "SKIP $case_name: no reference tables in $ref_dir yet; make them with tools/regenerate_references.sh"
  exit 77
fi

rm -rf "$work" && mkdir -p "$work" || exit 1
for f in "$case_dir"/*; do
  [ -f "$f" ] && cp "$f" "$work/"
done
if [ -n "$base" ]; then
  h5=$(dirname "$work")/$base/$base.vars.h5
  if [ ! -f "$h5" ]; then
    echo "FAIL $case_name: the base run left no $h5 (run regression.$base first)"
    exit 1
  fi
  cp "$h5" "$work/"
fi

cd "$work" || exit 1
"$porosim" deck.txt >run.out 2>&1
status=$?
if grep -q "not part of this build" run.out; then
  echo "SKIP $case_name: $(grep "not part of this build" run.out | head -n 1)"
  exit 77
fi
if [ "$status" -ne 0 ]; then
  echo "FAIL $case_name: porosim ended with status $status; the end of its output:"
  tail -n 30 run.out
  exit 1
fi

# Values within 2e-5 relative (or 1e-8 absolute) of the reference: the rates
# are printed with 6 significant digits, so one unit of the last digit is up
# to 1e-5 relative, and a changed value beyond two such units is a changed
# result. Rates below 1e-6 sm3/day are noise around zero (a trace of a
# component the well does not inject). The steps must match exactly; a
# step's Newton iterations may differ by one, and their total over the run
# by 5 % (at least one): round-off from another BLAS, compiler or core count
# can take a tolerance check to the other side in one iteration while the
# results agree. The options are split on blanks: no globbing.
set -f
options="--abs 1e-8 --rel 2e-5 --zero *R=1e-6 --count Newton=1 --count-total 0.05"
[ -f "$case_dir/compare.options" ] && options="$options $(cat "$case_dir/compare.options")"
# A restarted run goes on counting the steps of the record and writes the
# restored state as a row without Newton iterations; its values must match row
# for row.
[ -n "$base" ] && options="$options --key Day --from-first-row --ignore Newton"
failed=0
for table in rates FIPS; do
  out=$work/$case_name.$table.txt
  if [ ! -f "$out" ]; then
    echo "FAIL $case_name: the run wrote no $out (the deck's OUTPUT prefix must be $case_name)"
    failed=1
    continue
  fi
  reference=$ref_dir/$ref_case.$table.txt
  [ -n "$base_run" ] && reference=$base_run/$base.$table.txt
  # shellcheck disable=SC2086
  "$compare" $options "$reference" "$out" || failed=1
done
# The restarted tables start later: the balance is checked on full runs. A
# compositional case (a file no_balance) has phase rates at surface in which
# its components mix: the tables cannot close a component's balance, which
# the compositional run tests check instead.
if [ -z "$base" ] && [ ! -f "$case_dir/no_balance" ]; then
  "$compare" --balance deck.txt "$case_name.rates.txt" "$case_name.FIPS.txt" || failed=1
fi
exit $failed
