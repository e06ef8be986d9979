#!/usr/bin/env bash
# Instruction counts (valgrind --tool=callgrind) of the benchmarks that guard
# the HTTP and EWS paths, for comparing two builds on a busy machine, where
# timings wander and counts do not:
#   - bench_http, bench_ews, bench_findpages: the program's count with one
#     benchmark less that of a run of none, divided by the iterations (one,
#     or the 20,000 requests bench_http fixes);
#   - serve_http (run.sh's server): N1 and N2 keep-alive GETs of /srv/13 on
#     one connection from Python's http.client, the counts of each kind of
#     thread and the inclusive counts of the answer's two steps
#     (TKvCustomHTTPServer::SendResponse, HttpSendHttpResponse), the N2 run
#     less the N1 run divided by N2 - N1.
# Needs a Release tree configured with -DKV_BENCHMARKS=ON -DKV_TESTS=ON
# (bench_findpages comes with the tests) and its targets bench_http bench_ews
# bench_findpages serve_http built. Usage:
#   benchmarks/instructions.sh [BUILD_DIR] [WHAT...]
# WHAT: http ews findpages server (all by default). Prints "what count" lines.
# BUILD_DIR defaults to build/bench of this checkout; the other tree of a
# comparison is built the same way in a worktree of its own, e.g.
#   git worktree add --detach ../base <commit>
#   cmake -S ../base -B ../base/build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BENCHMARKS=ON -DKV_TESTS=ON
#   ninja -C ../base/build/bench bench_http bench_ews bench_findpages serve_http
#   benchmarks/instructions.sh ../base/build/bench >before.txt
#   benchmarks/instructions.sh >after.txt
set -euo pipefail
BUILD=$(cd "${1:-$(dirname "$0")/../build/bench}" && pwd)
shift || true
cd "$(dirname "$0")/.."
WHAT=${*:-http ews findpages server}
N1=${N1:-1000}
N2=${N2:-3000}
PY=/usr/bin/python3
# The walk's stand-in needs the EWS schemas: unless KV_EWS_SCHEMAS says
# where, the shared data folder the tree was configured with, when the
# stand-in's own default (beside the checkout) does not exist.
if [ -z "${KV_EWS_SCHEMAS:-}" ] && [ -f "$BUILD/CMakeCache.txt" ]; then
  for v in KV_EWS_SCHEMAS KV_SHARED_DATA_DIR; do
    d=$(sed -n "s/^$v:PATH=//p" "$BUILD/CMakeCache.txt")
    if [ -n "$d" ] && [ -d "$d" ]; then
      export KV_EWS_SCHEMAS=$d
      break
    fi
  done
fi
work=$(mktemp -d)
# KEEP=1 keeps the callgrind files (their folder is printed at the end).
trap 'kill $(jobs -p) 2>/dev/null || true; if [ -n "${KEEP:-}" ]; then echo "files: $work" >&2; else rm -rf "$work"; fi' EXIT

summary() {  # callgrind output file -> its total of instructions
  awk '/^(summary|totals):/ {print $2; exit}' "$1"
}

