#!/usr/bin/env bash
# Installs what is missing, builds, makes the sample volume and runs Brightfold:
# the desktop viewer when a display exists, else the render server under xvfb-run,
# printing the address of its browser page with the sample volume open.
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
  port="$(/usr/bin/python3 -c 'import json,sys; print(int(json.load(open("setup.cfg")).get("port", 1235)) & 0xFFFF)' 2>/dev/null || echo 1235)"
  echo "No display: starting the render server on port $port under xvfb-run (Ctrl+C stops it)."
  if [ -f sample.ome.tif ]; then
    volume="$(/usr/bin/python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$workdir/sample.ome.tif")"
    echo "Open this page in a browser to see the sample volume:"
    echo "  http://localhost:$port/?volume=$volume"
  else
    echo "Open http://localhost:$port/ in a browser."
  fi
  echo "(From another machine, put this machine's name or address in place of localhost.)"
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$root/build/bin/brightfold" --server "$@"
fi
