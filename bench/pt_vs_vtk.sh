#!/usr/bin/env bash
# Path-trace iteration cost against the frame a general-purpose tool gives on the
# same llvmpipe: VTK's GPU ray-cast mapper, one channel, 512² window, on the
# 512 x 512 x 128 four-channel volume. Prints "name: value" lines.
#
#   bash bench/pt_vs_vtk.sh [BUILD_DIR]
#
# Installs Debian's python3-vtk9 for the peer if it is missing (the program itself
# never uses VTK). Runs under xvfb-run when no DISPLAY is set.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
peers="${BRIGHTFOLD_PEERS:-$root/../shared/peers}"
data=/tmp/bfpeers
big="$data/cells_512x512x128x4.ome.tif"
small="$data/cells_256x256x64x4.ome.tif"

if [ ! -f "$big" ] || [ ! -f "$small" ]; then
  /usr/bin/python3 "$peers/make_volume.py" --out "$data" >/dev/null
fi
if ! /usr/bin/python3 -c 'import vtk' 2>/dev/null; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends python3-vtk9 >/dev/null
fi

x=()
if [ -z "${DISPLAY:-}" ]; then x=(xvfb-run -a -s "-screen 0 1280x1024x24"); fi

# VTK: RESULT,tag,frames,median_ms,min,max,...
vtk_line=$("${x[@]}" /usr/bin/python3 "$peers/bench_vtk.py" --size big --win 512 --comps 1 --budget 30 2>/dev/null |
  grep '^RESULT' | tail -1)
vtk_ms=$(echo "$vtk_line" | cut -d, -f4)

pt_big=$("${x[@]}" "$build/bin/bench_pt_render" "$big" --iters 9 --prefix pt 2>/dev/null)
pt_small=$("${x[@]}" "$build/bin/bench_pt_render" "$small" --iters 9 --prefix pt_small 2>/dev/null)

echo "$pt_small" | grep -v '^first_frame_ms\|^cores'
echo "$pt_big"
echo "vtk_1ch_ms_512: $vtk_ms"
pt512=$(echo "$pt_big" | grep '^pt_ms_per_iter_512:' | awk '{print $2}')
awk -v a="$pt512" -v b="$vtk_ms" 'BEGIN { if (b > 0) printf "pt_iter_vs_vtk_1ch_512: %.2f\n", a / b }'
