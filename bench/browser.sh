#!/usr/bin/env bash
# Request-to-painted-frame latency of the browser page against the Python client's
# request-to-frame latency on the same render server at 512 x 512, and the page's
# frame rate while dragging, in headless Chromium:
#   bash bench/browser.sh [VOLUME] [browser_latency.py options...]
# VOLUME defaults to the sample volume (made with build/bin/make_sample_volume when
# missing). Prints one "name: value" line per figure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${BRIGHTFOLD_BINARY_DIR:-$root/build}/bin"
volume="${1:-$root/build/run/sample.ome.tif}"
shift || true
[ -x "$bin/brightfold" ] || { echo "missing $bin/brightfold (build first: bash scripts/build.sh)" >&2; exit 1; }
if [ ! -f "$volume" ]; then
  mkdir -p "$(dirname "$volume")"
  "$bin/make_sample_volume" "$volume" >/dev/null
fi
/usr/bin/python3 "$root/bench/browser_latency.py" "$(cd "$(dirname "$volume")" && pwd)/$(basename "$volume")" \
  --binary "$bin/brightfold" "$@"
echo "cores: $(nproc)"
