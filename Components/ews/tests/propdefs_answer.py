#!/usr/bin/python3
"""Writes an EWS answer fixture holding a value for every property definition
of tools/ewsgen/data/properties.txt, read here on its own, and the value each
definition's node path must select.

  propdefs_answer.py DATA_FILE ANSWER_XML EXPECTED_TXT

The answer holds t:Contact items: one element per schema node (its value
is "v:" and the definition's name), the parts of the complex and dictionary
properties inside their parents, and one t:ExtendedProperty per MAPI
identity (tag; set and id; set and name). Expected lines are
"ITEM<TAB>NAME<TAB>TEXT": the item (from 0) and the text content of the node
the definition's path selects in it.
"""
import re
import sys
from xml.sax.saxutils import escape, quoteattr

NS_T = 'http://schemas.microsoft.com/exchange/services/2006/types'
NS_M = 'http://schemas.microsoft.com/exchange/services/2006/messages'
SETS = {
    'PSETID_Appointment': '00062002-0000-0000-c000-000000000046',
    'PSETID_Task': '00062003-0000-0000-c000-000000000046',
    'PSETID_Address': '00062004-0000-0000-c000-000000000046',
    'PSETID_Common': '00062008-0000-0000-c000-000000000046',
    'PSETID_Log': '0006200a-0000-0000-c000-000000000046',
    'PSETID_Note': '0006200e-0000-0000-c000-000000000046',
    'PSETID_Sharing': '00062040-0000-0000-c000-000000000046',
    'PSETID_Messaging': '41f28f13-83f4-4114-a584-eedb5a6b0bff',
    'PSETID_Attachment': '96357f7f-59e1-47d0-99a7-46515c183b54',
    'PSETID_CalendarAssistant': '11000e07-b51b-40d6-af21-caa85edab1d0',
    'PSETID_Meeting': '6ed8da90-450b-101b-98da-00aa003f1305',
    'PSETID_Korvane': '52a474ee-e1a3-4e63-8ffc-fcdacb06a7fc',
}


# Definitions answered by one t:Contact, so that each path searches a realistic item.
CHUNK = 120


def tag_text(tag):
    return '0x%02X' % tag if tag <= 0xFF else '0x%04X' % tag


def main(data, answer, expected):
    lines = open(data, encoding='utf-8').read().split('\n')
    nodes, children, mapi = [], {}, []
    cur = None
    for line in lines:
        m = re.match(r'^nodes [A-Z]: (.*)\.$', line)
        if m:
            nodes += [t.strip() for t in m.group(1).split(',')]
        m = re.match(r'^child (\w+) (\w+) (\S+) ', line)
        if m:
            children.setdefault(m.group(1), []).append((m.group(2), m.group(3)))
        m = re.match(r'^mpr \w+ \(\d+\): (.*)\.$', line)
        if m:
            for e in m.group(1).split(', '):
                n, t = e.split()
                mapi.append(('MPR_' + n, ('tag', int(t.rstrip('!'), 16))))
        m = re.match(r'^eprset (\w+)', line)
        if m:
            cur = m.group(1)
        m = re.match(r'^  epr \w+ \(\d+\): (.*)\.$', line)
        if m:
            for e in m.group(1).split(', '):
                n, i = e.split()
                mapi.append(('EPR_' + n, ('id', cur, int(i.rstrip('!'), 16))))
        m = re.match(r'^eprname (\w+) (\w+) (\w+) \w+$', line)
        if m:
            mapi.append((m.group(1), ('name', m.group(2), m.group(3))))
    # Units of XML and what they answer, kept whole in one t:Contact: a node
    # with its parts, a MAPI identity with every definition that names it.
    units = []
    for node in nodes:
        name = {'StartDate': 'PR_START_DATE', 'EndDate': 'PR_END_DATE'}.get(node, 'PR_' + node.upper())
        parts = children.get(name)
        if not parts:
            units.append(('<t:%s>v:%s</t:%s>' % (node, name, node), [(name, 'v:' + name)]))
            continue
        inner, exp = [], []
        for child, path in parts:
            m = re.fullmatch(r'%s/Entry\[@Key="(\w+)"\]' % node, path)
            if m:
                inner.append('<t:Entry Key=%s>v:%s</t:Entry>' % (quoteattr(m.group(1)), child))
            else:
                part = path.split('/', 1)[1]
                inner.append('<t:%s>v:%s</t:%s>' % (part, child, part))
            exp.append((child, 'v:' + child))
        exp.append((name, ''.join('v:' + c for c, _ in parts)))
        units.append(('<t:%s>%s</t:%s>' % (node, ''.join(inner), node), exp))
    keys = {}
    for name, key in mapi:
        keys.setdefault(key, []).append(name)
    for key, names in keys.items():
        if key[0] == 'tag':
            attrs = 'PropertyTag="%s"' % tag_text(key[1])
            value = 'tag:%04X' % key[1]
        elif key[0] == 'id':
            attrs = 'PropertySetId="%s" PropertyId="%d"' % (SETS[key[1]], key[2])
            value = 'id:%s:%d' % (key[1], key[2])
        else:
            attrs = 'PropertySetId="%s" PropertyName=%s' % (SETS[key[1]], quoteattr(key[2]))
            value = 'name:%s:%s' % (key[1], key[2])
        units.append(('<t:ExtendedProperty><t:ExtendedFieldURI %s PropertyType="String"/>'
                      '<t:Value>%s</t:Value></t:ExtendedProperty>' % (attrs, escape(value)),
                      [(n, value) for n in names]))
    # Interleaved so that each contact holds elements and extended properties.
    units = units[0::2] + units[1::2]
    contacts, exp, cur, count = [], [], [], 0
    for xml, answers in units:
        cur.append(xml)
        exp += ['%d\t%s\t%s\n' % (len(contacts), n, v) for n, v in answers]
        count += len(answers)
        if count >= CHUNK:
            contacts.append(cur)
            cur, count = [], 0
    if cur:
        contacts.append(cur)
    with open(answer, 'w', encoding='utf-8') as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n<m:GetItemResponse xmlns:m="%s" xmlns:t="%s"><m:Items>\n'
                % (NS_M, NS_T))
        for c in contacts:
            f.write('<t:Contact>%s</t:Contact>\n' % ''.join(c))
        f.write('</m:Items></m:GetItemResponse>\n')
    with open(expected, 'w', encoding='utf-8') as f:
        f.write(''.join(exp))


if __name__ == '__main__':
    main(*sys.argv[1:4])
