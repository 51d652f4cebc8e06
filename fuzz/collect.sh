# Sourced by fuzz/run.sh and fuzz/ci.sh: waits for the fuzz target processes
# they started and reports how each ended.
#
# collect_runs RUN_DIR: for each name in the array `names`, waits for the
# process in the same place of the array `pids`, prints its last status line
# (exec/s, cov:, ft:) and, for a target that exited with a failure or left
# files in RUN_DIR/<target>/findings, its log (the report). Returns 1 when
# any target failed, else 0.
collect_runs() {
  local run=$1 status=0 i t bad
  local failed=()
  for i in "${!names[@]}"; do
    t=${names[$i]}
    bad=0
    wait "${pids[$i]}" || { echo "$t: libFuzzer exited with a failure"; bad=1; }
    if [ -n "$(ls -A "$run/$t/findings")" ]; then
      echo "$t: findings in $run/$t/findings:"; ls "$run/$t/findings"
      bad=1
    fi
    [ "$bad" -eq 0 ] || { status=1; failed+=("$t"); }
    echo "$t: $(grep -E '^#[0-9]+' "$run/$t/log" | tail -1)"
  done
  for t in "${failed[@]}"; do
    echo "---- $t log (the report)"; grep -v -E '^(#[0-9]+|")' "$run/$t/log" | grep -v NEW_FUNC | tail -150
  done
  return $status
}
