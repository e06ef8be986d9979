#!/bin/sh
# Makes the encoded variants of multiscript.utf8.txt with iconv; the string
# stream tests compare their decoding with multiscript.utf16le.
set -eu
cd "$(dirname "$0")"
src=multiscript.utf8.txt
iconv -f UTF-8 -t UTF-16LE "$src" > multiscript.utf16le
{ printf '\357\273\277'; cat "$src"; } > multiscript.utf8bom.txt
{ printf '\377\376'; iconv -f UTF-8 -t UTF-16LE "$src"; } > multiscript.utf16lebom.txt
iconv -f UTF-8 -t UTF-16BE "$src" > multiscript.utf16be.txt
{ printf '\376\377'; iconv -f UTF-8 -t UTF-16BE "$src"; } > multiscript.utf16bebom.txt
{ printf '\377\376\000\000'; iconv -f UTF-8 -t UTF-32LE "$src"; } > multiscript.utf32lebom.txt
{ printf '\000\000\376\377'; iconv -f UTF-8 -t UTF-32BE "$src"; } > multiscript.utf32bebom.txt
