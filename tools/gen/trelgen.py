#!/usr/bin/env python3
"""trelgen: the record schema files (*.trel) -> constant type descriptions, registrations, typed
access and method calls of one C++ package.

Every run reads all schema files (references across files, one family numbering over all
records, registry keys unique over all files), checks them and writes the files of the one
package named by --package. The format is described in tools/gen/SCHEMA.md.

    trelgen.py --package trelkit/trel25/types --chunks 16 --out BUILD_DIR [--calls] FILES...
    trelgen.py --check FILES...            checks only
    trelgen.py --stats FILES...            checks and prints the counts per file
    trelgen.py --list-outputs --package P --chunks N [--calls]   the files a run writes

Python 3 standard library only.
"""

import argparse
import os
import re
import sys

# ---- Schema model --------------------------------------------------------------------------

# Written primitive -> (description in the codec package, display, typed codec, C++ type).
PRIMS = {
    "bool": ("boolType", "bool", "slot::Bool", "bool"),
    "int8": ("int8Type", "int8", "slot::Int<std::int8_t>", "std::int8_t"),
    "int16": ("int16Type", "int16", "slot::Int<std::int16_t>", "std::int16_t"),
    "int32": ("int32Type", "int32", "slot::Int<std::int32_t>", "std::int32_t"),
    "int64": ("int64Type", "int64", "slot::Int<std::int64_t>", "std::int64_t"),
    "int": ("intType", "int", "slot::Int<std::int64_t>", "std::int64_t"),
    "uint8": ("uint8Type", "uint8", "slot::Uint<std::uint8_t>", "std::uint8_t"),
    "uint16": ("uint16Type", "uint16", "slot::Uint<std::uint16_t>", "std::uint16_t"),
    "uint32": ("uint32Type", "uint32", "slot::Uint<std::uint32_t>", "std::uint32_t"),
    "uint64": ("uint64Type", "uint64", "slot::Uint<std::uint64_t>", "std::uint64_t"),
    "uint": ("uintType", "uint", "slot::Uint<std::uint64_t>", "std::uint64_t"),
    "float32": ("float32Type", "float32", "slot::Float<float>", "float"),
    "float64": ("float64Type", "float64", "slot::Float<double>", "double"),
    "string": ("stringType", "string", "slot::Str", "std::string"),
    # A URL travels as its text.
    "url": ("stringType", "string", "slot::Str", "std::string"),
    "bytes": ("bytesType", "[]uint8", "slot::Str", "std::string"),
    "time": ("timeType", "time.Time", "slot::Time", "std::optional<::zt::platform::timex::ZonedTime>"),
}
ANY = "any"

XML_NS = "::zt::trelkit::trel25::xml"
TYPES_PKG = "trelkit/trel25/types"
SOAP_FAULT_PTR = "::zt::trelkit::trel25::soap::FaultPtrType"
SOAP_ENVELOPE_NS = "http://schemas.xmlsoap.org/soap/envelope/"
IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
# Names a generated struct uses for its own members.
STRUCT_MEMBERS = {"FromValue", "ToValue", "AssignTo", "ReadSlots", "WriteSlots"}
CPP_KEYWORDS = set("""alignas alignof and and_eq asm auto bitand bitor bool break case catch char
char8_t char16_t char32_t class compl concept const consteval constexpr constinit const_cast
continue co_await co_return co_yield decltype default delete do double dynamic_cast else enum
explicit export extern false float for friend goto if inline int long mutable namespace new
noexcept not not_eq nullptr operator or or_eq private protected public register
reinterpret_cast requires return short signed sizeof static static_assert static_cast struct
switch template this thread_local throw true try typedef typeid typename union unsigned using
virtual void volatile wchar_t while xor xor_eq""".split())


class SchemaError(Exception):
    """One or more faults of the schema files, one text per fault."""


class Where:
    def __init__(self, file, line):
        self.file = file
        self.line = line

    def __str__(self):
        return f"{self.file}:{self.line}"


class Package:
    def __init__(self, path):
        self.path = path
        parts = path.split("/")
        # A hyphen in a path element becomes "_" in the namespace (trelkit-internal ->
        # trelkit_internal); the element must be a namespace name after that.
        names = [p.replace("-", "_") for p in parts]
        for p, n in zip(parts, names):
            if not p or p.startswith("-") or not IDENT.match(n) or n in CPP_KEYWORDS:
                raise SchemaError(f"package path {path!r}: {p!r} is no namespace name")
        self.short = names[-1]
        self.ns = "::zt::" + "::".join(names)
        self.ident = "_".join(names)  # the path as one C++ name
        self.names = {}  # type name -> Enum | Record | Handle

    def desc_ns(self):
        return self.ns + "::desc"


class Enum:
    def __init__(self, name, pkg, key, where):
        self.name, self.pkg, self.key, self.where = name, pkg, key, where


class Record:
    # kind: record, like, arrayof, placeholder (from a base line), forward, body, response
    def __init__(self, name, pkg, kind, where):
        self.name, self.pkg, self.kind, self.where = name, pkg, kind, where
        self.parent_name = None
        self.like_name = None
        self.key = None  # final key text, None for none
        self.typed = False
        self.typed_header = None
        self.own = []  # [Field]
        self.parent = None
        self.fields = None  # flattened, parents' first
        self.children = []
        self.family_first = 0
        self.family_end = 0
        self.method = None  # the Method of a body or response record


class Field:
    def __init__(self, name, texpr, tag, secret, where):
        self.name, self.texpr, self.tag, self.secret, self.where = name, texpr, tag, secret, where
        self.type = None  # T


class Handle:
    def __init__(self, name, pkg, target_name, key, where, base=None):
        self.name, self.pkg, self.target_name, self.key, self.where = name, pkg, target_name, key, where
        self.base = base  # the Base of an implicit BaseX handle
        self.target = None


class Base:
    def __init__(self, name, parent_name, pkg, key, where):
        self.name, self.parent_name, self.pkg, self.key, self.where = name, parent_name, pkg, key, where
        self.record = None
        self.handle = None


class Forward:
    def __init__(self, name, parent_name, pkg, where):
        self.name, self.parent_name, self.pkg, self.where = name, parent_name, pkg, where


class Method:
    def __init__(self, name, pkg, xmlns, where, response_exact=False):
        self.name, self.pkg, self.xmlns, self.where = name, pkg, xmlns, where
        self.response_exact = response_exact  # the response element must be in xmlns exactly
        self.element = name  # the request element; the response element is element + "Response"
        self.request_name = name  # the request record
        self.response_name = None  # a declared response record, instead of the generated one
        self.body_pkg_path = None  # the package of the body (and generated response) records
        self.nocall = False
        self.typed = False
        self.returnval = None  # Field
        self.request = None
        self.response = None
        self.body = None


