#!/usr/bin/env python3
"""Checks of crdgen.py: broken schema files fail with a message that names the fault, sound ones
give the files the build relies on, and the schema files of the tree all check."""

import glob
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import crdgen  # noqa: E402
import gentest  # noqa: E402

PKG = "k8sapis/demo/v1"

GOOD = """group demo.example
version v1
kind Widget widgets namespaced status
  Spec   spec   WidgetSpec   always
  Status status WidgetStatus always
record WidgetSpec
  Size  size  int32      omitempty
  Parts parts []*Part    always
  Mode  mode  WidgetMode omitempty
record WidgetStatus
record Part
  Name name string always
enum WidgetMode
  WidgetModeFast "fast"
"""


def run(files, *args):
    return gentest.run(crdgen.main, files, *args)


def gen(text, *args):
    return run({PKG + "/demo.crd": text}, "--package", PKG, "--out", gentest.OUT, *args)


class CrdgenTest(unittest.TestCase):
    def test_sound_schema(self):
        code, _, err, out = gen(GOOD, "--chunks", "2")
        self.assertEqual(code, 0, err)
        self.assertEqual(sorted(out), [PKG + "/records_00.cpp", PKG + "/records_01.cpp", PKG + "/types.h"])
        h = out[PKG + "/types.h"]
        self.assertIn("namespace zt::k8sapis::demo::v1 {", h)
        self.assertIn('SchemeGroupVersion{"demo.example", "v1"}', h)
        self.assertIn('inline constexpr std::string_view WidgetModeFast = "fast";', h)
        self.assertIn("std::optional<std::vector<std::optional<::zt::k8sapis::demo::v1::Part>>> Parts{};", h)
        self.assertIn('static constexpr std::string_view kPlural = "widgets";', h)
        self.assertIn("static constexpr bool kStatusSubresource = true;", h)
        # Nested records come before the records that hold them.
        self.assertLess(h.index("struct Part {"), h.index("struct WidgetSpec {"))
        self.assertLess(h.index("struct WidgetSpec {"), h.index("struct Widget :"))
        codec = out[PKG + "/records_00.cpp"] + out[PKG + "/records_01.cpp"]
        self.assertIn('codec::Put(out, "size", r.Size, true);', codec)
        self.assertIn('codec::Put(out, "parts", r.Parts, false);', codec)
        self.assertIn('codec::Put(out, "spec", r.Spec, false);', codec)
        self.assertIn("scheme.AddKind<Widget, WidgetList>(SchemeGroupVersion)", out[PKG + "/records_00.cpp"])
        self.assertNotIn("AddKind", out[PKG + "/records_01.cpp"])

    def test_nested_records_are_always_written(self):
        code, _, err, out = gen(GOOD.replace("Status status WidgetStatus always", "Status status WidgetStatus omitempty"))
        self.assertEqual(code, 0, err)
        self.assertIn('codec::Put(out, "status", r.Status, false);', "".join(out.values()))

    CASES = [
        ("no group", {PKG + "/a.crd": GOOD.replace("group demo.example\n", "")}, r"needs a group and a version"),
        ("bad version", {PKG + "/a.crd": GOOD.replace("version v1", "version 1.0")}, r"version '1.0' is no Kubernetes"),
        ("unknown type", {PKG + "/a.crd": GOOD.replace("[]*Part", "[]*Prat")}, r"a.crd:8: unknown type 'Prat'"),
        ("bad mark", {PKG + "/a.crd": GOOD.replace("int32      omitempty", "int32 optional")}, r"mark 'optional'"),
        ("field twice", {PKG + "/a.crd": GOOD.replace("  Mode  mode", "  Size  mode")}, r"field Size of WidgetSpec"),
        ("key twice", {PKG + "/a.crd": GOOD.replace("Mode  mode", "Mode  size")}, r"key 'size' of WidgetSpec"),
        ("reserved key", {PKG + "/a.crd": GOOD.replace("Spec   spec", "Spec   metadata")}, r"key 'metadata'"),
        ("record twice", {PKG + "/a.crd": GOOD + "record Part\n"}, r"'Part' is declared twice"),
        ("list name taken", {PKG + "/a.crd": GOOD + "record WidgetList\n"}, r"'WidgetList' is declared twice"),
        ("status without key", {PKG + "/a.crd": GOOD.replace("  Status status WidgetStatus always\n", "")},
         r"status subresource but no \"status\" key"),
        ("bad scope", {PKG + "/a.crd": GOOD.replace("widgets namespaced", "widgets global")}, r"scope 'global'"),
        ("bad plural", {PKG + "/a.crd": GOOD.replace("widgets namespaced", "Widgets namespaced")}, r"plural 'Widgets'"),
        ("keyword", {PKG + "/a.crd": GOOD.replace("  Name name", "  class name")}, r"'class' is no C\+\+ name"),
        ("cycle", {PKG + "/a.crd": GOOD + "record A\n  B b *B always\nrecord B\n  A a []A always\n"},
         r"records hold each other: A -> B -> A"),
        ("enum value twice", {PKG + "/a.crd": GOOD + '  WidgetModeSlow "fast"\n'}, r"value 'fast' of WidgetMode"),
        ("constant clash", {PKG + "/a.crd": GOOD + 'enum Other\n  WidgetModeFast "x"\n'},
         r"constant 'WidgetModeFast' is declared twice"),
        ("inline of a list", {PKG + "/a.crd": GOOD.replace("Mode  mode  WidgetMode", "Mode  (inline)  []Part")},
         r"an inline field must be a nested record"),
        ("inline key clash", {PKG + "/a.crd": GOOD + "record Holder\n  Name name string always\n  P (inline) Part always\n"},
         r"key 'name' of Holder is written twice"),
        ("same kind twice", {PKG + "/a.crd": GOOD, "k8sapis/other/v1/b.crd": GOOD},
         r"kind Widget of demo.example/v1 is also declared"),
        ("indented line first", {PKG + "/a.crd": "  Size size int32 always\n"}, r"an indented line outside"),
        ("unknown line", {PKG + "/a.crd": GOOD + "struct X\n"}, r"unknown line 'struct'"),
    ]

    def test_broken_schemas(self):
        gentest.check_broken(self, self.CASES, lambda fs: run(fs, "--package", PKG, "--out", gentest.OUT), "crdgen: ")

    def test_schemas_of_the_tree_check(self):
        files = sorted(glob.glob(os.path.join(ROOT, "k8sapis", "**", "*.crd"), recursive=True) +
                       glob.glob(os.path.join(ROOT, "server", "**", "*.crd"), recursive=True))
        self.assertTrue(files)
        self.assertEqual(crdgen.main(["--check", "--root", ROOT] + files), 0)
        pkgs = crdgen.load(ROOT, files)
        kinds = {p: [k.name for k in pkg.kinds] for p, pkg in pkgs.items()}
        # The kinds of each group, in registration order.
        self.assertEqual(kinds["k8sapis/persistor-operator/pkg/apis/psp/v1beta1"], [
            "DrainRequest", "PersistenceInstanceInfo", "PersistenceServiceConfiguration", "PSPRecencyRequest",
            "PVCDisruptionBudget", "ResourceCheck", "ResourceCheckReport", "StatefulDrainNode", "StatefulReadyNode"])
        self.assertEqual(kinds["k8sapis/guestwright-api/api/v1alpha1"], [
            "ContentLibraryProvider", "ContentSource", "ContentSourceBinding", "VirtualMachine", "VirtualMachineClass",
            "VirtualMachineClassBinding", "VirtualMachineImage", "VirtualMachineService",
            "VirtualMachineSetResourcePolicy"])
        self.assertEqual(kinds["k8sapis/linkwright-api/api/v1alpha1"], [
            "PellarLoadBalancerConfig", "HAProxyLoadBalancerConfig", "IPPool", "LoadBalancerConfig", "Network",
            "NetworkInterface", "PAVNET3NetworkInterface", "HolvaneDistributedNetwork"])
        vn = "k8sapis/lattix-kubeclient/k8s-virtual-networking-client/pkg/apis/k8svirtualnetworking/v1alpha1"
        self.assertEqual(kinds[vn], ["VirtualNetwork", "VirtualNetworkInterface", "EndpointGroup", "VirtualRouter",
                                     "LoadBalancer", "LATTIXLoadBalancerMonitor"])
        self.assertEqual(len(pkgs), 10)


if __name__ == "__main__":
    unittest.main()
