#!/usr/bin/env bash
# wrk with keep-alive against our HTTP server and nginx-light: 13 bytes
# (ours from memory) and a 64 KiB file from disk (ours sent from its handle,
# no log line), at 1, 16 and 256 connections, first on the machine as it is,
# then beside a CPU load this script starts and ends (stress-ng). Each server
# is pinned to the same 4 cores and wrk to 4 others; loopback only. The two
# servers alternate which goes first from round to round. Needs a Release
# build with -DKV_BENCHMARKS=ON in build/bench (target serve_http), wrk,
# nginx and stress-ng.
#   ROUNDS (3), DURATION (5s), CONNS ("1 16 256"), BODIES ("13 64k"),
#   LOADS ("none stress"), STRESS_CPUS (8), SERVE (the server's binary).
set -euo pipefail
cd "$(dirname "$0")/../.."
SERVE=${SERVE:-build/bench/benchmarks/serve_http}
SERVER_CPUS=${SERVER_CPUS:-0-3}
WRK_CPUS=${WRK_CPUS:-4-7}
DURATION=${DURATION:-5s}
ROUNDS=${ROUNDS:-3}
CONNS=${CONNS:-1 16 256}
BODIES=${BODIES:-13 64k}
LOADS=${LOADS:-none stress}
STRESS_CPUS=${STRESS_CPUS:-8}
OURS=18231
NGINX=18232
work=$(mktemp -d)
stress_pid=
stop_stress() { [ -n "$stress_pid" ] && kill "$stress_pid" 2>/dev/null && wait "$stress_pid" 2>/dev/null; stress_pid=; }
trap 'stop_stress || true; kill $(jobs -p) 2>/dev/null || true; [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true; rm -rf "$work"' EXIT

chmod 755 "$work"
mkdir -p "$work/root/srv"
printf 'Hello, World!' >"$work/root/srv/13"
head -c 65536 /dev/urandom >"$work/root/srv/64k"
chmod -R a+rX "$work/root"
cat >"$work/nginx.conf" <<CONF
worker_processes 4;
daemon on;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  default_type text/plain;
  keepalive_requests 1000000;
  server { listen 127.0.0.1:$NGINX; root $work/root; }
}
CONF
taskset -c "$SERVER_CPUS" nginx -c "$work/nginx.conf" -p "$work"
mkfifo "$work/in"
taskset -c "$SERVER_CPUS" "$SERVE" "$OURS" "$work/root/srv" <"$work/in" >"$work/ours.out" &
exec 3>"$work/in"
for _ in $(seq 50); do grep -q ready "$work/ours.out" 2>/dev/null && break; sleep 0.1; done
for body in $BODIES; do
  for port in $OURS $NGINX; do
    curl -sf "http://127.0.0.1:$port/srv/$body" | cmp -s - "$work/root/srv/$body" || { echo "/srv/$body differs on $port" >&2; exit 1; }
  done
done

wrk_run() {  # port path conns -> "rps p50 p90 p99 non2xx"
  local threads=$(( $3 < 4 ? $3 : 4 )) out
  out=$(taskset -c "$WRK_CPUS" wrk -t"$threads" -c"$3" -d"$DURATION" --latency "http://127.0.0.1:$1$2")
  awk '/Requests\/sec/ {r=$2} $1=="50%" {a=$2} $1=="90%" {b=$2} $1=="99%" {c=$2} /Non-2xx/ {n=$NF}
       END {printf "%s %s %s %s %s", r, a, b, c, (n==""?0:n)}' <<<"$out"
}

printf '| load | round | body | conns | ours req/s | nginx req/s | ours/nginx | ours p50/p90/p99 | nginx p50/p90/p99 | non-2xx | load average |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|\n'
for load in $LOADS; do
  if [ "$load" = stress ]; then
    stress-ng --cpu "$STRESS_CPUS" --timeout 0 >/dev/null 2>&1 &
    stress_pid=$!
    sleep 2
  fi
  for round in $(seq "$ROUNDS"); do
    for body in $BODIES; do
      for conns in $CONNS; do
        if (( round % 2 )); then
          read -r ro a1 a2 a3 an <<<"$(wrk_run $OURS "/srv/$body" "$conns")"
          read -r rn b1 b2 b3 bn <<<"$(wrk_run $NGINX "/srv/$body" "$conns")"
        else
          read -r rn b1 b2 b3 bn <<<"$(wrk_run $NGINX "/srv/$body" "$conns")"
          read -r ro a1 a2 a3 an <<<"$(wrk_run $OURS "/srv/$body" "$conns")"
        fi
        printf '| %s | %s | %s | %s | %s | %s | %.2f | %s/%s/%s | %s/%s/%s | %s/%s | %s |\n' \
          "$load" "$round" "$body" "$conns" "$ro" "$rn" "$(awk -v a="$ro" -v b="$rn" 'BEGIN {print a/b}')" \
          "$a1" "$a2" "$a3" "$b1" "$b2" "$b3" "$an" "$bn" "$(cut -d' ' -f1 /proc/loadavg)"
      done
    done
  done
  stop_stress || true
done
exec 3>&-
wait
