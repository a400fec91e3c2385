#!/usr/bin/env python3
"""The layering check of the tree (run by ctest as `layering`).

The layers, lowest first:

    platform/
    rellumrt/ < rellumlib/        trelkit/ with trelkit-internal/        k8sapis/
    server/
    testing/, e2e/, bench/

A folder may include and link its own layer's folders it is allowed to (see ALLOWED) and every
folder of the layers below; never one above. The three families of the middle layer stand side by
side: none of them includes another, except rellumlib over rellumrt. trelkit/ and
trelkit-internal/ are one family (the in-house records are the toolkit's own).

Test code is the `*_test.*` and `*_fuzz.*` files, the TESTS of a package and every file of a
package marked TESTONLY in its `zt_package(...)` call (the fakes of testing/, the simulator, test
helpers). Test code may also include and link testing/ and the test-only packages; product code
never does. Every package under testing/ is marked TESTONLY.

Checked: every `#include "..."` of every C/C++ source and header (and, with --generated, of the
generated files under a build folder), and the link dependencies of every `zt_package(...)`
call and of every `target_link_libraries(...)` of a program. Each offence is printed as
`file:line: what: rule`; the exit status is 1 when there is one.

The packages' own dependencies (DEPS and PRIVATE_DEPS) never lead back to the package.

A folder may hold several packages (several `zt_package(...)` calls in its CMakeLists, one
namespace), each its own library and test binary, the lower ones first. There every C/C++ file of
the folder is listed by exactly one of them, and a header of such a package is included only by
code that links the package: by its own files, by the libraries whose DEPS and PRIVATE_DEPS reach
it, by the tests of a package whose TEST_DEPS reach it, or by a program that links it. So a lower
library of the folder never uses an upper one.
"""

from __future__ import annotations

import argparse
import os
import re
import sys
from dataclasses import dataclass, field

MIDDLE = ("rellumrt", "rellumlib", "trelkit", "trelkit-internal", "k8sapis")
PRODUCT = ("platform",) + MIDDLE + ("server",)

# The folders each top-level folder may include and link (test code adds testing/ and the
# test-only packages).
ALLOWED: dict[str, frozenset[str]] = {
    "platform": frozenset({"platform"}),
    "rellumrt": frozenset({"platform", "rellumrt"}),
    "rellumlib": frozenset({"platform", "rellumrt", "rellumlib"}),
    "trelkit": frozenset({"platform", "trelkit", "trelkit-internal"}),
    "trelkit-internal": frozenset({"platform", "trelkit", "trelkit-internal"}),
    "k8sapis": frozenset({"platform", "k8sapis"}),
    "server": frozenset(PRODUCT),
    "testing": frozenset(PRODUCT + ("testing",)),
    "e2e": frozenset(PRODUCT + ("testing", "e2e")),
    "bench": frozenset(PRODUCT + ("testing", "bench")),
}
TEST_ZONES = frozenset({"testing", "e2e", "bench"})

RANK = {"platform": 0, **{z: 1 for z in MIDDLE}, "server": 2, "testing": 3, "e2e": 3, "bench": 3}
ORDER_TEXT = ("platform < rellumrt, rellumlib, trelkit (with trelkit-internal), k8sapis < server "
              "< testing, e2e, bench; in the middle layer only rellumlib over rellumrt")

SOURCE_EXT = (".h", ".hpp", ".hh", ".inc", ".ipp", ".cpp", ".cc", ".cxx", ".c")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
SKIP_DIRS = frozenset({".git", "CMakeFiles", "Testing", "__pycache__"})


def zone_of(rel: str) -> str | None:
    top = rel.split("/", 1)[0]
    return top if top in ALLOWED else None


def is_test_name(rel: str) -> bool:
    base = os.path.basename(rel)
    stem = base.split(".", 1)[0]
    return stem.endswith("_test") or stem.endswith("_fuzz")


# ---- CMake reading ----

@dataclass
class Call:
    command: str
    args: list[str]
    path: str  # relative to the root
    line: int
    lines: list[int] = field(default_factory=list)  # the line of each argument


