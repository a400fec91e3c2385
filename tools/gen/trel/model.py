"""The schema model of the record schema files: packages, records, enumerations, handles,
families, methods and resolved field types, and the fault type every check reports with."""

import cppnames


ANY = "any"
SOAP_ENVELOPE_NS = "http://schemas.xmlsoap.org/soap/envelope/"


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
        # A hyphen in a path element becomes "_" in the namespace (trelkit-internal ->
        # trelkit_internal); the element must be a namespace name after that.
        try:
            names = cppnames.namespace_parts(path)
        except ValueError as e:
            raise SchemaError(f"package path {path!r}: {e.args[0]!r} is no namespace name")
        self.short = names[-1]
        self.ns = cppnames.namespace(names)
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


def kind_of(entry):
    if isinstance(entry, Enum):
        return "an enum"
    if isinstance(entry, Handle):
        return "a handle"
    return "a record"

