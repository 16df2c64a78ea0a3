#!/usr/bin/env bash
# The first frame after a volume load on the peers' 256 MiB volume (512 x 512 x 128 x 4):
#   bash bench/first_frame.sh [VOLUME] [--rounds R] [--upload]
# Prints load_ms, first_frame_after_load_ms and their ratio (target: at most 2), where the
# first frame's time goes on the server, and the machine load the figures were taken under.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
peers="${BRIGHTFOLD_PEERS:-$root/../shared/peers}"
[ -d "$peers" ] || peers=/work/shared/peers
bench="${BRIGHTFOLD_BINARY_DIR:-$root/build}/bin/bench_first_frame"
volume=/tmp/bfpeers/cells_512x512x128x4.ome.tif
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  volume="$1"
  shift
fi
if [ ! -f "$volume" ]; then
  /usr/bin/python3 "$peers/make_volume.py" --only big >/dev/null
fi
[ -x "$bench" ] || { echo "missing $bench (build first: bash scripts/build.sh)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
run=("$bench" "$volume" "$@")
if [ -z "${DISPLAY:-}" ]; then
  run=(xvfb-run -a -s "-noreset -screen 0 640x480x24" "${run[@]}")
fi
"${run[@]}" 2>/dev/null