def cmake_calls(text: str, path: str) -> list[Call]:
    """The commands of a CMake file with their unquoted and quoted arguments (comments dropped)."""
    calls: list[Call] = []
    i, n, line = 0, len(text), 1
    name_re = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
        elif c == "#":
            if text.startswith("#[[", i) or re.match(r"#\[=*\[", text[i:i + 10]):
                m = re.match(r"#\[(=*)\[", text[i:])
                end = text.find("]" + m.group(1) + "]", i)
                end = n if end < 0 else end + len(m.group(1)) + 2
                line += text.count("\n", i, end)
                i = end
            else:
                end = text.find("\n", i)
                i = n if end < 0 else end
        elif c.isalpha() or c == "_":
            m = name_re.match(text, i)
            j = m.end()
            while j < n and text[j] in " \t":
                j += 1
            if j >= n or text[j] != "(":
                i = m.end()
                continue
            start_line = line
            args, i, line = _cmake_args(text, j + 1, line)
            calls.append(Call(m.group(0).lower(), [a for a, _ in args], path, start_line, [ln for _, ln in args]))
        else:
            i += 1
    return calls


def _cmake_args(text: str, i: int, line: int) -> tuple[list[tuple[str, int]], int, int]:
    args: list[tuple[str, int]] = []
    depth, n, cur = 0, len(text), None
    while i < n:
        c = text[i]
        if c == '"':
            j = i + 1
            while j < n and text[j] != '"':
                if text[j] == "\\":
                    j += 1
                j += 1
            args.append((text[i + 1:j], line))
            line += text.count("\n", i, j)
            i = j + 1
            continue
        if c == "#" and cur is None:
            end = text.find("\n", i)
            i = n if end < 0 else end
            continue
        if c in " \t\r\n()":
            if cur is not None:
                args.append((cur, line))
                cur = None
            if c == "\n":
                line += 1
            elif c == "(":
                depth += 1
            elif c == ")":
                if depth == 0:
                    return args, i + 1, line
                depth -= 1
            i += 1
            continue
        cur = (cur or "") + c
        i += 1
    return args, i, line


ZT_PACKAGE_KEYS = ("SOURCES", "DEPS", "PRIVATE_DEPS", "TESTS", "TEST_DEPS", "LABELS", "UNITY_SKIP")
ZT_PACKAGE_OPTIONS = ("TESTONLY",)


@dataclass
class Package:
    name: str
    dir: str  # folder of the CMake file, relative to the root
    path: str
    line: int
    testonly: bool = False
    lists: dict[str, list[tuple[str, int]]] = field(default_factory=dict)

    @property
    def zone(self) -> str | None:
        return zone_of(self.dir + "/")


    def deps(self, keys: tuple[str, ...] = ("DEPS", "PRIVATE_DEPS")) -> list[str]:
        """The project packages named in the lists (without "zt::")."""
        return [d[len("zt::"):] for k in keys for d, _ in self.lists.get(k, []) if d.startswith("zt::")]


@dataclass
class Program:
    name: str
    dir: str
    path: str
    line: int
    deps: list[tuple[str, int]] = field(default_factory=list)
    sources: list[str] = field(default_factory=list)  # relative to the root


def parse_zt_package(call: Call, directory: str) -> Package:
    pkg = Package(call.args[0], directory, call.path, call.line)
    key = None
    for a, line in zip(call.args[1:], call.lines[1:]):
        if a in ZT_PACKAGE_OPTIONS:
            pkg.testonly = True
            key = None
        elif a in ZT_PACKAGE_KEYS:
            key = a
            pkg.lists.setdefault(key, [])
        elif key is not None:
            pkg.lists[key].append((a, line))
    return pkg


