"""C++ name rules shared by the code generators under tools/gen/: what a generated name may be,
the namespace of a package path, and C++ string literals.

Python 3 standard library only.
"""

import re

IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")

CPP_KEYWORDS = frozenset("""alignas alignof and and_eq asm auto bitand bitor bool break case catch char
char8_t char16_t char32_t class compl concept const consteval constexpr constinit const_cast
continue co_await co_return co_yield decltype default delete do double dynamic_cast else enum
explicit export extern false float for friend goto if inline int long mutable namespace new
noexcept not not_eq nullptr operator or or_eq private protected public register
reinterpret_cast requires return short signed sizeof static static_assert static_cast struct
switch template this thread_local throw true try typedef typeid typename union unsigned using
virtual void volatile wchar_t while xor xor_eq""".split())

# The namespace every package of the project lives under.
ROOT_NS = "zt"


def is_name(name):
    """Whether name can be a C++ name of its own: an identifier that is no keyword."""
    return bool(IDENT.match(name)) and name not in CPP_KEYWORDS


def namespace_parts(path):
    """The namespace names of a package path (trelkit/trel25/types -> trelkit, trel25, types); a
    hyphen in a path element becomes "_" (trelkit-internal -> trelkit_internal). Raises
    ValueError with the first element that is no namespace name after that."""
    parts = path.split("/")
    names = [p.replace("-", "_") for p in parts]
    for p, n in zip(parts, names):
        if not p or p.startswith("-") or not is_name(n):
            raise ValueError(p)
    return names


def namespace(names):
    """The fully qualified namespace of the parts: ::zt::a::b."""
    return "::" + ROOT_NS + "::" + "::".join(names)


def cstr(s):
    """s as a C++ string literal: printable ASCII as it is (quote and backslash escaped), every
    other character as the octal escapes of its UTF-8 bytes."""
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


def byte_order(names):
    """names sorted in byte order of their UTF-8 text (the order of every generated table)."""
    return sorted(names, key=lambda x: x.encode())
