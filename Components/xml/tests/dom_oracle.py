"""Prints the tree lxml builds for each file, one node per line in document
order, text merged and decoded (CDATA is text to lxml); files are separated
by a line "==" after each. With --no-default-namespace first, elements
without a prefix are printed without their namespace."""
import sys

from lxml import etree


def qname(tag):
    if tag.startswith("{"):
        uri, local = tag[1:].split("}", 1)
        return uri, local
    return "", tag


def walk(node, depth, out, default_ns):
    if isinstance(node, etree._Comment):
        out.append("%dC%s" % (depth, node.text or ""))
    elif isinstance(node, etree._ProcessingInstruction):
        out.append("%dI%s|%s" % (depth, node.target, node.text or ""))
    else:
        uri, local = qname(node.tag)
        if node.prefix is None and not default_ns:
            uri = ""
        parts = ["%dS%s|%s" % (depth, uri, local)]
        for key, value in node.attrib.items():
            auri, alocal = qname(key)
            parts.append("[%s|%s|%s]" % (auri, alocal, value))
        out.append("".join(parts))
        if node.text:
            out.append("%dT%s" % (depth + 1, node.text))
        for child in node:
            walk(child, depth + 1, out, default_ns)
        out.append("%dE" % depth)
    if depth > 0 and node.tail:
        out.append("%dT%s" % (depth, node.tail))


def main():
    parser = etree.XMLParser(resolve_entities=False, no_network=True, huge_tree=True)
    args = sys.argv[1:]
    default_ns = not (args and args[0] == "--no-default-namespace")
    if not default_ns:
        args = args[1:]
    result = []
    for path in args:
        walk(etree.parse(path, parser).getroot(), 0, result, default_ns)
        result.append("==")
    sys.stdout.buffer.write(("\n".join(result) + "\n").encode("utf-8"))


main()
