#!/usr/bin/env python3
"""crdgen: the custom-resource schema files (k8sapis/**/*.crd) -> the C++ records of one package:
structs, their JSON form, deep copies, kind registration (group, version, kind, plural, scope,
status subresource) and enumeration constants.

Every run reads all schema files (a group/version/kind is unique over all of them), checks them
and writes the files of the one package named by --package: the package is the folder of its
schema files under --root. The format is described in tools/gen/CRD.md.

    crdgen.py --package k8sapis/linkwright-api/api/v1alpha1 --chunks 2 --root SRC --out BUILD FILES...
    crdgen.py --check --root SRC FILES...

Python 3 standard library only.
"""

import argparse
import os
import re
import shlex
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cppnames  # noqa: E402
import genfiles  # noqa: E402

META = "::zt::k8sapis::meta"

# Built-in field types: C++ type, whether the value can be left out when empty.
BUILTINS = {
    "string": ("std::string", True),
    "bool": ("bool", True),
    "int32": ("int32_t", True),
    "int64": ("int64_t", True),
    "float64": ("double", True),
    "time": (META + "::Time", False),
    "quantity": (META + "::Quantity", False),
    "intorstr": (META + "::IntOrString", False),
    "duration": (META + "::Duration", False),
    "bytes": (META + "::Bytes", True),
    "rawjson": (META + "::RawJSON", True),
    "ObjectReference": (META + "::ObjectReference", False),
    "OwnerReference": (META + "::OwnerReference", False),
}

GROUP_RE = re.compile(r"^[a-z0-9]([a-z0-9.-]*[a-z0-9])?$")
VERSION_RE = re.compile(r"^v[1-9][0-9]*((alpha|beta)[1-9][0-9]*)?$")
PLURAL_RE = re.compile(r"^[a-z][a-z0-9]*$")
KEY_RE = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
RESERVED_KIND_KEYS = {"kind", "apiVersion", "metadata"}


class SchemaError(Exception):
    pass


class Field:
    def __init__(self, name, key, type_, mark, where):
        self.name, self.key, self.type, self.mark, self.where = name, key, type_, mark, where


class Record:
    def __init__(self, name, where, kind=None):
        self.name, self.where, self.kind = name, where, kind
        self.fields = []
        self.list_of = None  # the kind of a list record


class Kind:
    def __init__(self, name, plural, namespaced, status, where):
        self.name, self.plural, self.namespaced, self.status, self.where = name, plural, namespaced, status, where


class Package:
    def __init__(self, path):
        self.path = path
        self.files = []
        self.group = self.version = None
        self.gv_name = "SchemeGroupVersion"
        self.registration = "per-kind"
        self.records = {}  # name -> Record, in the order of the files
        self.kinds = []  # registration order
        self.enums = {}  # name -> [(const, value)]
        self.aliases = {}  # name -> type text
        self.order = []  # names of records, enums and aliases in file order


def fail(where, msg):
    raise SchemaError(f"{where}: {msg}")


