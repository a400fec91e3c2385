"""The API description model: reading the description files (*.api.json), resolving names and
types, and every check the format promises (tools/gen/BINDINGS.md).

Python 3 standard library only.
"""

import json
import os
import re

import cppnames

STD_PREFIX = "example.brannix.rellum.std.errors."

# The standard errors of the API framework: short name -> the record's native name.
STD_ERRORS = {n: "".join(w.capitalize() for w in n.split("_")) for n in """already_exists
already_in_desired_state canceled concurrent_change error feature_in_use internal_server_error
invalid_argument invalid_element_configuration invalid_element_type invalid_request
not_allowed_in_current_state not_found operation_not_found resource_busy resource_in_use
resource_inaccessible service_unavailable timed_out unable_to_allocate_resource unauthenticated
unauthorized unexpected_input unsupported unverified_peer""".split()}

# The standard records a description may refer to as "@Name": C++ type, binding-type function,
# canonical name.
STD_RECORDS = {
    "LocalizableMessage": ("::zt::rellumrt::bindings::LocalizableMessage",
                           "::zt::rellumlib::rellum::std_::LocalizableMessageBindingType",
                           "example.brannix.rellum.std.localizable_message"),
    "DynamicID": ("::zt::rellumrt::bindings::DynamicID",
                  "::zt::rellumlib::rellum::std_::DynamicIDBindingType",
                  "example.brannix.rellum.std.dynamic_ID"),
}

SCALARS = {"string", "integer", "double", "boolean", "secret", "date_time", "opaque"}
HTTP_METHODS = {"GET", "POST", "PUT", "PATCH", "DELETE"}
WIRE = re.compile(r"^[A-Za-z][A-Za-z0-9]*(_[A-Za-z0-9]+)*$")
PATH_VAR = re.compile(r"\{([^{}]*)\}")


class DescriptionError(Exception):
    """One or more faults; args are the message texts."""


def camel(words):
    """A wire name (or dotted name) in CamelCase; each word keeps the capitals it has."""
    return "".join(w[:1].upper() + w[1:] for w in re.split(r"[._]", words) if w)


def lower_camel(words):
    c = camel(words)
    return c[:1].lower() + c[1:]


def field_native(wire):
    return "Type_" if wire == "type" else camel(wire)


class Type:
    """A resolved type: kind and parts. kind: a scalar name, "void", "id", "enum", "record",
    "std", "optional", "list", "set", "map"."""

    def __init__(self, kind, elem=None, value=None, name=None, target=None):
        self.kind, self.elem, self.value, self.name, self.target = kind, elem, value, name, target

    def key(self):
        parts = [self.kind, self.name or ""]
        if self.target is not None:
            parts.append(self.target.canonical)
        for p in (self.elem, self.value):
            if p is not None:
                parts.append("(" + p.key() + ")")
        return ":".join(parts)

    def text(self):
        if self.kind == "optional":
            return "?" + self.elem.text()
        if self.kind == "list":
            return "[]" + self.elem.text()
        if self.kind == "set":
            return "set<" + self.elem.text() + ">"
        if self.kind == "map":
            return "map<" + self.elem.text() + "," + self.value.text() + ">"
        if self.kind == "id":
            return "id:" + self.name
        if self.kind in ("enum", "record"):
            return self.target.rel
        if self.kind == "std":
            return "@" + self.name
        return self.kind


class Enum:
    def __init__(self, pkg, rel, values, where):
        self.pkg, self.rel, self.values, self.where = pkg, rel, values, where
        self.canonical = pkg.id + "." + rel
        self.native = camel(rel) + "Enum"


class Field:
    def __init__(self, wire, native, type_text, where):
        self.wire, self.native, self.type_text, self.where = wire, native, type_text, where
        self.type = None


class Record:
    def __init__(self, pkg, rel, where):
        self.pkg, self.rel, self.where = pkg, rel, where
        self.canonical = pkg.id + "." + rel
        self.native = camel(rel)
        self.fields = []
        self.union = None  # (tag, [(value, [(field, required)])])


class Operation:
    def __init__(self, svc, name, where):
        self.svc, self.name, self.where = svc, name, where
        self.handler = lower_camel(name)
        self.method = camel(name)
        self.params = []
        self.result = None
        self.errors = []
        self.error_return = True
        self.rest = None  # dict or None (no REST mapping)


