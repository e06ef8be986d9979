#!/usr/bin/python3
"""Reads Swagger 1.2 documents with Python's json and swagger-spec-validator.

  check listing|declaration FILE
      "json" and the compact dump of what json reads (keys in document
      order), then one "kept: ..." line per kind of construct that Swagger
      1.2 does not know but the generator keeps (each shown to make the
      validator complain on its own), then "valid" or the validator's
      complaint about what is left once those are neutralised.
  compare ACTUAL EXPECTED
      "same", or the path of the first member that differs (order included).
  eval FILE EXPR...
      repr() of each Python expression over the document d, one a line.
"""
import copy
import json
import sys

from swagger_spec_validator import validator12

KEPT_TYPES = ["float", "double", "date", "dateTime", "xml", "json", "any"]
KEPT_METHODS = ["EVENT", "PROPPATCH"]


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def walk(node, visit, path=()):
    visit(node, path)
    if isinstance(node, dict):
        for k, v in list(node.items()):
            walk(v, visit, path + (k,))
    elif isinstance(node, list):
        for i, v in enumerate(node):
            walk(v, visit, path + (i,))


def neutralise(doc, kinds):
    """Replaces the kept constructs of the given kinds by valid ones."""

    def visit(node, path):
        if not isinstance(node, dict):
            return
        if "basicAuth scopes" in kinds and path and path[-1] == "authorizations":
            basic = node.get("basicAuth")
            if isinstance(basic, dict) and "scopes" in basic:
                if len(path) == 1:  # the document's own: a basicAuth object
                    del basic["scopes"]
                else:  # an operation's: scopes by authorization name
                    node["basicAuth"] = basic["scopes"]
        for m in KEPT_METHODS:
            if "method " + m in kinds and node.get("method") == m:
                node["method"] = "POST"
                # An event's result is the event's method type, which no
                # model describes: part of the same unknown construct.
                if m == "EVENT":
                    node["type"] = "void"
        for t in KEPT_TYPES:
            if "type " + t in kinds and node.get("type") == t:
                node["type"] = "string"
                node.pop("format", None)

    walk(doc, visit)


def kept_kinds(doc):
    found = []

    def add(kind):
        if kind not in found:
            found.append(kind)

    def visit(node, path):
        if not isinstance(node, dict):
            return
        if path and path[-1] == "authorizations":
            basic = node.get("basicAuth")
            if isinstance(basic, dict) and "scopes" in basic:
                add("basicAuth scopes")
        if node.get("method") in KEPT_METHODS:
            add("method " + node["method"])
        if node.get("type") in KEPT_TYPES:
            add("type " + node["type"])

    walk(doc, visit)
    return found


def complaint(kind, doc):
    try:
        if kind == "listing":
            validator12.validate_resource_listing(doc)
        else:
            validator12.validate_api_declaration(doc)
        return None
    except Exception as e:  # the validator's own and jsonschema's errors
        # The validator wraps jsonschema's errors as (message, error).
        msg = e.args[0] if e.args else str(e)
        if isinstance(msg, tuple):
            msg = msg[0]
        return type(e).__name__ + ": " + str(msg).splitlines()[0]


def check(kind, path):
    doc = load(path)
    print("json")
    print(json.dumps(doc, separators=(",", ":"), ensure_ascii=False))
    kinds = kept_kinds(doc)
    for k in kinds:
        # The validator must complain about this kind alone.
        alone = copy.deepcopy(doc)
        neutralise(alone, [o for o in kinds if o != k])
        if complaint(kind, alone) is None:
            print("kept but accepted: " + k)
        else:
            print("kept: " + k)
    rest = copy.deepcopy(doc)
    neutralise(rest, kinds)
    c = complaint(kind, rest)
    print("valid" if c is None else "complaint: " + c)


def first_difference(a, b, path="$"):
    if type(a) is not type(b):
        return path + ": " + repr(a)[:80] + " against " + repr(b)[:80]
    if isinstance(a, dict):
        ka, kb = list(a.keys()), list(b.keys())
        if ka != kb:
            return path + ": members " + repr(ka) + " against " + repr(kb)
        for k in ka:
            d = first_difference(a[k], b[k], path + "." + k)
            if d:
                return d
        return None
    if isinstance(a, list):
        if len(a) != len(b):
            return path + ": " + str(len(a)) + " elements against " + str(len(b))
        for i, (x, y) in enumerate(zip(a, b)):
            d = first_difference(x, y, path + "[" + str(i) + "]")
            if d:
                return d
        return None
    return None if a == b else path + ": " + repr(a)[:80] + " against " + repr(b)[:80]


def main():
    mode = sys.argv[1]
    if mode == "check":
        check(sys.argv[2], sys.argv[3])
    elif mode == "compare":
        d = first_difference(load(sys.argv[2]), load(sys.argv[3]))
        print("same" if d is None else d)
    elif mode == "eval":
        d = load(sys.argv[2])
        for e in sys.argv[3:]:
            print(repr(eval(e, {"d": d})))


main()
