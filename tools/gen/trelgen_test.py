#!/usr/bin/env python3
"""Checks of trelgen.py: broken schema files fail with a message that names the fault, and a
sound schema gives the descriptions, numbering and registrations the build relies on."""

import contextlib
import io
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TRELGEN = os.path.join(HERE, "trelgen.py")
sys.path.insert(0, HERE)

import gentest  # noqa: E402
import trelgen  # noqa: E402

BASE = """\
package trelkit/trel25/types
record DynamicData
base DynamicData
enum TaskInfoState
record ManagedObjectReference
    Type string "type,attr"
    Value string ",chardata"
"""


def run(files, *args):
    """Runs the generator on the given {name: text} files; returns (exit code, stdout, stderr,
    generated files)."""
    return gentest.run(trelgen.main, files, *args)


class BrokenSchemaTest(unittest.TestCase):
    CASES = [
        ("duplicate key across files",
         {"a.trel": BASE, "b.trel": "package trelkit/other\nrecord Other key TaskInfoState\n"},
         r"b\.trel:2: registry key 'TaskInfoState' is used twice \(first by TaskInfoState at a\.trel:4\)"),
        ("duplicate key by an explicit key",
         {"a.trel": BASE + "record X : DynamicData key ManagedObjectReference\n"},
         r"registry key 'ManagedObjectReference' is used twice"),
        ("duplicate base key",
         {"a.trel": BASE + "record X : DynamicData key BaseDynamicData\n"},
         r"registry key 'BaseDynamicData' is used twice"),
        ("record named like a base's handle",
         {"a.trel": BASE + "record BaseDynamicData\n"},
         r"a\.trel:8: BaseDynamicData is declared twice in package trelkit/trel25/types \(first at a\.trel:3\)"),
        ("unresolved field type",
         {"a.trel": BASE + "record X : DynamicData\n    Spec *NoSuchSpec \"spec,omitempty\"\n"},
         r"a\.trel:9: type NoSuchSpec is not declared in any schema file"),
        ("unresolved list member",
         {"a.trel": BASE + "record X\n    Items []BaseNoSuch \"items,typeattr\"\n"},
         r"type BaseNoSuch is not declared"),
        ("missing parent",
         {"a.trel": BASE + "record X : NoSuchParent\n"},
         r"a\.trel:8: parent NoSuchParent is not declared"),
        ("parent that is no record",
         {"a.trel": BASE + "record X : TaskInfoState\n"},
         r"parent TaskInfoState is not a record"),
        ("record disagrees with its base line",
         {"a.trel": BASE + "record Event : DynamicData\nbase Event : DynamicData\nrecord VmEvent : DynamicData\n"
                           "base VmEvent : Event\n"},
         r"a\.trel:10: record VmEvent has the parent DynamicData, but base VmEvent at a\.trel:11 gives Event"),
        ("base parent missing",
         {"a.trel": BASE + "base Event : NoSuchBase\n"},
         r"parent NoSuchBase is not declared"),
        ("base named like an enum",
         {"a.trel": BASE + "base TaskInfoState : DynamicData\n"},
         r"base TaskInfoState is declared as an enum"),
        ("forward line disagrees",
         {"a.trel": BASE + "forward Spec : DynamicData\nrecord Spec\n"},
         r"record Spec has the parent none, but the forward line at a\.trel:8 gives DynamicData"),
        ("like target missing",
         {"a.trel": BASE + "record AddHost_Task like AddHostRequestType\n"},
         r"'like' record AddHostRequestType is not declared"),
        ("like cycle",
         {"a.trel": BASE + "record A like B\nrecord B like A\n"},
         r"'like' records form a cycle"),
        ("parent cycle",
         {"a.trel": BASE + "record A : B\nrecord B : A\n"},
         r"parent chain forms a cycle"),
        ("records containing each other by value",
         {"a.trel": BASE + "record A\n    B B \"b\"\nrecord B\n    A A \"a\"\n"},
         r"records contain each other by value: (A -> B -> A|B -> A -> B)"),
        ("record containing itself by value",
         {"a.trel": BASE + "record A\n    Self A \"self\"\n"},
         r"records contain each other by value: A -> A"),
        ("name declared twice",
         {"a.trel": BASE, "b.trel": "package trelkit/trel25/types\nrecord DynamicData\n"},
         r"b\.trel:2: DynamicData is declared twice in package trelkit/trel25/types \(first at a\.trel:2\)"),
        ("field repeating a parent's field",
         {"a.trel": BASE + "record A : DynamicData\n    Key string \"key\"\nrecord B : A\n    Key string \"key2\"\n"},
         r"field Key of B repeats the field of the same name"),
        ("handle field without typeattr",
         {"a.trel": BASE + "record A\n    Data BaseDynamicData \"data,omitempty\"\n"},
         r"field Data holds BaseDynamicData and needs \"typeattr\""),
        ("any list without typeattr",
         {"a.trel": BASE + "record A\n    Val []any \"val\"\n"},
         r"field Val holds any and needs \"typeattr\""),
        ("reference to a handle",
         {"a.trel": BASE + "record A\n    Data *BaseDynamicData \"data,typeattr\"\n"},
         r"a handle or any value is optional already"),
        ("arrayof a primitive",
         {"a.trel": BASE + "arrayof string\n"},
         r"arrayof member string is not declared|is a primitive"),
        ("method before xmlns",
         {"a.trel": BASE + "package trelkit/trel25/methods\nmethod Login\n"},
         r"method Login before an xmlns line"),
        ("method without request record",
         {"a.trel": BASE + "package trelkit/trel25/methods\nxmlns urn:trel25\nmethod Login\n"},
         r"request record Login is not declared"),
        ("method twice",
         {"a.trel": BASE + "record Ping\npackage trelkit/trel25/methods\nxmlns urn:trel25\nmethod Ping\nmethod Ping\n"},
         r"method Ping is declared twice"),
        ("unknown line",
         {"a.trel": BASE + "struct X\n"},
         r"a\.trel:8: unknown line 'struct X'"),
        ("declaration before a package line",
         {"a.trel": "record X\n"},
         r"record before the first package line"),
        ("field without a tag",
         {"a.trel": BASE + "record A\n    Name string\n"},
         r'expected: FIELD TYPE "TAG" \[secret\]'),
        ("indented line outside a record",
         {"a.trel": BASE + "enum E\n    Name string \"name\"\n"},
         r"indented line outside a record or method"),
        ("typed line for an unknown record",
         {"a.trel": BASE + "typed NoSuch\n"},
         r"typed record NoSuch is not declared"),
        ("typed record clashing with its converters",
         {"a.trel": BASE + "record A typed\n    ToValue string \"v\"\n"},
         r"field ToValue clashes with the struct's own names"),
        ("xmlns with an unknown second word",
         {"a.trel": BASE + "package trelkit/x/methods\nxmlns urn:x exact\n"},
         r"expected: xmlns \[NAMESPACE \[response\]\]"),
        ("returnval beside a declared response record",
         {"a.trel": BASE + "record M\nrecord MResp\npackage trelkit/x/methods\nxmlns urn:x\n"
                    "method M response MResp\n    returnval string\n"},
         r"has the declared response record MResp"),
        ("request record of another name not declared",
         {"a.trel": BASE + "package trelkit/x/methods\nxmlns urn:x\nmethod M request NoSuchReq\n"},
         r"request record NoSuchReq is not declared"),
        ("body in an undeclared package",
         {"a.trel": BASE + "record M\npackage trelkit/x/methods\nxmlns urn:x\nmethod M bodyin trelkit/none\n"},
         r"no schema file declares package trelkit/none"),
        ("package path element that is no name",
         {"a.trel": BASE + "package trelkit/-x\n"},
         r"'-x' is no namespace name"),
        ("typed records holding each other",
         {"a.trel": BASE + "record A typed\n    B *B \"b,omitempty\"\nrecord B typed\n    A *A \"a,omitempty\"\n"},
         r"typed records hold each other"),
    ]

    def test_broken_schemas_fail_with_their_message(self):
        gentest.check_broken(self, self.CASES,
                             lambda files: run(files, "--package", "trelkit/trel25/types", "--out", gentest.OUT),
                             "trelgen: error: ")

    def test_check_mode_fails_too(self):
        code, _, err, _ = run({"a.trel": BASE, "b.trel": "package trelkit/x\nenum TaskInfoState\n"}, "--check")
        self.assertEqual(code, 1)
        self.assertIn("used twice", err)

    def test_every_fault_is_reported_in_one_run(self):
        files = {"a.trel": BASE + "record A\n    X NoA \"x\"\nrecord B\n    Y NoB \"y\"\nrecord C : NoC\n"}
        code, _, err, _ = run(files, "--check")
        self.assertEqual(code, 1)
        for name in ("NoA", "NoB", "NoC"):
            self.assertIn(name, err)


