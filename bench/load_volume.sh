#!/usr/bin/env bash
# Volume load against its peers, in one run on the same file in the page cache:
#   bash bench/load_volume.sh [FILE]
# FILE defaults to the peers' 4-channel 512 x 512 x 128 uint16 OME-TIFF (256 MiB), made by
# their make_volume.py when missing. Each figure is the median of 5 runs after a warm-up.
# Prints one "name: value" line per figure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
peers="${BRIGHTFOLD_PEERS:-$root/../shared/peers}"
[ -d "$peers" ] || peers=/work/shared/peers
bench="${BRIGHTFOLD_BINARY_DIR:-$root/build}/bin/bench_load_volume"
file="${1:-/tmp/bfpeers/cells_512x512x128x4.ome.tif}"
runs=5

if [ ! -f "$file" ]; then
  /usr/bin/python3 "$peers/make_volume.py" --only big >/dev/null
fi
[ -x "$bench" ] || { echo "missing $bench (build first: bash scripts/build.sh)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work" # the program's logfile.log goes here

# cat FILE > /dev/null: the copy from the page cache, the physical limit.
cat "$file" > /dev/null
cat_ms=$(for i in $(seq $runs); do
  s=$(date +%s%N); cat "$file" > /dev/null; e=$(date +%s%N); echo $(( e - s ))
done | /usr/bin/python3 -c 'import sys,statistics; print("%.1f" % (statistics.median(int(l) for l in sys.stdin)/1e6))')

# tifffile.imread, and tifffile plus four 256-bin numpy histograms (the fastest of the
# peers' methods).
read -r tifffile_ms tifffile_hist_ms < <(/usr/bin/python3 - "$file" $runs <<'PY'
import statistics as st, sys, time
import numpy as np, tifffile
path, runs = sys.argv[1], int(sys.argv[2])

def med(fn):
    fn()
    t = []
    for _ in range(runs):
        t0 = time.perf_counter(); fn(); t.append(time.perf_counter() - t0)
    return st.median(t) * 1e3

read_ms = med(lambda: tifffile.imread(path))
vol = tifffile.imread(path)
C = vol.shape[0]

def h_shift():
    return [np.bincount((vol[c] >> 8).ravel(), minlength=256) for c in range(C)]

def h_full():
    out = []
    for c in range(C):
        full = np.bincount(vol[c].ravel(), minlength=65536)
        nz = np.flatnonzero(full)
        mn, mx = int(nz[0]), int(nz[-1])
        bins = (np.arange(mn, mx + 1) - mn) * 256 // (mx - mn + 1)
        out.append(np.bincount(bins, weights=full[mn:mx + 1], minlength=256))
    return out

hist_ms = min(med(h_shift), med(h_full))
print("%.1f %.1f" % (read_ms, read_ms + hist_ms))
PY
)

load_ms=$("$bench" "$file" $runs 2>/dev/null | sed -n 's/^load_ms: //p')
rss_over=$("$bench" --rss "$file" 2>/dev/null | sed -n 's/^peak_rss_over_volume_mib: //p')

ratio() { /usr/bin/python3 -c "print('%.2f' % ($1 / $2))"; }
echo "load_ms: $load_ms"
echo "tifffile_ms: $tifffile_ms"
echo "tifffile_hist_ms: $tifffile_hist_ms"
echo "cat_ms: $cat_ms"
echo "load_vs_tifffile: $(ratio "$load_ms" "$tifffile_ms")"
echo "load_vs_tifffile_plus_numpy_histograms: $(ratio "$load_ms" "$tifffile_hist_ms")"
echo "load_vs_cat: $(ratio "$load_ms" "$cat_ms")"
echo "peak_rss_over_volume_mib: $rss_over"
echo "cores: $(nproc)"