class T:
    """A resolved type: prim, any, enum, record, handle, ptr or list."""

    def __init__(self, kind, prim=None, target=None, elem=None):
        self.kind, self.prim, self.target, self.elem = kind, prim, target, elem

    def written(self):
        if self.kind == "prim":
            return self.prim
        if self.kind == "any":
            return ANY
        if self.kind == "ptr":
            return "*" + self.elem.written()
        if self.kind == "list":
            return "[]" + self.elem.written()
        return self.target.name

    def key(self):
        if self.kind in ("prim", "any"):
            return (self.kind, self.prim)
        if self.kind in ("ptr", "list"):
            return (self.kind, self.elem.key())
        return (self.kind, self.target.pkg.path, self.target.name)


class SchemaFile:
    def __init__(self, path, rel):
        self.path, self.rel = path, rel
        self.counts = {k: 0 for k in ("enum", "base", "forward", "record", "like", "arrayof", "handle", "method",
                                      "typed")}
        self.keys = []  # (key, entry) in declaration order


# ---- Reading -------------------------------------------------------------------------------


def tokenize(text, where):
    """Splits a line into words and "quoted" texts; '#' outside quotes starts a comment."""
    toks = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c in " \t":
            i += 1
        elif c == "#":
            break
        elif c == '"':
            j = text.find('"', i + 1)
            if j < 0:
                raise SchemaError(f"{where}: unterminated quoted text")
            toks.append(("q", text[i + 1:j]))
            i = j + 1
        else:
            j = i
            while j < n and text[j] not in " \t\"#":
                j += 1
            toks.append(("w", text[i:j]))
            i = j
    return toks


def check_ident(name, what, where):
    if not IDENT.match(name) or name in CPP_KEYWORDS:
        raise SchemaError(f"{where}: {what} {name!r} is not a valid name")


