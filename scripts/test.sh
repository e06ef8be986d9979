#!/usr/bin/env bash
# Builds and runs every test of the suite:
#   asan      g++ Debug with AddressSanitizer and UndefinedBehaviorSanitizer,
#             warnings as errors, every test under TZ=Europe/Berlin
#   tsan      g++ with ThreadSanitizer, warnings as errors, every test under UTC
#   fuzz      every libFuzzer target for a short run (KV_FUZZ_SECONDS, default 10)
#             from its seeds in fuzz/corpus, every sanitizer report fatal
#   clang     the libraries and examples with clang, warnings as errors
#   consumer  installs the clang build into a temporary prefix, checks that no
#             private header is installed and that every installed header
#             compiles on its own, and builds an outside application against
#             it with CMake and with pkg-config
# scripts/test.sh runs them all in this order; scripts/test.sh asan fuzz runs
# only those. KV_JOBS bounds the parallel jobs (default: all cores). While a
# stage's tests run, the later stages' trees are built at the lowest priority,
# the one needed first first.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
scripts/install-deps.sh

# A CI run: tests that cannot find what they need (the EWS stand-in's
# schemas) fail rather than skip.
export CI="${CI:-true}"

# Whatever the tests leave in the temporary directory goes with the run: a
# machine that runs the suite often would otherwise fill its disk.
RUN_TMP=$(mktemp -d "${TMPDIR:-/tmp}/kv-tests.XXXXXX")
# Open to every user, as /tmp is: some tests run a step as another user.
chmod 1777 "$RUN_TMP"
export TMPDIR="$RUN_TMP"
EARLY_PID=
on_exit() {
  [ -z "$EARLY_PID" ] || kill -TERM -- "-$EARLY_PID" 2>/dev/null || true
  rm -rf "$RUN_TMP"
}
trap on_exit EXIT

STAGES=("$@")
[ ${#STAGES[@]} -eq 0 ] && STAGES=(asan tsan fuzz clang consumer)
FUZZ_SECONDS="${KV_FUZZ_SECONDS:-10}"
PASSED=0
FAILED=0
# What failed, by stage, printed again at the end: a run's log may be read
# only from its tail.
FAILED_NAMES=()
START=$SECONDS
CURRENT_STAGE=

stage() { echo; echo "=== $1 ($(date -u +%H:%M:%S), $((SECONDS - START)) s so far)"; }

# Runs ctest in a build tree (further arguments go to ctest) and adds its counts.
run_ctest() {
  local log
  log=$(mktemp)
  local rc=0
  # A fresh tree knows no test's length: the committed ones of an earlier run
  # let CTest start the long tests first rather than last.
  local costs="$1/Testing/Temporary/CTestCostData.txt" seed
  seed="scripts/ctest-costs/$(basename "$1").txt"
  if [ ! -e "$costs" ] && [ -e "$seed" ]; then mkdir -p "$(dirname "$costs")" && cp "$seed" "$costs"; fi
  ctest --test-dir "$1" --output-on-failure -j "$KV_JOBS" "${@:2}" 2>&1 | tee "$log" || rc=$?
  local line
  line=$(grep -E "tests passed, [0-9]+ tests? failed out of [0-9]+" "$log" | tail -1 || true)
  if [ -z "$line" ]; then
    rm -f "$log"
    echo "$1: ctest printed no result" >&2
    FAILED_NAMES+=("$CURRENT_STAGE: ctest printed no result")
    FAILED=$((FAILED + 1))
    return 1
  fi
  local failed total
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  PASSED=$((PASSED + total - failed))
  FAILED=$((FAILED + failed))
  local name
  while read -r name; do
    [ -n "$name" ] && FAILED_NAMES+=("$CURRENT_STAGE: $name")
  done < <(sed -n '/The following tests FAILED:/,$p' "$log" | sed -nE 's/^[[:space:]]+[0-9]+ - (.*)$/\1/p')
  rm -f "$log"
  [ "$rc" -eq 0 ] && [ "$failed" -eq 0 ]
}

# Each stage's tree: where it is built and how.
tree_of() {  # stage; prints the directory, the compiler (gcc or clang) and the cmake options, a line each
  case $1 in
    asan) printf '%s\n' build/debug gcc "-DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON -DKV_WERROR=ON" ;;
    # No debug information where no test runs; only line tables where
    # sanitizer reports need them.
    clang | consumer) printf '%s\n' build/clang clang "-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DCMAKE_C_FLAGS_DEBUG=-O0 -DKV_WERROR=ON -DKV_TESTS=OFF" ;;
    tsan) printf '%s\n' build/tsan gcc "-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 -DKV_TSAN=ON -DKV_EXAMPLES=OFF -DKV_WERROR=ON" ;;
    # The stage's short runs from the seeds: unoptimized, which builds in
    # less than half the time; long runs use a RelWithDebInfo tree.
    fuzz) printf '%s\n' build/fuzz-ci clang "-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DKV_FUZZ=ON -DKV_TESTS=OFF -DKV_EXAMPLES=OFF" ;;
  esac
}

