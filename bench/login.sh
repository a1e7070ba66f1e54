#!/usr/bin/env bash
# Login throughput: registers one account on a scratch engine, then loads POST /api/v1/auth/login
# with wrk and prints requests/s and latencies. Each login verifies an Argon2id hash (19 MiB, two
# passes), which runs on the engine's password pool, a few at a time.
#   bench/login.sh [seconds] [connections]
set -euo pipefail
cd "$(dirname "$0")/.."
duration="${1:-10}"
connections="${2:-16}"
command -v wrk >/dev/null || { echo "bench: wrk is missing; run scripts/install-deps --bench" >&2; exit 1; }

work=$(mktemp -d)
trap 'kill "$engine_pid" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf 'jwt_secret = "bench-only-secret"\nport = %s\nmarket_data_url = "http://127.0.0.1:9/trade-api/v2"\nscanners = false\n' "$port" > "$work/config.toml"
build/bin/moonwake-engine --config "$work/config.toml" 2>"$work/engine.log" &
engine_pid=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.05; done

body='{"email":"bench@example.com","password":"bench-password","display_name":"Bench"}'
curl -sf -H 'Content-Type: application/json' -d "$body" "http://127.0.0.1:$port/api/v1/auth/register" >/dev/null

cat > "$work/login.lua" <<'LUA'
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"email":"bench@example.com","password":"bench-password"}'
LUA
echo "== POST /api/v1/auth/login, $connections connections, ${duration}s"
out=$(wrk -t2 -c"$connections" -d"${duration}s" --latency -s "$work/login.lua" "http://127.0.0.1:$port/api/v1/auth/login")
echo "$out"
echo "== /health while the logins run"
wrk -t1 -c"$connections" -d"${duration}s" -s "$work/login.lua" "http://127.0.0.1:$port/api/v1/auth/login" >/dev/null &
flood=$!
sleep 1
wrk -t1 -c4 -d3s --latency "http://127.0.0.1:$port/health" | grep -E 'Requests/sec|50%|99%'
wait "$flood"
grep -c "User logged in" "$work/engine.log" | sed 's/^/logins logged: /'