# The program's count for one benchmark (or none: filter '^$') and its iterations.
run_bench() {  # program filter -> "count iterations"
  local prog=$1 filter=$2 out="$work/cg.$RANDOM"
  valgrind --tool=callgrind --dump-instr=no --callgrind-out-file="$out" "$BUILD/benchmarks/$prog" \
    --benchmark_filter="$filter" --benchmark_min_time=0.0001 --benchmark_out="$out.json" \
    --benchmark_out_format=json >/dev/null 2>"$out.log" || true
  # A program that stopped part-way (its stand-in did not start, say) leaves
  # a cut JSON file: no iterations, and its message on stderr.
  local its=0
  [ -s "$out.json" ] && its=$("$PY" -c '
import json, sys
try:
    b = json.load(open(sys.argv[1]))["benchmarks"]
    print(b[0]["iterations"] if b and "error_message" not in b[0] else 0)
except (ValueError, KeyError):
    print(0)' "$out.json")
  if [ "$its" -eq 0 ] && [ -n "$filter" ] && [ "$filter" != '^$' ]; then
    grep -v '^==' "$out.log" | tail -n 5 >&2 || true
  fi
  echo "$(summary "$out") $its"
}

bench() {  # program benchmark...
  local prog=$1
  shift
  local none
  none=$(run_bench "$prog" '^$' | cut -d' ' -f1)
  echo "$prog (no benchmark) $none"
  for b in "$@"; do
    read -r count its < <(run_bench "$prog" "^$b(/|\$)")
    if [ "$its" -gt 0 ]; then
      echo "$prog $b $(((count - none) / its)) (iterations $its)"
    else
      echo "$prog $b failed"
    fi
  done
}

# serve_http under callgrind, one file a thread, answering AN GETs.
serve() {  # N -> folder of the thread files
  local n=$1 dir="$work/srv$1" port
  port=$("$PY" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  mkdir -p "$dir"
  mkfifo "$dir/in"
  valgrind --tool=callgrind --dump-instr=no --separate-threads=yes --callgrind-out-file="$dir/cg" \
    "$BUILD/benchmarks/serve_http" "$port" <"$dir/in" >"$dir/out" 2>"$dir/log" &
  local pid=$!
  exec 3>"$dir/in"
  for _ in $(seq 600); do grep -q ready "$dir/out" 2>/dev/null && break; sleep 0.1; done
  "$PY" - "$port" "$n" <<'PY'
import http.client, sys
c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=120)
for _ in range(int(sys.argv[2])):
    c.request("GET", "/srv/13")
    r = c.getresponse()
    assert r.status == 200 and r.read() == b"Hello, World!"
c.close()
PY
  exec 3>&-
  wait "$pid"
}

# Per kind of thread: the I/O thread (IoLoop), the listen thread, the
# workers (SendResponse), the rest (main thread and helpers). Which thread
# reads the next head (the I/O thread, or a worker whose answer ends after
# the next request came, inside FinishAnswer) depends on timing: the sum of
# all threads, HttpSendHttpResponse (a head held for its body ends no
# answer) and SendResponse less FinishAnswer repeat within a few tenths of a
# per cent; the single kinds of thread and SendResponse do not.
thread_counts() {  # folder -> "io listen workers other SendResponse HttpSendHttpResponse SendResponse-FinishAnswer"
  local dir=$1 io=0 listen=0 workers=0 other=0 sr=0 hs=0 fa=0 f c
  for f in "$dir"/cg-*; do
    c=$(summary "$f")
    if grep -q 'IoLoop' "$f"; then
      io=$((io + c))
    elif grep -q 'TKvHTTPServerListenThread::Execute' "$f"; then
      listen=$((listen + c))
    elif grep -q 'TKvCustomHTTPServer::SendResponse' "$f"; then
      workers=$((workers + c))
    else
      other=$((other + c))
    fi
    if grep -q 'SendResponse' "$f"; then
      local a
      a=$(callgrind_annotate --inclusive=yes --threshold=100 "$f" 2>/dev/null)
      sr=$((sr + $(awk '/TKvCustomHTTPServer::SendResponse\(/ {gsub(",", "", $1); s += $1} END {print s + 0}' <<<"$a")))
      hs=$((hs + $(awk '/[ :]HttpSendHttpResponse(\(| \[|$)/ {gsub(",", "", $1); s += $1} END {print s + 0}' <<<"$a")))
      fa=$((fa + $(awk '/::FinishAnswer\(/ {gsub(",", "", $1); s += $1} END {print s + 0}' <<<"$a")))
    fi
  done
  echo "$io $listen $workers $other $sr $hs $((sr - fa))"
}

for w in $WHAT; do
  case $w in
    http) bench bench_http BM_KvWinHTTP BM_KvWinINet ;;
    ews) bench bench_ews BM_FindItemAnswer_Classes BM_FindItemAnswer_DirectDOM BM_FindItemAnswer_SAX \
      BM_FindItemAnswer_SecondPass BM_FindItemRequest ;;
    findpages) bench bench_findpages BM_WalkItemsOverLoopback BM_PageParseBindAndRead/50 BM_PageParseBindAndRead/1000 \
      BM_PageParseOnly/50 BM_PageParseOnly/1000 BM_PagePugixmlXPath/50 BM_PagePugixmlXPath/1000 ;;
    server)
      serve "$N1"
      serve "$N2"
      read -r -a a < <(thread_counts "$work/srv$N1")
      read -r -a b < <(thread_counts "$work/srv$N2")
      d=$((N2 - N1))
      names=(io_thread listen_thread workers other SendResponse HttpSendHttpResponse SendResponse_less_FinishAnswer)
      all=0
      for i in 0 1 2 3; do all=$((all + b[i] - a[i])); done
      echo "serve_http all_threads_per_request $((all / d))"
      for i in 0 1 2 3 4 5 6; do
        echo "serve_http ${names[$i]}_per_request $(((b[i] - a[i]) / d)) ($N1: ${a[$i]}, $N2: ${b[$i]})"
      done
      ;;
    *) echo "unknown: $w" >&2; exit 2 ;;
  esac
done
