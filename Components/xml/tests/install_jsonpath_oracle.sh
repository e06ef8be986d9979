#!/bin/sh
# Installs the npm package jsonpath-rfc9535 under the given folder, once.
set -e
dir="$1"
[ -f "$dir/node_modules/jsonpath-rfc9535/package.json" ] && exit 0
mkdir -p "$dir"
npm install --no-audit --no-fund --no-save --prefix "$dir" jsonpath-rfc9535@1.3.0
