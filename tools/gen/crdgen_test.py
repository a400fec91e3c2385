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

import crdclients  # noqa: E402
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
        roles = {}
        for p, pkg in pkgs.items():
            roles.setdefault(pkg.role or "records", []).append(p)
        self.assertEqual(len(roles["records"]), 10)
        self.assertEqual(roles["from"], ["k8sapis/persistor-operator/pkg/apis/appplatform/v1beta1"])
        self.assertEqual(kinds["k8sapis/persistor-operator/pkg/apis/appplatform/v1beta1"], ["StoragePolicy"])
        # The clientsets: their group/versions in clientset order and the kinds with typed clients.
        clientsets = {p: [(f"{a.pkg.group}/{a.pkg.version}", [k.name for k in a.kinds]) for a in pkgs[p].clients.apis]
                      for p in roles["clients"]}
        self.assertEqual(clientsets["k8sapis/persistor-operator/pkg/client/clientset/versioned"], [
            ("appplatform.zeltor.brannix.example/v1beta1", []),
            ("psp.zeltor.brannix.example/v1beta1", [
                "DrainRequest", "PSPRecencyRequest", "PVCDisruptionBudget", "PersistenceInstanceInfo",
                "PersistenceServiceConfiguration", "ResourceCheckReport", "ResourceCheck", "StatefulDrainNode",
                "StatefulReadyNode"])])
        self.assertEqual(clientsets["k8sapis/linkwright/pkg/client/clientset_generated/clientset"], [
            ("linkwright.brannix.example/v1alpha1", [
                "PellarLoadBalancerConfig", "HAProxyLoadBalancerConfig", "IPPool", "LoadBalancerConfig",
                "NetworkInterface", "Network", "PAVNET3NetworkInterface", "HolvaneDistributedNetwork"])])
        self.assertEqual(
            clientsets["k8sapis/lattix-kubeclient/k8s-virtual-networking-client/pkg/client/clientset/versioned"], [
                ("lattix.brannix.example/v1alpha1", ["LATTIXNetworkConfiguration"]),
                ("brannix.example/v1alpha1", ["EndpointGroup", "LoadBalancer", "LATTIXLoadBalancerMonitor",
                                              "VirtualNetworkInterface", "VirtualNetwork", "VirtualRouter"])])
        self.assertEqual(clientsets["k8sapis/zeltor-appplatform-operator/pkg/client/clientset/versioned"], [
            ("appplatform.zeltor.brannix.example/v1alpha1", []), ("appplatform.zeltor.brannix.example/v1alpha2", []),
            ("appplatform.zeltor.brannix.example/v1beta1", [])])
        self.assertIn("k8sapis/meta/testclientset", clientsets)
        self.assertEqual(len(clientsets), 5)


CS = "k8sapis/demo/client"
ALIAS = "k8sapis/demo/alias"
DEMO = GOOD + """kind Gadget gadgets cluster nostatus
kind Policy - namespaced nostatus
"""
OTHER = """group other-kind.example
version v2alpha1
groupversion GroupVersion
registration once
kind Box boxes namespaced nostatus
"""
GOOD_CS = """# a clientset
clientset
fake fake/register.h

api k8sapis/demo/v1 typed/demo/v1
  Widget
  Gadget accessor Gizmos verbs list,get
api k8sapis/other/v2alpha1 typed/other/v2alpha1
  Box
"""
GOOD_ALIAS = """from k8sapis/demo/v1
use Widget WidgetMode Part
registration once
"""


def tree(**more):
    files = {PKG + "/demo.crd": DEMO, "k8sapis/other/v2alpha1/other.crd": OTHER, CS + "/clientset.crd": GOOD_CS,
             ALIAS + "/alias.crd": GOOD_ALIAS}
    # k8sapis__demo__client__more_crd: k8sapis/demo/client/more.crd; None leaves the file out.
    files.update({k.replace("__", "/")[:-4] + ".crd": v for k, v in more.items()})
    return {k: v for k, v in files.items() if v is not None}