class Service:
    def __init__(self, pkg, sid, where):
        self.pkg, self.id, self.where = pkg, sid, where
        self.name = camel(sid.rsplit(".", 1)[-1])
        self.skeleton = self.name + "ApiInterface"
        self.provider = self.name + "Provider"
        self.operations = []


class Package:
    def __init__(self, path, pid, where, file):
        self.path, self.id, self.where, self.file = path, pid, where, file
        self.ns = cppnames.namespace_parts(path)
        self.enums, self.records, self.services = [], [], []
        self.expect = {}


def _where(file, what):
    return f"{file}: {what}"


def _need(obj, key, kind, where, errs, default=None):
    if key not in obj:
        if default is not None:
            return default
        errs.append(f"{where}: \"{key}\" is missing")
        return kind()
    v = obj[key]
    if not isinstance(v, kind):
        errs.append(f"{where}: \"{key}\" must be a {kind.__name__}")
        return kind()
    return v


KNOWN = {
    "package": {"package", "id", "expect", "enums", "records", "services"},
    "enum": {"name", "values"},
    "record": {"name", "fields", "union"},
    "service": {"id", "operations"},
    "operation": {"name", "params", "result", "errors", "error_return", "rest"},
    "rest": {"method", "path", "action", "body", "query", "status"},
}


def _unknown(obj, kind, where, errs):
    for k in obj:
        if k not in KNOWN[kind]:
            errs.append(f"{where}: unknown member \"{k}\"")


def _objects(doc, key, kind, where, errs):
    """The objects of the list doc[key], each with its place; reports the entries that are no
    objects and the unknown members of the others."""
    for i, obj in enumerate(_need(doc, key, list, where, errs, [])):
        w = f"{where}.{key}[{i}]" if "[" in where else f"{where}: {key}[{i}]"
        if not isinstance(obj, dict):
            errs.append(f"{w}: must be an object")
            continue
        _unknown(obj, kind, w, errs)
        yield obj, w


def read(path, root):
    """One description file -> a Package (unresolved types)."""
    rel = os.path.relpath(path, root) if root else path
    errs = []
    try:
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
    except (OSError, ValueError) as e:
        raise DescriptionError(f"{rel}: {e}")
    if not isinstance(doc, dict):
        raise DescriptionError(f"{rel}: the description must be a JSON object")
    _unknown(doc, "package", rel, errs)
    pkg_path = _need(doc, "package", str, rel, errs)
    pid = _need(doc, "id", str, rel, errs)
    try:
        pkg = Package(pkg_path, pid, rel, rel)
    except ValueError as e:
        raise DescriptionError(f"{rel}: package path element {e} is no namespace name")
    want_dir = os.path.dirname(rel).replace(os.sep, "/")
    if root and want_dir != pkg_path:
        errs.append(f"{rel}: the file of package {pkg_path} must lie in its folder")
    pkg.expect = _need(doc, "expect", dict, rel, errs, {})
    for e, w in _objects(doc, "enums", "enum", rel, errs):
        values = _need(e, "values", list, w, errs)
        if not values or not all(isinstance(v, str) and v for v in values):
            errs.append(f"{w}: \"values\" must be texts, at least one")
        pkg.enums.append(Enum(pkg, _need(e, "name", str, w, errs), values, w))
    for r, w in _objects(doc, "records", "record", rel, errs):
        rec = Record(pkg, _need(r, "name", str, w, errs), w)
        for j, f in enumerate(_need(r, "fields", list, w, errs)):
            fw = f"{w}.fields[{j}]"
            if not (isinstance(f, list) and len(f) in (2, 3) and all(isinstance(x, str) for x in f)):
                errs.append(f"{fw}: a field is [wire name, type] or [wire name, type, native name]")
                continue
            rec.fields.append(Field(f[0], f[2] if len(f) == 3 else field_native(f[0]), f[1], fw))
        if "union" in r:
            u = r["union"]
            if not (isinstance(u, dict) and isinstance(u.get("tag"), str) and isinstance(u.get("cases"), list)):
                errs.append(f"{w}: \"union\" is {{\"tag\": FIELD, \"cases\": [[VALUE, [FIELD, ...]], ...]}}")
            else:
                cases = []
                for c in u["cases"]:
                    if not (isinstance(c, list) and len(c) == 2 and isinstance(c[0], str) and isinstance(c[1], list)
                            and all(isinstance(x, str) for x in c[1])):
                        errs.append(f"{w}: a union case is [VALUE, [FIELD, ...]]")
                        continue
                    cases.append((c[0], [(x.rstrip("?"), not x.endswith("?")) for x in c[1]]))
                rec.union = (u["tag"], cases)
        pkg.records.append(rec)
    for s, w in _objects(doc, "services", "service", rel, errs):
        svc = Service(pkg, _need(s, "id", str, w, errs), w)
        for o, ow in _objects(s, "operations", "operation", w, errs):
            op = Operation(svc, _need(o, "name", str, ow, errs), ow)
            for k, p in enumerate(_need(o, "params", list, ow, errs, [])):
                if not (isinstance(p, list) and len(p) == 2 and all(isinstance(x, str) for x in p)):
                    errs.append(f"{ow}.params[{k}]: a parameter is [wire name, type]")
                    continue
                op.params.append(Field(p[0], camel(p[0]), p[1], f"{ow}.params[{k}]"))
            op.result = _need(o, "result", str, ow, errs)
            op.errors = _need(o, "errors", list, ow, errs, [])
            op.error_return = _need(o, "error_return", bool, ow, errs, True)
            if "rest" in o:
                rest = o["rest"]
                if not isinstance(rest, dict):
                    errs.append(f"{ow}: \"rest\" must be an object")
                else:
                    _unknown(rest, "rest", ow + ".rest", errs)
                    op.rest = rest
            svc.operations.append(op)
        pkg.services.append(svc)
    if errs:
        raise DescriptionError(*errs)
    return pkg


