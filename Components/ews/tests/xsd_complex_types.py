#!/usr/bin/python3
"""Prints the complex types of XSD files, one name a line: each named type,
and "Outer_Inner" for the anonymous type of an element Inner declared in the
named type Outer (the name the EWS classes give such a type)."""
import sys
import xml.etree.ElementTree as ET

XS = '{http://www.w3.org/2001/XMLSchema}'


def main(paths):
    out = set()
    for path in paths:
        for ct in ET.parse(path).getroot().iter(XS + 'complexType'):
            name = ct.get('name')
            if not name:
                continue
            out.add(name)
            for el in ct.iter(XS + 'element'):
                if el.get('name') and el.find(XS + 'complexType') is not None:
                    out.add('%s_%s' % (name, el.get('name')))
    sys.stdout.write(''.join(n + '\n' for n in sorted(out)))


if __name__ == '__main__':
    main(sys.argv[1:])
