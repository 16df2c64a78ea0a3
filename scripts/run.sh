#!/usr/bin/env bash
# Installs what is missing, builds, makes the sample volume and runs Brightfold:
# the desktop viewer on the sample volume when a display exists, else the render server
# (on EGL, no X needed), printing the address of its browser page with the sample volume open.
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
  # The viewer opens the sample volume unless other arguments are given.
  if [ $# -eq 0 ] && [ -f sample.ome.tif ]; then
    set -- "$workdir/sample.ome.tif"
  fi
  exec "$root/build/bin/brightfold" "$@"
else
  port="$(/usr/bin/python3 -c 'import json,sys; print(int(json.load(open("setup.cfg")).get("port", 1235)) & 0xFFFF)' 2>/dev/null || echo 1235)"
  echo "No display: starting the render server on port $port (Ctrl+C stops it)."
  if [ -f sample.ome.tif ]; then
    volume="$(/usr/bin/python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$workdir/sample.ome.tif")"
    echo "Open this page in a browser to see the sample volume:"
    echo "  http://localhost:$port/?volume=$volume"
  else
    echo "Open http://localhost:$port/ in a browser."
  fi
  echo "(It listens on this machine only; the README's server settings say how to open it to others.)"
  exec "$root/build/bin/brightfold" --server "$@"
fi
