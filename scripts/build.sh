#!/usr/bin/env bash
# Configures and builds one configuration:
#   scripts/build.sh [release|sanitize] [arguments for cmake --build, e.g. --target fuzzers]
# release: build/, gcc, RelWithDebInfo. sanitize: build-sanitize/, clang with
# AddressSanitizer + UndefinedBehaviorSanitizer, which also makes the libFuzzer targets.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:-release}"
shift || true
case "$kind" in
  release)
    dir="$root/build"
    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  sanitize)
    dir="$root/build-sanitize"
    export CC=clang CXX=clang++
    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIGHTFOLD_SANITIZE=ON -DBRIGHTFOLD_FUZZ=ON -DBRIGHTFOLD_BENCH=OFF) ;;
  *) echo "usage: $0 [release|sanitize] [cmake --build arguments]" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$dir" -G Ninja "${args[@]}" >/dev/null
cmake --build "$dir" --parallel "$(nproc)" "$@"
