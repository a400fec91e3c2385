#!/usr/bin/env python3
"""crdgen: the custom-resource schema files (k8sapis/**/*.crd) -> the C++ code of one package:
the records (structs, their JSON form, deep copies, kind registration with group, version, kind,
plural, scope and status subresource, enumeration constants), a package that names another
package's records under its own namespace, or a clientset (typed group clients, the kind registry,
the fake clientset's registry; crdclients.py).

Every run reads all schema files (a group/version/kind is unique over all of them), checks them
and writes the files of the one package named by --package: the package is the folder of its
schema files under --root. --list prints the files a package gives instead ("lib PATH" or
"fake PATH", the fake clientset's registry being for tests only). The format is described in
tools/gen/CRD.md.

    crdgen.py --package k8sapis/linkwright-api/api/v1alpha1 --chunks 2 --root SRC --out BUILD FILES...
    crdgen.py --package k8sapis/linkwright/pkg/client/clientset_generated/clientset --list --root SRC FILES...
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
import crdclients  # noqa: E402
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


# What a package folder holds, fixed by the lines of its files.
RECORDS, FROM, CLIENTS = "records", "from", "clients"
ROLE_WORDS = {"group": RECORDS, "version": RECORDS, "kind": RECORDS, "record": RECORDS, "enum": RECORDS,
              "alias": RECORDS, "from": FROM, "use": FROM, "clientset": CLIENTS, "registry": CLIENTS,
              "scheme": CLIENTS, "fake": CLIENTS, "api": CLIENTS}
ROLE_TEXT = {RECORDS: "record", FROM: "from/use", CLIENTS: "clientset"}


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
        self.role = None  # RECORDS, FROM or CLIENTS; None: records
        self.role_where = None
        self.records_where = None  # the first groupversion or registration line
        # FROM: the package whose records this one names, and the names it takes.
        self.upstream = None
        self.upstream_where = None
        self.uses = []  # (name, where)
        self.upstream_pkg = None
        self.clients = crdclients.Clients()  # CLIENTS: what the clientset holds

    def records_role(self):
        return self.role in (None, RECORDS)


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
                fail(where, "an indented line outside a kind, record, enum or api")
            if isinstance(cur, crdclients.Api):
                crdclients.parse_typed_kind(cur, toks, where, fail)
            elif isinstance(cur, Record):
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
        role = ROLE_WORDS.get(word)
        if word in ("groupversion", "registration"):
            if pkg.role == CLIENTS:
                fail(where, f"a {word} line in a package of clientset lines ({pkg.role_where})")
            pkg.records_where = pkg.records_where or where
        if role is not None:
            if pkg.role is not None and pkg.role != role:
                fail(where, f"a {word} line in a package of {ROLE_TEXT[pkg.role]} lines ({pkg.role_where})")
            if role == CLIENTS and pkg.records_where:
                fail(where, f"a {word} line in a package of record lines ({pkg.records_where})")
            if pkg.role is None:
                pkg.role, pkg.role_where = role, where
        if role == CLIENTS:
            cur = crdclients.parse_line(pkg.clients, toks, where, fail)
        elif word == "from":
            if len(toks) != 2:
                fail(where, "from takes the path of a records package")
            if pkg.upstream is not None:
                fail(where, f"a second from line (the package names {pkg.upstream})")
            pkg.upstream, pkg.upstream_where = toks[1].rstrip("/"), where
        elif word == "use":
            if len(toks) < 2:
                fail(where, "use takes the names of the records, kinds, enumerations or aliases it names")
            for name in toks[1:]:
                add_name(pkg, name, where)
                if name in [u for u, _ in pkg.uses]:
                    fail(where, f"{name!r} is declared twice")
                pkg.uses.append((name, where))
        elif word in ("group", "version", "groupversion", "registration"):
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


def check_from(pkg, pkgs):
    """A package naming records of another one: the upstream holds records and a group, every
    name is one of its kinds, records, enumerations or aliases (a kind brings its list kind)."""
    where = pkg.upstream_where or (pkg.files[0] if pkg.files else pkg.path)
    if pkg.upstream is None:
        fail(where, "use lines need a from line")
    up = pkgs.get(pkg.upstream)
    if up is None or not up.records_role():
        fail(where, f"{pkg.upstream} is no package of records")
    if up.group is None:
        fail(where, f"{pkg.upstream} has no group and version")
    if not pkg.uses:
        fail(where, "a from package names at least one record: use NAME")
    pkg.upstream_pkg = up
    pkg.group, pkg.version = up.group, up.version
    names = {"upstream": where}
    for name, w in pkg.uses:
        taken = [name]
        if name in up.records:
            rec = up.records[name]
            if rec.list_of is not None:
                fail(w, f"{name} is the list kind of {rec.list_of.name}: use {rec.list_of.name}")
            if rec.kind is not None:
                pkg.kinds.append(rec.kind)
                taken.append(name + "List")
        elif name in up.enums:
            taken += [const for const, _, _ in up.enums[name]]
        elif name not in up.aliases:
            fail(w, f"{name!r} is no kind, record, enumeration or alias of {up.path}")
        for t in taken:
            if t in names:
                fail(w, f"{t!r} is declared twice")
            names[t] = w
    if pkg.gv_name in names:
        fail(where, f"{pkg.gv_name!r} is declared twice")
    if pkg.registration != "none" and not pkg.kinds:
        fail(where, "a registered package needs at least one kind")


def used_names(pkg):
    """The names a from package takes over, in the order of its lines."""
    up = pkg.upstream_pkg
    out = []
    for name, _ in pkg.uses:
        out.append(name)
        if name in up.records and up.records[name].kind is not None:
            out.append(name + "List")
        elif name in up.enums:
            out += [const for const, _, _ in up.enums[name]]
    return out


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


def emit_from_header(pkg, ns, sources):
    up = pkg.upstream_pkg
    up_ns = cppnames.namespace(cppnames.namespace_parts(up.path))
    o = [f"// Generated by tools/gen/crdgen.py from {', '.join(sources)}; do not edit.",
         f"// The records of {up.path}",
         f"// under this package's names: {', '.join(n for n, _ in pkg.uses)}.",
         "#pragma once", "",
         f'#include "{up.path}/types.h"',
         '#include "k8sapis/meta/scheme.h"',
         '#include "platform/errors/errors.h"', "",
         f"namespace {ns[2:]} {{", "",
         f"namespace upstream = {up_ns};", ""]
    for name in used_names(pkg):
        o.append(f"using upstream::{name};")
    o.append("")
    o.append(f"inline constexpr {META}::GroupVersion {pkg.gv_name} = upstream::{up.gv_name};")
    if pkg.registration != "none":
        o.append("")
        o.append(f"// The registration functions of {', '.join(k.name for k in pkg.kinds)} under {pkg.gv_name}.")
        o.append(f"const {META}::SchemeBuilder& SchemeBuilder();")
        o.append("// Runs SchemeBuilder() against the registry; the first error stops it.")
        o.append(f"::zt::Status AddToScheme({META}::Scheme& scheme);")
    o.append("")
    o.append(f"}}  // namespace {ns[2:]}")
    return "\n".join(o) + "\n"


def emit_from_chunk(pkg, ns, header):
    o = ["// Generated by tools/gen/crdgen.py; do not edit.", f'#include "{header}"', "",
         f"namespace {ns[2:]} {{", ""]
    o += emit_register(pkg)
    o.append(f"}}  // namespace {ns[2:]}")
    return "\n".join(o) + "\n"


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


def outputs(pkg, chunks):
    """[(lib|fake, path)] of the files the package gives."""
    if pkg.role == CLIENTS:
        return crdclients.outputs(pkg)
    out = [("lib", f"{pkg.path}/types.h")]
    out += [("lib", f"{pkg.path}/records_{i:02d}.cpp") for i in range(chunks)]
    return out


def package_namespace(pkg):
    try:
        return cppnames.namespace(cppnames.namespace_parts(pkg.path))
    except ValueError as e:
        fail(pkg.path, f"path element {e} is no namespace name")


def generate(pkg, chunks):
    if pkg.role in (FROM, CLIENTS) and chunks != 1:
        fail(pkg.path, "only a package of records is split into chunks")
    ns = package_namespace(pkg)
    sources = [os.path.basename(f) for f in pkg.files]
    if pkg.role == CLIENTS:
        return crdclients.generate(pkg, ns, sources)
    header = f"{pkg.path}/types.h"
    if pkg.role == FROM:
        return {header: emit_from_header(pkg, ns, sources),
                f"{pkg.path}/records_00.cpp": emit_from_chunk(pkg, ns, header)}
    files = {header: emit_header(pkg, ns, sources)}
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
        if not pkg.records_role():
            continue
        check_package(pkg)
        for k in pkg.kinds:
            if pkg.registration == "none":
                continue
            gvk = (pkg.group, pkg.version, k.name)
            if gvk in seen:
                fail(k.where, f"kind {k.name} of {pkg.group}/{pkg.version} is also declared in {seen[gvk]}")
            seen[gvk] = k.where
    for pkg in pkgs.values():
        if pkg.role == FROM:
            check_from(pkg, pkgs)
    for pkg in pkgs.values():
        if pkg.role == CLIENTS:
            package_namespace(pkg)
            crdclients.check(pkg, pkgs, fail)
    return pkgs


def main(argv):
    ap = argparse.ArgumentParser(prog="crdgen")
    ap.add_argument("--root", required=True)
    ap.add_argument("--package")
    ap.add_argument("--chunks", type=int, default=1)
    ap.add_argument("--out")
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("files", nargs="*")
    a = ap.parse_args(argv)
    try:
        pkgs = load(a.root, a.files)
        if a.check:
            return 0
        if not a.package or not (a.out or a.list):
            raise SchemaError("--package and --out are required")
        if a.chunks < 1:
            raise SchemaError("--chunks must be at least 1")
        if a.package not in pkgs:
            raise SchemaError(f"no schema file in {a.package}")
        if a.list:
            for tag, path in outputs(pkgs[a.package], a.chunks):
                print(f"{tag} {path}")
            return 0
        files = generate(pkgs[a.package], a.chunks)
    except SchemaError as e:
        print(f"crdgen: {e}", file=sys.stderr)
        return 1
    genfiles.write_all(a.out, files)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
