#!/usr/bin/env bash
# Installs what is missing, builds, makes the sample volume and runs Brightfold:
# the desktop viewer when a display exists, else the render server (on EGL, no X needed).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
bash scripts/build.sh release

workdir="$root/build/run"
mkdir -p "$workdir"
cd "$workdir"
if [ -x "$root/build/bin/make_sample_volume" ] && [ ! -f sample.ome.tif ]; then
  "$root/build/bin/make_sample_volume" sample.ome.tif
fi
if [ -f sample.ome.tif ] && [ ! -f setup.cfg ]; then
  printf '{\n  "port": 1235,\n  "preload": ["sample.ome.tif"]\n}\n' > setup.cfg
fi

if [ -n "${DISPLAY:-}" ]; then
  exec "$root/build/bin/brightfold" "$@"
else
  echo "No display: starting the render server on port 1235 (Ctrl+C stops it)."
  exec "$root/build/bin/brightfold" --server "$@"
fi
