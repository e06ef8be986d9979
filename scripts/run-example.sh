#!/usr/bin/env bash
# The main job: builds the suite and runs the example programs.
#  - ews-logon logs an EWS session on by Autodiscover and off again, against
#    the EWS stand-in server on loopback (a CA and certificate of its own;
#    the EWS schemas beside the repository, or KV_EWS_SCHEMAS), or against a
#    real server named in the environment (see examples/ews-logon).
#  - kvrecode recodes the sample text through TKvEncoding; every result is
#    checked against iconv.
# Each ends with one verdict line; the script fails when either fails.
#   scripts/run-example.sh [--keep DIR]   keeps kvrecode's outputs in DIR
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh

keep=""
while [ $# -gt 0 ]; do
  case "$1" in
    --keep)
      [ $# -ge 2 ] || { echo "--keep needs a folder" >&2; exit 2; }
      keep=$2
      shift 2
      ;;
    *) echo "usage: scripts/run-example.sh [--keep DIR]" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=OFF >/dev/null
cmake --build build/release --target ews-logon kvrecode

echo "== ews-logon"
ews_rc=0
build/release/examples/ews-logon || ews_rc=$?
echo
echo "== kvrecode"

if [ -n "$keep" ]; then
  mkdir -p "$keep"
  out=$(cd "$keep" && pwd)
else
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
fi
kvrecode=build/release/examples/kvrecode
sample=examples/data/sample-1252.txt
checks=0
failures=0

pass() { checks=$((checks + 1)); echo "  ok: $1"; }
fail() { checks=$((checks + 1)); failures=$((failures + 1)); echo "  FAILED: $1"; }

# recode INPUT FROM OUTPUT TO ICONV_FROM ICONV_TO: ours against iconv's bytes.
recode() {
  local what="$2 -> $4"
  if ! "$kvrecode" "$1" "$2" "$3" "$4"; then
    fail "$what: kvrecode failed"
    return
  fi
  if ! iconv -f "$5" -t "$6" "$1" >"$3.iconv"; then
    fail "$what: iconv failed"
  elif cmp -s "$3" "$3.iconv"; then
    pass "$what: identical to iconv"
  else
    fail "$what: differs from iconv"
  fi
}

recode "$sample" windows-1252 "$out/utf8" utf-8 CP1252 UTF-8
recode "$sample" 1252 "$out/utf16" utf-16 CP1252 UTF-16LE
recode "$out/utf8" utf-8 "$out/back" windows-1252 UTF-8 CP1252
if cmp -s "$out/back" "$sample"; then pass "round trip gives the sample back byte for byte"
else fail "round trip does not give the sample back"; fi

# A byte-order mark decides the input's code page, and is not part of the text.
printf '\xef\xbb\xbf' | cat - "$out/utf8" >"$out/bom"
if ! "$kvrecode" "$out/bom" auto "$out/frombom" utf-16; then fail "auto (mark) -> utf-16: kvrecode failed"
elif cmp -s "$out/frombom" "$out/utf16.iconv"; then pass "auto (mark) -> utf-16: the mark is read as UTF-8 and dropped"
else fail "auto (mark) -> utf-16: differs from iconv's text without the mark"; fi

echo
cat "$out/utf8"
echo
[ -n "$keep" ] && echo "outputs kept in $out"
if [ "$failures" -eq 0 ]; then
  echo "kvrecode: all $checks checks passed"
else
  echo "kvrecode: $failures of $checks checks FAILED"
  exit 1
fi
[ "$ews_rc" -eq 0 ] || { echo "ews-logon FAILED"; exit 1; }
