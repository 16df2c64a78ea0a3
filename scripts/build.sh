#!/usr/bin/env bash
# Configures and builds one configuration: scripts/build.sh [release|sanitize] [extra cmake args]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:-release}"
shift || true
case "$kind" in
  release) dir="$root/build" ; args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  sanitize) dir="$root/build-sanitize" ; args=(-DCMAKE_BUILD_TYPE=Debug -DBRIGHTFOLD_SANITIZE=ON -DBRIGHTFOLD_BENCH=OFF) ;;
  *) echo "usage: $0 [release|sanitize]" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$dir" -G Ninja "${args[@]}" "$@" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
