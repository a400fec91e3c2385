"""Typed access to the records on the typed allow-list of one package: typed.h (one struct per
record) and the converters, split into typed_NN.cpp parts of about equal size."""

import genfiles

from trel.model import SchemaError
from trel.names import HEADER_NOTE, PRIMS, TD, TYPES_NS, XML_NS, extern_block


class TypedEmitter:
    def __init__(self, names):
        self.n = names
        self.pkg = names.pkg

    def typed_records(self):
        return [r for r in self.n.records if r.typed]

    def codec(self, t):
        """(codec expression, C++ type) of a field type in typed access."""
        if t.kind == "prim":
            _, _, c, cpp = PRIMS[t.prim]
            return c, cpp
        if t.kind == "enum":
            return "slot::Str", "std::string"
        if t.kind in ("any", "handle"):
            return "slot::Raw", f"{XML_NS}::Value"
        if t.kind == "record":
            r = t.target
            if r.typed:
                q = r.pkg.ns + "::" + r.name
                return f"slot::Rec<{q}>", q
            return "slot::Raw", f"{XML_NS}::Value"
        c, cpp = self.codec(t.elem)
        if t.kind == "ptr":
            return f"slot::Opt<{c}>", f"std::optional<{cpp}>"
        return f"slot::List<{c}>", f"std::vector<{cpp}>"

    def holds_raw(self, r, seen=None):
        seen = seen or set()
        if id(r) in seen:
            return False
        seen.add(id(r))

        def raw(t):
            if t.kind in ("any", "handle"):
                return True
            if t.kind == "record":
                return not t.target.typed or self.holds_raw(t.target, seen)
            if t.kind in ("ptr", "list"):
                return raw(t.elem)
            return False

        return any(raw(f.type) for f in r.fields)

    def typed_order(self):
        """Typed records in an order in which every struct that another holds by value or as
        an optional comes first."""
        recs = self.typed_records()
        mine = {id(r) for r in recs}
        state = {}
        out = []

        def deps(r):
            """(record, hard): hard edges (by value, optional) must not form a cycle; lists may."""
            for f in r.fields:
                t = f.type
                hard = True
                while t.kind in ("ptr", "list"):
                    if t.kind == "list":
                        hard = False
                    t = t.elem
                if t.kind == "record" and id(t.target) in mine:
                    yield t.target, hard

        def visit(r, path):
            st = state.get(id(r))
            if st == 2:
                return
            state[id(r)] = 1
            for d, hard in deps(r):
                if state.get(id(d)) == 1:
                    if hard:
                        raise SchemaError(f"{r.where}: typed records hold each other: "
                                          + " -> ".join(x.name for x in path + [r, d])
                                          + "; leave one of them untyped")
                    continue
                visit(d, path + [r])
            state[id(r)] = 2
            out.append(r)

        for r in recs:
            visit(r, [])
        return out

    def typed_includes(self):
        inc = set()
        for r in self.typed_records():
            if r.typed_header:
                inc.add(r.typed_header)
            for f in r.fields:
                t = f.type
                while t.kind in ("ptr", "list"):
                    t = t.elem
                if t.kind == "record" and t.target.typed:
                    if t.target.typed_header:
                        inc.add(t.target.typed_header)
                    elif t.target.pkg is not self.pkg:
                        inc.add(t.target.pkg.path + "/typed.h")
        return sorted(inc)

    def header(self):
        p = self.pkg
        out = [HEADER_NOTE, f"// Typed access to the records of {p.path} on the typed allow-list: one struct per",
               "// record with the fields in declaration order (parents' first) and its converters:",
               "//   FromValue(v)   the struct from a record of the family (the record's leading fields), also",
               "//                  through a reference or a handle that holds one",
               "//   ToValue()      a new record value of exactly this type",
               "//   AssignTo(v)    writes the fields into the leading slots of a record of the family",
               "#pragma once\n", "#include <cstdint>", "#include <optional>", "#include <string>",
               "#include <vector>\n", '#include "platform/errors/errors.h"',
               '#include "platform/timex/rfc3339.h"', '#include "trelkit/trel25/xml/value.h"']
        for inc in self.typed_includes():
            out.append(f'#include "{inc}"')
        out.append(f"\nnamespace {p.ns[2:]} {{\n")
        order = [r for r in self.typed_order() if not r.typed_header]
        for r in order:
            out.append(f"struct {r.name};")
        if order:
            out.append("")
        for r in order:
            out.append(f"// {r.name}" + (f" : {r.parent.name}" if r.parent else "") + ".")
            out.append(f"struct {r.name} {{")
            for f in r.fields:
                _, cpp = self.codec(f.type)
                out.append(f"  {cpp} {f.name}{{}};")
            if r.fields:
                out.append("")
            out.append(f"  static ::zt::Result<{r.name}> FromValue(const {XML_NS}::Value& v);")
            out.append(f"  {XML_NS}::Value ToValue() const;")
            out.append(f"  ::zt::Status AssignTo({XML_NS}::Value& v) const;")
            out.append(f"  static {r.name} ReadSlots(const {XML_NS}::Value& rec);")
            out.append(f"  void WriteSlots({XML_NS}::Value& rec) const;")
            if not self.holds_raw(r):
                out.append(f"\n  bool operator==(const {r.name}&) const = default;")
            out.append("};\n")
        out.append(f"}}  // namespace {p.ns[2:]}")
        return "\n".join(out) + "\n"

    def parts(self, nparts):
        """The typed records in nparts consecutive groups of about equal size, one per source."""
        recs = self.typed_order()
        return genfiles.split_weighted(recs, [1 + len(r.fields) for r in recs], nparts)

    def source(self, recs, i, nparts):
        """The converters of recs, part i of nparts."""
        p = self.pkg
        out = [HEADER_NOTE, f"// Converters of the typed records of {p.path}, part {i + 1} of {nparts}.",
               f'#include "{p.path}/typed.h"\n',
               '#include "trelkit/trel25/types/typed_slots.h"\n', f"using {TD} = {XML_NS}::TypeDescription;\n"]
        if recs:
            out.append(extern_block(p.desc_ns(), {r.name for r in recs}))
        out.append(f"namespace {p.ns[2:]} {{")
        if recs:
            out.append(f"\nnamespace slot = {TYPES_NS}::slot;\n")
        for r in recs:
            d = f"{p.desc_ns()}::{r.name}"
            n = r.name
            out.append(f"::zt::Result<{n}> {n}::FromValue(const {XML_NS}::Value& v) {{")
            out.append(f"  ZT_TRY(const {XML_NS}::Value* rec, slot::Member(v, {d}));")
            out.append("  return ReadSlots(*rec);")
            out.append("}\n")
            out.append(f"{XML_NS}::Value {n}::ToValue() const {{")
            out.append(f"  {XML_NS}::Value v = {XML_NS}::Value::Zero({d});")
            out.append("  WriteSlots(v);")
            out.append("  return v;")
            out.append("}\n")
            out.append(f"::zt::Status {n}::AssignTo({XML_NS}::Value& v) const {{")
            out.append(f"  ZT_TRY({XML_NS}::Value* rec, slot::MutableMember(v, {d}));")
            out.append("  WriteSlots(*rec);")
            out.append("  return {};")
            out.append("}\n")
            # Parameter and local names that no field name can hide.
            arg = "trelgen_rec" if r.fields else "/*rec*/"
            out.append(f"{n} {n}::ReadSlots(const {XML_NS}::Value& {arg}) {{")
            out.append(f"  {n} trelgen_out;")
            for i, f in enumerate(r.fields):
                c, _ = self.codec(f.type)
                out.append(f"  trelgen_out.{f.name} = {c}::Read(trelgen_rec.Field({i}));")
            out.append("  return trelgen_out;")
            out.append("}\n")
            out.append(f"void {n}::WriteSlots({XML_NS}::Value& {arg}) const {{")
            for i, f in enumerate(r.fields):
                c, _ = self.codec(f.type)
                out.append(f"  {c}::Write(trelgen_rec.Field({i}), this->{f.name});")
            out.append("}\n")
        out.append(f"}}  // namespace {p.ns[2:]}")
        return "\n".join(out) + "\n"