def parse_file(pkg, path, text):
    cur = None  # the record or enum being filled
    for no, raw in enumerate(text.splitlines(), 1):
        where = f"{path}:{no}"
        try:
            toks = shlex.split(raw, comments=True)
        except ValueError as e:
            fail(where, f"bad quoting: {e}")
        if not toks:
            continue
        indented = raw[:1] in (" ", "\t")
        if indented:
            if cur is None:
                fail(where, "an indented line outside a kind, record or enum")
            if isinstance(cur, Record):
                if len(toks) != 4:
                    fail(where, "a field is NAME KEY TYPE always|omitempty")
                name, key, type_, mark = toks
                if mark not in ("always", "omitempty"):
                    fail(where, f"mark {mark!r} is neither always nor omitempty")
                cur.fields.append(Field(name, key, type_, mark, where))
            else:
                if len(toks) != 2 or '"' not in raw:
                    fail(where, 'an enumeration value is CONST "value"')
                cur.append((toks[0], toks[1], where))
            continue
        cur = None
        word = toks[0]
        if word in ("group", "version", "groupversion", "registration"):
            if len(toks) != 2:
                fail(where, f"{word} takes one value")
            val = toks[1]
            if word == "group":
                if pkg.group is not None and pkg.group != val:
                    fail(where, f"a second group {val!r} (the package has {pkg.group!r})")
                if not GROUP_RE.match(val):
                    fail(where, f"group {val!r} is no DNS name")
                pkg.group = val
            elif word == "version":
                if pkg.version is not None and pkg.version != val:
                    fail(where, f"a second version {val!r}")
                if not VERSION_RE.match(val):
                    fail(where, f"version {val!r} is no Kubernetes version")
                pkg.version = val
            elif word == "groupversion":
                if not cppnames.is_name(val):
                    fail(where, f"{val!r} is no C++ name")
                pkg.gv_name = val
            else:
                if val not in ("per-kind", "once", "none"):
                    fail(where, f"registration {val!r} is not per-kind, once or none")
                pkg.registration = val
        elif word == "kind":
            if len(toks) != 5:
                fail(where, "a kind is: kind NAME PLURAL|- namespaced|cluster status|nostatus")
            _, name, plural, scope, status = toks
            if plural != "-" and not PLURAL_RE.match(plural):
                fail(where, f"plural {plural!r} is not lower-case letters and digits")
            if scope not in ("namespaced", "cluster"):
                fail(where, f"scope {scope!r} is neither namespaced nor cluster")
            if status not in ("status", "nostatus"):
                fail(where, f"{status!r} is neither status nor nostatus")
            kind = Kind(name, "" if plural == "-" else plural, scope == "namespaced", status == "status", where)
            add_name(pkg, name, where)
            rec = Record(name, where, kind)
            pkg.records[name] = rec
            pkg.kinds.append(kind)
            pkg.order.append(name)
            lst = Record(name + "List", where)
            lst.list_of = kind
            add_name(pkg, lst.name, where)
            pkg.records[lst.name] = lst
            pkg.order.append(lst.name)
            cur = rec
        elif word == "record":
            if len(toks) != 2:
                fail(where, "a record is: record NAME")
            add_name(pkg, toks[1], where)
            cur = Record(toks[1], where)
            pkg.records[toks[1]] = cur
            pkg.order.append(toks[1])
        elif word == "enum":
            if len(toks) != 2:
                fail(where, "an enumeration is: enum NAME")
            add_name(pkg, toks[1], where)
            cur = []
            pkg.enums[toks[1]] = cur
            pkg.order.append(toks[1])
        elif word == "alias":
            if len(toks) != 3:
                fail(where, "an alias is: alias NAME TYPE")
            add_name(pkg, toks[1], where)
            pkg.aliases[toks[1]] = (toks[2], where)
            pkg.order.append(toks[1])
        else:
            fail(where, f"unknown line {word!r}")


def add_name(pkg, name, where):
    if not cppnames.is_name(name):
        fail(where, f"{name!r} is no C++ name")
    if name in pkg.records or name in pkg.enums or name in pkg.aliases:
        fail(where, f"{name!r} is declared twice")


def split_type(t):
    """'[]*Foo' -> [('list'), ('ref'), 'Foo']."""
    wrappers = []
    while True:
        if t.startswith("[]"):
            wrappers.append("list")
            t = t[2:]
        elif t.startswith("map[]"):
            wrappers.append("map")
            t = t[5:]
        elif t.startswith("*"):
            wrappers.append("ref")
            t = t[1:]
        else:
            return wrappers, t


def check_package(pkg):
    where = pkg.files[0] if pkg.files else pkg.path
    if pkg.registration != "none" and (pkg.group is None or pkg.version is None):
        fail(where, "a registered package needs a group and a version")
    if (pkg.group is None) != (pkg.version is None):
        fail(where, "a group needs a version and a version a group")
    if pkg.registration != "none" and not pkg.kinds:
        fail(where, "a registered package needs at least one kind")
    consts = {}
    for ename, values in pkg.enums.items():
        seen = set()
        for const, value, w in values:
            if not cppnames.is_name(const):
                fail(w, f"{const!r} is no C++ name")
            if const in consts or const in pkg.records or const in pkg.enums or const in pkg.aliases \
                    or const == pkg.gv_name:
                fail(w, f"constant {const!r} is declared twice")
            if value in seen:
                fail(w, f"value {value!r} of {ename} is listed twice")
            seen.add(value)
            consts[const] = value
    for name, (t, w) in pkg.aliases.items():
        resolve(pkg, t, w)
    for rec in pkg.records.values():
        if rec.list_of:
            continue
        names, keys = set(), set()
        if rec.kind:
            names |= {"TypeMeta", "ObjectMeta"}
            keys |= RESERVED_KIND_KEYS
        for f in rec.fields:
            if not cppnames.is_name(f.name):
                fail(f.where, f"field {f.name!r} is no C++ name")
            if f.name in names:
                fail(f.where, f"field {f.name} of {rec.name} is declared twice")
            names.add(f.name)
            resolve(pkg, f.type, f.where)
            if f.key == "(inline)":
                wr, base = split_type(f.type)
                if wr or base not in pkg.records or pkg.records[base].kind or pkg.records[base].list_of:
                    fail(f.where, "an inline field must be a nested record held by value")
                for k in inline_keys(pkg, pkg.records[base], set()):
                    if k in keys:
                        fail(f.where, f"key {k!r} of {rec.name} is written twice")
                    keys.add(k)
                continue
            if not KEY_RE.match(f.key):
                fail(f.where, f"key {f.key!r} is no JSON key name")
            if f.key in keys:
                fail(f.where, f"key {f.key!r} of {rec.name} is written twice")
            keys.add(f.key)
        if rec.kind and rec.kind.status and "status" not in keys:
            fail(rec.where, f"kind {rec.name} has a status subresource but no \"status\" key")
    topo_order(pkg)