class ClientsetTest(unittest.TestCase):
    def test_clientset(self):
        code, listed, err, _ = run(tree(), "--package", CS, "--list")
        self.assertEqual(code, 0, err)
        self.assertEqual(listed.splitlines(), [
            f"lib {CS}/clientset.h", f"lib {CS}/clientset.cpp", f"lib {CS}/typed/demo/v1/demo_client.h",
            f"lib {CS}/typed/other/v2alpha1/otherkind_client.h", f"lib {CS}/scheme/scheme.h",
            f"fake {CS}/fake/register.h", f"fake {CS}/fake/register.cpp"])
        code, _, err, out = run(tree(), "--package", CS, "--out", gentest.OUT)
        self.assertEqual(code, 0, err)
        self.assertEqual(sorted(out), sorted(line.split()[1] for line in listed.splitlines()))

        cs = out[CS + "/clientset.h"]
        self.assertIn("namespace zt::k8sapis::demo::client {", cs)
        self.assertIn("virtual const typed::demo::v1::DemoV1Interface* DemoV1() const = 0;", cs)
        self.assertIn("const typed::other::v2alpha1::OtherkindV2alpha1Client* OtherkindV2alpha1() const override", cs)
        src = out[CS + "/clientset.cpp"]
        # The group clients in the order of the lines, then the discovery client.
        self.assertLess(src.index("DemoV1Client::NewForConfig(*copy)"),
                        src.index("OtherkindV2alpha1Client::NewForConfig(*copy)"))
        self.assertLess(src.index("OtherkindV2alpha1Client::NewForConfig(*copy)"), src.index("NewDiscoveryClient(*copy)"))

        demo = out[CS + "/typed/demo/v1/demo_client.h"]
        self.assertIn("namespace api = ::zt::k8sapis::demo::v1;", demo)
        self.assertIn("using WidgetInterface = ::zt::k8sapis::meta::TypedClientFor<api::Widget, api::WidgetList>;",
                      demo)
        self.assertIn("using GadgetInterface = ::zt::k8sapis::meta::TypedClientFor<api::Gadget, api::GadgetList, "
                      "::zt::platform::k8s::Verbs{::zt::platform::k8s::Verbs::kGet | "
                      "::zt::platform::k8s::Verbs::kList}>;", demo)
        self.assertIn("virtual WidgetInterface Widgets(std::string ns) const = 0;", demo)
        self.assertIn("virtual GadgetInterface Gizmos() const = 0;", demo)
        self.assertLess(demo.index("Widgets("), demo.index("Gizmos("))
        self.assertNotIn("Policies", demo)
        # The clientset's library is one unit: the group clients, the clientset, the registry.
        demo_src = out[CS + "/clientset.cpp"]
        self.assertIn("namespace zt::k8sapis::demo::client::typed::demo::v1 {", demo_src)
        self.assertIn("NewGroupClient<DemoV1Client>(config, api::SchemeGroupVersion)", demo_src)
        self.assertIn("(rest_, api::SchemeGroupVersion, std::move(ns));", demo_src)
        self.assertIn("(rest_, api::SchemeGroupVersion, {});", demo_src)
        other = out[CS + "/clientset.cpp"]
        self.assertIn("BoxInterface OtherkindV2alpha1Client::Boxes(std::string ns) const {", other)
        self.assertIn("api::GroupVersion, std::move(ns)", other)

        reg = out[CS + "/clientset.cpp"]
        self.assertIn("namespace zt::k8sapis::demo::client::scheme {", reg)
        self.assertIn("::zt::k8sapis::demo::v1::AddToScheme, ::zt::k8sapis::other::v2alpha1::AddToScheme", reg)
        self.assertIn("const ::zt::k8sapis::meta::Scheme& Scheme();", out[CS + "/scheme/scheme.h"])
        fake = out[CS + "/fake/register.cpp"]
        self.assertIn("namespace zt::k8sapis::demo::client::fake {", fake)
        self.assertIn("const ::zt::k8sapis::meta::Scheme& scheme() { return "
                      "::zt::k8sapis::demo::client::scheme::Scheme(); }", fake)

    def test_registry(self):
        files = tree(k8sapis__demo__client__clientset_crd="registry\nscheme scheme/register.h\n"
                                                        "api k8sapis/other/v2alpha1\napi k8sapis/demo/v1\n")
        code, listed, err, _ = run(files, "--package", CS, "--list")
        self.assertEqual(code, 0, err)
        self.assertEqual(listed.splitlines(), [f"lib {CS}/scheme/register.h", f"lib {CS}/scheme/register.cpp"])
        code, _, err, out = run(files, "--package", CS, "--out", gentest.OUT)
        self.assertEqual(code, 0, err)
        self.assertIn("::zt::k8sapis::other::v2alpha1::AddToScheme, ::zt::k8sapis::demo::v1::AddToScheme",
                      out[CS + "/scheme/register.cpp"])

    def test_accessors_are_plurals(self):
        cases = [("Widget", "Widgets"), ("Policy", "Policies"), ("Gateway", "Gateways"), ("Box", "Boxes"),
                 ("Status", "Statuses"), ("Mesh", "Meshes"), ("Batch", "Batches"), ("IPPool", "IPPools"),
                 ("PAVNET3NetworkInterface", "PAVNET3NetworkInterfaces")]
        for kind, accessor in cases:
            with self.subTest(kind):
                self.assertEqual(crdclients.plural(kind), accessor)

    def test_from_package(self):
        code, _, err, out = run(tree(), "--package", ALIAS, "--out", gentest.OUT)
        self.assertEqual(code, 0, err)
        self.assertEqual(sorted(out), [ALIAS + "/records_00.cpp", ALIAS + "/types.h"])
        h = out[ALIAS + "/types.h"]
        self.assertIn('#include "k8sapis/demo/v1/types.h"', h)
        self.assertIn("namespace upstream = ::zt::k8sapis::demo::v1;", h)
        for name in ("Widget", "WidgetList", "WidgetMode", "WidgetModeFast", "Part"):
            self.assertIn(f"using upstream::{name};", h)
        self.assertNotIn("PartList", h)
        self.assertNotIn("struct", h)
        self.assertIn("SchemeGroupVersion = upstream::SchemeGroupVersion;", h)
        reg = out[ALIAS + "/records_00.cpp"]
        self.assertIn("scheme.AddKind<Widget, WidgetList>(SchemeGroupVersion)", reg)
        self.assertNotIn("Gadget", reg)

    ALIAS_CS = "clientset\napi k8sapis/demo/v1 typed/a\napi k8sapis/demo/alias typed/b\n"
    CASES = [
        ("records in a clientset", tree(k8sapis__demo__client__more_crd="kind X xs cluster nostatus\n"),
         r"more.crd:1: a kind line in a package of clientset lines"),
        ("registration in a clientset", tree(k8sapis__demo__client__clientset_crd="registration once\n" + GOOD_CS),
         r"a clientset line in a package of record lines"),
        ("no mode", tree(k8sapis__demo__client__clientset_crd="api k8sapis/demo/v1\n"),
         r"needs a clientset or a registry line"),
        ("no api", tree(k8sapis__demo__client__clientset_crd="clientset\n"), r"at least one api line"),
        ("mode twice", tree(k8sapis__demo__client__clientset_crd="registry\n" + GOOD_CS), r"a second clientset"),
        ("unknown package", tree(k8sapis__demo__client__clientset_crd="clientset\napi k8sapis/nowhere typed/x\n"),
         r"k8sapis/nowhere is no package of records"),
        ("a clientset as api", tree(k8sapis__demo__client__clientset_crd="clientset\napi k8sapis/demo/client t/x\n"),
         r"k8sapis/demo/client is no package of records"),
        ("unregistered package", tree(k8sapis__demo__none__n_crd="registration none\nkind N ns cluster nostatus\n",
                                      k8sapis__demo__client__clientset_crd="registry\napi k8sapis/demo/none\n"),
         r"k8sapis/demo/none registers no kinds"),
        ("package twice", tree(k8sapis__demo__client__clientset_crd="registry\napi k8sapis/demo/v1\napi k8sapis/demo/v1\n"),
         r"clientset.crd:3: k8sapis/demo/v1 is named twice"),
        ("group/version twice", tree(k8sapis__demo__client__clientset_crd=ALIAS_CS),
         r"demo.example/v1 is served twice"),
        ("no typed folder", tree(k8sapis__demo__client__clientset_crd="clientset\napi k8sapis/demo/v1\n"),
         r"names the folder of its group client"),
        ("typed folder in a registry", tree(k8sapis__demo__client__clientset_crd="registry\napi k8sapis/demo/v1 t/x\n"),
         r"an api line of a registry names only the package"),
        ("typed folder twice", tree(k8sapis__demo__client__clientset_crd=GOOD_CS.replace("typed/other/v2alpha1",
                                                                                         "typed/demo/v1")),
         r"the folder typed/demo/v1 is named twice"),
        ("typed folder of a registry", tree(k8sapis__demo__client__clientset_crd=GOOD_CS.replace("typed/demo/v1",
                                                                                                 "fake/v1")),
         r"the folder fake/v1 is that of a registry"),
        ("bad typed folder", tree(k8sapis__demo__client__clientset_crd=GOOD_CS.replace("typed/demo/v1", "typed/new")),
         r"folder element new is no namespace name"),
        ("group client twice", tree(k8sapis__demo__client__clientset_crd=GOOD_CS.replace(
            "typed/other/v2alpha1", "typed/other/v2alpha1 DemoV1")), r"group client DemoV1 is named twice"),
        ("unknown kind", tree(k8sapis__demo__client__clientset_crd=GOOD_CS + "  Sprocket\n"),
         r"clientset.crd:10: Sprocket is no kind of k8sapis/other/v2alpha1"),
        ("kind twice", tree(k8sapis__demo__client__clientset_crd=GOOD_CS + "  Box\n"), r"kind Box is named twice"),
        ("no plural", tree(k8sapis__demo__client__clientset_crd=GOOD_CS.replace("  Widget\n", "  Policy\n")),
         r"kind Policy has no plural"),
        ("updateStatus without status", tree(k8sapis__demo__client__clientset_crd=GOOD_CS.replace(
            "list,get", "list,updateStatus")), r"kind Gadget has no status subresource: no updateStatus"),
        ("unknown verb", tree(k8sapis__demo__client__clientset_crd=GOOD_CS.replace("list,get", "list,fetch")),
         r"unknown verb 'fetch'"),
        ("verb twice", tree(k8sapis__demo__client__clientset_crd=GOOD_CS.replace("list,get", "list,list")),
         r"verb 'list' is listed twice"),
        ("accessor twice", tree(k8sapis__demo__client__clientset_crd=GOOD_CS.replace(
            "  Widget\n", "  Widget accessor Gizmos\n")), r"accessor Gizmos is declared twice"),
        ("accessor of the REST client", tree(k8sapis__demo__client__clientset_crd=GOOD_CS.replace(
            "Gizmos", "RESTClient")), r"accessor RESTClient is declared twice"),
        ("typed client of the group's name", tree(k8sapis__demo__client__clientset_crd=GOOD_CS.replace(
            "typed/demo/v1", "typed/demo/v1 Widget")), r"the typed client of Widget has the name of the group client"),
        ("half a pair", tree(k8sapis__demo__client__clientset_crd=GOOD_CS.replace("  Widget\n", "  Widget accessor\n")),
         r"a typed client is: KIND"),
        ("unknown pair", tree(k8sapis__demo__client__clientset_crd=GOOD_CS.replace("  Widget\n", "  Widget plural x\n")),
         r"unknown 'plural'"),
        ("bad header", tree(k8sapis__demo__client__clientset_crd=GOOD_CS.replace("fake/register.h", "Fake.h")),
         r"fake takes the header of the registry"),
        ("fake beside the scheme", tree(k8sapis__demo__client__clientset_crd=GOOD_CS.replace("fake/register.h",
                                                                                             "scheme/fake.h")),
         r"the fake registry needs a folder of its own"),
        ("from an unknown package", tree(k8sapis__demo__alias__alias_crd=GOOD_ALIAS.replace("demo/v1", "demo/v9")),
         r"k8sapis/demo/v9 is no package of records"),
        ("from a from package", tree(k8sapis__demo__alias2__a_crd="from k8sapis/demo/alias\nuse Widget\n"),
         r"k8sapis/demo/alias is no package of records"),
        ("use without from", tree(k8sapis__demo__alias__alias_crd="use Widget\n"), r"use lines need a from line"),
        ("use of an unknown name", tree(k8sapis__demo__alias__alias_crd=GOOD_ALIAS.replace("Part", "Sprocket")),
         r"'Sprocket' is no kind, record, enumeration or alias of k8sapis/demo/v1"),
        ("use of a list kind", tree(k8sapis__demo__alias__alias_crd=GOOD_ALIAS.replace("Part", "WidgetList")),
         r"WidgetList is the list kind of Widget: use Widget"),
        ("use twice", tree(k8sapis__demo__alias__alias_crd=GOOD_ALIAS.replace("Part", "Widget")),
         r"'Widget' is declared twice"),
        ("record lines beside from", tree(k8sapis__demo__alias__alias_crd=GOOD_ALIAS + "record R\n"),
         r"a record line in a package of from/use lines"),
        ("from without a kind", tree(k8sapis__demo__alias__alias_crd="from k8sapis/demo/v1\nuse Part\n"),
         r"a registered package needs at least one kind"),
    ]

    def test_broken(self):
        gentest.check_broken(self, self.CASES, lambda fs: run(fs, "--package", CS, "--out", gentest.OUT), "crdgen: ")


if __name__ == "__main__":
    unittest.main()
