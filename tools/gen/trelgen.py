#!/usr/bin/env python3
"""trelgen: the record schema files (*.trel) -> constant type descriptions, registrations, typed
access and method calls of one C++ package.

Every run reads all schema files (references across files, one family numbering over all
records, registry keys unique over all files), checks them and writes the files of the one
package named by --package. The format is described in tools/gen/SCHEMA.md.

The build reads and checks the schema files once into a model file (--write-model) and generates
each package from that (--model), instead of reading every schema file for every package.

    trelgen.py --package trelkit/trel25/types --chunks 16 [--typed-chunks 4] --out BUILD_DIR
               [--calls [--optional-response]] FILES...
    trelgen.py --write-model MODEL [--number-from N] FILES...   reads and checks, writes the model
    trelgen.py --model MODEL --package P ... --out BUILD_DIR     generates a package from a model
    trelgen.py --check FILES...            checks only
    trelgen.py --stats FILES...            checks and prints the counts per file
    trelgen.py --list-outputs --package P --chunks N [--typed-chunks N] [--calls]   the files a run writes

Python 3 standard library only.

Modules (beside this script):
    cppnames.py, genfiles.py     name rules and file writing shared by the generators here
    trel/model.py                the schema model
    trel/reader.py               reading the lines of a schema file
    trel/resolve.py              resolution and checks across all files
    trel/schema.py               the schema of one run (load), its notes and counts
    trel/names.py                the C++ names of the generated code, a package's description names
    trel/emit_desc.py            desc.h, desc_NN.cpp
    trel/emit_register.py        register.cpp
    trel/emit_typed.py           typed.h, typed_NN.cpp
    trel/emit_calls.py           calls.h, calls.cpp
"""

import argparse
import gc
import os
import pickle
import sys

# The build runs the generator from the source tree: no byte-code files beside the modules.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import genfiles  # noqa: E402
from trel.emit_calls import CallsEmitter  # noqa: E402
from trel.emit_desc import DescEmitter  # noqa: E402
from trel.emit_register import emit_register  # noqa: E402
from trel.emit_typed import TypedEmitter  # noqa: E402
from trel.model import SchemaError  # noqa: E402
from trel.names import CALL_ENTRY, CALL_TABLE, PackageNames  # noqa: E402
from trel.schema import load, notes, stats  # noqa: E402

MAX_ERRORS = 100

# The first line of a model file. The model is the checked schema as the generator's own objects
# (pickled), so it is read only by the generator modules that wrote it: the build writes it again
# when any of them changes.
MODEL_MAGIC = b"trelgen model 1\n"


def outputs(pkg, chunks, calls, typed_chunks=1):
    files = ["desc.h", "register.cpp", "typed.h"] + [f"typed_{i:02d}.cpp" for i in range(typed_chunks)] + \
        [f"desc_{i:02d}.cpp" for i in range(chunks)]
    if calls:
        files += ["calls.h", "calls.cpp"]
    return [f"{pkg}/{f}" for f in files]


def write_model(schema, path):
    """Writes the checked schema to path (unchanged bytes leave the file as it is)."""
    genfiles.write_bytes_if_changed(path, MODEL_MAGIC + pickle.dumps(schema, protocol=pickle.HIGHEST_PROTOCOL))


def read_model(path):
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(MODEL_MAGIC):
        raise SchemaError(f"{path} is no model file of this generator; write it again with --write-model")
    return pickle.loads(data[len(MODEL_MAGIC):])


