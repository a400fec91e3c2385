#!/usr/bin/env python3
"""Checks of the name rules and file helpers that the generators under tools/gen/ share."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cppnames  # noqa: E402
import genfiles  # noqa: E402


class NameRulesTest(unittest.TestCase):
    def test_names(self):
        cases = [("Login", True), ("_this", True), ("A1", True), ("1A", False), ("", False),
                 ("a-b", False), ("a b", False), ("class", False), ("register", False), ("Class", True),
                 ("é", False)]
        for name, ok in cases:
            with self.subTest(name):
                self.assertEqual(cppnames.is_name(name), ok)

    def test_namespaces_of_package_paths(self):
        cases = [("trelkit/trel25/types", ["trelkit", "trel25", "types"], "::zt::trelkit::trel25::types"),
                 ("trelkit-internal/x", ["trelkit_internal", "x"], "::zt::trelkit_internal::x")]
        for path, parts, ns in cases:
            with self.subTest(path):
                self.assertEqual(cppnames.namespace_parts(path), parts)
                self.assertEqual(cppnames.namespace(parts), ns)
        for path, bad in (("trelkit/-x", "-x"), ("trelkit//x", ""), ("a/new", "new"), ("a/1b", "1b")):
            with self.subTest(path):
                with self.assertRaises(ValueError) as e:
                    cppnames.namespace_parts(path)
                self.assertEqual(e.exception.args[0], bad)

    def test_string_literals(self):
        cases = [("plain", '"plain"'), ('a"b\\c', '"a\\"b\\\\c"'), ("é", '"\\303\\251"'),
                 ("line\n", '"line\\012"'), ("", '""'), ("µs", '"\\302\\265s"')]
        for text, lit in cases:
            with self.subTest(text):
                self.assertEqual(cppnames.cstr(text), lit)

    def test_byte_order(self):
        self.assertEqual(cppnames.byte_order(["b", "B", "a", "_", "é"]), ["B", "_", "a", "b", "é"])


class SplitTest(unittest.TestCase):
    def test_parts_keep_the_order_and_balance_the_weight(self):
        cases = [
            # items, weights, parts, want
            ("abcd", [1, 1, 1, 1], 2, ["ab", "cd"]),
            ("abcd", [3, 1, 1, 1], 2, ["a", "bcd"]),
            ("ab", [1, 1], 4, ["a", "", "b", ""]),
            ("", [], 3, ["", "", ""]),
            ("abc", [0, 0, 0], 2, ["abc", ""]),
        ]
        for items, weights, n, want in cases:
            with self.subTest(items=items, weights=weights, n=n):
                got = genfiles.split_weighted(list(items), weights, n)
                self.assertEqual(["".join(p) for p in got], want)


if __name__ == "__main__":
    unittest.main()
