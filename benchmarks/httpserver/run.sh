#!/usr/bin/env bash
# wrk with keep-alive against our HTTP server and nginx-light serving the same
# two bodies (13 bytes and 1 MiB), each server pinned to the same 4 cores and
# wrk to 4 others; loopback only, 10 s a run. Needs a Release build with
# -DKV_BENCHMARKS=ON in build/bench (target serve_http), wrk and nginx.
set -euo pipefail
cd "$(dirname "$0")/../.."
SERVE=build/bench/benchmarks/serve_http
SERVER_CPUS=${SERVER_CPUS:-0-3}
WRK_CPUS=${WRK_CPUS:-4-7}
DURATION=${DURATION:-10s}
CONNS=${CONNS:-64}
OURS=18231
NGINX=18232
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true; rm -rf "$work"' EXIT

chmod 755 "$work"
mkdir -p "$work/root/srv"
printf 'Hello, World!' >"$work/root/srv/13"
head -c 1048576 /dev/zero | tr '\0' x >"$work/root/srv/1m"
chmod -R a+rX "$work/root"
cat >"$work/nginx.conf" <<CONF
worker_processes 4;
daemon on;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  default_type text/plain;
  keepalive_requests 1000000;
  server { listen 127.0.0.1:$NGINX; root $work/root; }
}
CONF
taskset -c "$SERVER_CPUS" nginx -c "$work/nginx.conf" -p "$work"
mkfifo "$work/in"
taskset -c "$SERVER_CPUS" "$SERVE" "$OURS" <"$work/in" >"$work/ours.out" &
exec 3>"$work/in"
for _ in $(seq 50); do grep -q ready "$work/ours.out" 2>/dev/null && break; sleep 0.1; done

run() {  # name port path
  local out
  out=$(taskset -c "$WRK_CPUS" wrk -t4 -c"$CONNS" -d"$DURATION" --latency "http://127.0.0.1:$2$3")
  local rps p50 p90 p99 non2xx
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p50=$(awk '$1=="50%" {print $2}' <<<"$out")
  p90=$(awk '$1=="90%" {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  non2xx=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
  printf '%-6s %-4s %12s req/s  p50 %8s  p90 %8s  p99 %8s  non-2xx %s\n' "$1" "$4" "$rps" "$p50" "$p90" "$p99" "${non2xx:-0}"
}
for body in 13 1m; do
  run ours "$OURS" "/srv/$body" "$body"
  run nginx "$NGINX" "/srv/$body" "$body"
done
exec 3>&-
wait
