# zt_package(<name>
#   SOURCES <files...>          library sources (headers may be listed too)
#   DEPS <targets...>           public link dependencies
#   PRIVATE_DEPS <targets...>   private link dependencies
#   TESTS <files...>            GoogleTest sources, one binary per package
#   TEST_DEPS <targets...>      extra link dependencies of the test binary
#   LABELS <labels...>          ctest labels of the package's tests (pg, e2e, slow)
#   UNITY_SKIP <files...>       library sources kept out of the unity batches (cmake/unity.cmake))
#   TESTONLY                    a package that is never linked into the daemon (cmake/layers.cmake):
#                               the fakes and helpers of testing/, the simulator, test helpers
#
# Declares one static library `zt_<name>` (alias zt::<name>) from the folder's sources and,
# when TESTS are given, one test binary `<name>_test` discovered by ctest.
#
# A folder may hold several libraries in one namespace: one call each, lowest first, every upper
# one naming the lower ones in its DEPS or PRIVATE_DEPS, each with its own TESTS (and so its own
# test binary), e.g. in trelkit/simulator:
#   zt_package(trelkit_simulator_core TESTONLY SOURCES registry.h registry.cpp ... TESTS registry_test.cpp ...)
#   zt_package(trelkit_simulator_vms TESTONLY SOURCES virtual_machine.h ... DEPS zt::trelkit_simulator_core ...)
# Each source and header of such a folder is listed by exactly one of its calls, and code includes a
# header of one of them only when it links that library; the layering check (cmake/layers.cmake)
# holds the tree to both, so a lower library never uses an upper one.
# Includes are rooted at the project root: #include "platform/errors/errors.h". The library and
# the test binary are compiled in unity batches (cmake/unity.cmake) and take the shared
# precompiled headers where their flags allow (cmake/pch.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

function(zt_package name)
  cmake_parse_arguments(P "TESTONLY" "" "SOURCES;DEPS;PRIVATE_DEPS;TESTS;TEST_DEPS;LABELS;UNITY_SKIP" ${ARGN})
  set(target zt_${name})
  set(has_cpp FALSE)
  foreach(src ${P_SOURCES})
    if(src MATCHES "\\.(cpp|cc|c)$")
      set(has_cpp TRUE)
    endif()
  endforeach()
  if(has_cpp)
    add_library(${target} STATIC ${P_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(${target} PUBLIC ${P_DEPS} PRIVATE ${P_PRIVATE_DEPS})
    zt_pch_candidate(${target} LIBRARY)
    zt_unity(${target} SKIP ${P_UNITY_SKIP})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(${target} INTERFACE ${P_DEPS})
  endif()
  add_library(zt::${name} ALIAS ${target})
  if(P_TESTONLY)
    zt_mark_testonly(${target})
  endif()

  if(P_TESTS AND BUILD_TESTING)
    set(test_target ${name}_test)
    add_executable(${test_target} ${P_TESTS})
    # fmt too: the shared precompiled header of the tests holds its headers (cmake/pch.cmake).
    target_link_libraries(${test_target} PRIVATE ${target} ${P_TEST_DEPS} GTest::gmock GTest::gtest_main fmt::fmt)
    zt_pch_candidate(${test_target} TEST)
    zt_unity(${test_target})
    set(props "")
    if(P_LABELS)
      set(props PROPERTIES LABELS "${P_LABELS}")
    endif()
    gtest_discover_tests(${test_target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${props})
  endif()
endfunction()
