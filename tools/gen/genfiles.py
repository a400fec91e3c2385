"""Writing generated files, shared by the code generators under tools/gen/: a file is rewritten
only when its text changes, so the build does not compile an unchanged source again.

Python 3 standard library only.
"""

import os
import sys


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


def write_bytes_if_changed(path, data):
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def write_all(out_dir, files):
    """Writes {relative path: text} under out_dir."""
    for name, text in files.items():
        write_if_changed(os.path.join(out_dir, name), text)


def split_weighted(items, weights, n):
    """items (in their order) into n consecutive parts of about equal weight; parts may be empty.
    An item goes into the part that the weight before it falls into."""
    total = sum(weights) or 1
    parts = [[] for _ in range(n)]
    acc = 0
    for item, w in zip(items, weights):
        parts[min(n - 1, acc * n // total)].append(item)
        acc += w
    return parts


def print_errors(prog, texts, most=100):
    """The generator's error lines on standard error ("prog: error: ..."), at most `most` of
    them and then how many more there are."""
    for t in texts[:most]:
        print(f"{prog}: error: {t}", file=sys.stderr)
    if len(texts) > most:
        print(f"{prog}: ... and {len(texts) - most} more errors", file=sys.stderr)