class SoundSchemaTest(unittest.TestCase):
    SCHEMA = {
        "a.trel": BASE + """\
# A '#' inside a tag is no comment.
record Signed : DynamicData typed
    Uri string "http://www.w3.org/2000/09/xmldsig# uri,omitempty"   # a comment after the tag
    Token string "token" secret
base Event : DynamicData
record Event : DynamicData
    Key int32 "key"
record VmEvent : Event
    Vm *ManagedObjectReference "vm,omitempty"
base VmEvent : Event
base VmPoweredOnEvent : VmEvent
record ArrayOfEvent nokey
    Event []BaseEvent "Event,omitempty,typeattr"
arrayof VmEvent
arrayof TaskInfoState key "ArrayOfTaskInfoStateKey"
record AddHostRequestType
    This ManagedObjectReference "_this"
record AddHost_Task like AddHostRequestType
handle VmEventFault VmEvent
enum Flag key zflag
""",
        "b.trel": """\
package trelkit/quxam/types
keyprefix quxam:
record AgencyConfigInfo : DynamicData
    Name string "name"
base AgencyConfigInfo : DynamicData
keyprefix
record Unprefixed : DynamicData
package trelkit/trel25/methods
xmlns urn:trel25
method AddHost_Task
    returnval ManagedObjectReference "returnval"
method addHostCustom element addHostCustom nocall
""",
        "c.trel": "package trelkit/trel25/types\nrecord addHostCustom\n",
    }

    def generate(self, package, *extra):
        code, out, err, generated = run(self.SCHEMA, "--package", package, "--chunks", "3", "--out", "@OUT@", *extra)
        self.assertEqual(code, 0, err)
        return out, generated

    def test_writes_exactly_the_listed_outputs(self):
        for package, extra in (("trelkit/trel25/types", ()), ("trelkit/trel25/methods", ("--calls",)),
                               ("trelkit/trel25/types", ("--typed-chunks", "2"))):
            _, generated = self.generate(package, *extra)
            listed = subprocess.run([sys.executable, TRELGEN, "--list-outputs", "--package", package, "--chunks", "3",
                                     *extra], capture_output=True, text=True, check=True).stdout.strip().split(";")
            self.assertEqual(sorted(generated), sorted(listed))

    def test_typed_converters_in_parts(self):
        schema = {"a.trel": BASE + "".join(
            f"record R{i} : DynamicData typed\n" + "".join(f"    F{j} string \"f{j}\"\n" for j in range(i + 1))
            for i in range(6)) + "record Holder typed\n    One R5 \"one\"\n    Many []R0 \"many\"\n"}
        names = [f"R{i}" for i in range(6)] + ["Holder"]

        def parts(n):
            code, _, err, generated = run(schema, "--package", "trelkit/trel25/types", "--typed-chunks", str(n),
                                          "--out", gentest.OUT)
            self.assertEqual(code, 0, err)
            return [generated[f"trelkit/trel25/types/typed_{i:02d}.cpp"] for i in range(n)]

        whole = parts(1)[0]
        split = parts(3)
        self.assertEqual(len(split), 3)
        for i, text in enumerate(split):
            self.assertIn(f"part {i + 1} of 3", text)
            self.assertIn('#include "trelkit/trel25/types/typed.h"', text)
            # Each part declares the descriptions of its own records only.
            own = set(re.findall(r"^::zt::Result<(\w+)> \1::FromValue", text, re.M))
            self.assertTrue(own, f"part {i + 1} is empty")
            externs = set(re.findall(r"\b(\w+)[,;]", "\n".join(re.findall(r"^extern const trelgen_TD (.*)$", text, re.M))))
            self.assertEqual(externs, own)
        for name in names:
            # Every converter of a record is in exactly one part, and is the one of the single source.
            defs = [t for t in split if f"{name}::ReadSlots(" in t]
            self.assertEqual(len(defs), 1, name)
            start = whole.index(f"::zt::Result<{name}> {name}::FromValue")
            end = whole.index(f"void {name}::WriteSlots")
            self.assertIn(whole[start:end], defs[0])

    def test_package_with_methods_needs_calls(self):
        code, _, err, _ = run(self.SCHEMA, "--package", "trelkit/trel25/methods", "--out", "@OUT@")
        self.assertEqual(code, 1)
        self.assertIn("generate it with --calls", err)

    def test_family_numbering_is_a_preorder_over_all_packages(self):
        _, generated = self.generate("trelkit/trel25/types")
        text = "".join(v for k, v in generated.items() if k.endswith(".cpp"))
        ranges = {}
        for m in re.finditer(r'const trelgen_TD (\w+)\{\.kind = [^}]*?kStruct.*?\.family_first = (\d+), '
                             r'\.family_end = (\d+)', text):
            ranges[m.group(1)] = (int(m.group(2)), int(m.group(3)))
        dd, ev, vm, po = ranges["DynamicData"], ranges["Event"], ranges["VmEvent"], ranges["VmPoweredOnEvent"]
        inside = lambda r, fam: fam[0] <= r[0] < fam[1]
        self.assertTrue(inside(ev, dd) and inside(vm, ev) and inside(po, vm))
        self.assertFalse(inside(ev, vm))
        self.assertFalse(inside(ranges["AddHostRequestType"], dd))
        # AgencyConfigInfo lives in another package but is numbered inside DynamicData's range.
        _, quxam = self.generate("trelkit/quxam/types")
        qtext = "".join(v for k, v in quxam.items() if k.endswith(".cpp"))
        m = re.search(r"TD AgencyConfigInfo\{.*?\.family_first = (\d+)", qtext)
        self.assertTrue(inside((int(m.group(1)),), dd))
        # Every record got distinct numbers.
        firsts = [r[0] for r in ranges.values()]
        self.assertEqual(len(firsts), len(set(firsts)))

    def test_registrations_keys_prefixes_and_order(self):
        _, generated = self.generate("trelkit/trel25/types")
        reg = generated["trelkit/trel25/types/register.cpp"]
        keys = re.findall(r'^    \{"([^"]*)", &[\w:]+::(\w+), kFile(\d)\}', reg, re.M)
        by_file = {}
        for key, target, f in keys:
            by_file.setdefault(f, []).append((key, target))
        a = by_file["0"]
        self.assertEqual([k for k, _ in a], sorted(k for k, _ in a))
        d = dict(a)
        self.assertEqual(d["BaseEvent"], "Event")
        self.assertEqual(d["BaseVmPoweredOnEvent"], "VmPoweredOnEvent")  # a base without record data
        self.assertEqual(d["zflag"], "Flag")
        self.assertEqual(d["ArrayOfTaskInfoStateKey"], "ArrayOfTaskInfoState")
        self.assertEqual(d["VmEventFault"], "VmEventFault")
        self.assertNotIn("ArrayOfEvent", d)  # nokey
        self.assertNotIn("VmPoweredOnEvent", d)  # declared by its base line only: no record key
        self.assertEqual(by_file["1"], [("addHostCustom", "addHostCustom")])
        _, quxam = self.generate("trelkit/quxam/types")
        qkeys = re.findall(r'^    \{"([^"]*)"', quxam["trelkit/quxam/types/register.cpp"], re.M)
        self.assertEqual(qkeys, ["BaseAgencyConfigInfo", "Unprefixed", "quxam:AgencyConfigInfo"])

    def test_descriptions(self):
        out, generated = self.generate("trelkit/trel25/types")
        self.assertIn("trelgen: 1 base records have no field data yet", out)
        text = "".join(v for k, v in generated.items() if k.endswith(".cpp"))
        self.assertIn('{"Uri", &::zt::trelkit::trel25::xml::stringType, '
                      '"http://www.w3.org/2000/09/xmldsig# uri,omitempty"}', text)
        self.assertIn('{"Token", &::zt::trelkit::trel25::xml::stringType, "token", false, true, true}', text)
        # Flattened fields, parents' first.
        self.assertRegex(text, r'kF_VmEvent\[\] = \{\n    \{"Key", [^\n]*\n    \{"Vm", '
                               r'&::zt::trelkit::trel25::types::desc::ManagedObjectReference_ptr, "vm,omitempty"\}')
        self.assertRegex(text, r'kF_ArrayOfVmEvent\[\] = \{\n    \{"VmEvent", '
                               r'&::zt::trelkit::trel25::types::desc::BaseVmEvent_list, "VmEvent,omitempty,typeattr"\}')
        self.assertRegex(text, r'kF_ArrayOfTaskInfoState\[\] = \{\n    \{"TaskInfoState", '
                               r'&::zt::trelkit::trel25::types::desc::TaskInfoState_list, "TaskInfoState,omitempty"\}')
        self.assertIn('TD BaseVmEvent_list{.kind = ::zt::trelkit::trel25::xml::Kind::kSlice, .name = "", '
                      '.display = "[]types.BaseVmEvent", .elem = &::zt::trelkit::trel25::types::desc::BaseVmEvent}',
                      text)
        self.assertIn('TD VmEventFault{.kind = ::zt::trelkit::trel25::xml::Kind::kInterface, .name = "VmEventFault", '
                      '.display = "types.VmEventFault", .elem = &::zt::trelkit::trel25::types::desc::VmEvent}', text)
        # The 'like' record: own type, the other's parent and fields.
        self.assertRegex(text, r'TD AddHost_Task\{[^}]*\.fields = kF_AddHost_Task, \.family_first')
        self.assertIn('TD AnyType{.kind = ::zt::trelkit::trel25::xml::Kind::kInterface, .name = "AnyType"', text)
        header = generated["trelkit/trel25/types/desc.h"]
        self.assertIn("Registrations();", header)
        # The registry itself is entered by the one start-up registration, not by the package.
        self.assertNotIn("RegisterTypes", header)
        self.assertIn('#include "trelkit/trel25/types/registration.h"', header)
        self.assertNotIn("AddAll", generated["trelkit/trel25/types/register.cpp"])
        self.assertRegex(header, r"extern const ::zt::trelkit::trel25::xml::TypeDescription .*\bVmEvent_ptr\b")

    def test_method_bodies_and_calls(self):
        _, generated = self.generate("trelkit/trel25/methods", "--calls")
        text = "".join(v for k, v in generated.items() if k.endswith(".cpp") and "desc_" in k)
        self.assertIn('{"Req", &::zt::trelkit::trel25::types::desc::AddHost_Task_ptr, "urn:trel25 AddHost_Task,omitempty"},\n'
                      '    {"Res", &::zt::trelkit::trel25::methods::desc::AddHost_TaskResponse_ptr, '
                      '"AddHost_TaskResponse,omitempty"},\n'
                      '    {"Fault_", &::zt::trelkit::trel25::soap::FaultPtrType, '
                      '"http://schemas.xmlsoap.org/soap/envelope/ Fault,omitempty"},', text)
        self.assertIn('{"Returnval", &::zt::trelkit::trel25::types::desc::ManagedObjectReference, "returnval"}', text)
        self.assertIn('"urn:trel25 addHostCustom,omitempty"', text)
        self.assertIn('"addHostCustomResponse,omitempty"', text)
        self.assertIn('.display = "methods.AddHost_TaskBody"', text)
        calls = generated["trelkit/trel25/methods/calls.h"]
        self.assertIn(" AddHost_Task(", calls)
        self.assertNotIn("addHostCustom(", calls)  # nocall
        self.assertNotIn("kRegistrations", generated["trelkit/trel25/methods/register.cpp"])

    def test_calls_with_optional_response(self):
        _, strict = self.generate("trelkit/trel25/methods", "--calls")
        _, optional = self.generate("trelkit/trel25/methods", "--calls", "--optional-response")
        value = "::zt::trelkit::trel25::xml::Value"
        for generated, result, call in ((strict, f"::zt::Result<{value}>", "CallMethod("),
                                        (optional, f"::zt::Result<std::optional<{value}>>", "CallMethodOptional(")):
            header, source = generated["trelkit/trel25/methods/calls.h"], generated["trelkit/trel25/methods/calls.cpp"]
            self.assertIn(f"{result} AddHost_Task(", header)
            self.assertIn(f"  {result} (*call)(", header)
            self.assertIn(f"{result} AddHost_Task(", source)
            self.assertIn(f"::zt::trelkit::trel25::methods::{call}ctx, rt, ", source)
        self.assertIn("#include <optional>", optional["trelkit/trel25/methods/calls.h"])
        self.assertNotIn("CallMethod(", optional["trelkit/trel25/methods/calls.cpp"])
        # Only the call functions differ.
        self.assertEqual({k: v for k, v in strict.items() if "calls." not in k},
                         {k: v for k, v in optional.items() if "calls." not in k})
        code, _, err, _ = run(self.SCHEMA, "--package", "trelkit/trel25/types", "--optional-response", "--out", gentest.OUT)
        self.assertEqual(code, 2)
        self.assertIn("--optional-response needs --calls", err)

    def test_unchanged_outputs_keep_their_time(self):
        with tempfile.TemporaryDirectory() as d:
            schema = os.path.join(d, "a.trel")
            with open(schema, "w") as f:
                f.write(BASE)
            out = os.path.join(d, "out")
            argv = [sys.executable, TRELGEN, "--package", "trelkit/trel25/types", "--out", out, schema]
            subprocess.run(argv, check=True, capture_output=True)
            header = os.path.join(out, "trelkit/trel25/types/desc.h")
            os.utime(header, (1, 1))
            subprocess.run(argv, check=True, capture_output=True)
            self.assertEqual(os.stat(header).st_mtime, 1)
            with open(schema, "a") as f:
                f.write("enum NewOne\n")
            subprocess.run(argv, check=True, capture_output=True)
            self.assertNotEqual(os.stat(header).st_mtime, 1)

    def test_stats(self):
        code, out, err, _ = run(self.SCHEMA, "--stats")
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"a\.trel: 2 enums, 4 bases, 7 records, 1 like, 2 arrayofs, 1 handle; 16 keys\n")
        self.assertRegex(out, r"b\.trel: 1 base, 2 records, 2 methods; 3 keys\n")
        self.assertRegex(out, r"c\.trel: 1 record; 1 key\n")