def _split_top(text):
    depth = 0
    for i, ch in enumerate(text):
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        elif ch == "," and depth == 0:
            return text[:i], text[i + 1:]
    return None


def parse_type(text, pkg, where, errs, names):
    """The type written as text (format in tools/gen/BINDINGS.md), or None after an error."""
    def fail(msg):
        errs.append(f"{where}: {msg}: \"{text}\"")
        return None
    if text.startswith("?"):
        inner = parse_type(text[1:], pkg, where, errs, names)
        if inner is None:
            return None
        if inner.kind == "optional":
            return fail("an optional of an optional")
        return Type("optional", elem=inner)
    if text.startswith("[]"):
        inner = parse_type(text[2:], pkg, where, errs, names)
        return None if inner is None else Type("list", elem=inner)
    if text.startswith("set<") and text.endswith(">"):
        inner = parse_type(text[4:-1], pkg, where, errs, names)
        return None if inner is None else Type("set", elem=inner)
    if text.startswith("map<") and text.endswith(">"):
        kv = _split_top(text[4:-1])
        if kv is None:
            return fail("a map is map<KEY,VALUE>")
        k = parse_type(kv[0], pkg, where, errs, names)
        v = parse_type(kv[1], pkg, where, errs, names)
        return None if k is None or v is None else Type("map", elem=k, value=v)
    if text.startswith("id:"):
        if not text[3:]:
            return fail("an identifier names its resource type")
        return Type("id", name=text[3:])
    if text.startswith("@"):
        if text[1:] not in STD_RECORDS:
            return fail("no standard record of that name")
        return Type("std", name=text[1:])
    if text in SCALARS:
        return Type(text)
    target = names.get(text)
    if target is None:
        return fail("no record or enumeration of the package has that name")
    return Type("enum" if isinstance(target, Enum) else "record", target=target)


def _check_name(name, what, where, errs):
    if not cppnames.is_name(name):
        errs.append(f"{where}: {what} {name} is no C++ name of its own (keyword or not an identifier)")


def _unique(items, key, what, errs):
    seen = {}
    for it in items:
        k = key(it)
        if k in seen:
            errs.append(f"{it.where}: {what} {k} is declared twice (first at {seen[k]})")
        else:
            seen[k] = it.where


def _by_value_targets(t):
    """Records that a field of type t holds by value (directly or through an optional)."""
    if t is None:
        return []
    if t.kind == "record":
        return [t.target]
    if t.kind == "optional":
        return _by_value_targets(t.elem)
    return []


