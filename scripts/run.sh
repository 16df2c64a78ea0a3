#!/usr/bin/env bash
# Installs what is missing, builds, makes the sample volume and runs Brightfold:
# the desktop viewer on the sample volume when a display exists, else the render server under xvfb-run.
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
  echo "No display: starting the render server on port 1235 under xvfb-run (Ctrl+C stops it)."
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$root/build/bin/brightfold" --server "$@"
fi