# Configures and builds a tree (further arguments go to cmake --build).
build_tree() {  # dir, compiler, options
  local dir=$1 cc=$2 opts=$3
  local env=()
  [ "$cc" = clang ] && env=(CC=clang CXX=clang++)
  # shellcheck disable=SC2086
  env "${env[@]}" cmake -S . -B "$dir" -G Ninja $opts >/dev/null && cmake --build "$dir"
}

# The trees of the later stages are built early, one after the other and at
# the lowest priority, while this stage's tests run: the tests leave cores
# idle (waits on peers and time-outs), which the builds take. A stage builds
# its tree again, which then finds (almost) nothing to do and reports any
# failure itself; the early build's output is kept in <tree>.early.log.
EARLY_PID=
EARLY_DIRS=" "
start_early_builds() {  # the stage now running
  [ -n "$EARLY_PID" ] && return 0
  local s t found= own script
  own=$(tree_of "$1" | head -1)
  script="$(declare -f build_tree);"
  for s in "${STAGES[@]}"; do
    if [ -n "$found" ]; then
      mapfile -t t < <(tree_of "$s")
      if [ "${t[0]}" != "$own" ] && [[ "$EARLY_DIRS" != *" ${t[0]} "* ]]; then
        EARLY_DIRS+="${t[0]} "
        mkdir -p "${t[0]}"
        rm -f "${t[0]}.early.done"
        script+=" build_tree '${t[0]}' '${t[1]}' '${t[2]}' >'${t[0]}.early.log' 2>&1; touch '${t[0]}.early.done';"
      fi
    fi
    [ "$s" = "$1" ] && found=1
  done
  [ "$EARLY_DIRS" != " " ] || return 0
  # A group of its own, so that its priority can be changed as a whole.
  setsid nice -n 19 bash -c "$script" >/dev/null 2>&1 &
  EARLY_PID=$!
  # Outside this script's group, an interrupt no longer reaches it: on_exit
  # stops it.
}
await_early_build() {  # dir
  [[ "$EARLY_DIRS" == *" $1 "* ]] || return 0
  [ -e "$1.early.done" ] && return 0
  # A stage waiting for the tree needs it now: on a machine kept busy by
  # others, the lowest priority would leave the build (and the run) standing.
  local group
  group=$(ps -o pgid= -p "$EARLY_PID" 2>/dev/null | tr -d ' ' || true)
  # Never this script's own group.
  [ "$group" = "$EARLY_PID" ] || group=
  [ -n "$group" ] && renice -n 0 -g "$group" >/dev/null 2>&1 || true
  while [ ! -e "$1.early.done" ] && kill -0 "$EARLY_PID" 2>/dev/null; do sleep 2; done
  [ -n "$group" ] && renice -n 19 -g "$group" >/dev/null 2>&1 || true
}

configure_build() {  # stage
  local t
  mapfile -t t < <(tree_of "$1")
  # Never two builds in one tree at once.
  await_early_build "${t[0]}"
  # Stages run under "if", where set -e does not act: every step checks itself.
  build_tree "${t[0]}" "${t[1]}" "${t[2]}" || {
    echo "build of ${t[0]} failed" >&2
    FAILED_NAMES+=("$CURRENT_STAGE: build of ${t[0]}")
    FAILED=$((FAILED + 1))
    return 1
  }
  start_early_builds "$1"
}

check() {  # description, command...
  local what=$1
  shift
  if "$@"; then
    echo "  ok: $what"
    PASSED=$((PASSED + 1))
  else
    echo "  FAILED: $what"
    FAILED_NAMES+=("$CURRENT_STAGE: $what")
    FAILED=$((FAILED + 1))
    return 1
  fi
}

stage_asan() {
  configure_build asan || return 1
  # Where users are: local times with summer time, the autumn hour that
  # comes twice (the tsan stage runs the tests under UTC).
  TZ=Europe/Berlin ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_ctest build/debug
}

