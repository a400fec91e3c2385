# trelgen(<out-var> PACKAGE <path> [CHUNKS <n>] [TYPED_CHUNKS <n>] [CALLS [OPTIONAL_RESPONSE]]
#         [SCHEMA <files...>])
#
# Generates the type descriptions, registrations, typed access (and with CALLS the method calls)
# of one package from the record schema files, into ${PROJECT_BINARY_DIR}/<path>/, and sets
# <out-var> to the generated files for the package's SOURCES. The descriptions are split into
# CHUNKS translation units and the typed converters into TYPED_CHUNKS (default 1 each), so the
# output list is fixed at configure time. With OPTIONAL_RESPONSE the call functions give no record
# and no error for an answer without the response element (the side services' stubs); without it
# such an answer is an error.
#
# Every package needs all schema files under trelkit/ and trelkit-internal/ (SCHEMA replaces them,
# for test schemas): references across files, one family numbering and the key check need them
# all. One step reads and checks them once into a model file (trelgen/schema.model in the build
# tree) and every package is generated from that model; a test schema's package reads its own
# files. The generator rewrites only files whose text changes, the model included.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(TRELGEN_SCRIPT ${PROJECT_SOURCE_DIR}/tools/gen/trelgen.py)
# The generator's modules: a change to any of them generates again.
file(GLOB TRELGEN_MODULES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/gen/*.py
  ${PROJECT_SOURCE_DIR}/tools/gen/trel/*.py)
list(FILTER TRELGEN_MODULES EXCLUDE REGEX "_test\\.py$")
# The API binding generator (bindgen.py, bind/) is not one of them.
list(FILTER TRELGEN_MODULES EXCLUDE REGEX "/bindgen\\.py$")
# Nor is the custom-resource generator (crdgen.py, crdclients.py).
list(FILTER TRELGEN_MODULES EXCLUDE REGEX "/crdgen\\.py$")
list(FILTER TRELGEN_MODULES EXCLUDE REGEX "/crdclients\\.py$")

file(GLOB_RECURSE TRELGEN_SCHEMA CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/trelkit/*.trel
  ${PROJECT_SOURCE_DIR}/trelkit-internal/*.trel)
list(SORT TRELGEN_SCHEMA)
set(TRELGEN_MODEL ${PROJECT_BINARY_DIR}/trelgen/schema.model)
add_custom_command(
  OUTPUT ${TRELGEN_MODEL}
  COMMAND ${Python3_EXECUTABLE} ${TRELGEN_SCRIPT} --root ${PROJECT_SOURCE_DIR} --write-model ${TRELGEN_MODEL}
          ${TRELGEN_SCHEMA}
  DEPENDS ${TRELGEN_MODULES} ${TRELGEN_SCHEMA}
  COMMENT "Reading the record schema files"
  VERBATIM)
add_custom_target(trelgen_model DEPENDS ${TRELGEN_MODEL})

function(trelgen out_var)
  cmake_parse_arguments(G "CALLS;OPTIONAL_RESPONSE" "PACKAGE;CHUNKS;TYPED_CHUNKS" "SCHEMA" ${ARGN})
  if(NOT G_PACKAGE)
    message(FATAL_ERROR "trelgen: PACKAGE is required")
  endif()
  if(NOT G_CHUNKS)
    set(G_CHUNKS 1)
  endif()
  if(NOT G_TYPED_CHUNKS)
    set(G_TYPED_CHUNKS 1)
  endif()
  set(flags --package ${G_PACKAGE} --chunks ${G_CHUNKS} --typed-chunks ${G_TYPED_CHUNKS})
  if(G_SCHEMA)
    # A test schema: its records are numbered apart from the real ones, so no family test mixes
    # the two.
    set(schema ${G_SCHEMA})
    list(SORT schema)
    list(APPEND flags --number-from 1000000)
    set(input --root ${PROJECT_SOURCE_DIR} ${schema})
    set(input_deps ${schema})
  else()
    set(input --model ${TRELGEN_MODEL})
    set(input_deps trelgen_model ${TRELGEN_MODEL})
  endif()
  if(G_CALLS)
    list(APPEND flags --calls)
  endif()
  if(G_OPTIONAL_RESPONSE)
    if(NOT G_CALLS)
      message(FATAL_ERROR "trelgen: OPTIONAL_RESPONSE needs CALLS")
    endif()
    list(APPEND flags --optional-response)
  endif()
  set(dir ${PROJECT_BINARY_DIR}/${G_PACKAGE})
  set(outputs ${dir}/desc.h ${dir}/register.cpp ${dir}/typed.h)
  foreach(kind typed desc)
    if(kind STREQUAL "typed")
      math(EXPR last "${G_TYPED_CHUNKS} - 1")
    else()
      math(EXPR last "${G_CHUNKS} - 1")
    endif()
    foreach(i RANGE ${last})
      if(i LESS 10)
        set(i "0${i}")
      endif()
      list(APPEND outputs ${dir}/${kind}_${i}.cpp)
    endforeach()
  endforeach()
  if(G_CALLS)
    list(APPEND outputs ${dir}/calls.h ${dir}/calls.cpp)
  endif()

  # The stamp is the command's output: the generated files are byproducts that keep their time
  # when their text stays the same, so an unchanged source is not compiled again.
  set(stamp ${dir}/trelgen.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    BYPRODUCTS ${outputs}
    COMMAND ${Python3_EXECUTABLE} ${TRELGEN_SCRIPT} ${flags} --out ${PROJECT_BINARY_DIR} ${input}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${TRELGEN_MODULES} ${input_deps}
    COMMENT "Generating the records of ${G_PACKAGE}"
    VERBATIM)
  set(${out_var} ${stamp} ${outputs} PARENT_SCOPE)
endfunction()
