"""The property and field definitions of Components/ews/types/generated/uKvEWSPropDefs*.

Reads tools/ewsgen/data/properties.txt (and the field-URI enumerations of the
catalogue generate.py has read), holds the data to the counts its header
states and emits the records as constant-initialised data: no code runs to
build them, the library's load only registers them.
"""
import collections
import os
import re

DATA_FILE = 'properties.txt'
# Spread over this many units so that they build in parallel.
UNITS = 6

# Switches: rules that change what the lists give.
# A named property the lists give as "Long" is a 32-bit MAPI integer (PT_LONG),
# which EWS calls "Integer"; "Long" would ask the server for a 64-bit value.
NAMED_LONG_AS_INTEGER = True
# Field URIs the schema refuses, replaced by the ones that bring the value back:
# the contact's title has no field URI of its own, and a physical address is
# named by the whole dictionary (an update through these names the whole).
SCHEMA_FIELD_URIS = {
    'FLD_CONTACTS_COMPLETENAME_TITLE': ('field', 'contacts:CompleteName', ''),
    'FLD_CONTACTS_PHYSICALADDRESS_BUSINESS': ('field', 'contacts:PhysicalAddresses', ''),
    'FLD_CONTACTS_PHYSICALADDRESS_HOME': ('field', 'contacts:PhysicalAddresses', ''),
    'FLD_CONTACTS_PHYSICALADDRESS_OTHER': ('field', 'contacts:PhysicalAddresses', ''),
}
# Node names whose definitions are not named by the plain rule.
NAME_EXCEPTIONS = {'StartDate': 'PR_START_DATE', 'EndDate': 'PR_END_DATE'}
COMPLEX = {'CompleteName': 'pdntComplex', 'EmailAddresses': 'pdntArray', 'PhoneNumbers': 'pdntArray',
           'PhysicalAddresses': 'pdntArray'}
# Groups of TUnindexedFieldURI without field definitions.
NO_FIELDS = {'booking'}

PROP_TYPES = ['Null', 'ApplicationTime', 'ApplicationTimeArray', 'Binary', 'BinaryArray', 'Boolean', 'CLSID',
              'CLSIDArray', 'Currency', 'CurrencyArray', 'Double', 'DoubleArray', 'Error', 'Float', 'FloatArray',
              'Integer', 'IntegerArray', 'Long', 'LongArray', 'Object', 'ObjectArray', 'Short', 'ShortArray',
              'SystemTime', 'SystemTimeArray', 'String', 'StringArray']
SETS = ['PS_MAPI', 'PS_PUBLIC_STRINGS', 'PS_INTERNET_HEADERS', 'PSETID_Appointment', 'PSETID_Task',
        'PSETID_Address', 'PSETID_Common', 'PSETID_Log', 'PSETID_Note', 'PSETID_Sharing', 'PSETID_PostRss',
        'PSETID_Messaging', 'PSETID_Attachment', 'PSETID_CalendarAssistant', 'PSETID_UnifiedMessaging',
        'PSETID_Meeting', 'PSETID_AirSync', 'PSETID_Korvane', 'PSETID_PublicStrings', 'PSETID_InternetHeaders',
        'GUID_PKMDocSummaryInformation', 'PSETID_Exchange1']

EXPECT_RE = re.compile(r'^expect ([\w -]+): (\d+)$')
NODES_RE = re.compile(r'^nodes ([A-Z]): (.*)\.$')
CHILD_RE = re.compile(r'^child (PR_\w+) (PR_\w+) (\S+) (FLD_\w+) (field|indexed) (\S+)(?: (\w+))?$')
MPR_RE = re.compile(r'^mpr (\w+) \((\d+)\): (.*)\.$')
EPRSET_RE = re.compile(r'^eprset (\w+) \((\d+)\):$')
EPR_RE = re.compile(r'^  epr (\w+) \((\d+)\): (.*)\.$')
EPRNAME_RE = re.compile(r'^eprname (EPR_\w+) (\w+) (\w+) (\w+)$')
ENTRY_RE = re.compile(r'^([0-9A-Z_]+) ([0-9A-F]{4})(!?)$')


class Prop:
    def __init__(self, name, where, **kw):
        self.name, self.where = name, where
        self.node = self.node_type = self.parent = None
        self.ptype = self.pset = None
        self.tag = self.id = 0
        self.strname = None
        self.__dict__.update(kw)


class Field:
    def __init__(self, name, prop, ftype, uri='', index='', where=''):
        self.name, self.prop, self.ftype, self.uri, self.index, self.where = name, prop, ftype, uri, index, where


