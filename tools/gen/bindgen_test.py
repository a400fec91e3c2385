#!/usr/bin/env python3
"""Checks of bindgen.py: broken API descriptions fail with a message that names the fault, and
sound ones give the tables, route order and files the build relies on."""

import copy
import glob
import json
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import bindgen  # noqa: E402
import gentest  # noqa: E402

PKG = "server/demo"


def desc(**over):
    d = {
        "package": PKG,
        "id": "example.demo",
        "enums": [{"name": "thing.kind", "values": ["A", "B"]}],
        "records": [
            {"name": "thing.info", "fields": [["kind", "thing.kind"], ["a", "?string"], ["b", "?[]thing.part"]],
             "union": {"tag": "kind", "cases": [["A", ["a"]], ["B", ["b?"]]]}},
            {"name": "thing.part", "fields": [["type", "id:Part"], ["size", "integer"]]},
        ],
        "services": [
            {"id": "example.demo.thing", "operations": [
                {"name": "get", "params": [["thing", "id:Thing"]], "result": "thing.info", "errors": ["not_found"],
                 "rest": {"method": "GET", "path": "/things/{thing}"}},
                {"name": "list", "result": "[]thing.info", "errors": [],
                 "rest": {"method": "GET", "path": "/things"}},
                {"name": "poke", "params": [["thing", "id:Thing"]], "result": "void", "errors": ["unauthenticated"],
                 "rest": {"method": "POST", "path": "/things/{thing}", "action": "poke"}},
                {"name": "count", "result": "integer", "error_return": False}]}
        ],
    }
    d.update(over)
    return d


def files(d, name=PKG + "/bindings.api.json"):
    return {name: json.dumps(d)}


def run(fs, *args):
    return gentest.run(bindgen.main, fs, *args)


def with_op(op):
    d = desc()
    d["services"][0]["operations"].append(op)
    return d


def with_field(field):
    d = desc()
    d["records"][1]["fields"].append(field)
    return d


class BrokenDescriptionTest(unittest.TestCase):
    CASES = [
        ("unknown type", files(with_field(["x", "thing.nothing"])), r"no record or enumeration .*thing\.nothing"),
        ("field twice", files(with_field(["size", "integer"])), r"field of thing\.part size is declared twice"),
        ("keyword native name", files(with_field(["x", "string", "class"])), r"field class is no C\+\+ name"),
        ("error outside the standard set", files(with_op({"name": "x", "result": "void", "errors": ["oops"]})),
         r"error oops is not one of the standard errors"),
        ("union case field missing",
         files(desc(records=[{"name": "r", "fields": [["t", "string"]], "union": {"tag": "t", "cases": [["A", ["z"]]]}}])),
         r"union case A names z, no field of r"),
        ("union tag not a text",
         files(desc(records=[{"name": "r", "fields": [["t", "integer"]], "union": {"tag": "t", "cases": []}}])),
         r"union tag t must be a text"),
        ("path variable without parameter",
         files(with_op({"name": "x", "result": "void", "rest": {"method": "GET", "path": "/a/{b}"}})),
         r"path variable \{b\} is no parameter of x"),
        ("operation twice", files(with_op({"name": "get", "result": "void"})), r"operation of example\.demo\.thing get"),
        ("count differs", files(desc(expect={"records": 3})), r"expected 3 records, the description has 2"),
        ("by-value cycle",
         files(desc(records=[{"name": "a", "fields": [["b", "?b"]]}, {"name": "b", "fields": [["a", "a"]]}])),
         r"records hold each other by value"),
        ("errors without error return",
         files(with_op({"name": "x", "result": "string", "error_return": False, "errors": ["error"]})),
         r"without error return declares no errors"),
        ("unknown member", files(desc(extra=1)), r"unknown member \"extra\""),
        ("file outside its package folder", files(desc(), "server/other/bindings.api.json"),
         r"must lie in its folder"),
        ("service in two files",
         {**files(desc()), "server/demo2/bindings.api.json": json.dumps(desc(package="server/demo2", id="example.demo2",
                                                                               enums=[], records=[]))},
         r"service example\.demo\.thing is declared twice"),
    ]

    def test_broken(self):
        gentest.check_broken(self, self.CASES, lambda fs: run(fs, "--package", PKG, "--out", gentest.OUT), "bindgen: error:")


