#!/usr/bin/env bash
# Layout rules a compiler does not see, checked by the test suite (CTest "layout_check"):
#   1. GL objects are created and deleted only in renderlib/gl/ (its owners and
#      wrappers): no glGen*/glCreate*/glDelete* call in any other source file.
#   2. The render library depends on no program built on it: no file in renderlib/
#      includes from server/, viewer/ or app/.
#
#   bash scripts/check_layout.sh [SOURCE_ROOT]
#
# Prints one line per offending place ("file:line: text") and exits 1 when there is
# any, 0 otherwise (2 for a root that is not a source tree).
set -uo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
if [ ! -d "$root/renderlib" ]; then
  echo "check_layout: $root has no renderlib/ folder" >&2
  exit 2
fi
cd "$root" || exit 2

folders=()
for d in renderlib server viewer app tests tools bench fuzz; do
  if [ -d "$d" ]; then folders+=("$d"); fi
done

failed=0

gl_calls=$(grep -rnE --include='*.cpp' --include='*.h' --include='*.c' --include='*.hpp' \
  '\bgl(Gen|Create|Delete)[A-Z][A-Za-z0-9_]*[[:space:]]*\(' "${folders[@]}" |
  grep -v '^renderlib/gl/' || true)
if [ -n "$gl_calls" ]; then
  echo "GL objects made or deleted outside renderlib/gl/ (use its owners, renderlib/gl/GLObject.h):"
  echo "$gl_calls"
  failed=1
fi

includes=$(grep -rnE --include='*.cpp' --include='*.h' --include='*.hpp' \
  '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](\.\./)*(server|viewer|app)/' renderlib || true)
if [ -n "$includes" ]; then
  echo "renderlib/ includes from server/, viewer/ or app/:"
  echo "$includes"
  failed=1
fi

if [ "$failed" -eq 0 ]; then
  echo "layout ok"
fi
exit "$failed"
