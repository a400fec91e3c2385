#!/usr/bin/env python3
"""bindgen: the API description files (*.api.json) -> the C++ bindings of one package (records,
enumerations, provider interfaces, service skeletons over rellumrt/skeleton) and the metamodel
sections of the API metadata files.

Every run reads all description files (service identifiers unique over all of them), checks
them and writes the files of the one package named by --package. The format is described in
tools/gen/BINDINGS.md.

    bindgen.py --package server/rellum/omnex --chunks 2 [--api-chunks 2|0] --out BUILD_DIR FILES...
    bindgen.py --check FILES...                        checks only
    bindgen.py --list-outputs --package P --chunks N FILES...   the files a run writes (";"-separated)
    bindgen.py --metadata POLICY --out DIR FILES...    the API metadata files the policy names

Python 3 standard library only.

Modules (beside this script):
    cppnames.py, genfiles.py     name rules and file writing shared by the generators here
    bind/model.py                reading, resolution and checks of the descriptions
    bind/emit_cpp.py             the C++ sources of one package
    bind/emit_metadata.py        the API metadata files
"""

import argparse
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import genfiles  # noqa: E402
from bind import model  # noqa: E402
from bind.emit_cpp import PackageEmitter  # noqa: E402

MAX_ERRORS = 100


def find(packages, path):
    for p in packages:
        if p.path == path:
            return p
    raise model.DescriptionError(f"no description file declares package {path}")


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("files", nargs="*", help="description files")
    ap.add_argument("--package", help="the package to generate")
    ap.add_argument("--chunks", type=int, default=1, help="number of record sources")
    ap.add_argument("--api-chunks", type=int, default=1,
                    help="number of skeleton sources (0: the skeletons go into the first record source)")
    ap.add_argument("--out", help="build tree root (with --metadata: the metadata directory)")
    ap.add_argument("--root", default="", help="source root (file names in messages are relative to it)")
    ap.add_argument("--check", action="store_true", help="check only")
    ap.add_argument("--list-outputs", action="store_true", help="print the files a run writes")
    ap.add_argument("--metadata", help="the policy file: write the API metadata files")
    a = ap.parse_args(argv)
    if a.chunks < 1 or a.api_chunks < 0:
        ap.error("--chunks must be at least 1 and --api-chunks at least 0")
    try:
        packages = model.load(a.files, a.root)
        if a.metadata:
            from bind import emit_metadata
            if not a.out:
                ap.error("--out is required to write the metadata files")
            files = emit_metadata.emit(packages, a.metadata, a.root)
            genfiles.write_all(a.out, files)
            return 0
        if a.check or not a.package:
            return 0
        pkg = find(packages, a.package)
        em = PackageEmitter(pkg, a.chunks, a.api_chunks)
        if a.list_outputs:
            print(";".join(f"{pkg.path}/{f}" for f in em.outputs()))
            return 0
        if not a.out:
            ap.error("--out is required to generate")
        genfiles.write_all(os.path.join(a.out, pkg.path), em.files())
    except model.DescriptionError as e:
        genfiles.print_errors("bindgen", list(e.args), MAX_ERRORS)
        return 1
    except OSError as e:
        print(f"bindgen: error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
