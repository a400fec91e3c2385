# Unity (jumbo) builds (ZT_UNITY, on by default).
#
# Each library and test binary of zt_package compiles its hand-written sources in batches of up
# to ZT_UNITY_BATCH files, each batch one translation unit that includes them one after the other.
# The standard, fmt, GoogleTest/GoogleMock and project headers are then parsed once per batch
# instead of once per file, and the templates and inline functions that the files share are
# instantiated and given debug information once: on two cores the cold Debug build takes about
# half the time (README, build notes).
#
# Sources stay out of the batches when
#   - they are generated (the record tables and converters are already split into chunks of a
#     size that compiles in parallel, cmake/trelgen.cmake), or
#   - the package lists them in UNITY_SKIP: library sources whose file-local names clash with
#     another source of the same library, or that keep a type from their anonymous namespace in a
#     class of external linkage (GCC warns of that, -Wsubobject-linkage, in every file but the
#     one it compiles, and in a batch that is every file).
# Test files share one batch, so a test file's helpers in its anonymous namespace must not clash
# with those of the package's other test files: a file whose names would clash keeps them in a
# namespace of its own around the anonymous one.
#
# -DZT_UNITY=OFF compiles every file on its own (e.g. to check that each file includes what it
# uses, which a batch can hide).
option(ZT_UNITY "Compile the sources of each package in unity batches" ON)
set(ZT_UNITY_BATCH 8 CACHE STRING "Sources per unity batch")

# zt_unity(<target> [SKIP <files...>])
function(zt_unity target)
  if(NOT ZT_UNITY)
    return()
  endif()
  cmake_parse_arguments(U "" "" "SKIP" ${ARGN})
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(skipped "")
  set(batched 0)
  foreach(src ${sources})
    if(NOT src MATCHES "\\.(cpp|cc|c)$")
      continue()
    endif()
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${dir})
    set(skip FALSE)
    if(abs MATCHES "^${PROJECT_BINARY_DIR}/")
      set(skip TRUE)
    endif()
    foreach(s ${U_SKIP})
      get_filename_component(abs_skip ${s} ABSOLUTE BASE_DIR ${dir})
      if(abs STREQUAL abs_skip)
        set(skip TRUE)
      endif()
    endforeach()
    if(skip)
      list(APPEND skipped ${src})
    else()
      math(EXPR batched "${batched} + 1")
    endif()
  endforeach()
  # A single source gains nothing from a batch; as the batch's only include it would also draw
  # -Wsubobject-linkage warnings meant for headers.
  if(batched LESS 2)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZT_UNITY_BATCH})
  if(skipped)
    set_source_files_properties(${skipped} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()