def resolve(packages):
    """Resolves types and checks everything; raises DescriptionError with all faults."""
    errs = []
    _unique(packages, lambda p: p.path, "package", errs)
    _unique(packages, lambda p: p.id, "package id", errs)
    all_services = [s for p in packages for s in p.services]
    _unique(all_services, lambda s: s.id, "service", errs)
    for pkg in packages:
        decls = pkg.enums + pkg.records
        for d in decls:
            if not d.rel or not all(WIRE.match(x) for x in d.rel.split(".")):
                errs.append(f"{d.where}: name \"{d.rel}\" must be wire names joined by \".\"")
        _unique(decls, lambda d: d.rel, "name", errs)
        natives = [(d.native, d.where) for d in decls] + \
                  [(n, s.where) for s in pkg.services for n in (s.skeleton, s.provider, "New" + s.skeleton)]
        seen = {}
        for n, w in natives:
            _check_name(n, "native name", w, errs)
            if n in seen:
                errs.append(f"{w}: the C++ name {n} is used twice in package {pkg.path} (first at {seen[n]})")
            seen.setdefault(n, w)
        names = {d.rel: d for d in decls}
        for e in pkg.enums:
            if len(set(e.values)) != len(e.values):
                errs.append(f"{e.where}: enumeration {e.rel} lists a value twice")
            consts = ["k" + camel(v.lower()) for v in e.values]
            if len(set(consts)) != len(consts):
                errs.append(f"{e.where}: enumeration {e.rel} has values whose constant names clash")
            for c in consts:
                _check_name(c, "value constant", e.where, errs)
        for r in pkg.records:
            for f in r.fields:
                if not WIRE.match(f.wire):
                    errs.append(f"{f.where}: wire name \"{f.wire}\" is not words joined by \"_\"")
                _check_name(f.native, "field", f.where, errs)
                f.type = parse_type(f.type_text, pkg, f.where, errs, names)
            _unique(r.fields, lambda f: f.wire, f"field of {r.rel}", errs)
            _unique(r.fields, lambda f: f.native, f"native field of {r.rel}", errs)
            if r.union:
                tag, cases = r.union
                by_wire = {f.wire: f for f in r.fields}
                tf = by_wire.get(tag)
                base = tf.type.elem if tf and tf.type and tf.type.kind == "optional" else (tf.type if tf else None)
                if tf is None:
                    errs.append(f"{r.where}: union tag {tag} is no field of {r.rel}")
                elif base is not None and base.kind not in ("string", "enum"):
                    errs.append(f"{r.where}: union tag {tag} must be a text or an enumeration")
                values = [v for v, _ in cases]
                if len(set(values)) != len(values):
                    errs.append(f"{r.where}: union of {r.rel} lists a case twice")
                for v, fields in cases:
                    for fname, _ in fields:
                        if fname not in by_wire:
                            errs.append(f"{r.where}: union case {v} names {fname}, no field of {r.rel}")
                        elif fname == tag:
                            errs.append(f"{r.where}: union case {v} names the tag itself")
                    if len({x for x, _ in fields}) != len(fields):
                        errs.append(f"{r.where}: union case {v} names a field twice")
        for s in pkg.services:
            _unique(s.operations, lambda o: o.name, f"operation of {s.id}", errs)
            _unique(s.operations, lambda o: o.method, f"provider method of {s.id}", errs)
            for op in s.operations:
                if not WIRE.match(op.name):
                    errs.append(f"{op.where}: operation name \"{op.name}\" is not words joined by \"_\"")
                _check_name(op.method, "provider method", op.where, errs)
                for p in op.params:
                    if not WIRE.match(p.wire):
                        errs.append(f"{p.where}: wire name \"{p.wire}\" is not words joined by \"_\"")
                    _check_name(lower_camel(p.wire), "parameter", p.where, errs)
                    p.type = parse_type(p.type_text, pkg, p.where, errs, names)
                _unique(op.params, lambda p: p.wire, f"parameter of {op.name}", errs)
                op.result_type = None if op.result == "void" else parse_type(op.result, pkg, op.where, errs, names)
                for e in op.errors:
                    if e not in STD_ERRORS:
                        errs.append(f"{op.where}: error {e} is not one of the standard errors")
                if len(set(op.errors)) != len(op.errors):
                    errs.append(f"{op.where}: an error is declared twice")
                if not op.error_return and op.errors:
                    errs.append(f"{op.where}: an operation without error return declares no errors")
                _check_rest(op, errs)
        _check_expect(pkg, errs)
    _check_cycles([r for p in packages for r in p.records], errs)
    if errs:
        raise DescriptionError(*errs)