class Defs:
    def __init__(self):
        self.expect = {}
        self.pr, self.fld, self.mpr, self.mfld, self.epr, self.efld = [], [], [], [], [], []
        self.children = collections.OrderedDict()  # parent name -> [child Prop]
        self.child_fields = []
        self.listed_types = {}  # prop name -> the type text as listed
        self.ufu_fields = []  # the field definition of each TUnindexedFieldURI value, or None


def split_entries(body, n, what, where, errors):
    items = [t.strip() for t in body.split(',')]
    if len(items) != n:
        errors.append('%s: count of %s: stated %d, listed %d' % (where, what, n, len(items)))
    out = []
    for it in items:
        m = ENTRY_RE.match(it)
        if not m:
            errors.append('%s: "%s" is no entry of a name and four hexadecimal digits' % (where, it))
            continue
        out.append((m.group(1), int(m.group(2), 16), m.group(3) == '!'))
    return out


def read(path, cat, errors):
    """The definitions of the data file, in load order."""
    d = Defs()
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    fname = os.path.basename(path)
    nodes = []
    child_lines = []
    cur_set = None
    for no, line in enumerate(lines, 1):
        where = '%s:%d' % (fname, no)
        if not line.strip() or line.startswith('#'):
            continue
        m = EXPECT_RE.match(line)
        if m:
            d.expect[m.group(1)] = (int(m.group(2)), where)
            continue
        m = NODES_RE.match(line)
        if m:
            for t in (t.strip() for t in m.group(2).split(',')):
                if not re.fullmatch(r'[A-Za-z][A-Za-z0-9_]*', t):
                    errors.append('%s: "%s" is no node name' % (where, t))
                elif not t.startswith(m.group(1)):
                    errors.append('%s: node %s is not under the letter %s' % (where, t, m.group(1)))
                nodes.append((t, where))
            continue
        m = CHILD_RE.match(line)
        if m:
            child_lines.append((m.groups(), where))
            continue
        m = MPR_RE.match(line)
        if m:
            ptype = m.group(1)
            if ptype not in PROP_TYPES:
                errors.append('%s: %s is no PropertyType' % (where, ptype))
            for name, tag, nofield in split_entries(m.group(3), int(m.group(2)), 'MPR ' + ptype, where, errors):
                p = Prop('MPR_' + name, where, ptype=ptype, tag=tag)
                d.mpr.append(p)
                d.listed_types[p.name] = ptype
                if not nofield:
                    d.mfld.append(Field('MFLD_' + name, p, 'fdtExtendedField', where=where))
            continue
        m = EPRSET_RE.match(line)
        if m:
            cur_set = (m.group(1), int(m.group(2)), where, len(d.epr))
            if cur_set[0] not in SETS:
                errors.append('%s: %s is no property set' % (where, cur_set[0]))
            continue
        m = EPR_RE.match(line)
        if m:
            if cur_set is None:
                errors.append('%s: an epr line outside an eprset' % where)
                continue
            ptype = m.group(1)
            if ptype not in PROP_TYPES:
                errors.append('%s: %s is no PropertyType' % (where, ptype))
            for name, pid, nofield in split_entries(m.group(3), int(m.group(2)), cur_set[0] + ' ' + ptype,
                                                    where, errors):
                p = Prop('EPR_' + name, where, ptype=ptype, pset=cur_set[0], id=pid)
                d.epr.append(p)
                d.listed_types[p.name] = ptype
                if not nofield:
                    d.efld.append(Field('EFLD_' + name, p, 'fdtExtendedField', where=where))
            continue
        m = EPRNAME_RE.match(line)
        if m:
            name, pset, strname, ptype = m.groups()
            if pset not in SETS:
                errors.append('%s: %s is no property set' % (where, pset))
            if ptype not in PROP_TYPES:
                errors.append('%s: %s is no PropertyType' % (where, ptype))
            p = Prop(name, where, ptype=ptype, pset=pset, strname=strname)
            d.epr.append(p)
            d.listed_types[p.name] = ptype
            d.efld.append(Field('EFLD_' + name[4:], p, 'fdtExtendedField', where=where))
            continue
        errors.append('%s: unreadable line: %s' % (where, line))
    # Set counts: the entries between one eprset line and the next.
    by_set = collections.Counter(p.pset for p in d.epr if p.strname is None)
    for no, line in enumerate(lines, 1):
        m = EPRSET_RE.match(line)
        if m and by_set[m.group(1)] != int(m.group(2)):
            errors.append('%s:%d: count of %s: stated %s, listed %d' % (fname, no, m.group(1), m.group(2),
                                                                       by_set[m.group(1)]))
    # Schema properties: each parent directly before its children.
    by_parent = collections.OrderedDict()
    for (parent, child, path, fld, kind, uri, index), where in child_lines:
        by_parent.setdefault(parent, []).append((child, path, fld, kind, uri, index, where))
    node_props = {}
    for node, where in nodes:
        name = NAME_EXCEPTIONS.get(node, 'PR_' + node.upper())
        p = Prop(name, where, node=node, node_type=COMPLEX.get(node, 'pdntSimple'))
        d.pr.append(p)
        node_props.setdefault(node, p)
        for child, path, fld, kind, uri, index, cwhere in by_parent.pop(name, []):
            c = Prop(child, cwhere, node=path, node_type='pdntSimple', parent=p)
            d.pr.append(c)
            d.children.setdefault(name, []).append(c)
            if uri == '-':
                uri = ''
            kind, uri, index = SCHEMA_FIELD_URIS.get(fld, (kind, uri, index or ''))
            d.child_fields.append(Field(fld, c, 'fdtField' if kind == 'field' else 'fdtIndexedField', uri,
                                        index or '', cwhere))
    for parent, rows in by_parent.items():
        errors.append('%s: the parent %s of %s is no node' % (rows[0][-1], parent, rows[0][0]))
    # Unindexed field definitions: one per field URI of the enumeration, by member name.
    ufu = next((e for e in cat.enums if e.name == 'TUnindexedFieldURI'), None)
    if ufu is None:
        errors.append('the catalogue has no TUnindexedFieldURI')
    else:
        for t in ufu.texts:
            group, member = t.split('_', 1)
            d.ufu_fields.append(None)
            if group in NO_FIELDS:
                continue
            p = node_props.get(member)
            if p is None:
                errors.append('%s: field URI %s:%s names no node' % (ufu.where, group, member))
                continue
            d.fld.append(Field('FLD_' + group.upper() + '_' + member.upper(), p, 'fdtField', group + ':' + member,
                               where=ufu.where))
            d.ufu_fields[-1] = d.fld[-1]
    d.fld += d.child_fields
    d.field_uris = {e.name: {e.xml_text(t) for t in e.texts} for e in cat.enums if e.kind == 'fielduri'}
    return d


