"""Resolving and checking the schema read from all files: names across files and packages,
parents, 'like' records, method bodies and responses, field types, cycles, the flattened fields,
the family numbering and the registry keys."""

import cppnames

from trel.model import ANY, SOAP_ENVELOPE_NS, Enum, Field, Record, SchemaError, T, kind_of
from trel.names import PRIMS, STRUCT_MEMBERS


class Resolver:
    """The resolving half of the Schema: references, checks and numbering."""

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
        if not cppnames.IDENT.match(texpr):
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