def inline_keys(pkg, rec, seen):
    if rec.name in seen:
        fail(rec.where, f"{rec.name} inlines itself")
    seen = seen | {rec.name}
    out = []
    for f in rec.fields:
        if f.key == "(inline)":
            out += inline_keys(pkg, pkg.records[split_type(f.type)[1]], seen)
        else:
            out.append(f.key)
    return out


def resolve(pkg, t, where):
    wrappers, base = split_type(t)
    if not base:
        fail(where, f"type {t!r} names nothing")
    if base in BUILTINS or base in pkg.enums or base in pkg.aliases:
        return
    if base in pkg.records:
        if pkg.records[base].list_of is not None and wrappers:
            pass
        return
    fail(where, f"unknown type {base!r}")


def deps(pkg, rec):
    out = []
    if rec.list_of:
        return [rec.list_of.name]
    for f in rec.fields:
        names = [split_type(f.type)[1]]
        while names:
            n = names.pop()
            if n in pkg.records:
                out.append(n)
            elif n in pkg.aliases:
                names.append(split_type(pkg.aliases[n][0])[1])
    return out


def topo_order(pkg):
    """Records in an order where every record follows the records it holds (in file order where
    free); a cycle fails."""
    state, out = {}, []

    def visit(name, chain):
        s = state.get(name)
        if s == 2:
            return
        if s == 1:
            fail(pkg.records[name].where, "records hold each other: " + " -> ".join(chain + [name]))
        state[name] = 1
        for d in deps(pkg, pkg.records[name]):
            visit(d, chain + [name])
        state[name] = 2
        out.append(name)

    for name in pkg.records:
        visit(name, [])
    return out


# ---------------------------------------------------------------------------------------------
# C++


def cpp_type(pkg, ns, t):
    wrappers, base = split_type(t)
    if base in BUILTINS:
        inner = BUILTINS[base][0]
    else:
        inner = f"{ns}::{base}"
    for w in reversed(wrappers):
        if w == "list":
            inner = f"std::vector<{inner}>"
        elif w == "map":
            inner = f"std::map<std::string, {inner}>"
        else:
            inner = f"std::optional<{inner}>"
    if wrappers and wrappers[0] in ("list", "map"):
        inner = f"std::optional<{inner}>"
    return inner


def can_omit(pkg, t):
    wrappers, base = split_type(t)
    if wrappers:
        return True
    if base in BUILTINS:
        return BUILTINS[base][1]
    if base in pkg.enums:
        return True
    if base in pkg.aliases:
        return can_omit(pkg, pkg.aliases[base][0])
    return False  # a nested record held by value: always written


def fields_of(pkg, rec):
    """(cpp name, key, type, omitempty) including the implied ones of kinds and lists."""
    out = []
    if rec.kind:
        out.append(("TypeMeta", "(typemeta)", None, False))
        out.append(("ObjectMeta", "metadata", "ObjectMeta!", False))
    if rec.list_of:
        out.append(("TypeMeta", "(typemeta)", None, False))
        out.append(("ListMeta", "metadata", "ListMeta!", False))
        out.append(("Items", "items", "[]" + rec.list_of.name, False))
        return out
    for f in rec.fields:
        out.append((f.name, f.key, f.type, f.mark == "omitempty" and can_omit(pkg, f.type)))
    return out


