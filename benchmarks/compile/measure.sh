#!/bin/sh
# Compile time and code size of the generated unit, per property accessors
# against the index specifier: benchmarks/compile/measure.sh [build folder]
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$root/build/compile-measure}
mkdir -p "$out"
/usr/bin/python3 "$here/generated_unit.py" "$out"
for kind in fields indexed; do
  start=$(date +%s.%N)
  g++ -std=c++20 -O2 -fPIC -I"$root/Platform/rtl" -c "$out/generated_$kind.cpp" -o "$out/generated_$kind.o"
  end=$(date +%s.%N)
  text=$(size -A "$out/generated_$kind.o" | awk '$1 ~ /^\.text/ {s += $2} END {print s}')
  printf '%-8s %6.1f s  %8d bytes of code  %8d bytes of object\n' "$kind" "$(echo "$end - $start" | bc)" "$text" \
    "$(stat -c %s "$out/generated_$kind.o")"
done