class Schema:
    def __init__(self):
        self.files = []
        self.packages = {}
        self.enums = []
        self.records = []
        self.handles = []
        self.bases = []
        self.forwards = []
        self.methods = []
        self.typed_lines = []  # (record name, header, package, where) of "typed" lines
        self.errors = []
        self.number_from = 1  # the family number of the first record

    def package(self, path):
        if path not in self.packages:
            self.packages[path] = Package(path)
        return self.packages[path]

    # -- parsing --

    def read(self, path, rel):
        sf = SchemaFile(path, rel)
        self.files.append(sf)
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        pkg = None
        keyprefix = ""
        xmlns = None
        current = None  # Record or Method taking indented lines
        skipping = False  # after a faulty declaration line: its indented lines
        for lineno, raw in enumerate(lines, 1):
            where = Where(rel, lineno)
            try:
                toks = tokenize(raw, where)
                if not toks:
                    continue
                indented = raw[:1] in (" ", "\t")
                if indented:
                    if skipping:
                        continue
                    if current is None:
                        raise SchemaError(f"{where}: indented line outside a record or method")
                    self.read_member(current, toks, where)
                    continue
                current = None
                skipping = False
                pkg, keyprefix, xmlns, current = self.read_line(sf, raw, toks, where, pkg, keyprefix, xmlns)
            except SchemaError as e:
                self.errors.append(str(e))
                if not raw[:1] in (" ", "\t"):
                    skipping = True
                    current = None
        return sf

    def read_line(self, sf, raw, toks, where, pkg, keyprefix, xmlns):
        """One declaration line -> (package, key prefix, namespace, record or method taking lines)."""
        # A key may be written as quoted text.
        toks = [("w", t) if k == "q" and i > 0 and toks[i - 1] == ("w", "key") else (k, t)
                for i, (k, t) in enumerate(toks)]
        words = [t for k, t in toks if k == "w"]
        quoted = [t for k, t in toks if k == "q"]
        head = toks[0][1] if toks[0][0] == "w" else None
        if head == "package":
            if len(toks) != 2 or toks[1][0] != "w":
                raise SchemaError(f"{where}: expected: package PATH")
            return self.package(toks[1][1]), keyprefix, xmlns, None
        if head == "keyprefix":
            if len(toks) > 2 or (len(toks) == 2 and toks[1][0] != "w"):
                raise SchemaError(f"{where}: expected: keyprefix [PREFIX]")
            return pkg, (toks[1][1] if len(toks) == 2 else ""), xmlns, None
        if head == "xmlns":
            # xmlns NS: request elements in NS, response elements matched in any namespace;
            # xmlns NS response: the response elements too must be in NS exactly.
            if len(toks) > 3 or any(k != "w" for k, _ in toks[1:]) or \
                    (len(toks) == 3 and toks[2][1] != "response"):
                raise SchemaError(f"{where}: expected: xmlns [NAMESPACE [response]]")
            if len(toks) == 1:
                return pkg, keyprefix, None, None
            return pkg, keyprefix, (toks[1][1], len(toks) == 3), None
        if head not in ("enum", "base", "forward", "record", "arrayof", "handle", "method", "typed"):
            raise SchemaError(f"{where}: unknown line {raw.strip()!r}")
        if pkg is None:
            raise SchemaError(f"{where}: {head} before the first package line")
        rest = toks[1:]
        current = None
        if head == "typed":
            self.read_typed(sf, pkg, rest, where)
        elif head == "method":
            current = self.read_method(sf, pkg, xmlns, rest, where)
        elif head == "record":
            current = self.read_record(sf, pkg, keyprefix, rest, where)
        else:
            if quoted:
                raise SchemaError(f"{where}: unexpected quoted text in {head} line")
            getattr(self, "read_" + head)(sf, pkg, keyprefix, words[1:], where)
        return pkg, keyprefix, xmlns, current

    @staticmethod
    def split_parent(words, where):
        """NAME [: PARENT] rest... -> (name, parent, rest)"""
        if not words:
            raise SchemaError(f"{where}: name missing")
        name = words[0]
        rest = words[1:]
        parent = None
        if name.endswith(":") and len(name) > 1:
            name = name[:-1]
            rest = [":"] + rest
        elif ":" in name:
            name, _, p = name.partition(":")
            rest = [":", p] + rest if p else [":"] + rest
        if rest and rest[0] == ":":
            if len(rest) < 2:
                raise SchemaError(f"{where}: parent name missing after ':'")
            parent = rest[1]
            rest = rest[2:]
        elif rest and rest[0].startswith(":"):
            parent = rest[0][1:]
            rest = rest[1:]
        return name, parent, rest

    @staticmethod
    def read_key_options(words, where, allowed):
        """[key KEY | nokey] and flags from allowed -> (key or None or False, set of flags)"""
        key = None
        flags = set()
        i = 0
        while i < len(words):
            w = words[i]
            if w == "key" and "key" in allowed:
                if i + 1 >= len(words):
                    raise SchemaError(f"{where}: key text missing")
                if key is not None:
                    raise SchemaError(f"{where}: two key options")
                key = words[i + 1]
                i += 2
                continue
            if w == "nokey" and "key" in allowed:
                if key is not None:
                    raise SchemaError(f"{where}: two key options")
                key = False
            elif w in allowed and w != "key":
                flags.add(w)
            else:
                raise SchemaError(f"{where}: unexpected {w!r}")
            i += 1
        return key, flags

    def add_name(self, pkg, entry):
        prev = pkg.names.get(entry.name)
        if prev is not None:
            raise SchemaError(f"{entry.where}: {entry.name} is declared twice in package {pkg.path} "
                              f"(first at {prev.where})")
        if entry.name in PRIMS or entry.name == ANY:
            raise SchemaError(f"{entry.where}: {entry.name} is a primitive type name")
        pkg.names[entry.name] = entry

    def add_key(self, sf, key, entry):
        sf.keys.append((key, entry))

    def read_enum(self, sf, pkg, keyprefix, words, where):
        if not words:
            raise SchemaError(f"{where}: expected: enum NAME [key KEY]")
        name = words[0]
        check_ident(name, "enum", where)
        key, _ = self.read_key_options(words[1:], where, {"key"})
        if key is False:
            raise SchemaError(f"{where}: an enum is always registered")
        e = Enum(name, pkg, keyprefix + (key if key else name), where)
        self.add_name(pkg, e)
        self.enums.append(e)
        self.add_key(sf, e.key, e)
        sf.counts["enum"] += 1

    def read_base(self, sf, pkg, keyprefix, words, where):
        name, parent, rest = self.split_parent(words, where)
        check_ident(name, "base", where)
        if parent is not None:
            check_ident(parent, "parent", where)
        key, _ = self.read_key_options(rest, where, {"key"})
        # Family keys never take the key prefix.
        b = Base(name, parent, pkg, None if key is False else (key if key else "Base" + name), where)
        self.bases.append(b)
        h = Handle("Base" + name, pkg, name, None, where, base=b)
        b.handle = h
        self.add_name(pkg, h)
        self.handles.append(h)
        if b.key is not None:
            self.add_key(sf, b.key, b)
        sf.counts["base"] += 1

    def read_forward(self, sf, pkg, keyprefix, words, where):
        name, parent, rest = self.split_parent(words, where)
        check_ident(name, "forward record", where)
        if rest:
            raise SchemaError(f"{where}: unexpected {rest[0]!r}")
        self.forwards.append(Forward(name, parent, pkg, where))
        sf.counts["forward"] += 1

    def read_handle(self, sf, pkg, keyprefix, words, where):
        if len(words) < 2:
            raise SchemaError(f"{where}: expected: handle NAME X [key KEY | nokey]")
        name, target = words[0], words[1]
        check_ident(name, "handle", where)
        key, _ = self.read_key_options(words[2:], where, {"key"})
        h = Handle(name, pkg, target, None if key is False else keyprefix + (key if key else name), where)
        self.add_name(pkg, h)
        self.handles.append(h)
        if h.key is not None:
            self.add_key(sf, h.key, h)
        sf.counts["handle"] += 1

    def read_arrayof(self, sf, pkg, keyprefix, words, where):
        if not words:
            raise SchemaError(f"{where}: expected: arrayof X [key KEY | nokey] [typed]")
        x = words[0]
        check_ident(x, "arrayof member", where)
        key, flags = self.read_key_options(words[1:], where, {"key", "typed"})
        r = Record("ArrayOf" + x, pkg, "arrayof", where)
        r.like_name = x  # the member type, resolved later
        r.key = None if key is False else keyprefix + (key if key else r.name)
        r.typed = "typed" in flags
        self.add_name(pkg, r)
        self.records.append(r)
        if r.key is not None:
            self.add_key(sf, r.key, r)
        sf.counts["arrayof"] += 1

    def read_record(self, sf, pkg, keyprefix, toks, where):
        words = []
        header = None
        for i, (k, t) in enumerate(toks):
            if k == "q":
                if i == 0 or toks[i - 1] != ("w", "typed") or header is not None:
                    raise SchemaError(f"{where}: unexpected quoted text in record line")
                header = t
            else:
                words.append(t)
        name, parent, rest = self.split_parent(words, where)
        check_ident(name, "record", where)
        like = None
        if rest and rest[0] == "like":
            if parent is not None:
                raise SchemaError(f"{where}: a 'like' record takes its parent from the other record")
            if len(rest) < 2:
                raise SchemaError(f"{where}: record name missing after 'like'")
            like = rest[1]
            rest = rest[2:]
        if parent is not None:
            check_ident(parent, "parent", where)
        key, flags = self.read_key_options(rest, where, {"key", "typed"})
        if header is not None and "typed" not in flags:
            raise SchemaError(f"{where}: header text without typed")
        r = Record(name, pkg, "like" if like else "record", where)
        r.parent_name = parent
        r.like_name = like
        r.key = None if key is False else keyprefix + (key if key else name)
        r.typed = "typed" in flags
        r.typed_header = header
        self.add_name(pkg, r)
        self.records.append(r)
        if r.key is not None:
            self.add_key(sf, r.key, r)
        sf.counts["like" if like else "record"] += 1
        return r

    def read_method(self, sf, pkg, xmlns, toks, where):
        words = [t for k, t in toks if k == "w"]
        if len(words) != len(toks) or not words:
            raise SchemaError(f"{where}: expected: method NAME [element ELEM] [request REC] [response REC] "
                              f"[bodyin PKG] [nocall] [typed]")
        name = words[0]
        check_ident(name, "method", where)
        if xmlns is None:
            raise SchemaError(f"{where}: method {name} before an xmlns line")
        m = Method(name, pkg, xmlns[0], where, response_exact=xmlns[1])
        i = 1
        seen = set()
        while i < len(words):
            w = words[i]
            if w in ("element", "request", "response", "bodyin"):
                if w in seen:
                    raise SchemaError(f"{where}: two {w} options")
                seen.add(w)
                if i + 1 >= len(words):
                    raise SchemaError(f"{where}: {w} name missing")
                v = words[i + 1]
                if w == "bodyin":
                    try:
                        Package(v)  # checks the path
                    except SchemaError as e:
                        raise SchemaError(f"{where}: {e}")
                    m.body_pkg_path = v
                else:
                    check_ident(v, {"element": "element", "request": "request record",
                                    "response": "response record"}[w], where)
                if w == "element":
                    m.element = v
                elif w == "request":
                    m.request_name = v
                elif w == "response":
                    m.response_name = v
                i += 2
                continue
            if w == "nocall":
                m.nocall = True
            elif w == "typed":
                m.typed = True
            else:
                raise SchemaError(f"{where}: unexpected {w!r}")
            i += 1
        if m.typed and m.response_name is not None:
            raise SchemaError(f"{where}: method {name}: a declared response record is typed by its own line")
        for other in self.methods:
            if other.pkg is pkg and other.name == m.name:
                raise SchemaError(f"{where}: method {name} is declared twice in package {pkg.path} "
                                  f"(first at {other.where})")
        self.methods.append(m)
        sf.counts["method"] += 1
        return m

    def read_typed(self, sf, pkg, toks, where):
        if len(toks) not in (1, 2) or toks[0][0] != "w" or (len(toks) == 2 and toks[1][0] != "q"):
            raise SchemaError(f'{where}: expected: typed RECORD ["HEADER"]')
        check_ident(toks[0][1], "record", where)
        self.typed_lines.append((toks[0][1], toks[1][1] if len(toks) == 2 else None, pkg, where))
        sf.counts["typed"] += 1

    def read_member(self, owner, toks, where):
        if isinstance(owner, Method):
            if not toks or toks[0] != ("w", "returnval") or len(toks) not in (2, 3) or toks[1][0] != "w" \
                    or (len(toks) == 3 and toks[2][0] != "q"):
                raise SchemaError(f'{where}: expected: returnval TYPE ["TAG"]')
            if owner.returnval is not None:
                raise SchemaError(f"{where}: second returnval line")
            if owner.response_name is not None:
                raise SchemaError(f"{where}: method {owner.name} has the declared response record "
                                  f"{owner.response_name}; its returnval is that record's")
            owner.returnval = Field("Returnval", toks[1][1], toks[2][1] if len(toks) == 3 else "returnval",
                                    False, where)
            return
        if owner.kind == "like":
            raise SchemaError(f"{where}: a 'like' record has no fields of its own")
        if len(toks) < 3 or toks[0][0] != "w" or toks[1][0] != "w" or toks[2][0] != "q":
            raise SchemaError(f'{where}: expected: FIELD TYPE "TAG" [secret]')
        secret = False
        if len(toks) == 4 and toks[3] == ("w", "secret"):
            secret = True
        elif len(toks) != 3:
            raise SchemaError(f"{where}: unexpected {toks[3][1]!r} after the tag")
        name = toks[0][1]
        check_ident(name, "field", where)
        owner.own.append(Field(name, toks[1][1], toks[2][1], secret, where))

    # -- resolution and checks --

    def sibling(self, pkg):
        """The types package beside a methods package (X/methods -> X/types), or None."""
        head, _, last = pkg.path.rpartition("/")
        if last != "methods" or not head:
            return None
        return self.packages.get(head + "/types")

    def lookup_name(self, name, pkg, where, what):
        e = pkg.names.get(name)
        if e is not None:
            return e
        sib = self.sibling(pkg)
        if sib is not None and name in sib.names:
            return sib.names[name]
        found = [p.names[name] for p in self.packages.values() if name in p.names]
        if len(found) == 1:
            return found[0]
        if not found:
            raise SchemaError(f"{where}: {what} {name} is not declared in any schema file")
        pkgs = ", ".join(sorted(f.pkg.path for f in found))
        raise SchemaError(f"{where}: {what} {name} is declared in several packages ({pkgs})")

    def lookup_record(self, name, pkg, where, what):
        e = self.lookup_name(name, pkg, where, what)
        if not isinstance(e, Record):
            raise SchemaError(f"{where}: {what} {name} is not a record")
        return e

    def parse_type(self, texpr, pkg, where):
        if texpr.startswith("*"):
            elem = self.parse_type(texpr[1:], pkg, where)
            if elem.kind in ("handle", "any"):
                raise SchemaError(f"{where}: {texpr}: a handle or any value is optional already; write it without '*'")
            return T("ptr", elem=elem)
        if texpr.startswith("[]"):
            return T("list", elem=self.parse_type(texpr[2:], pkg, where))
        if texpr in PRIMS:
            return T("prim", prim=texpr)
        if texpr == ANY:
            return T("any")
        if not IDENT.match(texpr):
            raise SchemaError(f"{where}: {texpr!r} is no type")
        e = self.lookup_name(texpr, pkg, where, "type")
        if isinstance(e, Enum):
            return T("enum", target=e)
        if isinstance(e, Record):
            return T("record", target=e)
        return T("handle", target=e)

    def each(self, items, fn):
        """Runs fn on every item, collecting the errors instead of stopping at the first."""
        for x in items:
            try:
                fn(x)
            except SchemaError as e:
                self.errors.append(str(e))

    def stop_on_errors(self):
        if self.errors:
            raise SchemaError(*self.errors)

    def resolve(self):
        self.stop_on_errors()
        # Records declared only by base or forward lines.
        declared = {r.name for r in self.records}
        seen_base = {}

        def base_record(b):
            if b.name in seen_base:
                raise SchemaError(f"{b.where}: base {b.name} is declared twice (first at {seen_base[b.name].where})")
            seen_base[b.name] = b
            if b.name in declared:
                return
            other = [p.names[b.name] for p in self.packages.values() if b.name in p.names]
            if other:
                raise SchemaError(f"{b.where}: base {b.name} is declared as {kind_of(other[0])} at {other[0].where}")
            r = Record(b.name, b.pkg, "placeholder", b.where)
            r.parent_name = b.parent_name
            self.add_name(b.pkg, r)
            self.records.append(r)
            declared.add(b.name)

        def forward_record(fw):
            if fw.name in declared:
                return
            other = [p.names[fw.name] for p in self.packages.values() if fw.name in p.names]
            if other:
                raise SchemaError(f"{fw.where}: forward record {fw.name} is declared as {kind_of(other[0])} "
                                  f"at {other[0].where}")
            r = Record(fw.name, fw.pkg, "forward", fw.where)
            r.parent_name = fw.parent_name
            self.add_name(fw.pkg, r)
            self.records.append(r)
            declared.add(fw.name)

        self.each(self.bases, base_record)
        self.each(self.forwards, forward_record)

        # Method bodies and responses.
        def method_records(m):
            m.request = self.lookup_record(m.request_name, m.pkg, m.where, "request record")
            # The body (and a generated response) go into the method's package, or the bodyin one.
            if m.body_pkg_path is None:
                home = m.pkg
            elif m.body_pkg_path in self.packages:
                home = self.packages[m.body_pkg_path]
            else:
                raise SchemaError(f"{m.where}: method {m.name}: no schema file declares package {m.body_pkg_path}")
            if m.response_name is not None:
                res = self.lookup_record(m.response_name, m.pkg, m.where, "response record")
                if res.kind in ("response", "body"):
                    raise SchemaError(f"{m.where}: method {m.name}: {res.name} is the record of method "
                                      f"{res.method.name} at {res.method.where}")
            else:
                res = Record(m.name + "Response", home, "response", m.where)
                res.typed = m.typed
                res.method = m
                if m.returnval is not None:
                    res.own.append(m.returnval)
                self.add_name(home, res)
                self.records.append(res)
            m.response = res
            body = Record(m.name + "Body", home, "body", m.where)
            body.method = m
            self.add_name(home, body)
            self.records.append(body)
            m.body = body
            res_ns = m.xmlns + " " if m.response_exact else ""
            body.own = [
                Field("Req", "*" + m.request.name, f"{m.xmlns} {m.element},omitempty", False, m.where),
                Field("Res", "*" + res.name, f"{res_ns}{m.element}Response,omitempty", False, m.where),
                Field("Fault_", "*soap.Fault", f"{SOAP_ENVELOPE_NS} Fault,omitempty", False, m.where),
            ]
            body.own[0].type = T("ptr", elem=T("record", target=m.request))
            body.own[1].type = T("ptr", elem=T("record", target=res))
            body.own[2].type = T("soapfault")

        self.each(self.methods, method_records)
        self.stop_on_errors()

        # Parents, likes, array wrappers.
        def parent(r):
            if r.kind != "like" and r.parent_name is not None:
                r.parent = self.lookup_record(r.parent_name, r.pkg, r.where, "parent")

        self.each(self.records, parent)

        def like(r):
            if r.kind != "like":
                return
            chain = [r]
            o = r
            while o.kind == "like":
                o = self.lookup_record(o.like_name, o.pkg, o.where, "'like' record")
                if o in chain:
                    raise SchemaError(f"{r.where}: 'like' records form a cycle: "
                                      + " -> ".join(x.name for x in chain + [o]))
                chain.append(o)
            r.parent = o.parent
            r.own = o.own
            r.like_target = o

        self.each(self.records, like)
        bases_by_name = {b.name: b for b in self.bases}

        def arrayof(r):
            if r.kind != "arrayof":
                return
            e = self.lookup_name(r.like_name, r.pkg, r.where, "arrayof member")
            if isinstance(e, Record) and e.name in bases_by_name:
                b = bases_by_name[e.name]
                r.own = [Field(e.name, "[]" + b.handle.name, f"{e.name},omitempty,typeattr", False, r.where)]
                r.own[0].type = T("list", elem=T("handle", target=b.handle))
            elif isinstance(e, (Record, Enum)):
                r.own = [Field(e.name, "[]" + e.name, f"{e.name},omitempty", False, r.where)]
                r.own[0].type = T("list", elem=T("record" if isinstance(e, Record) else "enum", target=e))
            else:
                raise SchemaError(f"{r.where}: arrayof {r.like_name}: the member must be a record or an enum")

        self.each(self.records, arrayof)

        # Bases agree with their records; forward lines with theirs.
        def base_agrees(b):
            rec = self.lookup_record(b.name, b.pkg, b.where, "base")
            b.record = rec
            b.handle.target = rec
            if b.parent_name is not None:
                self.lookup_record(b.parent_name, b.pkg, b.where, "parent")
            have = rec.parent.name if rec.parent else None
            if rec.kind != "placeholder" and rec.parent_name is not None and rec.parent is None:
                return  # its parent is missing: reported already
            if rec.kind != "placeholder" and b.parent_name != have:
                raise SchemaError(f"{rec.where}: record {rec.name} has the parent {have or 'none'}, but "
                                  f"base {b.name} at {b.where} gives {b.parent_name or 'none'}")

        def forward_agrees(fw):
            rec = self.lookup_record(fw.name, fw.pkg, fw.where, "forward record")
            have = rec.parent.name if rec.parent else None
            if rec.kind != "forward" and fw.parent_name != have:
                raise SchemaError(f"{rec.where}: record {rec.name} has the parent {have or 'none'}, but the "
                                  f"forward line at {fw.where} gives {fw.parent_name or 'none'}")

        def handle(h):
            if h.base is None:
                h.target = self.lookup_record(h.target_name, h.pkg, h.where, "handle family")

        self.each(self.bases, base_agrees)
        self.each(self.forwards, forward_agrees)
        self.each(self.handles, handle)

        # The typed allow-list lines.
        def typed_line(line):
            name, header, pkg, where = line
            rec = self.lookup_record(name, pkg, where, "typed record")
            if header is not None and rec.typed_header not in (None, header):
                raise SchemaError(f"{where}: record {name} has the hand-written struct {rec.typed_header} already")
            rec.typed = True
            if header is not None:
                rec.typed_header = header

        self.each(self.typed_lines, typed_line)

        # Field types.
        def field_types(r):
            if r.kind == "like":
                return
            for f in r.own:
                try:
                    if f.type is None:
                        f.type = self.parse_type(f.texpr, r.pkg, f.where)
                    check_tag(f)
                except SchemaError as e:
                    self.errors.append(str(e))

        self.each(self.records, field_types)
        self.stop_on_errors()

        # Parent cycles.
        def parent_cycle(r):
            seen = [r]
            p = r.parent
            while p is not None:
                if p in seen:
                    raise SchemaError(f"{r.where}: parent chain forms a cycle: "
                                      + " -> ".join(x.name for x in seen + [p]))
                seen.append(p)
                p = p.parent

        self.each(self.records, parent_cycle)
        self.stop_on_errors()

        # Flattened fields.
        self.each(self.records, self.flatten)
        self.stop_on_errors()
        self.check_value_cycles()
        self.number_families()

        # Keys unique over all files.
        keys = {}
        for sf in self.files:
            for key, entry in sf.keys:
                if key in keys:
                    first = keys[key]
                    self.errors.append(f"{entry.where}: registry key {key!r} is used twice "
                                       f"(first by {first.name} at {first.where})")
                else:
                    keys[key] = entry

        # Typed records.
        def typed_names(r):
            if r.typed:
                for f in r.fields:
                    if f.name in STRUCT_MEMBERS or f.name == r.name:
                        raise SchemaError(f"{r.where}: typed record {r.name}: field {f.name} clashes with "
                                          f"the struct's own names")

        self.each(self.records, typed_names)
        for m in self.methods:
            rec = m.pkg.names.get(m.name)
            if not m.nocall and isinstance(rec, Record) and rec.typed:
                self.errors.append(f"{m.where}: the call function {m.name} and the typed record {m.name} of "
                                   f"{m.pkg.path} would share one name")
        self.stop_on_errors()

    def flatten(self, r):
        if r.fields is not None:
            return r.fields
        base = list(self.flatten(r.parent)) if r.parent else []
        names = {f.name: f for f in base}
        for f in r.own:
            if f.name in names:
                raise SchemaError(f"{f.where}: field {f.name} of {r.name} repeats the field of the same "
                                  f"name at {names[f.name].where}")
            names[f.name] = f
        r.fields = base + list(r.own)
        return r.fields

    def check_value_cycles(self):
        """Records held by value (not behind a reference or a list) must not contain themselves."""
        state = {}

        def visit(r, path):
            st = state.get(id(r))
            if st == 2:
                return
            if st == 1:
                i = path.index(r)
                raise SchemaError(f"{r.where}: records contain each other by value: "
                                  + " -> ".join(x.name for x in path[i:] + [r]))
            state[id(r)] = 1
            path.append(r)
            for f in r.fields:
                if f.type.kind == "record":
                    visit(f.type.target, path)
            path.pop()
            state[id(r)] = 2

        for r in self.records:
            visit(r, [])

    def number_families(self):
        for r in self.records:
            r.children = []
        roots = []
        for r in self.records:
            if r.parent is None:
                roots.append(r)
            else:
                r.parent.children.append(r)
        order = lambda x: (x.name.encode(), x.pkg.path)
        n = self.number_from
        stack = [(r, False) for r in sorted(roots, key=order, reverse=True)]
        while stack:
            r, done = stack.pop()
            if done:
                r.family_end = n
                continue
            r.family_first = n
            n += 1
            stack.append((r, True))
            for c in sorted(r.children, key=order, reverse=True):
                stack.append((c, False))