def type_of(p):
    if NAMED_LONG_AS_INTEGER and p.name.startswith('EPR_') and p.ptype == 'Long':
        return 'Integer'
    return p.ptype


def check(d, errors):
    props = d.pr + d.mpr + d.epr
    fields = d.fld + d.mfld + d.efld
    for what, items in (('property', props), ('field', fields)):
        seen = {}
        for x in items:
            if x.name in seen:
                errors.append('%s: %s definition %s is also declared at %s' % (x.where, what, x.name, seen[x.name]))
            seen[x.name] = x.where
            if not re.fullmatch(r'[A-Z][A-Z0-9_]*', x.name):
                errors.append('%s: %s is no constant name' % (x.where, x.name))
    for parent, kids in d.children.items():
        par = next(p for p in d.pr if p.name == parent)
        if par.node_type == 'pdntSimple':
            errors.append('%s: %s has parts but is simple' % (par.where, parent))
        for c in kids:
            if not c.node.startswith(par.node + '/'):
                errors.append('%s: the node path %s does not begin with %s/' % (c.where, c.node, par.node))
    for f in d.fld:
        if f.ftype == 'fdtField' and f.uri not in d.field_uris.get('TUnindexedFieldURI', ()):
            errors.append('%s: %s: %s is no unindexed field URI' % (f.where, f.name, f.uri))
        if f.ftype == 'fdtIndexedField' and f.uri not in d.field_uris.get('TDictionaryURI', ()):
            errors.append('%s: %s: %s is no dictionary field URI' % (f.where, f.name, f.uri))
    tags = collections.Counter(p.tag for p in d.mpr)
    pairs = collections.Counter((p.pset, p.id) for p in d.epr if p.strname is None)
    measured = {
        'top-level PR': sum(1 for p in d.pr if p.parent is None),
        'child PR': sum(1 for p in d.pr if p.parent is not None),
        'FLD': len(d.fld),
        'unindexed FLD': len(d.fld) - len(d.child_fields),
        'child FLD': len(d.child_fields),
        'MPR': len(d.mpr),
        'MPR without field': len(d.mpr) - len(d.mfld),
        'MFLD': len(d.mfld),
        'EPR by id': sum(1 for p in d.epr if p.strname is None),
        'EPR by name': sum(1 for p in d.epr if p.strname is not None),
        'EFLD': len(d.efld),
        'named Long': sum(1 for p in d.epr if p.ptype == 'Long'),
        'tags named more than once': sum(1 for n in tags.values() if n > 1),
        'set and id pairs named more than once': sum(1 for n in pairs.values() if n > 1),
        'property registrations': len(props),
        # MFLD_INST_ID is registered before the MFLD_ family as well.
        'field registrations': len(fields) + 1,
        'field definitions': len(fields),
    }
    for parent, kids in d.children.items():
        measured['children of ' + parent] = len(kids)
    for key, (n, where) in d.expect.items():
        if key not in measured:
            errors.append('%s: no count named "%s"' % (where, key))
        elif measured[key] != n:
            errors.append('%s: count of %s: expected %d, found %d' % (where, key, n, measured[key]))
    for key in measured:
        if key not in d.expect:
            errors.append('%s states no count of %s ("expect %s: N")' % (DATA_FILE, key, key))
    if not any(f.name == 'MFLD_INST_ID' for f in d.mfld):
        errors.append('%s: MFLD_INST_ID is not among the MFLD_ definitions' % DATA_FILE)