class GeneratedTest(unittest.TestCase):
    def test_outputs_and_tables(self):
        code, out, err, gen = run(files(desc()), "--package", PKG, "--chunks", "2", "--out", gentest.OUT)
        self.assertEqual(code, 0, err)
        code2, listed, err2, _ = run(files(desc()), "--package", PKG, "--chunks", "2", "--list-outputs")
        self.assertEqual(code2, 0, err2)
        self.assertEqual(sorted(listed.strip().split(";")), sorted(gen))
        api = gen[PKG + "/api_00.cpp"]
        # Fewest path variables first, then the dispatching operation, then declaration order.
        self.assertIn("const ::std::uint8_t kRouteOrder[] = {1, 2, 0};", api)
        self.assertIn('{"poke", "poke", kParams_poke, 1, ', api)
        self.assertIn('"action=poke", 204,', api)
        self.assertIn('{"count", "count", nullptr, 0, ', api)
        self.assertIn('"null", "", "", 0, nullptr, 0', api)
        self.assertIn("sk::Outcome::Value(static_cast<ThingProvider*>(impl)->Count(ctx))", api)
        provider = gen[PKG + "/thing_provider.h"]
        # Alphabetical slot order; a method without error return gives its value alone.
        self.assertLess(provider.index(" Count("), provider.index(" Get("))
        self.assertLess(provider.index(" List("), provider.index(" Poke("))
        self.assertIn("virtual ::std::int64_t Count(", provider)
        self.assertIn("virtual ::zt::Result<ThingInfo> Get(const ::std::string& thing,", provider)
        types = gen[PKG + "/types.h"]
        self.assertIn("::std::string Type_{};", types)
        self.assertLess(types.index("struct ThingPart {"), types.index("struct ThingInfo {"))
        self.assertIn('static constexpr ::std::string_view kA = "A";', types)
        chunks = gen[PKG + "/types_00.cpp"] + gen[PKG + "/types_01.cpp"]
        self.assertIn('{"A", "a", true}, {"B", "b", false}', chunks)

    def test_skeletons_in_the_record_unit(self):
        def generate(*args):
            code, _, err, gen = run(files(desc()), "--package", PKG, "--chunks", "2", *args, "--out", gentest.OUT)
            self.assertEqual(code, 0, err)
            code, listed, err, _ = run(files(desc()), "--package", PKG, "--chunks", "2", *args, "--list-outputs")
            self.assertEqual(code, 0, err)
            self.assertEqual(sorted(listed.strip().split(";")), sorted(gen))
            return gen

        apart = generate()
        joined = generate("--api-chunks", "0")
        self.assertEqual(sorted(set(apart) - set(joined)), [PKG + "/api_00.cpp"])
        first = joined[PKG + "/types_00.cpp"]
        # The whole skeleton source's tables and thunks, after the first record unit's own text.
        api = apart[PKG + "/api_00.cpp"]
        body = api[api.index("// example.demo.thing\n"):api.rindex("}  // namespace")]
        self.assertIn(body, first)
        self.assertTrue(first.startswith(apart[PKG + "/types_00.cpp"].split("#include <algorithm>")[0].rstrip("\n")))
        self.assertIn('#include "server/demo/thing_api.h"', first)
        self.assertLess(first.index("kBindgenTypes_[] = {"), first.index(body))
        self.assertEqual(joined[PKG + "/types_01.cpp"], apart[PKG + "/types_01.cpp"])
        code, _, err, _ = run(files(desc()), "--package", PKG, "--api-chunks", "-1", "--out", gentest.OUT)
        self.assertEqual(code, 2)
        self.assertIn("--api-chunks at least 0", err)

    def test_repository_descriptions_check(self):
        paths = glob.glob(os.path.join(ROOT, "server", "**", "*.api.json"), recursive=True)
        self.assertTrue(paths)
        self.assertEqual(bindgen.main(["--check", "--root", ROOT] + paths), 0)


POLICY = {
    "schemes": {"session": {"type": "SESSION_AWARE", "authenticationScheme": "example.brannix.rellum.std.security.session_id"},
                "anon": {"type": "SESSION_LESS",
                         "authenticationScheme": "example.brannix.rellum.std.security.no_authentication"}},
    "files": [{"path": "p/demo_metadata.json", "component": "example.demo", "packages": ["example.demo"],
               "authentication": {"packages": {"example.demo": "session"},
                                  "operations": {"example.demo.thing.count": ["anon"]}},
               "privilege": {"default": {"example.demo": ["System.Read"]},
                             "example.demo.thing": {"get": ["Thing.View"], "get.thing": ["Thing.Read"]}}}],
}


def run_metadata(policy, d=None):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "api_policy.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(policy, f)
        return run(files(d or desc()), "--metadata", path, "--out", gentest.OUT)


