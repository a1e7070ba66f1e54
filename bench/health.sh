#!/usr/bin/env bash
# Serves GET /health from moonwake-engine and the same bytes from nginx on loopback, loads both
# with wrk in one run, and prints requests/s, latencies and the engine/nginx ratio.
#   bench/health.sh [seconds] [connections]
set -euo pipefail
cd "$(dirname "$0")/.."
duration="${1:-10}"
connections="${2:-64}"
threads=2

for tool in wrk nginx; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing; run scripts/install-deps --bench" >&2; exit 1; }
done
[[ -x build/bin/moonwake-engine ]] || { echo "bench: build first (make build)" >&2; exit 1; }

work=$(mktemp -d)
cleanup() {
  [[ -n "${engine_pid:-}" ]] && kill "$engine_pid" 2>/dev/null || true
  [[ -f "$work/nginx.pid" ]] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
engine_port=$(free_port)
nginx_port=$(free_port)

cat > "$work/config.toml" <<TOML
jwt_secret = "bench-only-secret"
port = $engine_port
market_data_url = "http://127.0.0.1:9/trade-api/v2"
scanners = false
TOML
build/bin/moonwake-engine --config "$work/config.toml" 2>"$work/engine.log" &
engine_pid=$!

mkdir -p "$work/nginx/logs"
cat > "$work/nginx.conf" <<NGINX
worker_processes 2;
pid $work/nginx.pid;
error_log $work/nginx/logs/error.log crit;
events { worker_connections 4096; }
http {
  access_log off;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /health {
      default_type application/json;
      return 200 '{"status":"ok","version":"7.0.0"}';
    }
  }
}
NGINX
nginx -p "$work/nginx" -c "$work/nginx.conf"

for _ in $(seq 100); do
  curl -sf "http://127.0.0.1:$engine_port/health" >/dev/null && curl -sf "http://127.0.0.1:$nginx_port/health" >/dev/null && break
  sleep 0.05
done

run() { wrk -t"$threads" -c"$connections" -d"${duration}s" --latency "$1"; }
echo "== moonwake-engine /health"
engine_out=$(run "http://127.0.0.1:$engine_port/health")
echo "$engine_out"
echo "== nginx, same bytes"
nginx_out=$(run "http://127.0.0.1:$nginx_port/health")
echo "$nginx_out"

rps() { awk '/^Requests\/sec:/ {print $2}' <<<"$1"; }
p() { awk -v q="$2" '$1 == q {print $2}' <<<"$1"; }
engine_rps=$(rps "$engine_out")
nginx_rps=$(rps "$nginx_out")
echo
printf '%-18s %12s %10s %10s\n' server requests/s p50 p99
printf '%-18s %12s %10s %10s\n' moonwake-engine "$engine_rps" "$(p "$engine_out" 50%)" "$(p "$engine_out" 99%)"
printf '%-18s %12s %10s %10s\n' nginx "$nginx_rps" "$(p "$nginx_out" 50%)" "$(p "$nginx_out" 99%)"
awk -v e="$engine_rps" -v n="$nginx_rps" 'BEGIN { printf "ratio engine/nginx: %.2f (goal: at least 0.80)\n", e / n }'