def load(cat, data_dir, error_class):
    """Reads and checks the definitions into cat.propdefs (None without a data file)."""
    path = os.path.join(data_dir, DATA_FILE)
    cat.propdefs = None
    if not os.path.isfile(path):
        return
    errors = []
    d = read(path, cat, errors)
    if not errors:
        check(d, errors)
    if errors:
        raise error_class('\n'.join(errors))
    cat.propdefs = d


def c_str(s):
    return '"' + s.replace('\\', '\\\\').replace('"', '\\"') + '"'


def prop_record(p):
    if p.node is not None:
        parent = '&' + p.parent.name if p.parent else 'nullptr'
        return 'KvEWSSchemaProp(%s, %s, TKvEWSPropDefNodeType::%s, %s)' % (c_str(p.name), c_str(p.node),
                                                                        p.node_type, parent)
    t = 'TKvEWSPropType::pt' + type_of(p)
    if p.pset is None:
        return 'KvEWSTaggedProp(%s, %s, 0x%04X)' % (c_str(p.name), t, p.tag)
    if p.strname is not None:
        return 'KvEWSNamedProp(%s, %s, &%s, %s)' % (c_str(p.name), t, p.pset, c_str(p.strname))
    return 'KvEWSNumberedProp(%s, %s, &%s, %d)' % (c_str(p.name), t, p.pset, p.id)


def field_record(f):
    if f.ftype == 'fdtField':
        return 'KvEWSFieldURIDef(%s, &%s, %s)' % (c_str(f.name), f.prop.name, c_str(f.uri))
    if f.ftype == 'fdtIndexedField':
        return 'KvEWSIndexedFieldDef(%s, &%s, %s, %s)' % (c_str(f.name), f.prop.name, c_str(f.uri), c_str(f.index))
    return 'KvEWSExtendedFieldDef(%s, &%s)' % (c_str(f.name), f.prop.name)


# The index entry of a TUnindexedFieldURI value without a definition
# (KNoFieldDef of uKvEWSProps.cpp).
NO_FIELD_DEF = 0xFFFF


def wrap_numbers(items, indent='    ', width=100):
    lines, cur = [], indent
    for x in items:
        piece = '%s, ' % x
        if len(cur) + len(piece.rstrip()) > width and cur.strip():
            lines.append(cur.rstrip())
            cur = indent
        cur += piece
    lines.append(cur.rstrip())
    return '\n'.join(lines)


