#!/usr/bin/env bash
# The fuzz stage of continuous integration: every target for a fixed number
# of executions from the committed seed corpora (fuzz/corpus) and the kept
# regressions, with a fixed random seed and without address-space
# randomisation, so that a build run again in the same environment makes the
# same inputs (another build or environment can steer the fuzzer a little
# differently, through the addresses its coverage sees); it fails when any
# target reports a finding. Long, open-ended fuzzing is fuzz/run.sh's job.
#
# Usage: fuzz/ci.sh [build dir] [scale]
#   scale multiplies every target's executions (default 1: about 20 s of
#   one core per target).
#
# Per target, in <build dir>/fuzz-ci/<target>/: corpus/ (the inputs found in
# this run; the committed seeds are only read), findings/ and log.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/fuzz}
scale=${2:-1}
run=$build/fuzz-ci
rm -rf "$run"

# Target, seed corpus, executions: each about 20 s of one core with the
# sanitizers, so that the ten take a minute or two on two cores.
table=(
  "fuzz_lex lex 240000"
  "fuzz_inflate inflate 50000"
  "fuzz_document document 6000"
  "fuzz_product product 20000"
  "fuzz_writer document 20000"
  "fuzz_content content 750000"
  "fuzz_count document 180000"
  "fuzz_extract document 50000"
  "fuzz_analysis analysis 1600"
  "fuzz_text text 20000"
)

# Without randomised addresses, the scanner's aligned loads start at the
# same offsets every run, and so the coverage that guides the fuzzer is the
# same.
norandom=()
if setarch -R true >/dev/null 2>&1; then
  norandom=(setarch -R)
else
  echo "setarch -R is refused here: addresses stay randomised, the run may differ between runs"
fi

names=(); pids=()
for row in "${table[@]}"; do
  read -r t seed runs <<<"$row"
  [ -x "$build/fuzz/$t" ] || { echo "$t is not built in $build/fuzz"; exit 1; }
  dir=$run/$t
  mkdir -p "$dir/corpus" "$dir/findings"
  # Page analysis is held to its decode budget (512 MiB of samples and
  # data a page) with room for the decoders' own tables.
  rss=4096
  [ "$t" = fuzz_analysis ] && rss=2048
  args=(-seed=1 -runs=$((runs * scale)) -reload=0 -timeout=10 -rss_limit_mb=$rss -print_final_stats=1
        -artifact_prefix="$dir/findings/")
  case $t in
    fuzz_inflate|fuzz_content|fuzz_analysis) ;;
    *) args+=(-dict=fuzz/pdf.dict) ;;
  esac
  dirs=("$dir/corpus")
  dirs+=("fuzz/corpus/$seed")
  [ -d "fuzz/regressions/$t" ] && dirs+=("fuzz/regressions/$t")
  "${norandom[@]}" "$build/fuzz/$t" "${args[@]}" "${dirs[@]}" >"$dir/log" 2>&1 &
  names+=("$t"); pids+=($!)
done

. fuzz/collect.sh
collect_runs "$run"
