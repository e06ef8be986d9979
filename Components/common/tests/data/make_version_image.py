#!/usr/bin/env python3
"""Writes version.exe: the smallest PE32+ image with a version resource.

The version resource has two string tables; the translation list names the
German one (0407, code page 04B0) first, so readers must follow it. The
fixed file information says 1.2.3.4 while the string FileVersion says
otherwise.
"""
import struct
import sys


def utf16z(text):
    return text.encode("utf-16-le") + b"\0\0"


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def block(key, value=b"", text=False, children=()):
    head_len = 6
    body = utf16z(key)
    start = pad4(struct.pack("<HHH", 0, 0, 0) + body)
    value_len = len(value) // 2 if text else len(value)
    data = pad4(start + value)
    for child in children:
        data = pad4(data) + child
    return struct.pack("<HHH", len(data), value_len, 1 if text else 0) + data[head_len:]


def string(key, value):
    return block(key, utf16z(value), text=True)


def table(key, fields):
    return block(key, children=[string(k, v) for k, v in fields])


fixed = struct.pack("<13I", 0xFEEF04BD, 0x00010000, (1 << 16) | 2, (3 << 16) | 4, (5 << 16) | 6, (7 << 16) | 8,
                    0x3F, 0, 0x40004, 1, 0, 0, 0)
german = table("040704b0", [
    ("CompanyName", "Beispiel GmbH"),
    ("FileDescription", "Prüfprogramm"),
    ("FileVersion", "9.9 Text"),
    ("ProductVersion", "2024.1"),
    ("OriginalFilename", "pruef.exe"),
])
english = table("040904B0", [
    ("CompanyName", "Example Ltd"),
    ("FileDescription", "Test program"),
])
info = block("VS_VERSION_INFO", fixed, children=[
    block("StringFileInfo", children=[english, german]),
    block("VarFileInfo", children=[block("Translation", struct.pack("<HHHH", 0x0407, 0x04B0, 0x0409, 0x04B0))]),
])

RVA = 0x1000
def directory(entry_id, target):
    return struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", entry_id, target)

rsrc = directory(16, 0x80000000 | 24) + directory(1, 0x80000000 | 48) + directory(0x0407, 72)
rsrc += struct.pack("<IIII", RVA + 88, len(info), 0, 0)
assert len(rsrc) == 88
rsrc += info
raw_size = len(rsrc) + (-len(rsrc) % 0x200)

dos = b"MZ" + b"\0" * 58 + struct.pack("<I", 0x40)
file_header = struct.pack("<HHIIIHH", 0x8664, 1, 0, 0, 0, 240, 0x22)
optional = struct.pack("<HBBIIIII", 0x20B, 14, 0, 0, raw_size, 0, 0, 0x1000)
optional += struct.pack("<QII", 0x140000000, 0x1000, 0x200)
optional += struct.pack("<HHHHHHI", 6, 0, 0, 0, 6, 0, 0)
optional += struct.pack("<IIIHH", 0x2000, 0x200, 0, 2, 0)
optional += struct.pack("<QQQQII", 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
dirs = [(0, 0)] * 16
dirs[2] = (RVA, len(rsrc))
optional += b"".join(struct.pack("<II", *d) for d in dirs)
assert len(optional) == 240
section = struct.pack("<8sIIIIIIHHI", b".rsrc", len(rsrc), RVA, raw_size, 0x200, 0, 0, 0, 0, 0x40000040)
headers = dos + b"PE\0\0" + file_header + optional + section
image = headers + b"\0" * (0x200 - len(headers)) + rsrc + b"\0" * (raw_size - len(rsrc))

with open(sys.argv[1] if len(sys.argv) > 1 else "version.exe", "wb") as f:
    f.write(image)
