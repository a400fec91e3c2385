# Layering: the ctest `layering` and the test-only packages.
#
# The layers, lowest first: platform/ < rellumrt/, rellumlib/, trelkit/ (with trelkit-internal/),
# k8sapis/ < server/ < testing/, e2e/, bench/. A lower layer never includes or links a higher one,
# and product code never includes or links testing/ or a test-only package.
#
# `layering` runs tools/layers/check_layers.py over every source and header of the tree, the
# generated sources of the build folder and the link dependencies of every zt_package(...) and
# program; it prints each offence as file:line with the rule. `layering_checks` runs the
# checker's own tests. It also holds:
#   - the package graph acyclic: no package's DEPS and PRIVATE_DEPS lead back to it;
#   - a folder of several packages (cmake/zt_package.cmake) to its order: each of its sources and
#     headers listed by one package, and a header of one included only by code that links it (the
#     package's own files, libraries whose dependencies reach it, tests whose TEST_DEPS reach it,
#     programs that link it).
#
# TESTONLY, an option of zt_package(...), marks a package that must never be linked into the
# daemon: the fakes and helpers of testing/ (all of them), the simulator, test helpers beside
# the code they serve. zt_forbid_testonly(<target>) walks the target's transitive link
# dependencies once the whole tree is configured and fails the configuration with the chain that
# reaches a test-only package.

# zt_mark_testonly(<target>): what zt_package(... TESTONLY) does to its library.
function(zt_mark_testonly target)
  set_property(TARGET ${target} PROPERTY ZT_TESTONLY TRUE)
endfunction()

# zt_forbid_testonly(<target>): no test-only package in the target's link dependencies.
function(zt_forbid_testonly target)
  # The arguments of a deferred call are expanded when it runs: the target's name is put in now.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _zt_check_testonly [[${target}]])")
endfunction()

# The project's own target a link item names (aliases resolved), or "" for anything else (outside
# libraries, linker flags, generator expressions other than a static library's $<LINK_ONLY:...>).
function(_zt_link_item_target out item)
  set(${out} "" PARENT_SCOPE)
  if(item MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
    set(item ${CMAKE_MATCH_1})
  endif()
  if(item MATCHES "^\\$<" OR NOT TARGET ${item})
    return()
  endif()
  get_target_property(aliased ${item} ALIASED_TARGET)
  if(aliased)
    set(item ${aliased})
  endif()
  get_target_property(imported ${item} IMPORTED)
  if(imported)
    return()
  endif()
  set(${out} ${item} PARENT_SCOPE)
endfunction()

function(_zt_check_testonly root)
  # Breadth first; parent_<target> remembers how each target was reached.
  set(queue ${root})
  set(seen ${root})
  while(queue)
    list(POP_FRONT queue current)
    get_target_property(kind ${current} TYPE)
    set(items "")
    if(NOT kind STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND items ${direct})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND items ${interface})
    endif()
    foreach(item IN LISTS items)
      _zt_link_item_target(dep "${item}")
      if(NOT dep OR dep IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${dep})
      set(parent_${dep} ${current})
      get_target_property(testonly ${dep} ZT_TESTONLY)
      if(testonly)
        set(chain ${dep})
        set(at ${dep})
        while(NOT at STREQUAL root)
          set(at ${parent_${at}})
          list(PREPEND chain ${at})
        endwhile()
        list(TRANSFORM chain REPLACE "^zt_" "zt::")
        list(JOIN chain " -> " chain_text)
        string(REGEX REPLACE "^zt_" "zt::" name ${dep})
        message(FATAL_ERROR "${root} links the test-only package ${name} (TESTONLY in its zt_package): "
          "${chain_text}. Test-only packages are never linked into ${root}.")
      endif()
      list(APPEND queue ${dep})
    endforeach()
  endwhile()
endfunction()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
if(BUILD_TESTING)
  add_test(NAME layering COMMAND ${Python3_EXECUTABLE} -B ${PROJECT_SOURCE_DIR}/tools/layers/check_layers.py
    --root ${PROJECT_SOURCE_DIR} --generated ${PROJECT_BINARY_DIR})
  add_test(NAME layering_checks COMMAND ${Python3_EXECUTABLE} -B -m unittest discover
    -s ${PROJECT_SOURCE_DIR}/tools/layers -p "*_test.py")
endif()
