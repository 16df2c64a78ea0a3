#!/usr/bin/env bash
# Re-blesses the path-trace golden image (tests/data/golden/pt_reference.png) after
# an intended change of the rendered result: reruns the golden test with
# BRIGHTFOLD_BLESS=1, which writes the PNG instead of comparing. Review the new
# image, then commit it with the change that caused it.
#
#   bash scripts/bless_golden.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cmake --build "$build" --target renderlib_test_render_glpt_golden
x=()
if [ -z "${DISPLAY:-}" ]; then x=(xvfb-run -a -s "-screen 0 1280x1024x24 -noreset"); fi
BRIGHTFOLD_BLESS=1 "${x[@]}" "$build/tests/renderlib_test_render_glpt_golden" \
  --gtest_filter='RenderGLPTGolden.*'
echo "blessed: $root/tests/data/golden/pt_reference.png"
