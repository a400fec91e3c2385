# bindgen(<out-var> PACKAGE <path> [CHUNKS <n>] [API_CHUNKS <n>])
#
# Generates the API bindings of one package (records, enumerations, type tables, provider
# interfaces and service skeletons) from the API description files, into
# ${PROJECT_BINARY_DIR}/<path>/, and sets <out-var> to the generated files for the package's
# SOURCES. The records are split into CHUNKS translation units (default 1) and the service
# skeletons into API_CHUNKS (default 0: the skeletons go into the first record unit). Every unit
# costs its headers and the inline functions of the records it uses again (a package of 36
# records and 8 operations: one unit 15 s, records in three units and the skeletons in a fourth
# 38 s), so split only a package whose one unit would hold up a build. The output list comes from
# the generator at configure time (it names one header pair per service), so a change to a
# description file configures again.
#
# Every package reads all description files under server/ (service identifiers are unique over
# all of them). The generator rewrites only files whose text changes. The format is described in
# tools/gen/BINDINGS.md.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(BINDGEN_SCRIPT ${PROJECT_SOURCE_DIR}/tools/gen/bindgen.py)
file(GLOB BINDGEN_MODULES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/gen/bindgen.py
  ${PROJECT_SOURCE_DIR}/tools/gen/cppnames.py ${PROJECT_SOURCE_DIR}/tools/gen/genfiles.py
  ${PROJECT_SOURCE_DIR}/tools/gen/bind/*.py)
list(FILTER BINDGEN_MODULES EXCLUDE REGEX "_test\\.py$")

function(bindgen_descriptions out_var)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/server/*.api.json)
  list(SORT files)
  set(${out_var} ${files} PARENT_SCOPE)
endfunction()

function(bindgen out_var)
  cmake_parse_arguments(G "" "PACKAGE;CHUNKS;API_CHUNKS" "" ${ARGN})
  if(NOT G_PACKAGE)
    message(FATAL_ERROR "bindgen: PACKAGE is required")
  endif()
  if(NOT G_CHUNKS)
    set(G_CHUNKS 1)
  endif()
  if(NOT DEFINED G_API_CHUNKS)
    set(G_API_CHUNKS 0)
  endif()
  bindgen_descriptions(descriptions)
  set(flags --package ${G_PACKAGE} --chunks ${G_CHUNKS} --api-chunks ${G_API_CHUNKS} --root ${PROJECT_SOURCE_DIR})
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${BINDGEN_SCRIPT} ${flags} --list-outputs ${descriptions}
    OUTPUT_VARIABLE listed ERROR_VARIABLE problems RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "bindgen: the API descriptions do not check:\n${problems}")
  endif()
  set(outputs)
  foreach(f ${listed})
    list(APPEND outputs ${PROJECT_BINARY_DIR}/${f})
  endforeach()
  set(stamp ${PROJECT_BINARY_DIR}/${G_PACKAGE}/bindgen.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    BYPRODUCTS ${outputs}
    COMMAND ${Python3_EXECUTABLE} ${BINDGEN_SCRIPT} ${flags} --out ${PROJECT_BINARY_DIR} ${descriptions}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${BINDGEN_MODULES} ${descriptions}
    COMMENT "Generating the API bindings of ${G_PACKAGE}"
    VERBATIM)
  set(${out_var} ${stamp} ${outputs} PARENT_SCOPE)
endfunction()