stage_clang() {
  # The libraries and examples with the second compiler's warnings as
  # errors; the fuzz stage runs its code, the consumer stage installs it.
  configure_build clang || return 1
  echo "  ok: the libraries and examples build with clang, warnings as errors"
  PASSED=$((PASSED + 1))
}

stage_tsan() {
  configure_build tsan || return 1
  # Not here: the longest single-threaded tests (the parsers' exhaustive
  # tables) and the memory-bound ones, which hold one client thread beside
  # the stand-in's; TSan has no race to look at in them, and the asan stage
  # runs them.
  local skip='^(DOMLoad\.BadUtf8|DOMDeepTree\.CloneAndFreeAtAnyDepth|XMLNames\.ManyBindingsLoadInLinearTime'
  skip+='|FloatText\.ShortcutsMatchTheGeneralPath|JSONLoad\.StringsOfEveryLength|MD5\.SingleUpdateOverTwoPower29Bytes'
  skip+='|EWSAttachmentStandIn\.ALargeAttachment|EWSMimeExportStandIn\.A64MBItem'
  # and the EWS stand-in tests of one client thread (items, folders, the
  # store, finds): the HTTP stacks under them run here in their own tests
  # and under the logon, discovery and notification tests.
  skip+='|EWS(Message|Folder|MsgStore|Item|Calendar|Contact|DistributionList|Task|Meeting|Operations)StandIn\.|FindInStore\.'
  # and the browser stage (headless chromium drives the JavaScript proxy):
  # one browser per run, in the asan stage; the long poll under it has
  # tests of its own here.
  skip+='|JSProxyBrowser\.)'
  TZ=UTC TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build/tsan -E "$skip"
}

stage_fuzz() {
  configure_build fuzz || return 1
  local out
  out=$(mktemp -d)
  local dir
  dir=$(tree_of fuzz | head -1)
  local targets=("$dir"/fuzz/fuzz_*)
  # Each target starts from its committed seeds (fuzz/corpus/<target>, read
  # only) and writes what it finds into a corpus of its own; a crash, leak or
  # sanitizer report fails it, and so does a target without seeds.
  printf '%s\n' "${targets[@]}" | xargs -P "$KV_JOBS" -I{} sh -c '
    name=$(basename "$1"); mkdir -p "$2/$name"
    if [ ! -d "fuzz/corpus/$name" ]; then echo "no seeds in fuzz/corpus/$name" >"$2/$name.log"
      echo "FAILED $name" >"$2/$name.result"; exit 0; fi
    if "$1" -max_total_time="$3" -rss_limit_mb=2048 -artifact_prefix="$2/$name/" "$2/$name" "fuzz/corpus/$name" \
         >"$2/$name.log" 2>&1; then echo "ok $name" >"$2/$name.result"
    else echo "FAILED $name" >"$2/$name.result"; fi' _ {} "$out" "$FUZZ_SECONDS"
  local rc=0
  for t in "${targets[@]}"; do
    local name
    name=$(basename "$t")
    local runs
    runs=$(grep -oE '#[0-9]+' "$out/$name.log" | tail -1 || true)
    if grep -q '^ok' "$out/$name.result"; then
      echo "  ok: $name ${FUZZ_SECONDS} s, ${runs#\#} runs"
      PASSED=$((PASSED + 1))
    else
      echo "  FAILED: $name"
      FAILED_NAMES+=("$CURRENT_STAGE: $name")
      tail -40 "$out/$name.log"
      FAILED=$((FAILED + 1))
      rc=1
    fi
  done
  rm -rf "$out"
  return $rc
}

