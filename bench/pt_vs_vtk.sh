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

# This machine's speed drifts with other load, so the two are measured in turns:
# each round times VTK's frame and then one path-trace iteration at 512², and the
# ratio uses the median of each over the rounds.
rounds="${BRIGHTFOLD_BENCH_ROUNDS:-3}"
vtk_all=()
pt_all=()
for ((r = 1; r <= rounds; ++r)); do
  # VTK: RESULT,tag,frames,median_ms,min,max,...
  vtk_line=$("${x[@]}" /usr/bin/python3 "$peers/bench_vtk.py" --size big --win 512 --comps 1 --budget 10 2>/dev/null |
    grep '^RESULT' | tail -1)
  vtk_ms=$(echo "$vtk_line" | cut -d, -f4)
  pt_ms=$("${x[@]}" "$build/bin/bench_pt_render" "$big" --sizes 512 --iters 9 --prefix pt 2>/dev/null |
    grep '^pt_ms_per_iter_512:' | awk '{print $2}')
  echo "round_${r}_vtk_1ch_ms_512: $vtk_ms"
  echo "round_${r}_pt_ms_per_iter_512: $pt_ms"
  vtk_all+=("$vtk_ms")
  pt_all+=("$pt_ms")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

pt_big=$("${x[@]}" "$build/bin/bench_pt_render" "$big" --iters 9 --prefix pt 2>/dev/null)
pt_small=$("${x[@]}" "$build/bin/bench_pt_render" "$small" --iters 9 --prefix pt_small 2>/dev/null)

echo "$pt_small" | grep -v '^first_frame_ms\|^cores'
echo "$pt_big"
vtk_med=$(median "${vtk_all[@]}")
pt_med=$(median "${pt_all[@]}")
echo "vtk_1ch_ms_512: $vtk_med"
echo "pt_ms_per_iter_512_rounds: $pt_med"
awk -v a="$pt_med" -v b="$vtk_med" 'BEGIN { if (b > 0) printf "pt_iter_vs_vtk_1ch_512: %.2f\n", a / b }'