class MethodExtensionsTest(unittest.TestCase):
    """Response namespaces, request and response records of other names, bodies in another
    package, hyphenated package paths and resolution through the methods' own types package."""
    SCHEMA = {
        "a.trel": BASE + """\
record Login
    This ManagedObjectReference "_this"
""",
        "b.trel": """\
package trelkit/sso/types
keyprefix sso:
record Login
    This ManagedObjectReference "_this"
record Site
    Url url "url"
package trelkit/sso/methods
xmlns urn:sso response
method Login
    returnval Site "returnval"
""",
        "c.trel": """\
package trelkit-internal/x/types
record MakeReq
    This ManagedObjectReference "_this"
record MakeResponse
    Returnval ManagedObjectReference "returnval"
record Drop
package trelkit-internal/x/methods
xmlns urn:x response
method Make request MakeReq response MakeResponse
xmlns urn:x
method Drop bodyin trelkit-internal/x/types
""",
    }

    def generate(self, package, *extra):
        code, out, err, generated = run(self.SCHEMA, "--package", package, "--out", "@OUT@", *extra)
        self.assertEqual(code, 0, err)
        return generated

    def test_own_types_package_first_and_exact_response(self):
        g = self.generate("trelkit/sso/methods", "--calls")
        text = g["trelkit/sso/methods/desc_00.cpp"]
        self.assertIn('{"Req", &::zt::trelkit::sso::types::desc::Login_ptr, "urn:sso Login,omitempty"}', text)
        self.assertIn('{"Res", &::zt::trelkit::sso::methods::desc::LoginResponse_ptr, '
                      '"urn:sso LoginResponse,omitempty"}', text)
        # A url is text on the wire.
        types = self.generate("trelkit/sso/types")["trelkit/sso/types/desc_00.cpp"]
        self.assertIn('{"Url", &::zt::trelkit::trel25::xml::stringType, "url"}', types)

    def test_other_records_and_hyphenated_paths(self):
        g = self.generate("trelkit-internal/x/methods", "--calls")
        text = g["trelkit-internal/x/methods/desc_00.cpp"]
        self.assertIn("namespace zt::trelkit_internal::x::methods::desc {", text)
        self.assertIn('{"Req", &::zt::trelkit_internal::x::types::desc::MakeReq_ptr, "urn:x Make,omitempty"}', text)
        self.assertIn('{"Res", &::zt::trelkit_internal::x::types::desc::MakeResponse_ptr, '
                      '"urn:x MakeResponse,omitempty"}', text)
        self.assertNotIn("DropBody{", text)
        calls = g["trelkit-internal/x/methods/calls.cpp"]
        self.assertIn("CallMethod(ctx, rt, ::zt::trelkit_internal::x::types::desc::DropBody, req)", calls)
        types = self.generate("trelkit-internal/x/types")
        tt = types["trelkit-internal/x/types/desc_00.cpp"]
        self.assertIn('{"Res", &::zt::trelkit_internal::x::types::desc::DropResponse_ptr, "DropResponse,omitempty"}', tt)
        self.assertIn('.display = "types.DropBody"', tt)
        # Bodies and generated responses are not registered; declared records are.
        reg = types["trelkit-internal/x/types/register.cpp"]
        self.assertIn('{"MakeResponse", ', reg)
        self.assertNotIn('"DropBody"', reg)


