#!/usr/bin/env bash
# wrk with keep-alive against a JSON GET of the application server (a module
# method of two integers), a hand-written handler of our HTTP server answering
# the same bytes, and nginx-light serving them as a static file; each server
# pinned to the same 4 cores and wrk to 4 others; loopback only. Needs a
# Release build with -DKV_BENCHMARKS=ON in build/bench (target serve_appserver).
set -euo pipefail
cd "$(dirname "$0")/../.."
SERVE=${SERVE:-build/bench/benchmarks/serve_appserver}
SERVER_CPUS=${SERVER_CPUS:-0-3}
WRK_CPUS=${WRK_CPUS:-4-7}
DURATION=${DURATION:-10s}
CONNS=${CONNS:-64}
APP=18241
HAND=18242
NGINX=18243
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true; rm -rf "$work"' EXIT

chmod 755 "$work"
mkdir -p "$work/root/srv"
printf '5' >"$work/root/srv/add"
chmod -R a+rX "$work/root"
cat >"$work/nginx.conf" <<CONF
worker_processes 4;
daemon on;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  default_type application/json;
  keepalive_requests 1000000;
  server { listen 127.0.0.1:$NGINX; root $work/root; }
}
CONF
taskset -c "$SERVER_CPUS" nginx -c "$work/nginx.conf" -p "$work"
mkfifo "$work/in"
taskset -c "$SERVER_CPUS" "$SERVE" "$APP" "$HAND" <"$work/in" >"$work/ours.out" &
exec 3>"$work/in"
for _ in $(seq 50); do grep -q ready "$work/ours.out" 2>/dev/null && break; sleep 0.1; done
[ "$(curl -s "http://127.0.0.1:$APP/AppServer/json/Calc/Add?A=2&B=3")" = 5 ] || { echo "no answer 5" >&2; exit 1; }

run() {  # name port path
  local out
  out=$(taskset -c "$WRK_CPUS" wrk -t4 -c"$CONNS" -d"$DURATION" --latency "http://127.0.0.1:$2$3")
  local rps p50 p90 p99 non2xx
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p50=$(awk '$1=="50%" {print $2}' <<<"$out")
  p90=$(awk '$1=="90%" {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  non2xx=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
  printf '%-9s %12s req/s  p50 %8s  p90 %8s  p99 %8s  non-2xx %s\n' "$1" "$rps" "$p50" "$p90" "$p99" "${non2xx:-0}"
}
run appserver "$APP" "/AppServer/json/Calc/Add?A=2&B=3"
run handler "$HAND" "/srv/add"
run nginx "$NGINX" "/srv/add"
exec 3>&-
wait
