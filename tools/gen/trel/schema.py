"""The schema of all record schema files of one run: read (trel.reader), resolved and checked
(trel.resolve), with the counts the generator prints."""

import os

from trel.model import Package
from trel.reader import Reader
from trel.resolve import Resolver


class Schema(Reader, Resolver):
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