def kind_of(entry):
    if isinstance(entry, Enum):
        return "an enum"
    if isinstance(entry, Handle):
        return "a handle"
    return "a record"


def check_tag(f):
    """The option checks of the schema format (the codec checks the rest of the grammar)."""
    tag = f.tag
    if tag == "-":
        return
    rest = tag.split(" ", 1)[1] if " " in tag else tag
    opts = rest.split(",")[1:]
    t = f.type
    held = t.elem if t.kind == "list" else t
    if held.kind in ("handle", "any") and "typeattr" not in opts:
        raise SchemaError(f'{f.where}: field {f.name} holds {held.written()} and needs "typeattr" in its tag')


def load(paths, root, number_from=1):
    s = Schema()
    s.number_from = number_from
    for p in paths:
        s.read(p, rel_path(p, root))
    s.resolve()
    return s


def rel_path(p, root):
    if root:
        try:
            r = os.path.relpath(p, root)
            if not r.startswith(".."):
                return r.replace(os.sep, "/")
        except ValueError:
            pass
    return p.replace(os.sep, "/")


# ---- Emitting ------------------------------------------------------------------------------

HEADER_NOTE = "// Generated by tools/gen/trelgen.py from the record schema files; do not edit.\n"
TD = "trelgen_TD"
FD = "trelgen_FD"