@dataclass
class Tree:
    root: str
    packages: dict[str, Package] = field(default_factory=dict)
    programs: list[Program] = field(default_factory=list)
    owner: dict[str, tuple[Package, bool]] = field(default_factory=dict)  # file -> (package, listed as test)
    dir_packages: dict[str, list[Package]] = field(default_factory=dict)
    # file -> every (package, CMake line) that lists it, for the files of folders of several packages
    listings: dict[str, list[tuple[Package, int]]] = field(default_factory=dict)
    program_of: dict[str, Program] = field(default_factory=dict)  # program source -> program

    def reach(self, names: list[str]) -> set[str]:
        """The packages named and every package their DEPS and PRIVATE_DEPS lead to."""
        seen: set[str] = set()
        todo = [n for n in names if n in self.packages]
        while todo:
            name = todo.pop()
            if name in seen:
                continue
            seen.add(name)
            todo.extend(d for d in self.packages[name].deps() if d in self.packages)
        return seen

    def links_of(self, rel: str) -> set[str] | None:
        """The packages the code of a file links (None when the file is no listed source of a
        package or program)."""
        if rel in self.owner:
            pkg, listed_test = self.owner[rel]
            if listed_test or is_test_name(rel):
                return self.reach([pkg.name] + pkg.deps(("TEST_DEPS",)))
            return self.reach([pkg.name])
        prog = self.program_of.get(rel)
        if prog is not None:
            return self.reach([d[len("zt::"):] for d, _ in prog.deps])
        return None

    def package_of(self, rel: str) -> tuple[Package | None, bool]:
        """The package a file belongs to (listed, else the nearest folder with packages) and
        whether it is one of that package's tests."""
        if rel in self.owner:
            return self.owner[rel]
        d = os.path.dirname(rel)
        while d:
            pkgs = self.dir_packages.get(d)
            if pkgs:
                # A folder of several packages: a test-only one only when all of them are.
                for p in pkgs:
                    if not p.testonly:
                        return p, False
                return pkgs[0], False
            d = os.path.dirname(d)
        return None, False

    def is_test_code(self, rel: str) -> bool:
        if zone_of(rel) in TEST_ZONES or is_test_name(rel):
            return True
        pkg, listed_test = self.package_of(rel)
        return listed_test or (pkg is not None and pkg.testonly)

    def test_only_owner(self, rel: str) -> str | None:
        """The name of the test-only package (or folder) that holds the file, None for product code."""
        if zone_of(rel) in TEST_ZONES:
            pkg, _ = self.package_of(rel)
            return pkg.name if pkg else rel.split("/", 1)[0] + "/"
        pkg, listed_test = self.package_of(rel)
        if pkg is not None and pkg.testonly:
            return pkg.name
        if listed_test or is_test_name(rel):
            return "tests of " + (pkg.name if pkg else os.path.dirname(rel))
        return None


def walk_files(root: str, want) -> list[str]:
    out = []
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        if rel_dir == ".":
            dirnames[:] = sorted(d for d in dirnames if d in ALLOWED)
        else:
            dirnames[:] = sorted(d for d in dirnames if d not in SKIP_DIRS and not d.startswith("."))
        for f in sorted(filenames):
            rel = f if rel_dir == "." else rel_dir.replace(os.sep, "/") + "/" + f
            if want(f):
                out.append(rel)
    return out


def read_tree(root: str) -> Tree:
    tree = Tree(root)
    cmake_files = walk_files(root, lambda f: f == "CMakeLists.txt" or f.endswith(".cmake"))
    for rel in cmake_files:
        directory = os.path.dirname(rel)
        with open(os.path.join(root, rel), encoding="utf-8") as fh:
            calls = cmake_calls(fh.read(), rel)
        programs: dict[str, Program] = {}
        for call in calls:
            if call.command == "zt_package" and call.args:
                pkg = parse_zt_package(call, directory)
                tree.packages[pkg.name] = pkg
                tree.dir_packages.setdefault(directory, []).append(pkg)
                for key, is_test in (("SOURCES", False), ("UNITY_SKIP", False), ("TESTS", True)):
                    for src, line in pkg.lists.get(key, []):
                        if "$" in src:
                            continue
                        path = os.path.normpath(os.path.join(directory, src)).replace(os.sep, "/")
                        tree.owner.setdefault(path, (pkg, is_test))
                        if key != "UNITY_SKIP":
                            tree.listings.setdefault(path, []).append((pkg, line))
            elif call.command == "add_executable" and call.args:
                prog = Program(call.args[0], directory, rel, call.line)
                for src in call.args[1:]:
                    src = src.replace("${CMAKE_CURRENT_LIST_DIR}", "${CMAKE_CURRENT_SOURCE_DIR}")
                    src = src.replace("${CMAKE_CURRENT_SOURCE_DIR}/", "")
                    if "$" in src or not src.endswith(SOURCE_EXT):
                        continue
                    prog.sources.append(os.path.normpath(os.path.join(directory, src)).replace(os.sep, "/"))
                    tree.program_of.setdefault(prog.sources[-1], prog)
                programs[call.args[0]] = prog
                tree.programs.append(prog)
            elif call.command == "target_link_libraries" and call.args and call.args[0] in programs:
                prog = programs[call.args[0]]
                prog.deps.extend((a, ln) for a, ln in zip(call.args[1:], call.lines[1:]) if a.startswith("zt::"))
    return tree