def _check_rest(op, errs):
    rest = op.rest
    if rest is None:
        return
    w = op.where + ".rest"
    params = {p.wire: p for p in op.params}
    method = rest.get("method")
    if method not in HTTP_METHODS:
        errs.append(f"{w}: \"method\" must be one of {', '.join(sorted(HTTP_METHODS))}")
    path = rest.get("path")
    if not isinstance(path, str) or not path.startswith("/"):
        errs.append(f"{w}: \"path\" must be a path beginning with \"/\"")
        path = ""
    for var in PATH_VAR.findall(path):
        if var not in params:
            errs.append(f"{w}: path variable {{{var}}} is no parameter of {op.name}")
    body = rest.get("body")
    if body is not None and body not in params:
        errs.append(f"{w}: body parameter {body} is no parameter of {op.name}")
    action = rest.get("action")
    if action is not None and not (isinstance(action, str) and action):
        errs.append(f"{w}: \"action\" must be a text")
    query = rest.get("query", {})
    if not isinstance(query, dict):
        errs.append(f"{w}: \"query\" maps a parameter or PARAM.FIELD to its query key")
        query = {}
    for qpath, key in query.items():
        head, _, tail = qpath.partition(".")
        p = params.get(head)
        if p is None or not isinstance(key, str):
            errs.append(f"{w}: query entry {qpath} names no parameter of {op.name}")
            continue
        if tail:
            t = p.type.elem if p.type and p.type.kind == "optional" else p.type
            if t is None or t.kind != "record" or tail not in {f.wire for f in t.target.fields}:
                errs.append(f"{w}: query entry {qpath} names no field of the record parameter {head}")
    status = rest.get("status")
    if status is not None and not (isinstance(status, int) and 200 <= status <= 299):
        errs.append(f"{w}: \"status\" must be a success status")


def _check_expect(pkg, errs):
    want = pkg.expect
    have = {"enums": len(pkg.enums), "records": len(pkg.records), "services": len(pkg.services),
            "operations": sum(len(s.operations) for s in pkg.services),
            "unions": sum(1 for r in pkg.records if r.union)}
    for k, v in want.items():
        if k not in have:
            errs.append(f"{pkg.file}: \"expect\" has no count \"{k}\" (known: {', '.join(sorted(have))})")
        elif v != have[k]:
            errs.append(f"{pkg.file}: expected {v} {k}, the description has {have[k]}")


def _check_cycles(records, errs):
    state = {}

    def visit(r, chain):
        if state.get(r.canonical) == 2:
            return
        if state.get(r.canonical) == 1:
            errs.append(f"{r.where}: records hold each other by value: {' -> '.join(chain + [r.rel])}")
            return
        state[r.canonical] = 1
        for f in r.fields:
            for t in _by_value_targets(f.type):
                visit(t, chain + [r.rel])
        state[r.canonical] = 2

    for r in records:
        visit(r, [])


def load(paths, root):
    packages = []
    errs = []
    for p in sorted(paths):
        try:
            packages.append(read(p, root))
        except DescriptionError as e:
            errs.extend(e.args)
    if errs:
        raise DescriptionError(*errs)
    resolve(packages)
    return packages


def route_order(svc):
    """Operations with a REST mapping in registration order: fewest path variables first; among
    as many, those with a dispatch parameter first; otherwise in declaration order."""
    ops = [(i, o) for i, o in enumerate(svc.operations) if o.rest is not None]
    ops.sort(key=lambda io: (len(PATH_VAR.findall(io[1].rest["path"])), 0 if io[1].rest.get("action") else 1, io[0]))
    return [i for i, _ in ops]


def record_order(pkg):
    """The package's records so that every record follows those it holds."""
    done, out = set(), []

    def targets(t):
        if t is None:
            return []
        own = [t.target] if t.kind == "record" else []
        return own + targets(t.elem) + targets(t.value)

    def visit(r):
        if r.canonical in done:
            return
        done.add(r.canonical)
        # Records inside lists may refer back (a list of an incomplete type is allowed); by
        # value they cannot (checked by resolve).
        for f in r.fields:
            for t in targets(f.type):
                if t.pkg is pkg:
                    visit(t)
        out.append(r)

    for r in pkg.records:
        visit(r)
    return out
