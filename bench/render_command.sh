#!/usr/bin/env bash
# brightfold render figures on the peers' 4-channel 512 x 512 x 128 volume:
#   egl_vs_xvfb_frame   median path-trace frame (512 x 512, 8 iterations, read back) on
#                       EGL surfaceless over the same under Xvfb (target <= 1.05)
#   movie_vs_frames     wall time of a 60-frame 512 x 512 turntable to MP4, 8 iterations
#                       a frame, process start, loading, upload and encoding included,
#                       over 60 x the time of one such frame (the EGL median above, which
#                       leaves out the first frame's upload) (target <= 1.1)
#   bash bench/render_command.sh [VOLUME]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
peers="${BRIGHTFOLD_PEERS:-$root/../shared/peers}"
[ -d "$peers" ] || peers=/work/shared/peers
bin="${BRIGHTFOLD_BINARY_DIR:-$root/build}/bin/brightfold"
volume="${1:-/tmp/bfpeers/cells_512x512x128x4.ome.tif}"
[ -f "$volume" ] || /usr/bin/python3 "$peers/make_volume.py" --only big >/dev/null
[ -x "$bin" ] || { echo "missing $bin (build first: bash scripts/build.sh)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "needs ffmpeg (bash scripts/install-deps.sh)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# Median of the "frame N rendered in X ms" lines of logfile.log, frame 1 left out (it
# also uploads the volume).
median_frame_ms() {
  /usr/bin/python3 - <<'PY'
import re, statistics
ms = [float(m.group(2)) for m in re.finditer(r"frame (\d+) rendered in ([0-9.]+) ms", open("logfile.log").read()) if m.group(1) != "1"]
print(f"{statistics.median(ms):.2f}")
PY
}

frames=(render "$volume" --turntable 13 --size 512 512 --iterations 8 -o "$work/frames")
rm -rf frames; env -u DISPLAY "$bin" "${frames[@]}" 2>/dev/null
egl=$(median_frame_ms)
rm -rf frames; xvfb-run -a -s "-noreset -screen 0 640x480x24" "$bin" "${frames[@]}" 2>/dev/null
xvfb=$(median_frame_ms)
echo "frame_512_8it_egl_ms: $egl"
echo "frame_512_8it_xvfb_ms: $xvfb"
/usr/bin/python3 -c "print(f'egl_vs_xvfb_frame: {$egl / $xvfb:.3f}')"

still=$egl
start=$(date +%s.%N)
env -u DISPLAY "$bin" render "$volume" --turntable 60 --size 512 512 --iterations 8 -o "$work/movie.mp4" 2>/dev/null
end=$(date +%s.%N)
/usr/bin/python3 -c "print(f'movie_60_frames_wall_s: {$end - $start:.2f}'); print(f'movie_vs_frames: {($end - $start) * 1000 / (60 * $still):.3f}')"