def policy_with(change):
    p = copy.deepcopy(POLICY)
    change(p["files"][0])
    return p


class MetadataTest(unittest.TestCase):
    def test_sections(self):
        code, _, err, gen = run_metadata(POLICY)
        self.assertEqual(code, 0, err)
        doc = json.loads(gen["p/demo_metadata.json"])
        svc = doc["metamodel"]["component"]["packages"][0]["services"][0]
        self.assertEqual(svc["name"], "example.demo.thing")
        get = svc["operations"][0]
        self.assertEqual(get["params"][0], {"name": "thing", "metadata": {"Resource": {"value": "Thing"}},
                                            "type": {"category": "primitive", "primitive_type": "ID"}})
        info = svc["structures"][0]
        self.assertEqual(info["fields"][2]["type"],
                         {"category": "generic", "generic_type": "Optional",
                          "element_type": {"category": "generic", "generic_type": "List",
                                           "element_type": {"category": "user_defined",
                                                            "user_defined_type_name": "example.demo.thing.part"}}})
        self.assertEqual(doc["privilege"]["component"]["example.demo.thing"]["get.thing"], ["Thing.Read"])
        self.assertEqual(doc["authentication"]["component"]["operations"]["example.demo.thing.count"], ["anon"])

    def test_broken(self):
        def no_scheme(f):
            f["authentication"] = {"services": {"example.demo.thing": "session"}}
            del f["authentication"]["services"]["example.demo.thing"]
        cases = [
            ("operation without scheme", policy_with(no_scheme), r"operation example\.demo\.thing\.get has no authentication"),
            ("path to no parameter",
             policy_with(lambda f: f["privilege"]["example.demo.thing"].update({"get.other": ["X"]})),
             r"get\.other: other is no parameter of get"),
            ("path through a scalar",
             policy_with(lambda f: f["privilege"]["example.demo.thing"].update({"get.thing.x": ["X"]})),
             r"thing holds no record"),
            ("path to no identifier",
             policy_with(lambda f: f["privilege"].update({"example.demo.thing": {"list": ["X"], "nothing": ["X"]}})),
             r"nothing is no operation of example\.demo\.thing"),
            ("anonymous for a package",
             policy_with(lambda f: f["authentication"]["packages"].update({"example.demo": "anon"})),
             r"the anonymous scheme is given to single operations only"),
            ("unknown scheme",
             policy_with(lambda f: f["authentication"]["packages"].update({"example.demo": ["session", "sso"]})),
             r"no scheme sso"),
            ("package in no file", policy_with(lambda f: f.update(packages=[])), r"no metadata file holds the package"),
        ]
        for what, policy, pattern in cases:
            with self.subTest(what):
                code, _, err, gen = run_metadata(policy)
                self.assertEqual(code, 1, what)
                self.assertRegex(err, pattern)
                self.assertEqual(gen, {})

    def test_path_into_records(self):
        d = with_op({"name": "put", "params": [["spec", "thing.info"]], "result": "void",
                     "rest": {"method": "PUT", "path": "/things"}})
        policy = policy_with(lambda f: f["privilege"]["example.demo.thing"].update({"put.spec.b.type#key": ["P"]}))
        code, _, err, _ = run_metadata(policy, d)
        self.assertEqual(code, 0, err)
        policy = policy_with(lambda f: f["privilege"]["example.demo.thing"].update({"put.spec.b.size": ["P"]}))
        code, _, err, _ = run_metadata(policy, d)
        self.assertEqual(code, 1)
        self.assertIn("size holds no resource identifier", err)

    def test_repository_policy(self):
        paths = glob.glob(os.path.join(ROOT, "server", "**", "*.api.json"), recursive=True)
        policy = os.path.join(ROOT, "server", "rellum", "metadata", "api_policy.json")
        with tempfile.TemporaryDirectory() as tmp:
            self.assertEqual(bindgen.main(["--metadata", policy, "--root", ROOT, "--out", tmp] + paths), 0)
            # The four files of the main endpoint and the host-health endpoint's one, those of
            # components without services included.
            self.assertEqual(sorted(os.listdir(os.path.join(tmp, "zeltorsvc-provider"))),
                             ["example.brannix.corvel.namespace_management_metadata.json",
                              "example.brannix.corvel.namespaces_metadata.json",
                              "example.brannix.omnex_metadata.json",
                              "example.brannix.quarn.health_metadata.json"])
            self.assertEqual(os.listdir(os.path.join(tmp, "ds-provider")),
                             ["example.brannix.omnex.data.provider_metadata.json"])


if __name__ == "__main__":
    unittest.main()