# ---- the checks ----

@dataclass(order=True)
class Offence:
    path: str
    line: int
    what: str
    rule: str

    def __str__(self) -> str:
        return f"{self.path}:{self.line}: {self.what}: {self.rule}"


def check_edge(src_zone: str, src_test: bool, dst_zone: str | None, dst_testonly: str | None,
               what_dst: str) -> str | None:
    """The rule an edge from a file or package to a file or package breaks, None when it is allowed."""
    if dst_zone is None:
        return None
    if dst_testonly is not None and not src_test:
        return f"product code may not use test code ({what_dst} is {dst_testonly})"
    allowed = ALLOWED[src_zone] | (frozenset({"testing"}) if src_test else frozenset())
    if dst_zone not in allowed:
        if RANK[dst_zone] > RANK[src_zone]:
            return f"a lower layer uses a higher one ({src_zone}/ is below {dst_zone}/)"
        return f"{src_zone}/ may not use {dst_zone}/ (side by side in one layer)"
    return None


def check_includes(tree: Tree, files: list[tuple[str, str]]) -> list[Offence]:
    """files: (path to read, path relative to the tree's root)."""
    out: list[Offence] = []
    for full, rel in files:
        zone = zone_of(rel)
        if zone is None:
            continue
        test = tree.is_test_code(rel)
        try:
            with open(full, encoding="utf-8", errors="replace") as fh:
                lines = fh.readlines()
        except OSError:
            continue
        for n, text in enumerate(lines, 1):
            m = INCLUDE_RE.match(text)
            if not m:
                continue
            inc = m.group(1) or m.group(2)
            dst_zone = zone_of(inc)
            if dst_zone is None:
                continue
            owner = tree.test_only_owner(inc)
            rule = check_edge(zone, test, dst_zone, owner, f'"{inc}"')
            if rule:
                out.append(Offence(rel, n, f'includes "{inc}"', rule))
    return out


def check_links(tree: Tree) -> list[Offence]:
    out: list[Offence] = []

    def edge(src_zone, src_test, src_name, dep, path, line):
        name = dep[len("zt::"):]
        pkg = tree.packages.get(name)
        if pkg is None or src_zone is None:
            return
        owner = pkg.name if pkg.testonly or pkg.zone in TEST_ZONES else None
        rule = check_edge(src_zone, src_test, pkg.zone, f"test-only package {owner}" if owner else None, dep)
        if rule:
            out.append(Offence(path, line, f"{src_name} links {dep}", rule))

    for pkg in tree.packages.values():
        if pkg.zone == "testing" and not pkg.testonly:
            out.append(Offence(pkg.path, pkg.line, f"package {pkg.name}",
                               "packages of testing/ are test-only: mark them TESTONLY"))
        lib_test = pkg.testonly or pkg.zone in TEST_ZONES
        for key in ("DEPS", "PRIVATE_DEPS"):
            for dep, line in pkg.lists.get(key, []):
                edge(pkg.zone, lib_test, f"package {pkg.name}", dep, pkg.path, line)
        for dep, line in pkg.lists.get("TEST_DEPS", []):
            edge(pkg.zone, True, f"tests of {pkg.name}", dep, pkg.path, line)
    for prog in tree.programs:
        zone = zone_of(prog.dir + "/")
        pkg, _ = tree.package_of(prog.dir + "/x")
        test = is_test_name(prog.name) or zone in TEST_ZONES or (pkg is not None and pkg.testonly)
        for dep, line in prog.deps:
            edge(zone, test, f"program {prog.name}", dep, prog.path, line)
    return out


