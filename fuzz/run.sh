#!/usr/bin/env bash
# Runs every built fuzz target at once for a time, each from the committed
# seed corpus (fuzz/corpus) plus the kept regressions, and fails when any of
# them reports a finding. This is the open-ended run; continuous integration
# runs the fixed one of fuzz/ci.sh.
#
# Usage: fuzz/run.sh [seconds] [workers per target] [build dir] [targets...]
#   seconds   total time per target (default 60)
#   workers   1 runs one process per target; more uses libFuzzer's -fork
#             mode with that many workers and keeps going after a finding so
#             that a long run collects all of them (default 1)
#
# Per target, in <build dir>/fuzz-run/<target>/: corpus/ (the evolving
# corpus, seeded from fuzz/corpus on the first run), findings/
# (crash-, leak-, timeout-, oom- files) and log. The last status line of
# each log (exec/s, cov:, ft:) is printed at the end.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
workers=${2:-1}
build=${3:-build/fuzz}
shift $(( $# < 3 ? $# : 3 ))
wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=(fuzz_lex fuzz_inflate fuzz_document fuzz_product fuzz_writer fuzz_content fuzz_count fuzz_extract)
run=$build/fuzz-run

targets=()
for t in "${wanted[@]}"; do
  [ -x "$build/fuzz/$t" ] && targets+=("$t")
done
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build/fuzz"; exit 1; }

names=("${targets[@]}")
pids=()
for t in "${names[@]}"; do
  seed=${t#fuzz_}
  # The writer, the count and the extract start from the document seeds.
  [ "$t" = fuzz_writer ] || [ "$t" = fuzz_count ] || [ "$t" = fuzz_extract ] && seed=document
  dir=$run/$t
  mkdir -p "$dir/corpus" "$dir/findings"
  cp -n "fuzz/corpus/$seed"/* "$dir/corpus/" 2>/dev/null || true
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1
        -artifact_prefix="$dir/findings/")
  case $t in
    fuzz_document|fuzz_lex|fuzz_product|fuzz_writer|fuzz_count|fuzz_extract) args+=(-dict=fuzz/pdf.dict) ;;
  esac
  if [ "$workers" -gt 1 ]; then
    args+=(-fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  fi
  dirs=("$dir/corpus")
  [ -d "fuzz/regressions/$t" ] && dirs+=("fuzz/regressions/$t")
  "$build/fuzz/$t" "${args[@]}" "${dirs[@]}" >"$dir/log" 2>&1 &
  pids+=($!)
done

. fuzz/collect.sh
collect_runs "$run"
