#!/usr/bin/python3
# Writes codepages.txt: for each single-byte code page that both the
# platform (glibc) and Python's codecs know, the UTF-16 unit that Python
# decodes each byte to ("-": undefined). Run with Debian's /usr/bin/python3.
import codecs
import os

PAGES = [
    (37, "cp037"), (437, "cp437"), (500, "cp500"), (708, "asmo-708"), (737, "cp737"), (775, "cp775"),
    (850, "cp850"), (852, "cp852"), (855, "cp855"), (857, "cp857"), (858, "cp858"), (860, "cp860"),
    (861, "cp861"), (862, "cp862"), (863, "cp863"), (864, "cp864"), (865, "cp865"), (866, "cp866"),
    (869, "cp869"), (874, "cp874"), (875, "cp875"), (1026, "cp1026"), (1140, "cp1140"), (1250, "cp1250"),
    (1251, "cp1251"), (1252, "cp1252"), (1253, "cp1253"), (1254, "cp1254"), (1255, "cp1255"),
    (1256, "cp1256"), (1257, "cp1257"), (1258, "cp1258"), (10000, "mac_roman"), (10007, "mac_cyrillic"),
    (10029, "mac_latin2"), (10079, "mac_iceland"), (20127, "ascii"), (20273, "cp273"), (20424, "cp424"),
    (20866, "koi8_r"), (21866, "koi8_u"), (28591, "latin_1"), (28592, "iso8859_2"), (28593, "iso8859_3"),
    (28594, "iso8859_4"), (28595, "iso8859_5"), (28596, "iso8859_6"), (28597, "iso8859_7"),
    (28598, "iso8859_8"), (28599, "iso8859_9"), (28603, "iso8859_13"), (28605, "iso8859_15"),
    (38598, "iso8859_8"),
]


def unit(b, name):
    try:
        return "%04X" % ord(bytes([b]).decode(name))
    except UnicodeDecodeError:
        return "-"


with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "codepages.txt"), "w") as out:
    out.write("# Code page, Python codec, then the unit of each byte 00..FF (- undefined).\n")
    out.write("# Made by make_codepages.py.\n")
    for cp, name in PAGES:
        codecs.lookup(name)
        out.write("%d %s %s\n" % (cp, name, " ".join(unit(b, name) for b in range(256))))
