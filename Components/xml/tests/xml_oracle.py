"""Checks XML files written by the DOM against the trees they were made from.

Usage: xml_oracle.py MANIFEST XMLLINT

The manifest is JSON: {"trees": [tree, ...], "files": [{"file", "tree",
"formatted"}, ...]}. A tree is {"pre": [node, ...], "root": element}; an
element is {"n": local name, "u": namespace URI, "a": [[uri, local, value],
...], "c": [node, ...]}; a node is ["t", text], ["c", comment], ["p", target,
data] or ["e", element]. CDATA sections are text here.

For every file: xmllint must accept it; lxml must read back the same tree
(indentation of formatted files ignored); and xmllint's canonical form of the
file must equal the canonical form of lxml's serialization of what it read.
Prints one line per failure and exits 1 when there was any.
"""
import json
import subprocess
import sys

from lxml import etree

WHITESPACE = {ord(c): None for c in " \t\r\n"}


def normalize(nodes, formatted):
    out = []
    for node in nodes:
        if node[0] == "t":
            text = node[1].translate(WHITESPACE) if formatted else node[1]
            if not text:
                continue
            if out and out[-1][0] == "t":
                out[-1] = ["t", out[-1][1] + text]
                continue
            out.append(["t", text])
        elif node[0] == "e":
            out.append(["e", normalize_element(node[1], formatted)])
        else:
            out.append(list(node))
    return out


def normalize_element(element, formatted):
    return {
        "n": element["n"],
        "u": element["u"],
        "a": sorted([list(a) for a in element["a"]]),
        "c": normalize(element["c"], formatted),
    }


def from_lxml(element):
    qname = etree.QName(element)
    attributes = []
    for key, value in element.attrib.items():
        akey = etree.QName(key)
        attributes.append([akey.namespace or "", akey.localname, value])
    children = []
    if element.text:
        children.append(["t", element.text])
    for child in element:
        if isinstance(child, etree._Comment):
            children.append(["c", child.text or ""])
        elif isinstance(child, etree._ProcessingInstruction):
            children.append(["p", child.target, child.text or ""])
        else:
            children.append(["e", from_lxml(child)])
        if child.tail:
            children.append(["t", child.tail])
    return {"n": qname.localname, "u": qname.namespace or "", "a": attributes, "c": children}


def prolog_of(root):
    nodes = []
    node = root.getprevious()
    while node is not None:
        if isinstance(node, etree._Comment):
            nodes.insert(0, ["c", node.text or ""])
        else:
            nodes.insert(0, ["p", node.target, node.text or ""])
        node = node.getprevious()
    return nodes


def main():
    manifest_path, xmllint = sys.argv[1], sys.argv[2]
    with open(manifest_path, encoding="utf-8") as f:
        manifest = json.load(f)
    failures = []
    files = [entry["file"] for entry in manifest["files"]]
    lint = subprocess.run([xmllint, "--noout"] + files, capture_output=True, text=True, errors="replace")
    if lint.returncode != 0:
        failures.append("xmllint --noout: " + lint.stderr.strip()[:2000])
    parser = etree.XMLParser(resolve_entities=False, remove_blank_text=False)
    for entry in manifest["files"]:
        name, formatted = entry["file"], entry["formatted"]
        expected_tree = manifest["trees"][entry["tree"]]
        try:
            tree = etree.parse(name, parser)
        except etree.XMLSyntaxError as e:
            failures.append(f"{name}: lxml cannot read it: {e}")
            continue
        root = tree.getroot()
        actual = {"pre": normalize(prolog_of(root), formatted), "root": normalize_element(from_lxml(root), formatted)}
        expected = {
            "pre": normalize(expected_tree["pre"], formatted),
            "root": normalize_element(expected_tree["root"], formatted),
        }
        if actual != expected:
            failures.append(f"{name}: tree differs\n  expected {json.dumps(expected, ensure_ascii=True)}\n"
                            f"  actual   {json.dumps(actual, ensure_ascii=True)}")
        c14n = subprocess.run([xmllint, "--c14n", name], capture_output=True)
        ours = etree.tostring(tree, method="c14n")
        if c14n.returncode != 0 or c14n.stdout != ours:
            failures.append(f"{name}: canonical forms differ\n  xmllint {c14n.stdout[:300]!r}\n  lxml    {ours[:300]!r}")
    for failure in failures:
        print(failure)
    print(f"{len(manifest['files'])} files, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