class Emitter:
    """The descriptions of one package: names, derived types and their chunks."""

    def __init__(self, schema, pkg, chunks):
        self.s = schema
        self.pkg = pkg
        self.nchunks = chunks
        self.records = sorted((r for r in schema.records if r.pkg is pkg), key=lambda r: r.name.encode())
        self.enums = sorted((e for e in schema.enums if e.pkg is pkg), key=lambda e: e.name.encode())
        self.handles = sorted((h for h in schema.handles if h.pkg is pkg), key=lambda h: h.name.encode())
        self.derived = {}  # T.key() -> (name, T) of lists and references defined in this package
        self.unit_chunk = {}

    # -- names --

    def derived_name(self, t):
        if t.kind in ("prim", "any"):
            return {"any": "AnyType"}.get(t.kind, t.prim)
        if t.kind in ("ptr", "list"):
            return self.derived_name(t.elem) + ("_ptr" if t.kind == "ptr" else "_list")
        if t.target.pkg is self.pkg:
            return t.target.name
        return t.target.pkg.ident + "__" + t.target.name

    def ref(self, t):
        """(namespace, name) of the description of t."""
        if t.kind == "prim":
            return (XML_NS, PRIMS[t.prim][0])
        if t.kind == "soapfault":
            ns, _, name = SOAP_FAULT_PTR.rpartition("::")
            return (ns, name)
        if t.kind == "any":
            return (self.s.package(TYPES_PKG).desc_ns(), "AnyType")
        if t.kind in ("enum", "record", "handle"):
            return (t.target.pkg.desc_ns(), t.target.name)
        if t.kind == "ptr" and t.elem.kind == "record":
            return (t.elem.target.pkg.desc_ns(), t.elem.target.name + "_ptr")
        return (self.pkg.desc_ns(), self.derived_name(t))

    def display(self, t):
        if t.kind == "prim":
            return PRIMS[t.prim][1]
        if t.kind == "any":
            return "types.AnyType"
        if t.kind == "ptr":
            return "*" + self.display(t.elem)
        if t.kind == "list":
            return "[]" + self.display(t.elem)
        return t.target.pkg.short + "." + t.target.name

    def collect_derived(self, t, into):
        if t.kind in ("ptr", "list"):
            self.collect_derived(t.elem, into)
            if t.kind == "ptr" and t.elem.kind == "record":
                return  # the record's own reference type
            k = t.key()
            if k not in self.derived:
                self.derived[k] = (self.derived_name(t), t)
                into.append(k)

    # -- chunks --

    def plan(self):
        """Assigns every definition of the package to a chunk."""
        units = [("r", r.name, r) for r in self.records] + [("e", e.name, e) for e in self.enums] + \
                [("h", h.name, h) for h in self.handles]
        units.sort(key=lambda u: u[1].encode())
        weights = [1 + (len(u[2].fields) if u[0] == "r" else 0) for u in units]
        total = sum(weights) or 1
        chunks = [[] for _ in range(self.nchunks)]
        acc = 0
        for u, w in zip(units, weights):
            idx = min(self.nchunks - 1, acc * self.nchunks // total)
            chunks[idx].append(u)
            acc += w
        self.chunks = []
        for units_of in chunks:
            derived = []
            for kind, _, e in units_of:
                if kind == "r":
                    for f in e.fields:
                        self.collect_derived(f.type, derived)
            self.chunks.append((units_of, derived))
        if self.pkg.path == TYPES_PKG and self.chunks:
            # The any-value type lives with the registry's package.
            self.chunks[0][1].insert(0, ("anytype",))

    def defined_names(self):
        """Every description name the package defines, in header order."""
        out = []
        for r in self.records:
            out.append(r.name)
            out.append(r.name + "_ptr")
        out += [e.name for e in self.enums]
        out += [h.name for h in self.handles]
        out += [name for name, _ in self.derived.values()]
        if self.pkg.path == TYPES_PKG:
            out.append("AnyType")
        return out

    def check_clashes(self):
        seen = {}
        for name in self.defined_names():
            if name in seen:
                raise SchemaError(f"package {self.pkg.path}: the description name {name} is used twice")
            seen[name] = True

    def emit_chunk(self, i):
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
                        ns, name = self.ref(f.type)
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
            name, t = self.derived[k]
            use(own, name)
            ens, ename = self.ref(t.elem)
            use(ens, ename)
            kind = "kPtr" if t.kind == "ptr" else "kSlice"
            defs.append(f"constinit const {TD} {name}{{.kind = {XML_NS}::Kind::{kind}, .name = \"\", "
                        f".display = {cstr(self.display(t))}, .elem = &{ens}::{ename}}};")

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

    def emit_header(self):
        p = self.pkg
        lines = [HEADER_NOTE, f"// Type descriptions of the records, enumerations and handles of {p.path}.",
                 "//", "// desc::X is the record (or enumeration, or handle) X, desc::X_ptr the reference to the",
                 "// record X, desc::X_list a list of X; RegisterTypes enters the package's registry keys.",
                 "#pragma once\n", "#include <span>\n", '#include "trelkit/trel25/types/registry.h"',
                 '#include "trelkit/trel25/xml/types.h"\n', f"namespace {p.ns[2:]} {{\n",
                 "// Enters the package's registry keys (once; later calls do nothing).", "void RegisterTypes();",
                 "// The package's registrations in the order RegisterTypes makes them.",
                 f"std::span<const {TYPES_NS}::Registration> Registrations();\n",
                 f"}}  // namespace {p.ns[2:]}\n"]
        names = self.defined_names()
        lines.append(f"namespace {p.desc_ns()[2:]} {{")
        lines.append(extern_lines(set(names), qualified=True, keep_order=names))
        lines.append(f"}}  // namespace {p.desc_ns()[2:]}")
        return "\n".join(lines) + "\n"

    def emit_register(self):
        p = self.pkg
        entries = []
        for sf in self.s.files:
            mine = [(k, e) for k, e in sf.keys if e.pkg is p]
            for key, e in sorted(mine, key=lambda ke: ke[0].encode()):
                target = e.record if isinstance(e, Base) else e
                entries.append((key, target, sf.rel))
        refs = {}
        for _, t, _ in entries:
            refs.setdefault(t.pkg.desc_ns(), set()).add(t.name)
        out = [HEADER_NOTE, f"// Registry keys of {p.path}.", f'#include "{p.path}/desc.h"\n', "#include <mutex>\n",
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
        out.append("void RegisterTypes() {")
        out.append("  static std::once_flag once;")
        out.append(f"  std::call_once(once, [] {{ {TYPES_NS}::AddAll(Registrations()); }});")
        out.append("}\n")
        out.append(f"}}  // namespace {p.ns[2:]}")
        return "\n".join(out) + "\n"

    # -- typed access --

    def typed_records(self):
        return [r for r in self.records if r.typed]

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

    def emit_typed_header(self):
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

    def emit_typed_source(self):
        p = self.pkg
        recs = self.typed_order()
        out = [HEADER_NOTE, f"// Converters of the typed records of {p.path}.", f'#include "{p.path}/typed.h"\n',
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

    # -- method calls --

    def methods(self):
        return sorted((m for m in self.s.methods if m.pkg is self.pkg), key=lambda m: m.name.encode())

    def emit_calls_header(self):
        p = self.pkg
        out = [HEADER_NOTE, f"// The SOAP method calls of {p.path}. Each takes the request record (a value of",
               "// exactly the method's request record type), sends it in the method's body with one round",
               "// trip and gives the response record (NAMEResponse) or the round trip's error unchanged; an",
               "// answer that holds no response element is an error too.", "#pragma once\n",
               "#include <span>", "#include <string_view>\n",
               '#include "platform/context/context.h"', '#include "platform/errors/errors.h"',
               '#include "trelkit/trel25/xml/value.h"\n',
               "namespace zt::trelkit::trel25::soap {\nclass RoundTripper;\n}  // namespace zt::trelkit::trel25::soap\n",
               f"namespace {p.ns[2:]} {{\n"]
        for m in self.methods():
            if m.nocall:
                continue
            out.append(f"// {m.name} ({m.xmlns}): {m.request.name} -> {m.response.name}.")
            out.append(f"::zt::Result<{XML_NS}::Value> {m.name}(const ::zt::platform::context::Context& ctx, "
                       f"::zt::trelkit::trel25::soap::RoundTripper& rt, const {XML_NS}::Value& req);")
        out += ["",
                "// One call function of the package: the method's name, the function, the method's body record",
                "// and its request record (the type the function takes).",
                f"struct {CALL_ENTRY} {{",
                "  std::string_view name;",
                f"  ::zt::Result<{XML_NS}::Value> (*call)(const ::zt::platform::context::Context& ctx,",
                f"                                        ::zt::trelkit::trel25::soap::RoundTripper& rt, const {XML_NS}::Value& req);",
                f"  const {XML_NS}::TypeDescription* body;",
                f"  const {XML_NS}::TypeDescription* request;",
                "};",
                "// Every call function of the package, by name in byte order.",
                f"std::span<const {CALL_ENTRY}> {CALL_TABLE}();"]
        out.append(f"\n}}  // namespace {p.ns[2:]}")
        return "\n".join(out) + "\n"

    def emit_calls_source(self):
        p = self.pkg
        calls = [m for m in self.methods() if not m.nocall]
        out = [HEADER_NOTE, f"// The SOAP method calls of {p.path}.", f'#include "{p.path}/calls.h"\n',
               '#include "trelkit/trel25/methods/call.h"\n', f"using {TD} = {XML_NS}::TypeDescription;\n"]
        bodies = {}  # description namespace -> body records (in another package with bodyin)
        for m in calls:
            bodies.setdefault(m.body.pkg.desc_ns(), set()).add(m.body.name)
        for ns in sorted(bodies):
            out.append(extern_block(ns, bodies[ns]))
        requests = {}  # description namespace -> request records of the table
        for m in calls:
            requests.setdefault(m.request.pkg.desc_ns(), set()).add(m.request.name)
        for ns in sorted(requests):
            out.append(extern_block(ns, requests[ns]))
        out.append(f"namespace {p.ns[2:]} {{\n")
        for m in calls:
            out.append(f"::zt::Result<{XML_NS}::Value> {m.name}(const ::zt::platform::context::Context& ctx, "
                       f"::zt::trelkit::trel25::soap::RoundTripper& rt, const {XML_NS}::Value& req) {{")
            out.append(f"  return ::zt::trelkit::trel25::methods::CallMethod(ctx, rt, {m.body.pkg.desc_ns()}::{m.body.name}, req);")
            out.append("}\n")
        out.append("namespace {\n")
        if calls:
            out.append(f"constexpr {CALL_ENTRY} kCalls[] = {{")
            for m in calls:
                out.append(f"    {{{cstr(m.name)}, &{m.name}, &{m.body.pkg.desc_ns()}::{m.body.name}, "
                           f"&{m.request.pkg.desc_ns()}::{m.request.name}}},")
            out.append("};")
            table = "kCalls"
        else:
            table = "{}"
        out.append("}  // namespace\n")
        out.append(f"std::span<const {CALL_ENTRY}> {CALL_TABLE}() {{ return {table}; }}\n")
        out.append(f"}}  // namespace {p.ns[2:]}")
        return "\n".join(out) + "\n"


TYPES_NS = "::zt::trelkit::trel25::types"
# The names the calls header declares beside the call functions.
CALL_ENTRY = "CallEntry"
CALL_TABLE = "CallTable"
MAX_ERRORS = 100


def cstr(s):
    out = ['"']
    for ch in s:
        if ch in '"\\':
            out.append("\\" + ch)
        elif " " <= ch <= "~":
            out.append(ch)
        else:
            for b in ch.encode("utf-8"):
                out.append(f"\\{b:03o}")
    out.append('"')
    return "".join(out)


def extern_lines(names, qualified=False, keep_order=None):
    names = keep_order if keep_order is not None else sorted(names, key=lambda x: x.encode())
    td = XML_NS + "::TypeDescription" if qualified else TD
    out = []
    for i in range(0, len(names), 6):
        out.append(f"extern const {td} " + ", ".join(names[i:i + 6]) + ";")
    return "\n".join(out)


def extern_block(ns, names):
    return f"namespace {ns[2:]} {{\n{extern_lines(names)}\n}}  // namespace {ns[2:]}\n"


def outputs(pkg, chunks, calls):
    files = ["desc.h", "register.cpp", "typed.h", "typed.cpp"] + [f"desc_{i:02d}.cpp" for i in range(chunks)]
    if calls:
        files += ["calls.h", "calls.cpp"]
    return [f"{pkg}/{f}" for f in files]


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def generate(schema, pkg_path, chunks, out_dir, calls):
    if pkg_path not in schema.packages:
        raise SchemaError(f"no schema file declares package {pkg_path}")
    pkg = schema.packages[pkg_path]
    em = Emitter(schema, pkg, chunks)
    has_methods = any(m.pkg is pkg for m in schema.methods)
    if has_methods and not calls:
        raise SchemaError(f"package {pkg_path} has method lines; generate it with --calls")
    if calls:
        clash = [m for m in schema.methods if m.pkg is pkg and not m.nocall and m.name in (CALL_ENTRY, CALL_TABLE)]
        if clash:
            raise SchemaError(f"{clash[0].where}: method {clash[0].name} clashes with the calls header's own names")
    em.plan()
    em.check_clashes()
    files = {
        "desc.h": em.emit_header(),
        "register.cpp": em.emit_register(),
        "typed.h": em.emit_typed_header(),
        "typed.cpp": em.emit_typed_source(),
    }
    for i in range(chunks):
        files[f"desc_{i:02d}.cpp"] = em.emit_chunk(i)
    if calls:
        files["calls.h"] = em.emit_calls_header()
        files["calls.cpp"] = em.emit_calls_source()
    for name, text in files.items():
        write_if_changed(os.path.join(out_dir, pkg_path, name), text)


def notes(schema, pkg_path=None):
    out = []
    ph = [r for r in schema.records if r.kind == "placeholder" and (pkg_path is None or r.pkg.path == pkg_path)]
    fw = [r for r in schema.records if r.kind == "forward" and (pkg_path is None or r.pkg.path == pkg_path)]
    if ph:
        names = ": " + ", ".join(sorted(r.name for r in ph)) if len(ph) <= 20 else ""
        out.append(f"trelgen: {len(ph)} base records have no field data yet{names}")
    if fw:
        out.append(f"trelgen: {len(fw)} forward records have no definition yet: "
                   + ", ".join(sorted(r.name for r in fw)))
    return out


def stats(schema):
    lines = []
    cols = ("enum", "base", "record", "like", "arrayof", "handle", "method", "forward", "typed")
    for sf in schema.files:
        c = sf.counts
        parts = [f"{c[k]} {k}{'s' if c[k] != 1 and k != 'typed' else ''}" for k in cols if c[k]]
        n = len(sf.keys)
        lines.append(f"{sf.rel}: {', '.join(parts) or 'nothing'}; {n} key{'s' if n != 1 else ''}")
    total_keys = sum(len(sf.keys) for sf in schema.files)
    lines.append(f"total: {len(schema.records)} records (bodies and responses included), "
                 f"{len(schema.enums)} enums, {len(schema.handles)} handles, {len(schema.methods)} methods, "
                 f"{total_keys} keys")
    return lines


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("files", nargs="*", help="schema files")
    ap.add_argument("--package", help="the package to generate")
    ap.add_argument("--chunks", type=int, default=1, help="number of description sources")
    ap.add_argument("--calls", action="store_true", help="also write the method calls")
    ap.add_argument("--out", help="build tree root")
    ap.add_argument("--root", default="", help="source root (file names in messages are relative to it)")
    ap.add_argument("--number-from", type=int, default=1,
                    help="family number of the first record (test schemas keep clear of the real ones)")
    ap.add_argument("--check", action="store_true", help="check only")
    ap.add_argument("--stats", action="store_true", help="print the counts per file")
    ap.add_argument("--list-outputs", action="store_true", help="print the files a run writes")
    a = ap.parse_args(argv)
    if a.chunks < 1:
        ap.error("--chunks must be at least 1")
    if a.list_outputs:
        if not a.package:
            ap.error("--list-outputs needs --package")
        print(";".join(outputs(a.package, a.chunks, a.calls)))
        return 0
    try:
        if a.number_from < 1:
            ap.error("--number-from must be at least 1")
        schema = load(a.files, a.root, a.number_from)
        if a.stats:
            for line in stats(schema):
                print(line)
        for line in notes(schema, None if (a.stats or a.check or not a.package) else a.package):
            print(line)
        if a.check or a.stats or not a.package:
            return 0
        if not a.out:
            ap.error("--out is required to generate")
        generate(schema, a.package, a.chunks, a.out, a.calls)
    except SchemaError as e:
        texts = list(e.args)
        for t in texts[:MAX_ERRORS]:
            print(f"trelgen: error: {t}", file=sys.stderr)
        if len(texts) > MAX_ERRORS:
            print(f"trelgen: ... and {len(texts) - MAX_ERRORS} more errors", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"trelgen: error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
