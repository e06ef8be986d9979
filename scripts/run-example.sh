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
for pair in "windows-1252 utf-8 CP1252 UTF-8" "windows-1252 ibm850 CP1252 CP850" "1252 utf-16 CP1252 UTF-16LE"; do
  set -- $pair
  build/release/examples/kvrecode "$sample" "$1" "$out/ours" "$2"
  iconv -f "$3" -t "$4" "$sample" > "$out/iconv"
  if cmp -s "$out/ours" "$out/iconv"; then
    echo "  $1 -> $2: identical to iconv -f $3 -t $4"
  else
    echo "  $1 -> $2: DIFFERS from iconv -f $3 -t $4"; status=1
  fi
done
echo
build/release/examples/kvrecode "$sample" windows-1252 "$out/sample.utf8" utf-8 >/dev/null
cat "$out/sample.utf8"
exit $status
