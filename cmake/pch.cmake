# Precompiled headers (ZT_PCH, off by default: measured, they save no build time here; see below).
#
# Two shared precompiled headers carry the standard, fmt and (in tests) GoogleTest/GoogleMock
# headers that most translation units read:
#   zt_lib_pch   the standard headers and fmt, for every library of zt_package
#   zt_test_pch  those and gtest/gmock, for every test binary
# A target takes a shared precompiled header only when its compile definitions and options are
# those of the header's own target (GCC refuses a precompiled header built with other macros, and
# -Winvalid-pch says so); zt_wire_precompiled_headers() checks that once every target exists and
# leaves the other targets as they are.
#
# Measured with GCC 12 in the Debug build (CPU seconds of one unit): the headers are 100-150 MB
# precompiled and loading them costs about a second, so they pay off only where the unit reads
# much of what they hold. Left out for that reason: the generated record tables (desc_NN.cpp,
# register.cpp: 0.8 s without, 1.5 s with) and a precompiled Asio/Beast header for the two Beast
# units (240 MB; server.cpp 18.2 s without, 19.3 s with, and the other units of those libraries
# 3 s slower). Test units gain or lose a few seconds each (chan_test 20.4 -> 12.4 s, message_test
# 7.6 -> 10.1 s), and a whole cold build on 2 cores took as much CPU with them as without (user
# 2372 s + sys 1140 s against 2834 s + 546 s): what the headers save in parsing, loading them costs
# again in system time. The cost of the test units is code generation and debug information.
#
# The headers in a precompiled header are force-included into every source of the target, so a
# source that forgets an #include of its own may build with -DZT_PCH=ON and fail without.
#
# ccache caches compiles that use a precompiled header only with the sloppiness
# pch_defines,time_macros, which the compiler launcher sets (see the top-level CMakeLists.txt).
option(ZT_PCH "Use precompiled headers for the common library and test headers" OFF)

set(ZT_PCH_STD_HEADERS
  <algorithm> <any> <array> <atomic> <chrono> <cstddef> <cstdint> <cstring> <expected> <functional>
  <map> <memory> <mutex> <optional> <set> <span> <sstream> <stdexcept> <string> <string_view>
  <unordered_map> <utility> <variant> <vector>
  <fmt/format.h>)
set(ZT_PCH_TEST_HEADERS ${ZT_PCH_STD_HEADERS}
  <condition_variable> <filesystem> <thread>
  <gtest/gtest.h> <gmock/gmock.h>)

# Compile definitions starting with these prefixes are the project's own and never used by the
# precompiled third-party headers, so they do not keep a target from a shared one.
set(ZT_PCH_OWN_MACROS "^(ZT_|ZELTORSVC_)")

if(ZT_PCH)
  add_library(zt_lib_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch_anchor.cpp)
  target_link_libraries(zt_lib_pch PRIVATE fmt::fmt)
  target_precompile_headers(zt_lib_pch PRIVATE ${ZT_PCH_STD_HEADERS})
  if(BUILD_TESTING)
    add_library(zt_test_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch_anchor.cpp)
    target_link_libraries(zt_test_pch PRIVATE fmt::fmt GTest::gmock GTest::gtest)
    target_precompile_headers(zt_test_pch PRIVATE ${ZT_PCH_TEST_HEADERS})
  endif()
endif()

# zt_pch_candidate(<target> LIBRARY|TEST): offers the target one of the shared precompiled headers.
function(zt_pch_candidate target kind)
  set_property(GLOBAL APPEND PROPERTY ZT_PCH_${kind}_TARGETS ${target})
endfunction()

# Appends to the list list_var the values of the target's properties that are set.
function(_zt_pch_append list_var target)
  set(values ${${list_var}})
  foreach(prop ${ARGN})
    get_target_property(v ${target} ${prop})
    if(v)
      list(APPEND values ${v})
    endif()
  endforeach()
  set(${list_var} ${values} PARENT_SCOPE)
endfunction()