def field_cpp_type(pkg, ns, t):
    if t == "ObjectMeta!":
        return META + "::ObjectMeta"
    if t == "ListMeta!":
        return META + "::ListMeta"
    return cpp_type(pkg, ns, t)


def default_init(pkg, t):
    if t and split_type(t)[0] == [] and split_type(t)[1] in ("bool", "int32", "int64", "float64"):
        return {"bool": " = false", "int32": " = 0", "int64": " = 0", "float64": " = 0"}[split_type(t)[1]]
    if t and not split_type(t)[0] and split_type(t)[1] in pkg.aliases:
        return default_init(pkg, pkg.aliases[split_type(t)[1]][0])
    return "{}"


def emit_header(pkg, ns, sources):
    o = []
    o.append(f"// Generated by tools/gen/crdgen.py from {', '.join(sources)}; do not edit.")
    o.append("#pragma once")
    o.append("")
    for inc in ("cstdint", "map", "memory", "optional", "string", "string_view", "vector"):
        o.append(f"#include <{inc}>")
    o.append("")
    o.append("#include <nlohmann/json_fwd.hpp>")
    o.append("")
    o.append('#include "k8sapis/meta/meta.h"')
    o.append('#include "k8sapis/meta/scheme.h"')
    o.append('#include "platform/errors/errors.h"')
    o.append("")
    o.append(f"namespace {ns[2:]} {{")
    o.append("")
    if pkg.group is not None:
        o.append(f"inline constexpr {META}::GroupVersion {pkg.gv_name}{{{cppnames.cstr(pkg.group)}, "
                 f"{cppnames.cstr(pkg.version)}}};")
        o.append("")
    for name in pkg.order:
        if name in pkg.enums:
            o.append(f"using {name} = std::string;")
            for const, value, _ in pkg.enums[name]:
                o.append(f"inline constexpr std::string_view {const} = {cppnames.cstr(value)};")
            o.append("")
    for name in topo_order(pkg):
        rec = pkg.records[name]
        o += emit_struct(pkg, ns, rec)
        for a, (t, _) in pkg.aliases.items():
            if split_type(t)[1] == name:
                o.append(f"using {a} = {cpp_type(pkg, ns, t)};")
                o.append("")
    for a, (t, _) in pkg.aliases.items():
        if split_type(t)[1] not in pkg.records:
            o.append(f"using {a} = {cpp_type(pkg, ns, t)};")
    if pkg.registration != "none":
        o.append("")
        o.append("// The group's registration functions, in registration order.")
        o.append(f"const {META}::SchemeBuilder& SchemeBuilder();")
        o.append("// Runs SchemeBuilder() against the registry; the first error stops it.")
        o.append(f"::zt::Status AddToScheme({META}::Scheme& scheme);")
    o.append("")
    o.append(f"}}  // namespace {ns[2:]}")
    return "\n".join(o) + "\n"


def emit_struct(pkg, ns, rec):
    o = []
    is_obj = rec.kind is not None or rec.list_of is not None
    base = f" : {META}::Object" if is_obj else ""
    o.append(f"struct {rec.name}{base} {{")
    o.append(f"  static constexpr std::string_view kRecordName = {cppnames.cstr(rec.name)};")
    if is_obj:
        o.append(f"  static constexpr std::string_view kKind = {cppnames.cstr(rec.name)};")
    if rec.kind:
        k = rec.kind
        o.append(f"  static constexpr std::string_view kListKind = {cppnames.cstr(rec.name + 'List')};")
        o.append(f"  static constexpr std::string_view kPlural = {cppnames.cstr(k.plural)};")
        o.append(f"  static constexpr bool kNamespaced = {'true' if k.namespaced else 'false'};")
        o.append(f"  static constexpr bool kStatusSubresource = {'true' if k.status else 'false'};")
    o.append("")
    for name, key, t, _ in fields_of(pkg, rec):
        if key == "(typemeta)":
            o.append(f"  {META}::TypeMeta TypeMeta{{}};")
            continue
        o.append(f"  {field_cpp_type(pkg, ns, t)} {name}{default_init(pkg, t) if t else '{}'};")
    o.append("")
    o.append(f"  bool operator==(const {rec.name}&) const = default;")
    o.append(f"  void DeepCopyInto({rec.name}& out) const {{ out = *this; }}")
    o.append(f"  {rec.name} DeepCopy() const {{ return *this; }}")
    if is_obj:
        o.append(f"  {META}::TypeMeta& GetTypeMeta() override {{ return TypeMeta; }}")
        if rec.kind:
            o.append(f"  {META}::ObjectMeta* GetObjectMeta() override {{ return &ObjectMeta; }}")
        else:
            o.append(f"  {META}::ListMeta* GetListMeta() override {{ return &ListMeta; }}")
        o.append(f"  std::unique_ptr<{META}::Object> DeepCopyObject() const override;")
        o.append("  void ToJSON(nlohmann::json& out) const override;")
        o.append("  void FromJSON(const nlohmann::json& in, bool exact) override;")
    o.append("};")
    o.append(f"void Enc(nlohmann::ordered_json& out, const {rec.name}& r);")
    o.append(f"void EncFields(nlohmann::ordered_json& out, const {rec.name}& r);")
    o.append(f"void Dec(const nlohmann::json& in, {rec.name}& r, bool exact);")
    o.append(f"void DecFields(const nlohmann::json& in, {rec.name}& r, bool exact);")
    o.append(f"void to_json(nlohmann::json& out, const {rec.name}& r);")
    o.append(f"void to_json(nlohmann::ordered_json& out, const {rec.name}& r);")
    o.append(f"void from_json(const nlohmann::json& in, {rec.name}& r);")
    o.append("")
    return o


