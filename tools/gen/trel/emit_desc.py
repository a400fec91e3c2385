"""The type descriptions of one package: desc.h (the names) and desc_NN.cpp (the constant
descriptions, split into parts of about equal size)."""

import cppnames
import genfiles

from trel.names import FD, HEADER_NOTE, TD, TYPES_NS, TYPES_PKG, XML_NS, extern_block, extern_lines

cstr = cppnames.cstr


class DescEmitter:
    """Places every definition of a package into one of nchunks parts and writes them. Placing
    collects the package's derived types (names.derived), which the header lists: plan() first."""

    def __init__(self, names, nchunks):
        self.n = names
        self.pkg = names.pkg
        self.nchunks = nchunks
        self.chunks = []

    def plan(self):
        """Assigns every definition of the package to a chunk."""
        n = self.n
        units = [("r", r.name, r) for r in n.records] + [("e", e.name, e) for e in n.enums] + \
                [("h", h.name, h) for h in n.handles]
        units.sort(key=lambda u: u[1].encode())
        weights = [1 + (len(u[2].fields) if u[0] == "r" else 0) for u in units]
        chunks = genfiles.split_weighted(units, weights, self.nchunks)
        self.chunks = []
        for units_of in chunks:
            derived = []
            for kind, _, e in units_of:
                if kind == "r":
                    for f in e.fields:
                        n.collect_derived(f.type, derived)
            self.chunks.append((units_of, derived))
        if self.pkg.path == TYPES_PKG and self.chunks:
            # The any-value type lives with the registry's package.
            self.chunks[0][1].insert(0, ("anytype",))

    def chunk(self, i):
        units, derived = self.chunks[i]
        refs = {}  # ns -> set(names)

        def use(ns, name):
            refs.setdefault(ns, set()).add(name)

        def wire_key(e):
            # The key as the type attribute carries it (without a vocabulary's "prefix:"), where it
            # is not the name.
            bare = e.key.split(":", 1)[-1] if e.key else None
            return [f".key = {cstr(bare)}"] if bare and bare != e.name else []

        out = []
        own = self.pkg.desc_ns()
        field_arrays = []
        defs = []
        for kind, _, e in units:
            if kind == "r":
                arr = "kF_" + e.name
                if e.fields:
                    items = []
                    for f in e.fields:
                        ns, name = self.n.ref(f.type)
                        use(ns, name)
                        flags = ", false, true, true" if f.secret else ""
                        items.append(f"    {{{cstr(f.name)}, &{ns}::{name}, {cstr(f.tag)}{flags}}},")
                    field_arrays.append(f"constexpr {FD} {arr}[] = {{\n" + "\n".join(items) + "\n};")
                use(own, e.name)
                use(own, e.name + "_ptr")
                parts = [f".kind = {XML_NS}::Kind::kStruct", f".name = {cstr(e.name)}",
                         f".display = {cstr(self.pkg.short + '.' + e.name)}"]
                if e.fields:
                    parts.append(f".fields = {arr}")
                if e.parent is not None:
                    ns, name = e.parent.pkg.desc_ns(), e.parent.name
                    use(ns, name)
                    parts.append(f".base = &{ns}::{name}")
                parts += [f".family_first = {e.family_first}", f".family_end = {e.family_end}",
                          f".pointer = &{own}::{e.name}_ptr"] + wire_key(e)
                defs.append(f"constinit const {TD} {e.name}{{" + ", ".join(parts) + "};")
                defs.append(f"constinit const {TD} {e.name}_ptr{{.kind = {XML_NS}::Kind::kPtr, .name = \"\", "
                            f".display = {cstr('*' + self.pkg.short + '.' + e.name)}, .elem = &{own}::{e.name}}};")
            elif kind == "e":
                use(own, e.name)
                defs.append(f"constinit const {TD} {e.name}{{" + ", ".join(
                    [f".kind = {XML_NS}::Kind::kString", f".name = {cstr(e.name)}",
                     f".display = {cstr(self.pkg.short + '.' + e.name)}"] + wire_key(e)) + "};")
            else:
                use(own, e.name)
                ns, name = e.target.pkg.desc_ns(), e.target.name
                use(ns, name)
                defs.append(f"constinit const {TD} {e.name}{{.kind = {XML_NS}::Kind::kInterface, "
                            f".name = {cstr(e.name)}, .display = {cstr(self.pkg.short + '.' + e.name)}, "
                            f".elem = &{ns}::{name}}};")
        for k in derived:
            if k == ("anytype",):
                use(own, "AnyType")
                defs.append(f"constinit const {TD} AnyType{{.kind = {XML_NS}::Kind::kInterface, "
                            f".name = \"AnyType\", .display = \"types.AnyType\"}};")
                continue
            name, t = self.n.derived[k]
            use(own, name)
            ens, ename = self.n.ref(t.elem)
            use(ens, ename)
            kind = "kPtr" if t.kind == "ptr" else "kSlice"
            defs.append(f"constinit const {TD} {name}{{.kind = {XML_NS}::Kind::{kind}, .name = \"\", "
                        f".display = {cstr(self.n.display(t))}, .elem = &{ens}::{ename}}};")

        out.append(HEADER_NOTE)
        out.append(f"// Type descriptions of {self.pkg.path}, part {i + 1} of {self.nchunks}.")
        out.append('#include "trelkit/trel25/xml/types.h"\n')
        out.append(f"using {TD} = {XML_NS}::TypeDescription;")
        out.append(f"using {FD} = {XML_NS}::FieldDescription;\n")
        for ns in sorted(refs):
            if ns == own:
                continue
            out.append(extern_block(ns, refs[ns]))
        if not defs:
            out.append("// No descriptions fall into this part.")
            return "\n".join(out) + "\n"
        body = [extern_lines(refs.get(own, set())), ""]
        if field_arrays:
            body.append("namespace {")
            body += field_arrays
            body.append("}  // namespace\n")
        body += defs
        out.append(f"namespace {own[2:]} {{\n" + "\n".join(body) + f"\n}}  // namespace {own[2:]}")
        return "\n".join(out) + "\n"

    def header(self):
        p = self.pkg
        lines = [HEADER_NOTE, f"// Type descriptions of the records, enumerations and handles of {p.path}.",
                 "//", "// desc::X is the record (or enumeration, or handle) X, desc::X_ptr the reference to the",
                 "// record X, desc::X_list a list of X; Registrations lists the package's registry keys, which",
                 "// the start-up registration (trelkit/typereg) enters.",
                 "#pragma once\n", "#include <span>\n", '#include "trelkit/trel25/types/registration.h"',
                 '#include "trelkit/trel25/xml/types.h"\n', f"namespace {p.ns[2:]} {{\n",
                 "// The package's registrations: files in the build's order, each file's keys in byte order.",
                 f"std::span<const {TYPES_NS}::Registration> Registrations();\n",
                 f"}}  // namespace {p.ns[2:]}\n"]
        names = self.n.defined_names()
        lines.append(f"namespace {p.desc_ns()[2:]} {{")
        lines.append(extern_lines(set(names), qualified=True, keep_order=names))
        lines.append(f"}}  // namespace {p.desc_ns()[2:]}")
        return "\n".join(lines) + "\n"

