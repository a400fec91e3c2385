// The closed set of data types of the framework's values and definitions.
#pragma once

#include <string_view>

namespace zt::rellumrt::data {

enum class DataType : int {
  kVoid = 1,
  kInteger = 2,
  kDouble = 3,
  kBoolean = 4,
  kBlob = 5,
  kString = 6,
  kError = 7,
  kOptional = 8,
  kList = 9,
  kStructure = 10,
  kOpaque = 11,
  kSecret = 12,
  kStructureRef = 13,
  kDynamicStructure = 14,
  kAnyError = 15,
};

// "VOID", "INTEGER", ... "ANY_ERROR"; the empty text for a number outside 1..15.
std::string_view String(DataType t);

}  // namespace zt::rellumrt::data
