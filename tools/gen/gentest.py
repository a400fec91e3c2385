"""The test style of the generators under tools/gen/: a generator's main(argv) runs in the test's
own process on input files given as {name: text}, written to a fresh directory; the test gets
the exit code, what was printed and every file written, and checks them, broken inputs as a
table of (what, files, pattern of the message).

Python 3 standard library only.
"""

import contextlib
import io
import os
import tempfile

# Stands for the output directory in the arguments.
OUT = "@OUT@"


def run(main, files, *args, root_flag="--root"):
    """Runs main(argv) on the {name: text} files (their paths last, sorted) with args (OUT
    replaced by an output directory) and the files' directory as root_flag's value; returns
    (exit code, stdout, stderr, {path under OUT: text})."""
    with tempfile.TemporaryDirectory() as d:
        paths = []
        for name, text in files.items():
            p = os.path.join(d, name)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "w", encoding="utf-8") as f:
                f.write(text)
            paths.append(p)
        out = os.path.join(d, "out")
        argv = ([root_flag, d] if root_flag else []) + [a.replace(OUT, out) for a in args] + sorted(paths)
        stdout, stderr = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(stdout), contextlib.redirect_stderr(stderr):
            try:
                code = main(argv)
            except SystemExit as e:  # argparse's usage errors
                code = e.code if isinstance(e.code, int) else 1
        generated = {}
        for dirpath, _, names in os.walk(out):
            for n in names:
                with open(os.path.join(dirpath, n), encoding="utf-8") as f:
                    generated[os.path.relpath(os.path.join(dirpath, n), out)] = f.read()
        return code, stdout.getvalue(), stderr.getvalue(), generated


def check_broken(test, cases, runner, prefix):
    """Each (what, files, pattern) case: runner(files) fails with exit code 1, writes nothing and
    prints an error starting with prefix that matches pattern."""
    for what, files, pattern in cases:
        with test.subTest(what):
            code, out, err, generated = runner(files)
            test.assertEqual(code, 1, f"{what}: exit {code}\n{out}\n{err}")
            test.assertRegex(err, pattern)
            test.assertTrue(err.startswith(prefix), err)
            test.assertEqual(generated, {}, "nothing is written for a broken input")
