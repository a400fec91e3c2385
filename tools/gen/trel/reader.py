"""Reading the schema files: one line at a time into the schema model, faults collected per line
(file and line in each text). The format is described in tools/gen/SCHEMA.md."""

import cppnames

from trel.model import ANY, Base, Enum, Field, Forward, Handle, Method, Package, Record, SchemaError, \
    SchemaFile, Where
from trel.names import PRIMS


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
    if not cppnames.is_name(name):
        raise SchemaError(f"{where}: {what} {name!r} is not a valid name")


class Reader:
    """The reading half of the Schema: every declaration line."""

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
