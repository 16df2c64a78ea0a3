#!/usr/bin/env bash
# Draws the viewer's panels (appearance, camera, statistics) with a 3-channel volume
# open, under a virtual display, and saves them as PNG files for a person to look at:
#   scripts/panel_screenshot.sh [VOLUME] [OUT_DIR]
# VOLUME defaults to the sample volume (made with make_sample_volume); OUT_DIR to
# build/screenshots. Writes panels.png at a device pixel ratio of 1 and panels@2x.png
# at 2. Not a test: nothing is compared.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${2:-$root/build/screenshots}"
mkdir -p "$out"
bash "$root/scripts/build.sh" release --target panel_screenshot make_sample_volume >/dev/null
volume="${1:-}"
if [[ -z "$volume" ]]; then
  volume="$out/sample.ome.tif"
  [[ -f "$volume" ]] || "$root/build/bin/make_sample_volume" "$volume" >/dev/null
fi
volume="$(cd "$(dirname "$volume")" && pwd)/$(basename "$volume")"
# The tool logs to logfile.log in its working directory: keep that in the output folder.
cd "$out"
xvfb-run -a -s "-screen 0 1280x1024x24" "$root/build/bin/panel_screenshot" "$volume" "$out/panels.png"
QT_SCALE_FACTOR=2 xvfb-run -a -s "-screen 0 2560x2400x24" \
  "$root/build/bin/panel_screenshot" "$volume" "$out/panels@2x.png"