class ModelTest(unittest.TestCase):
    """The build reads the schema files once into a model (--write-model) and generates every
    package from it (--model): the same files and notes as a run on the schema files."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def schema_files(self, files):
        paths = []
        for name, text in files.items():
            p = os.path.join(self.dir.name, "src", name)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "w", encoding="utf-8") as f:
                f.write(text)
            paths.append(p)
        return sorted(paths)

    def main(self, *argv):
        stdout, stderr = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(stdout), contextlib.redirect_stderr(stderr):
            try:
                code = trelgen.main(list(argv))
            except SystemExit as e:
                code = e.code
        return code, stdout.getvalue(), stderr.getvalue()

    def tree(self, out):
        files = {}
        for dirpath, _, names in os.walk(out):
            for n in names:
                with open(os.path.join(dirpath, n), encoding="utf-8") as f:
                    files[os.path.relpath(os.path.join(dirpath, n), out)] = f.read()
        return files

    def test_packages_from_the_model_are_those_from_the_files(self):
        src = os.path.join(self.dir.name, "src")
        for schema, packages, number_from in (
                (SoundSchemaTest.SCHEMA, (("trelkit/trel25/types", "--chunks", "3", "--typed-chunks", "2"),
                                          ("trelkit/trel25/methods", "--calls"), ("trelkit/quxam/types",)), "1"),
                (MethodExtensionsTest.SCHEMA, (("trelkit/sso/methods", "--calls", "--optional-response"),
                                               ("trelkit-internal/x/types",)), "500")):
            paths = self.schema_files(schema)
            model = os.path.join(self.dir.name, f"model{number_from}")
            code, out, err = self.main("--root", src, "--number-from", number_from, "--write-model", model, *paths)
            self.assertEqual((code, out, err), (0, "", ""))
            for args in packages:
                with self.subTest(args[0]):
                    direct = os.path.join(self.dir.name, "direct", number_from)
                    via = os.path.join(self.dir.name, "via", number_from)
                    want = self.main("--package", *args, "--root", src, "--number-from", number_from,
                                     "--out", direct, *paths)
                    got = self.main("--package", *args, "--model", model, "--out", via)
                    self.assertEqual(got, want)
                    self.assertEqual(want[0], 0, want[2])
                    self.assertEqual(self.tree(via), self.tree(direct))
                    self.assertTrue(self.tree(via))

    def test_broken_schemas_fail_as_they_do_without_a_model(self):
        # Most faults stop the model; those of one package's output (typed records holding each
        # other) stop that package's run from the model.
        def runner(files):
            with tempfile.TemporaryDirectory() as d:
                paths = []
                for name, text in files.items():
                    paths.append(os.path.join(d, name))
                    with open(paths[-1], "w", encoding="utf-8") as f:
                        f.write(text)
                model = os.path.join(d, "model")
                out = os.path.join(d, "out")
                code, stdout, err = self.main("--root", d, "--write-model", model, *sorted(paths))
                if code != 0:
                    return code, stdout, err, {"model": ""} if os.path.exists(model) else {}
                code, stdout, err = self.main("--package", "trelkit/trel25/types", "--model", model, "--out", out)
                return code, stdout, err, self.tree(out)

        gentest.check_broken(self, BrokenSchemaTest.CASES, runner, "trelgen: error: ")

    def test_model_is_rewritten_only_when_it_changes(self):
        a = os.path.join(self.dir.name, "a.trel")
        model = os.path.join(self.dir.name, "model")
        with open(a, "w") as f:
            f.write(BASE)
        self.assertEqual(self.main("--write-model", model, a)[0], 0)
        os.utime(model, (1, 1))
        self.assertEqual(self.main("--write-model", model, a)[0], 0)
        self.assertEqual(os.stat(model).st_mtime, 1)
        with open(a, "a") as f:
            f.write("enum NewOne\n")
        self.assertEqual(self.main("--write-model", model, a)[0], 0)
        self.assertNotEqual(os.stat(model).st_mtime, 1)
        code, _, err = self.main("--package", "trelkit/trel25/types", "--model", model,
                                 "--out", os.path.join(self.dir.name, "out"))
        self.assertEqual(code, 0, err)
        self.assertIn("NewOne", self.tree(os.path.join(self.dir.name, "out"))["trelkit/trel25/types/desc.h"])

    def test_wrong_uses(self):
        a = self.schema_files({"a.trel": BASE})[0]
        other = os.path.join(self.dir.name, "other")
        with open(other, "wb") as f:
            f.write(b"trelgen model 0\n")
        model = os.path.join(self.dir.name, "model")
        out = os.path.join(self.dir.name, "out")
        for args, code, pattern in (
                (("--package", "trelkit/trel25/types", "--model", other, "--out", out), 1,
                 r"^trelgen: error: .*other is no model file of this generator"),
                (("--package", "trelkit/trel25/types", "--model", model, "--out", out), 1,
                 r"^trelgen: error: .*No such file"),
                (("--model", other, "--out", out, a), 2, r"--model reads no schema files"),
                (("--write-model", model, "--package", "trelkit/trel25/types", "--out", out, a), 2,
                 r"--write-model only reads"),
        ):
            with self.subTest(args):
                got, _, err = self.main(*args)
                self.assertEqual(got, code, err)
                self.assertRegex(err, pattern)
                self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
