#!/usr/bin/env bash
# Installs what is missing, builds the normal and the sanitizer configuration, and
# runs every test of both under a virtual X display.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh
jobs="$(nproc)"
total=0
log="$(mktemp)"
trap 'rm -f "$log"' EXIT

run_suite() {
  local dir="$1"
  # -noreset: without it Xvfb resets whenever its last client leaves, and a test
  # connecting at that moment is refused.
  # Tests that need GL get it from llvmpipe under one Xvfb for the whole suite.
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
    ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" --timeout 600 | tee "$log"
  local n
  n="$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)"
  total=$((total + ${n:-0}))
}

echo "== Normal build"
bash scripts/build.sh release
run_suite build

echo "== Sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer)"
bash scripts/build.sh sanitize
# Mesa's llvmpipe keeps allocations alive past exit, so leak detection is off;
# every other check stays on and any report fails the test.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export BRIGHTFOLD_SANITIZED=1
run_suite build-sanitize

if ls fuzz/fuzz_*.cpp >/dev/null 2>&1; then
  echo "== Fuzzing (bounded)"
  bash scripts/fuzz.sh "${BRIGHTFOLD_FUZZ_SECONDS:-30}"
fi

# Both configurations passed (a failure has ended the script already).
echo "tests: $total passed, 0 failed"
