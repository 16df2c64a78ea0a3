#!/usr/bin/env bash
# The desktop viewer's speed, under a virtual display:
#   bash bench/viewer.sh [SMALL_FILE [BIG_FILE]]
# SMALL_FILE (default the peers' 256 x 256 x 64 x 4 OME-TIFF, 32 MiB) is orbited at
# 1280 x 720 with each renderer by bench_viewer_frame (view frame rate, view frame time
# against the same renderer off-screen: viewer_vs_offscreen_frame, target <= 1.1).
# BIG_FILE (default the peers' 512 x 512 x 128 x 4 one, 256 MiB) is opened by the real
# program: first_frame_ms is the time from starting `brightfold BIG_FILE` to the log
# line of the view's first frame of the volume (median of 3 runs).
# Both files are made by the peers' make_volume.py when missing. Prints "name: value".
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
peers="${BRIGHTFOLD_PEERS:-$root/../shared/peers}"
[ -d "$peers" ] || peers=/work/shared/peers
bin="${BRIGHTFOLD_BINARY_DIR:-$root/build}/bin"
small="${1:-/tmp/bfpeers/cells_256x256x64x4.ome.tif}"
big="${2:-/tmp/bfpeers/cells_512x512x128x4.ome.tif}"
if [ ! -f "$small" ] || [ ! -f "$big" ]; then
  /usr/bin/python3 "$peers/make_volume.py" >/dev/null
fi
for b in brightfold bench_viewer_frame; do
  [ -x "$bin/$b" ] || { echo "missing $bin/$b (build first: bash scripts/build.sh)" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work" # logfile.log goes here
export XDG_CONFIG_HOME="$work/config" # no stored layout or recent files of the user

xvfb-run -a -s "-screen 0 1600x1200x24" "$bin/bench_viewer_frame" "$small" --size 1280x720 2>/dev/null

cat "$big" > /dev/null # page cache, as for a file opened twice
first=$(for i in 1 2 3; do
  xvfb-run -a -s "-screen 0 1600x1200x24" /usr/bin/python3 - "$bin/brightfold" "$big" <<'PY'
import os, subprocess, sys, time
binary, volume = sys.argv[1], sys.argv[2]
if os.path.exists("logfile.log"):
    os.remove("logfile.log")
start = time.monotonic()
p = subprocess.Popen([binary, volume], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
ms = -1
try:
    while time.monotonic() - start < 300 and p.poll() is None:
        try:
            with open("logfile.log", errors="replace") as f:
                if "First frame of the new volume rendered" in f.read():
                    ms = (time.monotonic() - start) * 1000
                    break
        except FileNotFoundError:
            pass
        time.sleep(0.01)
finally:
    p.terminate()
    p.wait(10)
print("%.0f" % ms)
PY
done | sort -n | sed -n 2p)
echo "first_frame_ms_256MiB: $first"
