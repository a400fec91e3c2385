#include "server/pkg/polm/polm.h"

#include <gtest/gtest.h>

namespace zt::server::pkg::polm {
namespace {

TEST(ConvertStoragePolicyName, Table) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"Gold Policy", "gold-policy"},
      {"Fast  Tier", "fast-tier"},
      {"\xC3\x89t\xC3\xA9", "ete"},  // "Été": accents go before lower-casing
      {"E\xCC\x81t\xC3\xA9", "ete"},  // the same with a combining accent
      {"-fast-", "0-fast-0"},
      {".hidden", "0.hidden"},
      {"a__b", "a-b"},
      {"A.B", "a.b"},
      {"Stra\xC3\x9F" "e", "stra-e"},  // "Straße": no base letter in "ß"
      {"***", "0-0"},
      {"a - b", "a-b"},  // a run with a hyphen in it is one hyphen
      {"vSAN Default Storage Policy", "vsan-default-storage-policy"},
      {"policy.", "policy.0"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "0-0"},  // letters outside ASCII without a decomposition
      {"", ""},
      {"\xCC\x81", ""},  // only a mark: nothing left
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertStoragePolicyName(c.name), c.want) << c.name;
}

TEST(ConvertStoragePolicyName, IsMn) {
  EXPECT_TRUE(isMn(U'\u0301'));   // combining acute accent
  EXPECT_FALSE(isMn(U'e'));
  EXPECT_FALSE(isMn(U'\u0903'));  // a spacing mark (Mc)
}

}  // namespace
}  // namespace zt::server::pkg::polm