# Appends to out_var the compile definitions and options that reach a target through what it
# links: the usage requirements of its link libraries, transitively. Dependencies that only link
# ($<LINK_ONLY:...>) bring none.
function(_zt_pch_usage_flags out_var libs)
  set(flags "")
  set(todo ${libs})
  set(seen "")
  while(todo)
    list(POP_FRONT todo lib)
    if(lib MATCHES "^\\$<LINK_ONLY:" OR NOT TARGET ${lib} OR lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(real ${lib} ALIASED_TARGET)
    if(real)
      list(APPEND todo ${real})
      continue()
    endif()
    _zt_pch_append(flags ${lib} INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS)
    _zt_pch_append(todo ${lib} INTERFACE_LINK_LIBRARIES)
  endwhile()
  set(${out_var} ${flags} PARENT_SCOPE)
endfunction()

# The compile definitions and options of a target, own and received, without the project's own
# macros, sorted.
function(_zt_pch_signature out_var target)
  set(libs "")
  _zt_pch_append(libs ${target} LINK_LIBRARIES)
  _zt_pch_usage_flags(flags "${libs}")
  _zt_pch_append(flags ${target} COMPILE_DEFINITIONS COMPILE_OPTIONS)
  set(out "")
  foreach(f ${flags})
    # Switches that packages wrap in constant conditions (nlohmann_json's) and that stay off.
    if(f MATCHES "^\\$<\\$<BOOL:(OFF|0|FALSE|NO)?>:" OR f MATCHES "^\\$<\\$<NOT:\\$<BOOL:(ON|1|TRUE|YES)>>:")
      continue()
    endif()
    string(REGEX REPLACE "^-D" "" name "${f}")
    if(NOT name MATCHES "${ZT_PCH_OWN_MACROS}")
      list(APPEND out "${f}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES out)
  list(SORT out)
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

# The generated record tables (desc_NN.cpp, register.cpp) include little beyond the record headers:
# loading the precompiled header costs them more than it saves.
function(_zt_pch_skip_generated_tables target)
  get_target_property(sources ${target} SOURCES)
  foreach(src ${sources})
    if(src MATCHES "^${PROJECT_BINARY_DIR}/.*/(desc_[0-9]+|register)\\.cpp$")
      set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

# Gives every candidate whose flags match a shared precompiled header that header. Called once at
# the end of the top-level CMakeLists.txt, when all targets and their link libraries are known.
function(zt_wire_precompiled_headers)
  if(NOT ZT_PCH)
    return()
  endif()
  set(pchs "")
  foreach(pch zt_lib_pch zt_test_pch)
    if(TARGET ${pch})
      _zt_pch_signature(sig ${pch})
      list(APPEND pchs ${pch})
      set(sig_${pch} "${sig}")
    endif()
  endforeach()
  # A library with the tests' flags (a test helper) takes the tests' header.
  get_property(libraries GLOBAL PROPERTY ZT_PCH_LIBRARY_TARGETS)
  get_property(tests GLOBAL PROPERTY ZT_PCH_TEST_TARGETS)
  set(without "")
  foreach(t ${libraries} ${tests})
    get_target_property(own ${t} PRECOMPILE_HEADERS)
    get_target_property(reused ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    if(own OR reused)
      continue()  # a precompiled header of its own
    endif()
    _zt_pch_signature(have ${t})
    set(chosen "")
    foreach(pch ${pchs})
      if(have STREQUAL sig_${pch} AND (pch STREQUAL "zt_test_pch" OR NOT t IN_LIST tests))
        set(chosen ${pch})
        break()
      endif()
    endforeach()
    if(chosen)
      target_precompile_headers(${t} REUSE_FROM ${chosen})
      _zt_pch_skip_generated_tables(${t})
    else()
      list(APPEND without ${t})
    endif()
  endforeach()
  if(without)
    list(JOIN without " " names)
    message(VERBOSE "Without a shared precompiled header (other flags): ${names}")
  endif()
endfunction()
