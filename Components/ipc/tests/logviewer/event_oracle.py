# Reads a file of log-viewer events, one per line, with xml.etree and prints
# for each line its root tag and its children as tag=hex(UTF-8 text), in
# order; a <value> whose text is itself XML adds value.<tag>=hex for each of
# that document's children. A line that does not parse prints "BAD".
import sys
import xml.etree.ElementTree as ET

def h(t):
    return (t or "").encode("utf-8").hex()

with open(sys.argv[1], encoding="utf-8", newline="\n") as f:
    data = f.read()
lines = data.split("\n")
if lines and lines[-1] == "":
    lines.pop()
for line in lines:
    try:
        root = ET.fromstring(line)
    except ET.ParseError:
        print("BAD")
        continue
    out = [root.tag]
    for c in root:
        out.append(c.tag + "=" + h(c.text))
        if c.tag == "value":
            try:
                inner = ET.fromstring(c.text or "")
                for g in inner:
                    tag = g.tag.split("}")[-1]
                    out.append("value." + tag + "=" + h(g.text))
            except ET.ParseError:
                pass
    print(" ".join(out))
