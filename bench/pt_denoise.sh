#!/usr/bin/env bash
# Time to a clean path-traced frame against VTK's frame, measured in the same run:
# the PSNR table of bench_pt_denoise (N = 1 ... 64 and on until 35 dB, raw and
# denoised, against a 1024-iteration raw reference), clean_ms_512 (time until a
# denoised frame reaches 35 dB), VTK's one-channel 512² frame (bench_vtk.py, as in
# bench/pt_vs_vtk.sh) and their ratio clean_vs_vtk_frame; the denoiser's cost
# against one iteration. Prints "name: value" lines.
#
#   bash bench/pt_denoise.sh [BUILD_DIR]
#
# BRIGHTFOLD_BENCH_INDEPENDENT=1 adds the table with independent random numbers
# (no stratified sample pairs) for comparison.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
peers="${BRIGHTFOLD_PEERS:-$root/../shared/peers}"
data=/tmp/bfpeers
big="$data/cells_512x512x128x4.ome.tif"

if [ ! -f "$big" ]; then
  /usr/bin/python3 "$peers/make_volume.py" --out "$data" >/dev/null
fi
if ! /usr/bin/python3 -c 'import vtk' 2>/dev/null; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends python3-vtk9 >/dev/null
fi

x=()
if [ -z "${DISPLAY:-}" ]; then x=(xvfb-run -a -s "-screen 0 1280x1024x24"); fi

vtk_line=$("${x[@]}" /usr/bin/python3 "$peers/bench_vtk.py" --size big --win 512 --comps 1 --budget 10 2>/dev/null |
  grep '^RESULT' | tail -1)
vtk_ms=$(echo "$vtk_line" | cut -d, -f4)
pt=$("${x[@]}" "$build/bin/bench_pt_denoise" "$big" --size 512 2>/dev/null)
echo "$pt"
echo "vtk_1ch_ms_512: $vtk_ms"
clean=$(echo "$pt" | grep '^clean_ms_512:' | awk '{print $2}')
awk -v a="$clean" -v b="$vtk_ms" 'BEGIN { if (b > 0 && a >= 0) printf "clean_vs_vtk_frame: %.1f\n", a / b; else print "clean_vs_vtk_frame: -1" }'
if [ -n "${BRIGHTFOLD_BENCH_INDEPENDENT:-}" ]; then
  "${x[@]}" "$build/bin/bench_pt_denoise" "$big" --size 512 --independent 2>/dev/null | sed 's/^/independent_/'
fi