def emit_codec(pkg, ns, rec):
    o = []
    n = rec.name
    o.append(f"void EncFields(OJ& out, const {n}& r) {{")
    for name, key, t, omit in fields_of(pkg, rec):
        if key == "(typemeta)":
            o.append("  codec::PutTypeMeta(out, r.TypeMeta);")
        elif key == "(inline)":
            o.append(f"  EncFields(out, r.{name});")
        else:
            o.append(f"  codec::Put(out, {cppnames.cstr(key)}, r.{name}, {'true' if omit else 'false'});")
    if not fields_of(pkg, rec):
        o.append("  (void)out;")
        o.append("  (void)r;")
    o.append("}")
    o.append(f"void Enc(OJ& out, const {n}& r) {{")
    o.append("  out = OJ::object();")
    o.append("  EncFields(out, r);")
    o.append("}")
    o.append(f"void DecFields(const J& in, {n}& r, bool exact) {{")
    for name, key, t, omit in fields_of(pkg, rec):
        if key == "(typemeta)":
            o.append("  codec::GetTypeMeta(in, r.TypeMeta, exact);")
        elif key == "(inline)":
            o.append(f"  DecFields(in, r.{name}, exact);")
        else:
            o.append(f"  codec::Get(in, {cppnames.cstr(key)}, r.{name}, exact);")
    if not fields_of(pkg, rec):
        o.append("  (void)in;")
        o.append("  (void)r;")
        o.append("  (void)exact;")
    o.append("}")
    o.append(f"void Dec(const J& in, {n}& r, bool exact) {{")
    o.append(f"  codec::CheckObject(in, {cppnames.cstr(n)});")
    o.append(f"  r = {n}{{}};")
    o.append("  DecFields(in, r, exact);")
    o.append("}")
    o.append(f"void to_json(J& out, const {n}& r) {{")
    o.append("  OJ o;")
    o.append("  Enc(o, r);")
    o.append("  out = J(o);")
    o.append("}")
    o.append(f"void to_json(OJ& out, const {n}& r) {{ Enc(out, r); }}")
    o.append(f"void from_json(const J& in, {n}& r) {{ Dec(in, r, false); }}")
    if rec.kind or rec.list_of:
        o.append(f"std::unique_ptr<{META}::Object> {n}::DeepCopyObject() const {{ "
                 f"return std::make_unique<{n}>(*this); }}")
        o.append(f"void {n}::ToJSON(J& out) const {{ to_json(out, *this); }}")
        o.append(f"void {n}::FromJSON(const J& in, bool exact) {{ Dec(in, *this, exact); }}")
    o.append("")
    return o


def emit_chunk(pkg, ns, names, header, register):
    o = ["// Generated by tools/gen/crdgen.py; do not edit.", f'#include "{header}"', "",
         '#include "k8sapis/meta/codec.h"', "", f"namespace {ns[2:]} {{", "",
         "namespace codec = ::zt::k8sapis::meta::codec;", "using OJ = nlohmann::ordered_json;",
         "using J = nlohmann::json;", ""]
    for name in names:
        o += emit_codec(pkg, ns, pkg.records[name])
    if register:
        o += emit_register(pkg)
    o.append(f"}}  // namespace {ns[2:]}")
    return "\n".join(o) + "\n"


