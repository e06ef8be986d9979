#!/usr/bin/python3
"""Writes a unit like the generated schema units: 30 classes of 40 simple
properties, once with accessors per property (fields) and once with one
accessor pair per property type and an index per property. Build both with
measure.sh to compare compile time and code size."""
import sys

CLASSES, PROPERTIES = 30, 40
TYPES = [("String", "Texts"), ("Integer", "Numbers"), ("double", "Reals"), ("bool", "Flags")]


def unit(indexed):
    out = ['#include "Rtl.h"', "", "using namespace Korvane;", ""]
    for c in range(CLASSES):
        name = f"TGenerated{c}"
        out.append(f"class {name} : public TObject {{")
        out.append(" public:")
        out.append(f'  KV_DESCRIBED_CLASS({name}, TObject, u"uGenerated")')
        if indexed:
            for t, store in TYPES:
                n = PROPERTIES // len(TYPES)
                out.append(f"  {t} F{store}[{n}] = {{}};")
                out.append(f"  {t} Get{store}(Integer AIndex) const {{ return F{store}[AIndex]; }}")
                out.append(f"  void Set{store}(Integer AIndex, const {t}& AValue) {{ F{store}[AIndex] = AValue; }}")
        else:
            for p in range(PROPERTIES):
                t = TYPES[p % len(TYPES)][0]
                out.append(f"  {t} FP{p}{{}};")
        out.append("};")
        out.append(f"void KvDescribeType(TKvTypeTag<{name}>, TRttiBuilder<{name}>& B) {{")
        out.append("  B")
        for p in range(PROPERTIES):
            t, store = TYPES[p % len(TYPES)]
            if indexed:
                out.append(f'   .Property<&{name}::Get{store}, &{name}::Set{store}>(u"P{p}", {p // len(TYPES)})')
            else:
                out.append(f'   .Property<&{name}::FP{p}, &{name}::FP{p}>(u"P{p}")')
        out[-1] += ";"
        out.append("}")
        out.append(f"KV_RTTI_REGISTER({name})")
        out.append("")
    return "\n".join(out) + "\n"


if __name__ == "__main__":
    target = sys.argv[1] if len(sys.argv) > 1 else "."
    for kind, indexed in (("fields", False), ("indexed", True)):
        with open(f"{target}/generated_{kind}.cpp", "w") as f:
            f.write(unit(indexed))
