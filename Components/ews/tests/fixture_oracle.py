#!/usr/bin/python3
"""Validates SOAP answers against the EWS schema: every child of each file's
soap:Body must validate. Usage: fixture_oracle.py SCHEMA_DIR FILE...
Prints one line per file ("valid" or the first errors); exits 1 on any
invalid one. Runs on Debian's /usr/bin/python3 with python3-lxml, offline."""
import sys
from lxml import etree

SOAP = "{http://schemas.xmlsoap.org/soap/envelope/}Body"


def main():
    parser = etree.XMLParser(no_network=True, resolve_entities=False)
    schema = etree.XMLSchema(etree.parse(sys.argv[1] + "/wrapper.xsd", parser))
    bad = 0
    for name in sys.argv[2:]:
        body = etree.parse(name, parser).getroot().find(SOAP)
        errors = []
        if body is None or len(body) == 0:
            errors.append("no soap:Body child")
        else:
            for el in body:
                if not schema.validate(el):
                    errors += [e.message for e in schema.error_log][:3]
        print(name, "valid" if not errors else "invalid: " + " | ".join(errors))
        bad += bool(errors)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