def check_cycles(tree: Tree) -> list[Offence]:
    """A package whose DEPS and PRIVATE_DEPS lead back to it: one offence per cycle, at the
    zt_package call of the cycle's first package by name."""
    out: list[Offence] = []
    state: dict[str, int] = {}  # 1: on the path, 2: done
    path: list[str] = []
    cycles: set[tuple[str, ...]] = set()

    def visit(name: str) -> None:
        state[name] = 1
        path.append(name)
        for dep in tree.packages[name].deps():
            if dep not in tree.packages:
                continue
            if state.get(dep) == 1:
                loop = path[path.index(dep):]
                first = loop.index(min(loop))
                cycles.add(tuple(loop[first:] + loop[:first]))
            elif dep not in state:
                visit(dep)
        path.pop()
        state[name] = 2

    for name in sorted(tree.packages):
        if name not in state:
            visit(name)
    for loop in sorted(cycles):
        pkg = tree.packages[loop[0]]
        chain = " -> ".join("zt::" + n for n in loop + (loop[0],))
        out.append(Offence(pkg.path, pkg.line, f"package {pkg.name}",
                           f"its dependencies lead back to it ({chain}); the package graph stays acyclic"))
    return out


def check_folders(tree: Tree, files: list[tuple[str, str]]) -> list[Offence]:
    """The folders of several packages: each file listed by one of them, and a header of one of
    them included only by code that links it."""
    out: list[Offence] = []
    multi = {d for d, pkgs in tree.dir_packages.items() if len(pkgs) > 1}
    for d in sorted(multi):
        names = ", ".join(p.name for p in tree.dir_packages[d])
        try:
            entries = sorted(os.listdir(os.path.join(tree.root, d)))
        except OSError:
            continue
        for f in entries:
            rel = d + "/" + f
            if not f.endswith(SOURCE_EXT) or not os.path.isfile(os.path.join(tree.root, rel)):
                continue
            listed = tree.listings.get(rel, [])
            owners = list(dict.fromkeys(p.name for p, _ in listed))
            if not owners:
                out.append(Offence(rel, 1, "listed by no package of its folder",
                                   f"a folder of several packages ({names}) lists each file in one of them"))
            elif len(owners) > 1:
                pkg, line = next((p, ln) for p, ln in listed if p.name == owners[1])
                out.append(Offence(pkg.path, line, f"{f} listed by {' and '.join(owners)}",
                                   "a file belongs to one package of its folder"))
    for full, rel in files:
        links = None
        try:
            with open(full, encoding="utf-8", errors="replace") as fh:
                lines = fh.readlines()
        except OSError:
            continue
        for n, text in enumerate(lines, 1):
            m = INCLUDE_RE.match(text)
            if not m or m.group(1) is None:
                continue
            inc = m.group(1)
            held = tree.owner.get(inc)
            if held is None or held[0].dir not in multi:
                continue
            if links is None:
                links = tree.links_of(rel)
                if links is None:
                    break
            holder = held[0]
            if holder.name in links:
                continue
            user, listed_test = tree.owner.get(rel, (None, False))
            if user is not None:
                test = listed_test or is_test_name(rel)
                who = f"the tests of {user.name} do" if test else f"{user.name} does"
                via = "TEST_DEPS" if test else "DEPS or PRIVATE_DEPS"
            else:
                who = f"program {tree.program_of[rel].name} does"
                via = "target_link_libraries"
            out.append(Offence(rel, n, f'includes "{inc}"',
                               f"{who} not link zt::{holder.name}, which holds it (a package of a folder of "
                               f"several is used only by code that links it: add it to the {via})"))
    return out


def run(root: str, generated: str | None) -> list[Offence]:
    tree = read_tree(root)
    files = [(os.path.join(root, rel), rel) for rel in walk_files(root, lambda f: f.endswith(SOURCE_EXT))]
    if generated and os.path.isdir(generated) and os.path.realpath(generated) != os.path.realpath(root):
        files += [(os.path.join(generated, rel), rel) for rel in walk_files(generated, lambda f: f.endswith(SOURCE_EXT))]
    offences = check_includes(tree, files) + check_links(tree) + check_cycles(tree) + check_folders(tree, files)
    return sorted(set((o.path, o.line, o.what, o.rule) for o in offences))


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."),
                    help="the tree's root (default: this script's tree)")
    ap.add_argument("--generated", help="a build folder whose generated sources are checked too")
    ns = ap.parse_args(argv)
    root = os.path.normpath(ns.root)
    offences = [Offence(*o) for o in run(root, ns.generated)]
    for o in offences:
        print(o)
    if offences:
        print(f"layering: {len(offences)} offence(s); the layers: {ORDER_TEXT}; product code never uses "
              "testing/ or a TESTONLY package", file=sys.stderr)
        return 1
    print("layering: no offence")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
