#!/usr/bin/python3
"""Prints every enumeration value of the named simple types of an XSD file,
one "TypeName<TAB>value" line each, in document order."""
import sys
import xml.etree.ElementTree as ET

XS = '{http://www.w3.org/2001/XMLSchema}'


def main(path):
    root = ET.parse(path).getroot()
    out = []
    for st in root.iter(XS + 'simpleType'):
        name = st.get('name')
        if not name:
            continue
        for r in st.findall(XS + 'restriction'):
            for e in r.findall(XS + 'enumeration'):
                out.append('%s\t%s' % (name, e.get('value')))
    sys.stdout.buffer.write(('\n'.join(out) + '\n').encode('utf-8'))


if __name__ == '__main__':
    main(sys.argv[1])
