"""The API metadata files that the endpoint loads at start-up: the metamodel section of each
file from the API descriptions, the authentication and privilege sections from the committed
policy file. Every privilege path must resolve in the descriptions and every operation of a
file's packages must have an authentication scheme.

Python 3 standard library only.
"""

import json
import os

from . import model

ANONYMOUS = "example.brannix.rellum.std.security.no_authentication"

PRIMITIVE = {"string": "STRING", "secret": "SECRET", "integer": "INTEGER", "double": "DOUBLE",
             "boolean": "BOOLEAN", "date_time": "STRING", "opaque": "OPAQUE", "id": "ID", "enum": "STRING"}
GENERIC = {"optional": "Optional", "list": "List", "set": "Set"}


def type_object(t):
    if t.kind in PRIMITIVE:
        return {"category": "primitive", "primitive_type": PRIMITIVE[t.kind]}
    if t.kind in GENERIC:
        return {"category": "generic", "generic_type": GENERIC[t.kind], "element_type": type_object(t.elem)}
    if t.kind == "map":
        return {"category": "generic", "generic_type": "Map", "map_key_type": type_object(t.elem),
                "map_value_type": type_object(t.value)}
    if t.kind == "record":
        return {"category": "user_defined", "user_defined_type_name": t.target.canonical}
    if t.kind == "std":
        return {"category": "user_defined", "user_defined_type_name": model.STD_RECORDS[t.name][2]}
    raise AssertionError(t.kind)


def resource_of(t):
    while t is not None and t.kind in ("optional", "list", "set"):
        t = t.elem
    return t.name if t is not None and t.kind == "id" else None


def field_object(f):
    meta = {}
    res = resource_of(f.type)
    if res is not None:
        meta["Resource"] = {"value": res}
    return {"name": f.wire, "metadata": meta, "type": type_object(f.type)}


def metamodel(component, pkgs):
    packages = []
    for pkg in pkgs:
        services = []
        for i, s in enumerate(pkg.services):
            # A service carries the records named under it; the first also those of the package.
            recs = [r for r in pkg.records if r.canonical.startswith(s.id + ".") or
                    (i == 0 and not any(r.canonical.startswith(x.id + ".") for x in pkg.services))]
            services.append({
                "name": s.id,
                "structures": [{"name": r.canonical, "fields": [field_object(f) for f in r.fields]} for r in recs],
                "operations": [{"name": o.name, "params": [field_object(p) for p in o.params]} for o in s.operations],
            })
        packages.append({"name": pkg.id, "services": services})
    return {"component": {"name": component, "packages": packages}}


def _record_of(t):
    while t is not None and t.kind in ("optional", "list", "set"):
        t = t.elem
    return t.target if t is not None and t.kind == "record" else None


def check_path(op, path, where, errs):
    """A property path: a parameter, then fields of the records the types lead to; each name may
    carry a "#" suffix."""
    names = [n.split("#", 1)[0] for n in path.split(".")]
    params = {p.wire: p for p in op.params}
    cur = params.get(names[0])
    if cur is None:
        errs.append(f"{where}: {op.name}.{path}: {names[0]} is no parameter of {op.name}")
        return
    for n in names[1:]:
        rec = _record_of(cur.type)
        if rec is None:
            errs.append(f"{where}: {op.name}.{path}: {cur.wire} holds no record, so it has no field {n}")
            return
        cur = next((f for f in rec.fields if f.wire == n), None)
        if cur is None:
            errs.append(f"{where}: {op.name}.{path}: {n} is no field of {rec.rel}")
            return
    if resource_of(cur.type) is None:
        errs.append(f"{where}: {op.name}.{path}: {cur.wire} holds no resource identifier")


def _names(value):
    if isinstance(value, str):
        return [value]
    if isinstance(value, list) and all(isinstance(v, str) for v in value):
        return value
    return None


def emit(packages, policy_path, root):
    rel = os.path.relpath(policy_path, root) if root else policy_path
    try:
        with open(policy_path, encoding="utf-8") as f:
            policy = json.load(f)
    except (OSError, ValueError) as e:
        raise model.DescriptionError(f"{rel}: {e}")
    errs = []
    by_id = {p.id: p for p in packages}
    schemes = policy.get("schemes", {})
    if not isinstance(schemes, dict):
        raise model.DescriptionError(f"{rel}: \"schemes\" maps a scheme name to its definition")
    out = {}
    placed = {}
    for i, spec in enumerate(policy.get("files", [])):
        where = f"{rel}: files[{i}]"
        path, component = spec.get("path"), spec.get("component")
        if not isinstance(path, str) or not isinstance(component, str):
            errs.append(f"{where}: a file has a \"path\" and a \"component\"")
            continue
        pkgs = []
        for pid in spec.get("packages", []):
            if pid not in by_id:
                errs.append(f"{where}: no API description has the package {pid}")
            elif pid in placed:
                errs.append(f"{where}: package {pid} is already in {placed[pid]}")
            else:
                placed[pid] = path
                pkgs.append(by_id[pid])
        authn = spec.get("authentication", {})
        levels = {k: authn.get(k, {}) for k in ("packages", "services", "operations")}
        for level, entries in levels.items():
            for key, value in entries.items():
                names = _names(value)
                if names is None:
                    errs.append(f"{where}: authentication {level} {key}: a scheme name or a list of them")
                    continue
                for n in names:
                    if n not in schemes:
                        errs.append(f"{where}: authentication {level} {key}: no scheme {n}")
                    elif level != "operations" and schemes[n].get("authenticationScheme") == ANONYMOUS:
                        errs.append(f"{where}: authentication {level} {key}: the anonymous scheme is given "
                                    "to single operations only")
        services = {s.id: s for p in pkgs for s in p.services}
        for p in pkgs:
            for s in p.services:
                for o in s.operations:
                    key = s.id + "." + o.name
                    found = key in levels["operations"] or s.id in levels["services"] or \
                        any(s.id.startswith(pk + ".") for pk in levels["packages"])
                    if not found:
                        errs.append(f"{where}: operation {key} has no authentication scheme")
        privilege = spec.get("privilege", {})
        for sid, entries in privilege.items():
            if sid == "default":
                for pk in entries:
                    if pk not in {p.id for p in pkgs}:
                        errs.append(f"{where}: privilege default: {pk} is no package of this file")
                continue
            svc = services.get(sid)
            if svc is None:
                errs.append(f"{where}: privilege: {sid} is no service of this file")
                continue
            ops = {o.name: o for o in svc.operations}
            for key, privs in entries.items():
                opname, _, prop = key.partition(".")
                if _names(privs) is None or not isinstance(privs, list):
                    errs.append(f"{where}: privilege {sid} {key}: a list of privileges")
                if opname not in ops:
                    errs.append(f"{where}: privilege {sid} {key}: {opname} is no operation of {sid}")
                elif prop:
                    check_path(ops[opname], prop, where, errs)
        doc = {
            "metamodel": metamodel(component, pkgs),
            "privilege": {"component": {"name": component, **privilege}},
            "authentication": {"component": {"name": component, "schemes": schemes, **levels}},
        }
        out[path] = json.dumps(doc, indent=1) + "\n"
    for pid in by_id:
        if pid not in placed:
            errs.append(f"{rel}: no metadata file holds the package {pid}")
    if errs:
        raise model.DescriptionError(*errs)
    return out
