#!/usr/bin/env bash
# Fairness of the render server under one long render (see bench/server_fairness.py):
#   bash bench/server_fairness.sh
# Targets on 15 cores: other_client_frame_ms_under_load <= 1000, handshake_ms_under_load <= 500.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
binary="${BRIGHTFOLD_BINARY_DIR:-$root/build}/bin/brightfold"
[ -x "$binary" ] || { echo "missing $binary (build first: bash scripts/build.sh)" >&2; exit 1; }

work="$(mktemp -d)"
port="$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
printf '{"port": %s}\n' "$port" > "$work/setup.cfg"

run=("$binary" --server)
if [ -z "${DISPLAY:-}" ]; then
  run=(xvfb-run -a -s "-noreset -screen 0 640x480x24" "${run[@]}")
fi
(cd "$work" && setsid "${run[@]}" >/dev/null 2>&1) &
server=$!
cleanup() {
  kill -TERM -- "-$server" 2>/dev/null || kill -TERM "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

for _ in $(seq 1 300); do
  grep -q "Server initialization done." "$work/logfile.log" 2>/dev/null && break
  sleep 0.1
done
/usr/bin/python3 "$root/bench/server_fairness.py" "$port" "$work"
echo "cores: $(nproc)"
