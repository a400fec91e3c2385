#include "rellumrt/data/data_type.h"

#include <array>

namespace zt::rellumrt::data {

std::string_view String(DataType t) {
  static constexpr std::array<std::string_view, 15> kNames = {
      "VOID",          "INTEGER",           "DOUBLE",    "BOOLEAN",   "BLOB",   "STRING",
      "ERROR",         "OPTIONAL",          "LIST",      "STRUCTURE", "OPAQUE", "SECRET",
      "STRUCTURE_REF", "DYNAMIC_STRUCTURE", "ANY_ERROR",
  };
  const int n = static_cast<int>(t);
  if (n < 1 || n > static_cast<int>(kNames.size())) return {};
  return kNames[n - 1];
}

}  // namespace zt::rellumrt::data