stage_consumer() {
  # The libraries of the clang stage (built here when that stage did not run).
  configure_build consumer || return 1
  local prefix
  prefix=$(mktemp -d)
  cmake --install build/clang --prefix "$prefix" >/dev/null || { FAILED=$((FAILED + 1)); return 1; }
  local sample=examples/data/sample-1252.txt
  local want
  want="utf8-sha1 $(iconv -f CP1252 -t UTF-8 "$sample" | sha1sum | cut -d' ' -f1)"
  local rc=0

  check "installed libraries carry versioned sonames" \
    sh -c "readelf -d '$prefix/lib/libkvcommon.so' | grep -q 'soname: \[libkvcommon.so.0\]'" || rc=1

  cmake -S examples/consumer -B "$prefix/build-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null &&
    cmake --build "$prefix/build-cmake" >/dev/null || true
  check "find_package(Korvane COMPONENTS common) builds the outside project" \
    test -x "$prefix/build-cmake/kvconsumer" || rc=1
  if [ -x "$prefix/build-cmake/kvconsumer" ]; then
    "$prefix/build-cmake/kvconsumer" "$sample" windows-1252 >"$prefix/cmake.out" 2>&1 || true
    check "the CMake-built consumer hashes the UTF-8 text as sha1sum does and zlib gives it back" \
      sh -c "grep -qx '$want' '$prefix/cmake.out' && grep -q 'round trip ok' '$prefix/cmake.out'" || rc=1
  fi

  mkdir -p "$prefix/build-pc"
  # shellcheck disable=SC2046
  PKG_CONFIG_PATH="$prefix/lib/pkgconfig" c++ -std=c++20 -o "$prefix/build-pc/kvconsumer" \
    examples/consumer/main.cpp $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs korvane-common) \
    -Wl,-rpath,"$prefix/lib" || true
  check "pkg-config --cflags --libs korvane-common builds the outside program" \
    test -x "$prefix/build-pc/kvconsumer" || rc=1
  if [ -x "$prefix/build-pc/kvconsumer" ]; then
    "$prefix/build-pc/kvconsumer" "$sample" windows-1252 >"$prefix/pc.out" 2>&1 || true
    check "the pkg-config-built consumer gives the same report" cmp -s "$prefix/pc.out" "$prefix/cmake.out" || rc=1
  fi
  check "no private header is installed" no_private_headers "$prefix" build/clang/kv-private-headers.txt || rc=1
  check "every installed header compiles on its own in an outside translation unit" \
    installed_headers_compile "$prefix" || rc=1
  rm -rf "$prefix"
  return $rc
}

no_private_headers() {  # prefix, list of <component>/<file> that stay in the build tree
  local found
  found=$(
    find "$1/include" -name '*_Private.h'
    while read -r h; do
      [ -n "$h" ] && [ -e "$1/include/korvane/$h" ] && echo "$1/include/korvane/$h"
    done <"$2"
  )
  found=$(sort -u <<<"$found")
  [ -z "$found" ] || { echo "installed private headers:" $found >&2; return 1; }
  [ -s "$2" ] || { echo "$2 is empty" >&2; return 1; }
}

# Each header alone, with only the flags pkg-config gives for its component:
# a public header that needs a private one, or a component that does not
# declare what its headers include, fails here. A detail header (one that
# refuses to be included on its own) is compiled behind the header it names.
installed_headers_compile() {  # prefix
  local prefix=$1
  local log
  log=$(mktemp)
  find "$prefix/include/korvane" -name '*.h' | sort | xargs -P "$KV_JOBS" -I{} sh -c '
    h=$1; comp=$(basename "$(dirname "$h")"); name=$(basename "$h")
    front=$(sed -nE "s/^#error \"include ([A-Za-z0-9_.]+)\"$/\1/p" "$h" | head -1)
    { [ -n "$front" ] && echo "#include \"$front\""; echo "#include \"$name\""; } |
      c++ -std=c++20 -fsyntax-only -x c++ - \
        $(PKG_CONFIG_PATH="$2/lib/pkgconfig" pkg-config --cflags "korvane-$comp") >"$h.log" 2>&1 ||
      { echo "$comp/$name:"; head -20 "$h.log"; }
    rm -f "$h.log"' _ {} "$prefix" >"$log"
  local n
  n=$(find "$prefix/include/korvane" -name '*.h' | wc -l)
  if [ -s "$log" ]; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
  echo "  ($n headers)"
  [ "$n" -gt 0 ]
}

status=0
# The committed EWS schema types must be what the data gives (offline, seconds).
stage "generated code"
CURRENT_STAGE="generated code"
if ! check "tools/ewsgen/generate.py --check" /usr/bin/python3 tools/ewsgen/generate.py --check; then
  status=1
fi
for s in "${STAGES[@]}"; do
  case "$s" in
    asan | clang | tsan | fuzz | consumer) ;;
    *) echo "unknown stage '$s' (asan tsan fuzz clang consumer)" >&2; exit 2 ;;
  esac
  stage "$s"
  CURRENT_STAGE=$s
  if ! "stage_$s"; then
    status=1
    echo "=== $s FAILED"
  fi
done
echo
echo "=== all stages done in $((SECONDS - START)) s"
for n in "${FAILED_NAMES[@]}"; do echo "  FAILED $n"; done
echo "suite: $PASSED passed, $FAILED failed"
exit $status
