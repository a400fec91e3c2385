"""Tests of the layering check on small trees made for each case."""

import os
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import check_layers  # noqa: E402


class TreeCase(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.root = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def write(self, rel, text):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as fh:
            fh.write(textwrap.dedent(text))

    def offences(self, generated=None):
        return [check_layers.Offence(*o) for o in check_layers.run(self.root, generated)]

    def base_tree(self):
        self.write("platform/errors/CMakeLists.txt", "zt_package(errors\n  SOURCES errors.h errors.cpp)\n")
        self.write("platform/errors/errors.h", "#pragma once\n")
        self.write("trelkit/soap/CMakeLists.txt", """\
            # The SOAP client.
            zt_package(soap
              SOURCES soap.h soap.cpp
              DEPS zt::errors fmt::fmt
              TESTS soap_test.cpp
              TEST_DEPS zt::support zt::sim)
            """)
        self.write("trelkit/soap/soap.h", '#pragma once\n#include "platform/errors/errors.h"\n#include <string>\n')
        self.write("trelkit/soap/soap.cpp", '#include "trelkit/soap/soap.h"\n')
        self.write("trelkit/soap/soap_test.cpp", '#include "trelkit/soap/soap.h"\n#include "testing/support/support.h"\n'
                   '#include "trelkit/sim/sim.h"\n')
        self.write("trelkit/sim/CMakeLists.txt", "zt_package(sim TESTONLY\n  SOURCES sim.h sim.cpp\n  DEPS zt::soap zt::support)\n")
        self.write("trelkit/sim/sim.h", '#pragma once\n#include "testing/support/support.h"\n')
        self.write("trelkit/sim/sim.cpp", '#include "trelkit/sim/sim.h"\n')
        self.write("testing/support/CMakeLists.txt", "zt_package(support TESTONLY\n  SOURCES support.h)\n")
        self.write("testing/support/support.h", '#pragma once\n#include "server/opid/opid.h"\n')
        self.write("server/opid/CMakeLists.txt", "zt_package(opid\n  SOURCES opid.h\n  DEPS zt::errors)\n")
        self.write("server/opid/opid.h", '#pragma once\n#include "trelkit/soap/soap.h"\n')
        self.write("server/cmd/CMakeLists.txt", """\
            zt_package(cmd SOURCES cmd.h DEPS zt::opid)
            add_executable(zeltorsvc main.cpp)
            target_link_libraries(zeltorsvc PRIVATE zt::cmd
              zt::errors)
            """)
        self.write("server/cmd/main.cpp", '#include "server/opid/opid.h"\n')

    def test_clean_tree_has_no_offence(self):
        self.base_tree()
        self.assertEqual(self.offences(), [])

    def test_include_rules(self):
        cases = [
            # (file, include, wanted piece of the rule; None: allowed)
            ("trelkit/soap/soap.cpp", "server/opid/opid.h", "a lower layer uses a higher one (trelkit/ is below server/)"),
            ("platform/errors/errors.h", "trelkit/soap/soap.h", "(platform/ is below trelkit/)"),
            ("trelkit/soap/soap.cpp", "rellumrt/common/common.h", "trelkit/ may not use rellumrt/ (side by side"),
            ("rellumlib/std/std.h", "rellumrt/data/values.h", None),
            ("rellumrt/data/values.h", "rellumlib/std/std.h", "rellumrt/ may not use rellumlib/"),
            ("trelkit-internal/records/r.h", "trelkit/soap/soap.h", None),
            ("k8sapis/meta/fake.h", "testing/support/support.h", "product code may not use test code"),
            ("server/opid/opid.cpp", "trelkit/sim/sim.h", "is sim)"),
            ("server/opid/opid_test.cpp", "trelkit/sim/sim.h", None),
            ("server/opid/helper_test.h", "testing/support/support.h", None),
            ("server/opid/opid.cpp", "server/opid/helper_test.h", "product code may not use test code"),
            ("testing/support/more.h", "server/opid/opid.h", None),
            ("testing/support/more.h", "e2e/fixture.h", "testing/ may not use e2e/"),
            ("bench/b.cpp", "testing/support/support.h", None),
            ("server/opid/opid.cpp", "vm_contents.h", None),
        ]
        for rel, inc, want in cases:
            with self.subTest(rel=rel, inc=inc):
                self._dir.cleanup()
                self._dir = tempfile.TemporaryDirectory()
                self.root = self._dir.name
                self.base_tree()
                self.write(rel, f'// x\n#include <vector>\n  #  include "{inc}"\n')
                got = self.offences()
                if want is None:
                    self.assertEqual(got, [])
                else:
                    self.assertEqual(len(got), 1, got)
                    self.assertEqual((got[0].path, got[0].line), (rel, 3))
                    self.assertIn(f'includes "{inc}"', got[0].what)
                    self.assertIn(want, got[0].rule)

    def test_test_only_package_may_use_testing_but_product_may_not_link_it(self):
        self.base_tree()
        # The simulator (TESTONLY) includes and links testing/: allowed. A product package linking the
        # simulator, on the line of that dependency:
        self.write("server/opid/CMakeLists.txt", "zt_package(opid\n  SOURCES opid.h\n  DEPS zt::errors\n"
                   "  PRIVATE_DEPS zt::sim)\n")
        got = self.offences()
        self.assertEqual([str(o) for o in got],
                         ["server/opid/CMakeLists.txt:4: package opid links zt::sim: product code may not use "
                          "test code (zt::sim is test-only package sim)"])

    def test_link_rules(self):
        cases = [
            ("trelkit/soap/CMakeLists.txt", "zt_package(soap\n  SOURCES soap.h\n  DEPS zt::errors\n  PRIVATE_DEPS zt::opid)\n",
             "trelkit/soap/CMakeLists.txt:4: package soap links zt::opid: a lower layer uses a higher one "
             "(trelkit/ is below server/)"),
            ("trelkit/soap/CMakeLists.txt", "zt_package(soap\n  SOURCES soap.h\n  TESTS soap_test.cpp\n"
             "  TEST_DEPS zt::support\n    zt::opid)\n",
             "trelkit/soap/CMakeLists.txt:5: tests of soap links zt::opid: a lower layer uses a higher one "
             "(trelkit/ is below server/)"),
            ("server/cmd/CMakeLists.txt", "add_executable(zeltorsvc main.cpp)\n"
             "target_link_libraries(zeltorsvc PRIVATE\n  zt::opid zt::support)\n",
             "server/cmd/CMakeLists.txt:3: program zeltorsvc links zt::support: product code may not use test "
             "code (zt::support is test-only package support)"),
            ("testing/support/CMakeLists.txt", "zt_package(support\n  SOURCES support.h)\n",
             "testing/support/CMakeLists.txt:1: package support: packages of testing/ are test-only: mark them "
             "TESTONLY"),
        ]
        for rel, text, want in cases:
            with self.subTest(want=want):
                self._dir.cleanup()
                self._dir = tempfile.TemporaryDirectory()
                self.root = self._dir.name
                self.base_tree()
                self.write(rel, text)
                self.assertEqual([str(o) for o in self.offences()], [want])

    def test_generated_sources_are_checked_under_their_tree_path(self):
        self.base_tree()
        build = os.path.join(self.root, "build")
        os.makedirs(os.path.join(build, "trelkit/soap"))
        with open(os.path.join(build, "trelkit/soap/desc.h"), "w", encoding="utf-8") as fh:
            fh.write('#include "server/opid/opid.h"\n')
        got = self.offences(generated=build)
        self.assertEqual([(o.path, o.line) for o in got], [("trelkit/soap/desc.h", 1)])
        # The build folder inside the tree is not taken for sources of the tree.
        self.assertEqual(self.offences(), [])

    def several_tree(self):
        """The base tree and a folder of three packages, lowest first, with a program beside them."""
        self.base_tree()
        self.write("trelkit/vsim/CMakeLists.txt", """\
            add_subdirectory(cmd)
            zt_package(vsim_core TESTONLY
              SOURCES core.h core.cpp
              DEPS zt::soap
              TESTS core_test.cpp fixture_test.h
              TEST_DEPS zt::vsim)
            zt_package(vsim_vms TESTONLY
              SOURCES vms.h vms.cpp
              DEPS zt::vsim_core
              TESTS vms_test.cpp)
            zt_package(vsim TESTONLY
              SOURCES vsim.h
              DEPS zt::vsim_vms)
            """)
        self.write("trelkit/vsim/core.h", '#pragma once\n#include "trelkit/soap/soap.h"\n')
        self.write("trelkit/vsim/core.cpp", '#include "trelkit/vsim/core.h"\n')
        self.write("trelkit/vsim/fixture_test.h", '#pragma once\n#include "trelkit/vsim/vsim.h"\n')
        self.write("trelkit/vsim/core_test.cpp", '#include "trelkit/vsim/fixture_test.h"\n')
        self.write("trelkit/vsim/vms.h", '#pragma once\n#include "trelkit/vsim/core.h"\n')
        self.write("trelkit/vsim/vms.cpp", '#include "trelkit/vsim/vms.h"\n')
        self.write("trelkit/vsim/vms_test.cpp", '#include "trelkit/vsim/vms.h"\n')
        self.write("trelkit/vsim/vsim.h", '#pragma once\n#include "trelkit/vsim/vms.h"\n')
        self.write("trelkit/vsim/cmd/CMakeLists.txt", "add_executable(vsimd main.cpp)\n"
                   "target_link_libraries(vsimd PRIVATE zt::vsim_vms)\n")
        self.write("trelkit/vsim/cmd/main.cpp", '#include "trelkit/vsim/vms.h"\n')

    def test_folder_of_several_packages_is_used_lowest_first(self):
        cases = [
            # (file, include, wanted offence text; None: allowed)
            ("trelkit/vsim/vms.cpp", "trelkit/vsim/core.h", None),
            ("trelkit/vsim/core.cpp", "trelkit/vsim/vms.h",
             "vsim_core does not link zt::vsim_vms, which holds it (a package of a folder of several is used only "
             "by code that links it: add it to the DEPS or PRIVATE_DEPS)"),
            ("trelkit/vsim/core.h", "trelkit/vsim/vsim.h", "vsim_core does not link zt::vsim,"),
            # The tests of the lowest package link the whole: they may include any header of it.
            ("trelkit/vsim/core_test.cpp", "trelkit/vsim/vms.h", None),
            ("trelkit/vsim/vms_test.cpp", "trelkit/vsim/fixture_test.h", None),
            ("trelkit/vsim/vms_test.cpp", "trelkit/vsim/vsim.h", "the tests of vsim_vms do not link zt::vsim,"),
            # From another folder: what the package or program links decides.
            ("trelkit/sim/sim.cpp", "trelkit/vsim/core.h", "sim does not link zt::vsim_core,"),
            ("trelkit/vsim/cmd/main.cpp", "trelkit/vsim/core.h", None),
            ("trelkit/vsim/cmd/main.cpp", "trelkit/vsim/vsim.h",
             "program vsimd does not link zt::vsim, which holds it (a package of a folder of several is used only "
             "by code that links it: add it to the target_link_libraries)"),
        ]
        for rel, inc, want in cases:
            with self.subTest(rel=rel, inc=inc):
                self._dir.cleanup()
                self._dir = tempfile.TemporaryDirectory()
                self.root = self._dir.name
                self.several_tree()
                self.write(rel, f'// x\n#include "{inc}"\n')
                got = self.offences()
                if want is None:
                    self.assertEqual(got, [])
                else:
                    self.assertEqual(len(got), 1, got)
                    self.assertEqual((got[0].path, got[0].line, got[0].what), (rel, 2, f'includes "{inc}"'))
                    self.assertIn(want, got[0].rule)

    def test_folder_of_several_packages_lists_each_file_once(self):
        self.several_tree()
        self.assertEqual(self.offences(), [])
        self.write("trelkit/vsim/stray.h", "#pragma once\n")
        self.write("trelkit/vsim/CMakeLists.txt", """\
            zt_package(vsim_core TESTONLY
              SOURCES core.h core.cpp
              DEPS zt::soap
              TESTS core_test.cpp fixture_test.h
              TEST_DEPS zt::vsim)
            zt_package(vsim_vms TESTONLY
              SOURCES vms.h vms.cpp
                core.cpp
              DEPS zt::vsim_core
              TESTS vms_test.cpp)
            zt_package(vsim TESTONLY
              SOURCES vsim.h
              DEPS zt::vsim_vms)
            """)
        self.assertEqual([str(o) for o in self.offences()], [
            "trelkit/vsim/CMakeLists.txt:8: core.cpp listed by vsim_core and vsim_vms: a file belongs to one "
            "package of its folder",
            "trelkit/vsim/stray.h:1: listed by no package of its folder: a folder of several packages (vsim_core, "
            "vsim_vms, vsim) lists each file in one of them",
        ])
        # A folder of one package needs no list of every file.
        self.write("trelkit/soap/more.h", "#pragma once\n")
        self.assertEqual(len(self.offences()), 2)

    def test_package_dependencies_never_lead_back(self):
        self.several_tree()
        self.write("trelkit/soap/CMakeLists.txt", "zt_package(soap\n  SOURCES soap.h soap.cpp\n  DEPS zt::errors\n"
                   "  PRIVATE_DEPS zt::opid)\n")
        self.write("server/opid/CMakeLists.txt", "zt_package(opid\n  SOURCES opid.h\n  DEPS zt::soap)\n")
        got = [str(o) for o in self.offences() if "lead back" in o.rule]
        self.assertEqual(got, ["server/opid/CMakeLists.txt:1: package opid: its dependencies lead back to it "
                               "(zt::opid -> zt::soap -> zt::opid); the package graph stays acyclic"])

    def test_cmake_reading_skips_comments_and_keeps_argument_lines(self):
        calls = check_layers.cmake_calls(textwrap.dedent("""\
            # zt_package(commented DEPS zt::x)
            zt_package(a  # the first
              SOURCES "a b.h" a.cpp
              #[[ DEPS zt::hidden ]]
              DEPS zt::b)
            if(X)
              message(STATUS "(not a call)")
            endif()
            """), "p/CMakeLists.txt")
        pkgs = [c for c in calls if c.command == "zt_package"]
        self.assertEqual(len(pkgs), 1)
        pkg = check_layers.parse_zt_package(pkgs[0], "p")
        self.assertEqual(pkg.lists["SOURCES"], [("a b.h", 3), ("a.cpp", 3)])
        self.assertEqual(pkg.lists["DEPS"], [("zt::b", 5)])
        self.assertFalse(pkg.testonly)


if __name__ == "__main__":
    unittest.main()
