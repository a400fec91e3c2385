# Writes the text of IN as a C++ string constant QUARN_NAME in namespace QUARN_NS into OUT, so the
# library carries its data and the program reads no file at run time.
file(READ "${IN}" text)
string(FIND "${text}" ")quarn\"" bad)
if(NOT bad EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw-string delimiter")
endif()
file(WRITE "${OUT}.tmp"
  "// Generated from ${IN_NAME}: edit that file.\n#include <string_view>\nnamespace ${QUARN_NS} {\n"
  "extern const std::string_view ${QUARN_NAME};\n"
  "const std::string_view ${QUARN_NAME} = R\"quarn(${text})quarn\";\n}\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
