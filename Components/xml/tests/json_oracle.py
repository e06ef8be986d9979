"""Oracle of the JSON tests, run with Debian's /usr/bin/python3.

extract PARSING_JS OUTDIR   writes each case of the JSON test suite as
                            OUTDIR/<name>.u16 (UTF-16 LE, lone surrogates kept)
check OUTDIR                compares each OUTDIR/y_*.out (our text, UTF-8) with
                            Python's reading of the case: the values must be
                            equal, numbers compared as numbers
form QUERY PAIRS            compares our pairs (hex UTF-16 name and value a
                            line) with urllib.parse.parse_qsl of the query
tree DESC JSON...           builds the value a description file gives and
                            compares it with each JSON file (UTF-8 or UTF-16
                            by its byte-order mark)
"""
import json
import math
import os
import sys


def same(a, b):
    if isinstance(a, bool) or isinstance(b, bool):
        return type(a) is type(b) and a == b
    if isinstance(a, (int, float)) and isinstance(b, (int, float)):
        if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
            return True
        return a == b
    if isinstance(a, dict) and isinstance(b, dict):
        return list(a.keys()) == list(b.keys()) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and a == b


def extract(js, outdir):
    text = open(js, encoding="utf-8").read()
    text = text[text.index("["):].rstrip().rstrip(";")
    for case in json.loads(text):
        with open(os.path.join(outdir, case["name"] + ".u16"), "wb") as f:
            f.write(case["input"].encode("utf-16-le", "surrogatepass"))


def read_case(outdir, name):
    with open(os.path.join(outdir, name + ".u16"), "rb") as f:
        return f.read().decode("utf-16-le", "surrogatepass")


def check(outdir):
    bad = 0
    count = 0
    for fn in sorted(os.listdir(outdir)):
        if not (fn.startswith("y_") and fn.endswith(".out")):
            continue
        name = fn[:-4]
        count += 1
        ours = open(os.path.join(outdir, fn), "rb").read().decode("utf-8", "surrogatepass")
        src = read_case(outdir, name)
        if ours.startswith("ERROR:"):
            print(name, ours)
            bad += 1
            continue
        expected = json.loads(src)
        if ours.startswith("WRAPPED:"):
            expected = [expected]
            ours = ours[len("WRAPPED:"):]
        try:
            got = json.loads(ours)
        except ValueError as e:
            print(name, "our text is not JSON:", e, repr(ours[:200]))
            bad += 1
            continue
        if not same(got, expected):
            print(name, "differs:", repr(got)[:200], "expected", repr(expected)[:200])
            bad += 1
    print("checked", count)
    return 1 if bad or count == 0 else 0


def build(lines, pos):
    kind, _, arg = lines[pos].partition(" ")
    if kind == "O":
        n = int(arg)
        pos += 1
        obj = {}
        pairs = []
        for _ in range(n):
            key = bytes.fromhex(lines[pos][2:]).decode("utf-16-le", "surrogatepass")
            val, pos = build(lines, pos + 1)
            pairs.append((key, val))
        return ("obj", pairs), pos
    if kind == "A":
        n = int(arg)
        pos += 1
        items = []
        for _ in range(n):
            v, pos = build(lines, pos)
            items.append(v)
        return items, pos
    if kind == "S":
        return bytes.fromhex(arg).decode("utf-16-le", "surrogatepass"), pos + 1
    if kind == "N":
        return json.loads(arg), pos + 1
    if kind == "B":
        return arg == "true", pos + 1
    return None, pos + 1


def plain(v):
    # Later duplicates win, as in Python's reading.
    if isinstance(v, tuple):
        d = {}
        for k, x in v[1]:
            d[k] = plain(x)
        return d
    if isinstance(v, list):
        return [plain(x) for x in v]
    return v


def tree(desc, files):
    lines = open(desc, encoding="ascii").read().split("\n")
    expected = plain(build(lines, 0)[0])
    bad = 0
    for fn in files:
        raw = open(fn, "rb").read()
        if raw.startswith(b"\xff\xfe"):
            text = raw[2:].decode("utf-16-le", "surrogatepass")
        elif raw.startswith(b"\xef\xbb\xbf"):
            text = raw[3:].decode("utf-8")
        else:
            text = raw.decode("utf-8")
        got = json.loads(text)
        if not same(got, expected):
            print(fn, "differs")
            bad += 1
    return 1 if bad else 0


def form(query_file, pairs_file):
    from urllib.parse import parse_qsl
    query = open(query_file, encoding="ascii").read()
    expected = parse_qsl(query, keep_blank_values=True)
    got = []
    for line in open(pairs_file, encoding="ascii").read().split("\n"):
        if not line:
            continue
        k, _, v = line.partition(" ")
        got.append((bytes.fromhex(k).decode("utf-16-le", "surrogatepass"),
                    bytes.fromhex(v).decode("utf-16-le", "surrogatepass")))
    if got != expected:
        for i, (a, b) in enumerate(zip(got, expected)):
            if a != b:
                print("pair", i, "ours", repr(a), "parse_qsl", repr(b))
                break
        print(len(got), "pairs against", len(expected))
        return 1
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "form":
        sys.exit(form(sys.argv[2], sys.argv[3]))
    if sys.argv[1] == "extract":
        extract(sys.argv[2], sys.argv[3])
        sys.exit(0)
    if sys.argv[1] == "check":
        sys.exit(check(sys.argv[2]))
    if sys.argv[1] == "tree":
        sys.exit(tree(sys.argv[2], sys.argv[3:]))
    sys.exit(2)
