#!/usr/bin/env bash
# The main job: builds the suite and runs the example program, which recodes
# the sample text through TKvEncoding; the result is checked against iconv.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=OFF >/dev/null
cmake --build build/release --target kvrecode
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
sample=examples/data/sample-1252.txt
status=0
check() {  # ours, iconv's, description
  if cmp -s "$1" "$2"; then echo "  $3: identical to iconv"; else echo "  $3: DIFFERS from iconv"; status=1; fi
}
build/release/examples/kvrecode "$sample" windows-1252 "$out/utf8" utf-8
iconv -f CP1252 -t UTF-8 "$sample" > "$out/utf8.iconv"
check "$out/utf8" "$out/utf8.iconv" "windows-1252 -> utf-8"

build/release/examples/kvrecode "$sample" 1252 "$out/utf16" utf-16
iconv -f CP1252 -t UTF-16LE "$sample" > "$out/utf16.iconv"
check "$out/utf16" "$out/utf16.iconv" "windows-1252 -> utf-16"

build/release/examples/kvrecode "$out/utf8" utf-8 "$out/back" windows-1252
iconv -f UTF-8 -t CP1252 "$out/utf8" > "$out/back.iconv"
check "$out/back" "$out/back.iconv" "utf-8 -> windows-1252"
cmp -s "$out/back" "$sample" && echo "  round trip gives the sample back byte for byte" || status=1

printf '\xef\xbb\xbf' | cat - "$out/utf8" > "$out/bom"
build/release/examples/kvrecode "$out/bom" auto "$out/frombom" ibm850
echo
cat "$out/utf8"
exit $status