def emit(cat, header_line):
    """The generated files, name -> text; none without a data file."""
    d = getattr(cat, 'propdefs', None)
    if d is None:
        return {}
    files = {}
    h = [header_line,
         '// The static property and field definitions; uKvEWSProps.h describes the',
         '// records and the registry that finds them.',
         '//',
         '// FLD_CONTACTS_COMPLETENAME_TITLE names contacts:CompleteName and the three',
         '// FLD_CONTACTS_PHYSICALADDRESS_ definitions contacts:PhysicalAddresses: the',
         '// schema has no field URI for the part alone. A request through them brings',
         '// back the whole element, and the value is read at the node path; an update',
         '// through them names the whole element.',
         '#pragma once',
         '',
         '#include "uKvEWSProps.h"',
         '',
         'namespace Korvane {',
         '']
    for title, items, kind in (('Schema properties', d.pr, 'TKvEWSPropDef'),
                               ('Field URIs of the schema properties', d.fld, 'TKvEWSFieldDef'),
                               ('MAPI tagged properties', d.mpr, 'TKvEWSPropDef'),
                               ('MAPI named properties', d.epr, 'TKvEWSPropDef'),
                               ('Field definitions of the tagged properties', d.mfld, 'TKvEWSFieldDef'),
                               ('Field definitions of the named properties', d.efld, 'TKvEWSFieldDef')):
        h.append('// %s (%d).' % (title, len(items)))
        for x in items:
            h.append('extern const %s %s;' % (kind, x.name))
        h.append('')
    h += ['}  // namespace Korvane', '']
    files['uKvEWSPropDefs.h'] = '\n'.join(h)

    records = [('TKvEWSPropDef', p.name, prop_record(p)) for p in d.pr + d.mpr + d.epr]
    records += [('TKvEWSFieldDef', f.name, field_record(f)) for f in d.fld + d.mfld + d.efld]
    per = (len(records) + UNITS - 1) // UNITS
    for k in range(UNITS):
        part = records[k * per:(k + 1) * per]
        u = [header_line,
             '// Property and field definitions, part %d: constant data, nothing to run.' % (k + 1),
             '#include "uKvEWSPropDefs.h"',
             '',
             'namespace Korvane {',
             '']
        for kind, name, rec in part:
            u.append('constinit const %s %s = %s;' % (kind, name, rec))
        u += ['', '}  // namespace Korvane', '']
        files['uKvEWSPropDefs_%d.cpp' % (k + 1)] = '\n'.join(u)

    inst = next(f for f in d.mfld if f.name == 'MFLD_INST_ID')
    prop_regs = d.pr + d.mpr + d.epr
    field_regs = d.fld + [inst] + d.mfld + d.efld
    t = [header_line,
         '// The static definitions in the order the library registers them at load:',
         '// schema properties (each parent before its parts), their field URIs, the',
         '// MAPI tagged and named properties; MFLD_INST_ID, then the MAPI field',
         '// definitions (MFLD_INST_ID again, which changes nothing).',
         '#include <cstddef>',
         '#include <cstdint>',
         '',
         '#include "uKvEWSPropDefs.h"',
         '',
         'namespace Korvane::KvEWSDetail {',
         '',
         'extern const PKvEWSPropDef GStaticPropDefs[];',
         'extern const size_t GStaticPropDefCount;',
         'extern const PKvEWSFieldDef GStaticFieldDefs[];',
         'extern const size_t GStaticFieldDefCount;',
         '[[gnu::visibility("hidden")]] extern const uint16_t GUnindexedFieldDefIndex[];',
         'extern const size_t GUnindexedFieldDefCount;',
         '',
         'constinit const PKvEWSPropDef GStaticPropDefs[] = {']
    t += ['    &%s,' % p.name for p in prop_regs]
    t += ['};',
          'constinit const size_t GStaticPropDefCount = %d;' % len(prop_regs),
          '',
          'constinit const PKvEWSFieldDef GStaticFieldDefs[] = {']
    t += ['    &%s,' % f.name for f in field_regs]
    # Each TUnindexedFieldURI value names its definition by its place in
    # GStaticFieldDefs: the definitions are listed once.
    place = {id(f): k for k, f in reversed(list(enumerate(field_regs)))}  # the first place
    if len(field_regs) >= NO_FIELD_DEF:
        raise ValueError('%d field definitions do not fit the uint16_t index' % len(field_regs))
    t += ['};',
          'constinit const size_t GStaticFieldDefCount = %d;' % len(field_regs),
          '',
          '// The place in GStaticFieldDefs of the definition of each TUnindexedFieldURI',
          '// value by ordinal (0x%04X: none).' % NO_FIELD_DEF,
          'constinit const uint16_t GUnindexedFieldDefIndex[] = {']
    t.append(wrap_numbers([place[id(f)] if f else '0x%04X' % NO_FIELD_DEF for f in d.ufu_fields]))
    t += ['};',
          'constinit const size_t GUnindexedFieldDefCount = %d;' % len(d.ufu_fields),
          '',
          '}  // namespace Korvane::KvEWSDetail',
          '']
    files['uKvEWSPropDefs_Load.cpp'] = '\n'.join(t)
    return files
