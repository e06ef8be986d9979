#!/usr/bin/env python3
"""Writes the deflate fixtures the zlib tests inflate, made with Python's zlib.

Run from this folder: python3 make_zlib_fixtures.py

zlib_payload.bin   the payload: text, and a random block that repeats at a
                   distance larger than the smallest window
zlib_fixtures.bin  records of: window bits (int8), level (uint8),
                   length (uint32 little-endian), compressed bytes.
                   Window bits 9..15 (zlib format), -9..-15 (raw deflate) at
                   levels 0..9, and one gzip record (31).
"""
import random
import struct
import zlib

rng = random.Random(20261226)
block = bytes(rng.randrange(256) for _ in range(300))
text = b"The quick brown fox jumps over the lazy dog. " * 6
payload = text + block + text[:100] + block + bytes(range(256)) + block

records = []
for wbits in list(range(9, 16)) + list(range(-9, -16, -1)):
    for level in range(10):
        c = zlib.compressobj(level, zlib.DEFLATED, wbits)
        data = c.compress(payload) + c.flush()
        assert zlib.decompress(data, wbits) == payload
        records.append((wbits, level, data))
c = zlib.compressobj(6, zlib.DEFLATED, 31)
records.append((31, 6, c.compress(payload) + c.flush()))

with open("zlib_payload.bin", "wb") as f:
    f.write(payload)
with open("zlib_fixtures.bin", "wb") as f:
    for wbits, level, data in records:
        f.write(struct.pack("<bBI", wbits, level, len(data)) + data)
