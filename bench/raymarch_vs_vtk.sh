#!/usr/bin/env bash
# The single-pass renderer against what the machine and a general-purpose tool give:
#   - fusing three channels of the 512 x 512 x 128 x 4 volume against reading its
#     inputs and writing its output once (bench_fuse): fuse_ms, fuse_vs_stream_copy;
#   - one complete frame at 512², composite and maximum-intensity projection, against
#     VTK's GPU ray-cast frame of one channel of the same volume on the same llvmpipe
#     (composite and maximum-intensity blend), in alternating rounds:
#     raymarch_frame_ms_512, raymarch_vs_vtk_1ch_512, mip_frame_ms_512,
#     mip_vs_vtk_mip_1ch_512;
#   - the same frames and ratios at 256² and 1024² (one turn each), and the time from a
#     channel-colour change to the next finished frame (bench_raymarch_render).
# Prints "name: value" lines.
#
#   bash bench/raymarch_vs_vtk.sh [BUILD_DIR]
#
# Installs Debian's python3-vtk9 for the peer if it is missing (the program itself never
# uses VTK). Runs under xvfb-run when no DISPLAY is set.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
peers="${BRIGHTFOLD_PEERS:-$root/../shared/peers}"
data=/tmp/bfpeers
big="$data/cells_512x512x128x4.ome.tif"

if [ ! -f "$big" ]; then
  /usr/bin/python3 "$peers/make_volume.py" --out "$data" --only big >/dev/null
fi
if ! /usr/bin/python3 -c 'import vtk' 2>/dev/null; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends python3-vtk9 >/dev/null
fi

x=()
if [ -z "${DISPLAY:-}" ]; then x=(xvfb-run -a -s "-screen 0 1280x1024x24"); fi

"$build/bin/bench_fuse" "$big" 2>/dev/null

# This machine's speed drifts with other load, so each round times VTK's frame and then
# ours, for both blend modes; the ratios use the medians over the rounds.
rounds="${BRIGHTFOLD_BENCH_ROUNDS:-3}"
vtk_c=()
vtk_m=()
rm_c=()
rm_m=()
vtk_frame() { # blend [size] -> median ms of VTK's 1-channel frame
  "${x[@]}" /usr/bin/python3 "$peers/bench_vtk.py" --size big --win "${2:-512}" --comps 1 --budget 10 --blend "$1" \
    2>/dev/null | grep '^RESULT' | tail -1 | cut -d, -f4
}
our_frame() { # mode prefix [size] -> median ms of our frame
  "${x[@]}" "$build/bin/bench_raymarch_render" "$big" --sizes "${3:-512}" --frames 9 --modes "$1" 2>/dev/null |
    grep "^$2_frame_ms_${3:-512}:" | awk '{print $2}'
}
for ((r = 1; r <= rounds; ++r)); do
  v=$(vtk_frame composite)
  o=$(our_frame composite raymarch)
  echo "round_${r}_vtk_1ch_ms_512: $v"
  echo "round_${r}_raymarch_frame_ms_512: $o"
  vtk_c+=("$v")
  rm_c+=("$o")
  v=$(vtk_frame mip)
  o=$(our_frame mip mip)
  echo "round_${r}_vtk_mip_1ch_ms_512: $v"
  echo "round_${r}_mip_frame_ms_512: $o"
  vtk_m+=("$v")
  rm_m+=("$o")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# All sizes, both modes and the colour change, once.
"${x[@]}" "$build/bin/bench_raymarch_render" "$big" --frames 9 2>/dev/null | grep -v '^raymarch_volume'

vc=$(median "${vtk_c[@]}")
vm=$(median "${vtk_m[@]}")
oc=$(median "${rm_c[@]}")
om=$(median "${rm_m[@]}")
echo "vtk_1ch_ms_512: $vc"
echo "vtk_mip_1ch_ms_512: $vm"
echo "raymarch_frame_ms_512_rounds: $oc"
echo "mip_frame_ms_512_rounds: $om"
awk -v a="$oc" -v b="$vc" 'BEGIN { if (b > 0) printf "raymarch_vs_vtk_1ch_512: %.2f\n", a / b }'
awk -v a="$om" -v b="$vm" 'BEGIN { if (b > 0) printf "mip_vs_vtk_mip_1ch_512: %.2f\n", a / b }'

# The other sizes, one turn each.
for size in 256 1024; do
  v=$(vtk_frame composite "$size")
  o=$(our_frame composite raymarch "$size")
  echo "vtk_1ch_ms_$size: $v"
  awk -v a="$o" -v b="$v" -v s="$size" 'BEGIN { if (b > 0) printf "raymarch_vs_vtk_1ch_%s: %.2f\n", s, a / b }'
  v=$(vtk_frame mip "$size")
  o=$(our_frame mip mip "$size")
  echo "vtk_mip_1ch_ms_$size: $v"
  awk -v a="$o" -v b="$v" -v s="$size" 'BEGIN { if (b > 0) printf "mip_vs_vtk_mip_1ch_%s: %.2f\n", s, a / b }'
done
