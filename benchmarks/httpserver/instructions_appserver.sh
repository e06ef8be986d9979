#!/usr/bin/env bash
# Instructions per request (valgrind --tool=callgrind, every thread) of
# serve_appserver: the JSON GET of the module's two-integer method, and the
# hand-written handler answering the same bytes. N2 keep-alive GETs less N1,
# divided by N2 - N1; repeats exactly on a busy machine, unlike run_appserver.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
SERVE=${SERVE:-build/bench/benchmarks/serve_appserver}
N1=${N1:-300}
N2=${N2:-900}
PY=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

count() {  # target N -> instructions of all threads
  local target=$1 n=$2 dir="$work/$1$2" app hand port path
  app=$("$PY" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  hand=$((app == 65535 ? app - 1 : app + 1))
  mkdir -p "$dir"
  mkfifo "$dir/in"
  KV_SERVE_PATIENT=1 valgrind --tool=callgrind --dump-instr=no --separate-threads=yes --callgrind-out-file="$dir/cg" \
    "$SERVE" "$app" "$hand" <"$dir/in" >"$dir/out" 2>"$dir/log" &
  local pid=$!
  exec 3>"$dir/in"
  for _ in $(seq 1800); do grep -q ready "$dir/out" 2>/dev/null && break; sleep 0.1; done
  if [ "$target" = app ]; then port=$app path="/AppServer/json/Calc/Add?A=2&B=3"; else port=$hand path=/srv/add; fi
  "$PY" - "$port" "$n" "$path" <<'PY'
import http.client, sys
c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=300)
for _ in range(int(sys.argv[2])):
    c.request("GET", sys.argv[3])
    r = c.getresponse()
    assert r.status == 200 and r.read() == b"5", r.status
c.close()
PY
  exec 3>&-
  wait "$pid"
  local total=0 f
  for f in "$dir"/cg-*; do
    total=$((total + $(awk '/^(summary|totals):/ {print $2; exit}' "$f")))
  done
  echo "$total"
}

for target in app handler; do
  a=$(count "$target" "$N1")
  b=$(count "$target" "$N2")
  echo "$target instructions_per_request $(((b - a) / (N2 - N1)))"
done
