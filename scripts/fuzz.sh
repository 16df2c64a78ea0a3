#!/usr/bin/env bash
# Builds the libFuzzer targets (in the clang ASan + UBSan build) and runs each for a
# bounded time on its seed corpus: scripts/fuzz.sh [seconds per target, default 60]
# Every target runs even after one fails; the last lines printed name each failing
# target, its report and the saved input, since a run's tail is often all one sees.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
dir="$root/build-sanitize"
bash "$root/scripts/build.sh" sanitize --target fuzzers
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
summary=()
for bin in "$dir"/bin/fuzz_*; do
  [ -x "$bin" ] || continue
  name="$(basename "$bin")"
  name="${name#fuzz_}"
  work="$dir/corpus-$name"
  findings="$dir/findings-$name"
  log="$dir/fuzz-$name.log"
  mkdir -p "$work" "$findings"
  seeds="$root/fuzz/corpus/$name"
  echo "== fuzz $name for ${seconds}s"
  rc=0
  (cd "$dir" && "$bin" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
     -print_final_stats=1 -artifact_prefix="$findings/" \
     "$work" ${seeds:+$( [ -d "$seeds" ] && echo "$seeds")}) 2>&1 | tee "$log" || rc=$?
  if [ "$rc" -ne 0 ]; then
    status=1
    summary+=("fuzz $name: FAILED (exit $rc), log $log")
    while IFS= read -r line; do
      summary+=("  $line")
    done < <(grep -E "^(non-finite|==[0-9]+==ERROR|SUMMARY:|Base64:)|Test unit written to" "$log" | head -n 8)
  else
    summary+=("fuzz $name: passed")
  fi
done
printf '%s\n' "${summary[@]}"
exit $status
