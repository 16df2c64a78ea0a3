#!/usr/bin/env bash
# Render-server figures on the peers' 4-channel 512 x 512 x 128 volume, and the JPEG
# encoding of a rendered 1024 x 1024 frame against Pillow on the very same pixels:
#   bash bench/server.sh [VOLUME] [bench_server options...]
# VOLUME defaults to /tmp/bfpeers/cells_512x512x128x4.ome.tif, made by the peers'
# make_volume.py when missing. Prints one "name: value" line per figure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
peers="${BRIGHTFOLD_PEERS:-$root/../shared/peers}"
[ -d "$peers" ] || peers=/work/shared/peers
bench="${BRIGHTFOLD_BINARY_DIR:-$root/build}/bin/bench_server"
volume="${1:-/tmp/bfpeers/cells_512x512x128x4.ome.tif}"
shift || true

if [ ! -f "$volume" ]; then
  /usr/bin/python3 "$peers/make_volume.py" --only big >/dev/null
fi
[ -x "$bench" ] || { echo "missing $bench (build first: bash scripts/build.sh)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work" # the program's logfile.log goes here

run=("$bench" "$volume" --save-frame "$work/frame.png" "$@")
if [ -z "${DISPLAY:-}" ]; then
  run=(xvfb-run -a -s "-noreset -screen 0 640x480x24" "${run[@]}")
fi
"${run[@]}" 2>/dev/null | tee "$work/figures.txt"

# Pillow (libjpeg-turbo) the way the peers' bench_jpeg.py times it: fromarray + save at
# quality 92 with the default 4:2:0 subsampling, 3 warm-ups, median of 30.
/usr/bin/python3 - "$work/frame.png" "$work/figures.txt" <<'PY'
import io, statistics as st, sys, time
import numpy as np
from PIL import Image
arr = np.asarray(Image.open(sys.argv[1]).convert("RGB"))
def enc():
    b = io.BytesIO()
    Image.fromarray(arr).save(b, "JPEG", quality=92)
    return b.tell()
for _ in range(3):
    enc()
t = []
for _ in range(30):
    t0 = time.perf_counter(); enc(); t.append(time.perf_counter() - t0)
pillow = st.median(t) * 1e3
ours = None
for line in open(sys.argv[2]):
    if line.startswith("jpeg_encode_1024_q92_ms:"):
        ours = float(line.split(":")[1])
print(f"pillow_jpeg_encode_1024_q92_ms: {pillow:.2f}")
if ours is not None:
    print(f"jpeg_encode_vs_pillow: {ours / pillow:.2f}")
PY
echo "cores: $(nproc)"
