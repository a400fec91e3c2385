# crdgen(<out-var> PACKAGE <path> [CHUNKS <n>])
#
# Generates the custom-resource records of one package (structs, JSON form, deep copies, kind
# registration, enumeration constants) from the schema files (*.crd) in the folder <path>, into
# ${PROJECT_BINARY_DIR}/<path>/ (types.h and CHUNKS units records_NN.cpp, default 1; the first also
# holds the registration),
# and sets <out-var> to the generated files for the package's SOURCES. A package that names
# another package's records ("from" lines) is generated the same way, in one unit.
#
# crdgen_clientset(<out-var> PACKAGE <path> [FAKE <fake-var>])
#
# Generates the clientset of the schema file in <path> ("clientset" or "registry" lines): the
# clientset, its group clients and its kind registry go to <out-var> for the package's SOURCES,
# the fake clientset's registry to <fake-var> for a library of its own that only tests link (the
# schema file has a "fake" line exactly when FAKE is given). The files a clientset gives depend
# on its schema file, so a change of it configures the build again.
#
# Every package reads all schema files under k8sapis/ and server/ (a group/version/kind is unique
# over all of them). The generator rewrites only files whose text changes. The format is described
# in tools/gen/CRD.md.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(CRDGEN_SCRIPT ${PROJECT_SOURCE_DIR}/tools/gen/crdgen.py)
set(CRDGEN_MODULES ${CRDGEN_SCRIPT} ${PROJECT_SOURCE_DIR}/tools/gen/crdclients.py
  ${PROJECT_SOURCE_DIR}/tools/gen/cppnames.py ${PROJECT_SOURCE_DIR}/tools/gen/genfiles.py)

function(crdgen_schemas out_var)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/k8sapis/*.crd ${PROJECT_SOURCE_DIR}/server/*.crd)
  list(SORT files)
  set(${out_var} ${files} PARENT_SCOPE)
endfunction()

function(crdgen out_var)
  cmake_parse_arguments(G "" "PACKAGE;CHUNKS" "" ${ARGN})
  if(NOT G_PACKAGE)
    message(FATAL_ERROR "crdgen: PACKAGE is required")
  endif()
  if(NOT G_CHUNKS)
    set(G_CHUNKS 1)
  endif()
  crdgen_schemas(schemas)
  set(dir ${PROJECT_BINARY_DIR}/${G_PACKAGE})
  set(outputs ${dir}/types.h)
  math(EXPR last "${G_CHUNKS} - 1")
  foreach(i RANGE ${last})
    if(i LESS 10)
      set(i "0${i}")
    endif()
    list(APPEND outputs ${dir}/records_${i}.cpp)
  endforeach()
  set(stamp ${dir}/crdgen.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    BYPRODUCTS ${outputs}
    COMMAND ${Python3_EXECUTABLE} ${CRDGEN_SCRIPT} --package ${G_PACKAGE} --chunks ${G_CHUNKS}
            --root ${PROJECT_SOURCE_DIR} --out ${PROJECT_BINARY_DIR} ${schemas}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${CRDGEN_MODULES} ${schemas}
    COMMENT "Generating the custom-resource records of ${G_PACKAGE}"
    VERBATIM)
  set(${out_var} ${stamp} ${outputs} PARENT_SCOPE)
endfunction()

function(crdgen_clientset out_var)
  cmake_parse_arguments(G "" "PACKAGE;FAKE" "" ${ARGN})
  if(NOT G_PACKAGE)
    message(FATAL_ERROR "crdgen_clientset: PACKAGE is required")
  endif()
  crdgen_schemas(schemas)
  file(GLOB own CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${G_PACKAGE}/*.crd)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${own})
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${CRDGEN_SCRIPT} --package ${G_PACKAGE} --list --root ${PROJECT_SOURCE_DIR} ${schemas}
    OUTPUT_VARIABLE listed ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${err}")
  endif()
  string(REPLACE "\n" ";" listed "${listed}")
  set(lib "")
  set(fake "")
  foreach(line ${listed})
    if(line MATCHES "^lib (.+)$")
      list(APPEND lib ${PROJECT_BINARY_DIR}/${CMAKE_MATCH_1})
    elseif(line MATCHES "^fake (.+)$")
      list(APPEND fake ${PROJECT_BINARY_DIR}/${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(fake AND NOT G_FAKE)
    message(FATAL_ERROR "crdgen_clientset: ${G_PACKAGE} has a fake registry: FAKE is required")
  endif()
  if(G_FAKE AND NOT fake)
    message(FATAL_ERROR "crdgen_clientset: ${G_PACKAGE} has no fake line")
  endif()
  set(stamp ${PROJECT_BINARY_DIR}/${G_PACKAGE}/crdgen.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    BYPRODUCTS ${lib} ${fake}
    COMMAND ${Python3_EXECUTABLE} ${CRDGEN_SCRIPT} --package ${G_PACKAGE}
            --root ${PROJECT_SOURCE_DIR} --out ${PROJECT_BINARY_DIR} ${schemas}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${CRDGEN_MODULES} ${schemas}
    COMMENT "Generating the clientset of ${G_PACKAGE}"
    VERBATIM)
  set(${out_var} ${stamp} ${lib} PARENT_SCOPE)
  if(G_FAKE)
    set(${G_FAKE} ${stamp} ${fake} PARENT_SCOPE)
  endif()
endfunction()