def emit_register(pkg):
    """The registration functions, SchemeBuilder() and AddToScheme (inside the package namespace)."""
    o = []
    gv = pkg.gv_name
    if pkg.registration == "none":
        return o
    o.append("namespace {")
    o.append("")
    if pkg.registration == "once":
        o.append(f"::zt::Status addKnownTypes({META}::Scheme& scheme) {{")
        for k in pkg.kinds:
            o.append(f"  if (auto s = scheme.AddKind<{k.name}, {k.name}List>({gv}); !s) return s;")
        o.append(f"  scheme.AddMetaKinds({gv});")
        o.append("  return {};")
        o.append("}")
    else:
        for k in pkg.kinds:
            o.append(f"::zt::Status Register{k.name}({META}::Scheme& scheme) {{")
            o.append(f"  if (auto s = scheme.AddKind<{k.name}, {k.name}List>({gv}); !s) return s;")
            o.append(f"  scheme.AddMetaKinds({gv});")
            o.append("  return {};")
            o.append("}")
    o.append("")
    o.append("}  // namespace")
    o.append("")
    o.append(f"const {META}::SchemeBuilder& SchemeBuilder() {{")
    funcs = ["addKnownTypes"] if pkg.registration == "once" else [f"Register{k.name}" for k in pkg.kinds]
    o.append(f"  static const {META}::SchemeBuilder builder(std::vector<{META}::AddToSchemeFunc>{{")
    o.append("      " + ", ".join(funcs) + "});")
    o.append("  return builder;")
    o.append("}")
    o.append("")
    o.append(f"::zt::Status AddToScheme({META}::Scheme& scheme) {{ return SchemeBuilder().AddToScheme(scheme); }}")
    o.append("")
    return o


def outputs(package, chunks):
    out = [f"{package}/types.h"]
    out += [f"{package}/records_{i:02d}.cpp" for i in range(chunks)]
    return out


def generate(pkg, chunks):
    try:
        parts = cppnames.namespace_parts(pkg.path)
    except ValueError as e:
        fail(pkg.path, f"path element {e} is no namespace name")
    ns = cppnames.namespace(parts)
    header = f"{pkg.path}/types.h"
    files = {header: emit_header(pkg, ns, [os.path.basename(f) for f in pkg.files])}
    names = topo_order(pkg)
    weights = [max(1, len(fields_of(pkg, pkg.records[n]))) for n in names]
    for i, part in enumerate(genfiles.split_weighted(names, weights, chunks)):
        files[f"{pkg.path}/records_{i:02d}.cpp"] = emit_chunk(pkg, ns, part, header, i == 0)
    return files


def load(root, paths):
    pkgs = {}
    for p in sorted(paths):
        rel = os.path.relpath(os.path.abspath(p), os.path.abspath(root)).replace(os.sep, "/")
        if rel.startswith("../"):
            raise SchemaError(f"{p}: outside the root {root}")
        d = os.path.dirname(rel)
        pkg = pkgs.setdefault(d, Package(d))
        pkg.files.append(rel)
        with open(p, encoding="utf-8") as f:
            parse_file(pkg, rel, f.read())
    seen = {}
    for pkg in pkgs.values():
        check_package(pkg)
        for k in pkg.kinds:
            if pkg.registration == "none":
                continue
            gvk = (pkg.group, pkg.version, k.name)
            if gvk in seen:
                fail(k.where, f"kind {k.name} of {pkg.group}/{pkg.version} is also declared in {seen[gvk]}")
            seen[gvk] = k.where
    return pkgs


def main(argv):
    ap = argparse.ArgumentParser(prog="crdgen")
    ap.add_argument("--root", required=True)
    ap.add_argument("--package")
    ap.add_argument("--chunks", type=int, default=1)
    ap.add_argument("--out")
    ap.add_argument("--check", action="store_true")
    ap.add_argument("files", nargs="*")
    a = ap.parse_args(argv)
    try:
        pkgs = load(a.root, a.files)
        if a.check:
            return 0
        if not a.package or not a.out:
            raise SchemaError("--package and --out are required")
        if a.chunks < 1:
            raise SchemaError("--chunks must be at least 1")
        if a.package not in pkgs:
            raise SchemaError(f"no schema file in {a.package}")
        files = generate(pkgs[a.package], a.chunks)
    except SchemaError as e:
        print(f"crdgen: {e}", file=sys.stderr)
        return 1
    genfiles.write_all(a.out, files)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
