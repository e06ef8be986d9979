"""Answers path and function questions the way lxml and elementpath do.

Usage: xpath_oracle.py paths XML_FILE PATHS_FILE
       xpath_oracle.py functions EXPRESSIONS_FILE

paths: every line of PATHS_FILE is an XPath 1.0 path, evaluated by lxml from
the document element with the prefixes p and q bound to urn:p and urn:q; one
output line per path: the selected nodes in document order, joined by ",";
an element is its id, an attribute the id of its element, "@" and its
prefixed name.

functions: every line is an XPath 2.0 expression evaluated by elementpath;
one output line per expression: its value (true/false, a number, a text).
"""
import sys

from lxml import etree

NAMESPACES = {"p": "urn:p", "q": "urn:q"}
PREFIXES = {v: k for k, v in NAMESPACES.items()}


def label(node):
    if isinstance(node, etree._Element):
        return node.get("id")
    if getattr(node, "is_attribute", False):
        name = etree.QName(node.attrname)
        prefixed = (PREFIXES[name.namespace] + ":" if name.namespace else "") + name.localname
        return node.getparent().get("id") + "@" + prefixed
    return "?"


def paths(xml_file, paths_file):
    root = etree.parse(xml_file).getroot()
    with open(paths_file, encoding="utf-8") as f:
        for line in f.read().splitlines():
            result = root.xpath(line, namespaces=NAMESPACES)
            print(",".join(label(n) for n in result))


def show(value):
    if isinstance(value, list):
        if len(value) == 1:
            return show(value[0])
        return "(" + ", ".join(show(v) for v in value) + ")"
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


def functions(expressions_file):
    import locale

    import elementpath

    # elementpath compares under the codepoint collation through the locale
    # en_US.UTF-8, which is not installed here and not codepoint order
    # anyway; C.UTF-8 orders by code point, as the standard means.
    set_locale = locale.setlocale

    def codepoint_locale(category, name=None):
        return set_locale(category, "C.UTF-8" if name == "en_US.UTF-8" else name)

    locale.setlocale = codepoint_locale

    dummy = etree.XML("<r/>")
    with open(expressions_file, encoding="utf-8") as f:
        for line in f.read().splitlines():
            print(show(elementpath.select(dummy, line)))


if __name__ == "__main__":
    if sys.argv[1] == "paths":
        paths(sys.argv[2], sys.argv[3])
    else:
        functions(sys.argv[2])
