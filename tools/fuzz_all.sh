#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build side by side, each from a copy of its corpus.
# Usage: tools/fuzz_all.sh BUILD_DIR SECONDS [JOBS] [WORK_DIR]
#   BUILD_DIR  a build configured with clang and -DZQ_FUZZ=ON
#   SECONDS    how long each target runs
#   JOBS       targets run at once (default: all of them)
#   WORK_DIR   where the grown corpora, logs and crashing inputs go (default: BUILD_DIR/fuzz-run)
# Prints one line per target (executions, coverage, corpus size, crashing inputs) and fails
# when any target found one; crashing inputs are left in WORK_DIR/<target>/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
seconds=$2
work=${4:-$build/fuzz-run}
targets=()
for t in "$build"/fuzz/fuzz_*; do
  [ -x "$t" ] && [ -f "$t" ] && targets+=("$(basename "$t")")
done
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build/fuzz" >&2; exit 1; }
jobs=${3:-${#targets[@]}}
mkdir -p "$work"

run_one() {
  local name=$1 format=${1#fuzz_}
  local dir=$work/$name
  mkdir -p "$dir/corpus"
  cp -n "$root/fuzz/corpus/$format"/* "$dir/corpus/" 2>/dev/null || true
  rm -f "$dir/corpus/"*.dict
  local dict=()
  [ -f "$root/fuzz/corpus/$format/$format.dict" ] && dict=(-dict="$root/fuzz/corpus/$format/$format.dict")
  # rss_limit_mb: a target's own growth, not a machine's, is what should stop it.
  "$build/fuzz/$name" "${dict[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    -rss_limit_mb=4096 -timeout=20 -artifact_prefix="$dir/" "$dir/corpus" >"$dir/log" 2>&1
}
export -f run_one
export build work seconds root

printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}' || true

status=0
for name in "${targets[@]}"; do
  dir=$work/$name
  last=$(grep -E '^#[0-9]+' "$dir/log" | tail -1 || true)
  execs=$(grep -E '^stat::number_of_executed_units' "$dir/log" | awk '{print $2}' || true)
  crashes=$(find "$dir" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  cov=$(sed -nE 's/.*cov: ([0-9]+) ft: ([0-9]+) corp: ([0-9]+).*/cov \1, features \2, corpus \3/p' <<<"$last")
  echo "$name: ${execs:-?} executions, ${cov:-no coverage line}, $crashes crashing inputs"
  if [ "$crashes" -gt 0 ] || ! grep -q '^Done [0-9]* runs' "$dir/log"; then
    status=1
    tail -40 "$dir/log"
  fi
done
exit $status