def generate(schema, pkg_path, chunks, out_dir, calls, typed_chunks=1, optional_response=False):
    if pkg_path not in schema.packages:
        raise SchemaError(f"no schema file declares package {pkg_path}")
    pkg = schema.packages[pkg_path]
    names = PackageNames(schema, pkg)
    has_methods = any(m.pkg is pkg for m in schema.methods)
    if has_methods and not calls:
        raise SchemaError(f"package {pkg_path} has method lines; generate it with --calls")
    if calls:
        clash = [m for m in schema.methods if m.pkg is pkg and not m.nocall and m.name in (CALL_ENTRY, CALL_TABLE)]
        if clash:
            raise SchemaError(f"{clash[0].where}: method {clash[0].name} clashes with the calls header's own names")
    desc = DescEmitter(names, chunks)
    desc.plan()
    twice = names.clashes()
    if twice:
        raise SchemaError(f"package {pkg.path}: the description name {twice[0]} is used twice")
    typed = TypedEmitter(names)
    files = {
        "desc.h": desc.header(),
        "register.cpp": emit_register(names),
        "typed.h": typed.header(),
    }
    for i, recs in enumerate(typed.parts(typed_chunks)):
        files[f"typed_{i:02d}.cpp"] = typed.source(recs, i, typed_chunks)
    for i in range(chunks):
        files[f"desc_{i:02d}.cpp"] = desc.chunk(i)
    if calls:
        c = CallsEmitter(names, optional_response)
        files["calls.h"] = c.header()
        files["calls.cpp"] = c.source()
    genfiles.write_all(os.path.join(out_dir, pkg_path), files)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("files", nargs="*", help="schema files")
    ap.add_argument("--package", help="the package to generate")
    ap.add_argument("--chunks", type=int, default=1, help="number of description sources")
    ap.add_argument("--typed-chunks", type=int, default=1, help="number of typed converter sources")
    ap.add_argument("--calls", action="store_true", help="also write the method calls")
    ap.add_argument("--optional-response", action="store_true",
                    help="with --calls: an answer without response element gives no record and no error")
    ap.add_argument("--out", help="build tree root")
    ap.add_argument("--root", default="", help="source root (file names in messages are relative to it)")
    ap.add_argument("--number-from", type=int, default=1,
                    help="family number of the first record (test schemas keep clear of the real ones)")
    ap.add_argument("--check", action="store_true", help="check only")
    ap.add_argument("--stats", action="store_true", help="print the counts per file")
    ap.add_argument("--list-outputs", action="store_true", help="print the files a run writes")
    ap.add_argument("--write-model", metavar="MODEL", help="read and check the files, write the model to MODEL")
    ap.add_argument("--model", help="generate from MODEL (written by --write-model) instead of schema files")
    a = ap.parse_args(argv)
    if a.chunks < 1:
        ap.error("--chunks must be at least 1")
    if a.typed_chunks < 1:
        ap.error("--typed-chunks must be at least 1")
    if a.list_outputs:
        if not a.package:
            ap.error("--list-outputs needs --package")
        print(";".join(outputs(a.package, a.chunks, a.calls, a.typed_chunks)))
        return 0
    if a.model and (a.files or a.write_model):
        ap.error("--model reads no schema files and writes no model")
    if a.write_model and (a.package or a.check or a.stats):
        ap.error("--write-model only reads, checks and writes the model")
    # A run makes many objects that live until it ends: the cycle collector would only walk them
    # again and again (a third of the time of reading a model).
    gc.disable()
    try:
        if a.number_from < 1:
            ap.error("--number-from must be at least 1")
        if a.model:
            schema = read_model(a.model)
        else:
            schema = load(a.files, a.root, a.number_from)
        if a.write_model:
            write_model(schema, a.write_model)
            return 0
        if a.stats:
            for line in stats(schema):
                print(line)
        for line in notes(schema, None if (a.stats or a.check or not a.package) else a.package):
            print(line)
        if a.check or a.stats or not a.package:
            return 0
        if not a.out:
            ap.error("--out is required to generate")
        if a.optional_response and not a.calls:
            ap.error("--optional-response needs --calls")
        generate(schema, a.package, a.chunks, a.out, a.calls, a.typed_chunks, a.optional_response)
    except SchemaError as e:
        genfiles.print_errors("trelgen", list(e.args), MAX_ERRORS)
        return 1
    except OSError as e:
        print(f"trelgen: error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
