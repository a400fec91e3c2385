"""The registrations of one package: register.cpp, its registry keys as one table (files in the
build's order, each file's keys in ascending byte order)."""

import cppnames

from trel.model import Base
from trel.names import HEADER_NOTE, TD, TYPES_NS, XML_NS, extern_block

cstr = cppnames.cstr


def emit_register(names):
    p = names.pkg
    entries = []
    for sf in names.s.files:
        mine = [(k, e) for k, e in sf.keys if e.pkg is p]
        for key, e in sorted(mine, key=lambda ke: ke[0].encode()):
            target = e.record if isinstance(e, Base) else e
            entries.append((key, target, sf.rel))
    refs = {}
    for _, t, _ in entries:
        refs.setdefault(t.pkg.desc_ns(), set()).add(t.name)
    out = [HEADER_NOTE, f"// Registry keys of {p.path}.", f'#include "{p.path}/desc.h"\n',
           f"using {TD} = {XML_NS}::TypeDescription;\n"]
    for ns in sorted(refs):
        out.append(extern_block(ns, refs[ns]))
    out.append(f"namespace {p.ns[2:]} {{")
    out.append("namespace {\n")
    if entries:
        files = sorted({f for _, _, f in entries})
        for j, f in enumerate(files):
            out.append(f"constexpr char kFile{j}[] = {cstr(f)};")
        fidx = {f: j for j, f in enumerate(files)}
        out.append(f"\nconstexpr {TYPES_NS}::Registration kRegistrations[] = {{")
        for key, t, f in entries:
            out.append(f"    {{{cstr(key)}, &{t.pkg.desc_ns()}::{t.name}, kFile{fidx[f]}}},")
        out.append("};\n")
    out.append("}  // namespace\n")
    span = "kRegistrations" if entries else "{}"
    out.append(f"std::span<const {TYPES_NS}::Registration> Registrations() {{ return {span}; }}\n")
    out.append(f"}}  // namespace {p.ns[2:]}")
    return "\n".join(out) + "\n"

# -- typed access --
