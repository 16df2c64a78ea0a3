#!/usr/bin/env bash
# Four clients on one preloaded 256 MiB volume (the peers' 512 x 512 x 128 x 4): each
# client's first-frame time and the server's resident memory.
#   bash bench/preload_clients.sh [VOLUME]
# With BRIGHTFOLD_BASELINE_BIN set to another build's brightfold (say, one built before
# render threads shared the preloaded GPU copy) its figures follow, tagged "before".
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
peers="${BRIGHTFOLD_PEERS:-$root/../shared/peers}"
[ -d "$peers" ] || peers=/work/shared/peers
bin="${BRIGHTFOLD_BINARY_DIR:-$root/build}/bin/brightfold"
volume="${1:-/tmp/bfpeers/cells_512x512x128x4.ome.tif}"
[ -f "$volume" ] || /usr/bin/python3 "$peers/make_volume.py" --only big >/dev/null
[ -x "$bin" ] || { echo "missing $bin (build first: bash scripts/build.sh)" >&2; exit 1; }

/usr/bin/python3 "$root/bench/preload_clients.py" "$bin" "$volume" xvfb
/usr/bin/python3 "$root/bench/preload_clients.py" "$bin" "$volume" egl --headless
if [ -n "${BRIGHTFOLD_BASELINE_BIN:-}" ]; then
  /usr/bin/python3 "$root/bench/preload_clients.py" "$BRIGHTFOLD_BASELINE_BIN" "$volume" before
fi
