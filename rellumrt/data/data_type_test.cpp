#include "rellumrt/data/data_type.h"

#include <gtest/gtest.h>

namespace zt::rellumrt::data {
namespace {

TEST(DataTypeTest, NamesOfEveryNumberAndEmptyOutsideTheRange) {
  const struct {
    int number;
    std::string_view name;
  } cases[] = {
      {0, ""},           {1, "VOID"},    {2, "INTEGER"}, {3, "DOUBLE"},         {4, "BOOLEAN"},
      {5, "BLOB"},       {6, "STRING"},  {7, "ERROR"},   {8, "OPTIONAL"},       {9, "LIST"},
      {10, "STRUCTURE"}, {11, "OPAQUE"}, {12, "SECRET"}, {13, "STRUCTURE_REF"}, {14, "DYNAMIC_STRUCTURE"},
      {15, "ANY_ERROR"}, {16, ""},       {-1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(String(static_cast<DataType>(c.number)), c.name) << c.number;
  }
}

}  // namespace
}  // namespace zt::rellumrt::data
