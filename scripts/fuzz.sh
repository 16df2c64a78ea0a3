#!/usr/bin/env bash
# Builds the libFuzzer targets (in the clang ASan + UBSan build) and runs each for a
# bounded time on its seed corpus: scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
dir="$root/build-sanitize"
bash "$root/scripts/build.sh" sanitize --target fuzzers
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
for bin in "$dir"/bin/fuzz_*; do
  [ -x "$bin" ] || continue
  name="$(basename "$bin")"
  name="${name#fuzz_}"
  work="$dir/corpus-$name"
  mkdir -p "$work"
  seeds="$root/fuzz/corpus/$name"
  echo "== fuzz $name for ${seconds}s"
  (cd "$dir" && "$bin" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
     -print_final_stats=1 "$work" ${seeds:+$( [ -d "$seeds" ] && echo "$seeds")}) || status=1
done
exit $status
