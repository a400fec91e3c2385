#include "trelkit/object/datastore_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zt::trelkit::object {
namespace datastore_path_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

TEST(DatastorePathTest, FromString) {
  struct Case {
    std::string text;
    std::optional<DatastorePath> want;  // none: not a datastore path
  };
  const Case cases[] = {
      {"[ds1]", DatastorePath{"ds1", ""}},
      {"[ds1] vm/disk.plattimg", DatastorePath{"ds1", "vm/disk.plattimg"}},
      {"[ ds1 ] x", DatastorePath{" ds1 ", "x"}},        // the name as written
      {"  [ds1]   a/b  ", DatastorePath{"ds1", "a/b"}},  // outer and path white space dropped
      {"\t[ds1]\ta b\n", DatastorePath{"ds1", "a b"}},
      {"[ds1]x", DatastorePath{"ds1", "x"}},
      {"[a]b] c", DatastorePath{"a", "b] c"}},  // the first "]" ends the name
      {"[] x", DatastorePath{"", "x"}},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"ds1] x", std::nullopt},
      {"[ds1 x", std::nullopt},
      {"x [ds1] y", std::nullopt},
  };
  for (const Case& c : cases) {
    DatastorePath p{"old", "old/path"};
    const bool ok = p.FromString(c.text);
    EXPECT_EQ(ok, c.want.has_value()) << '"' << c.text << '"';
    // A failure leaves the value as it was.
    EXPECT_EQ(p, c.want.value_or(DatastorePath{"old", "old/path"})) << '"' << c.text << '"';
  }
}

TEST(DatastorePathTest, StringAndBack) {
  EXPECT_EQ((DatastorePath{"ds1", ""}).String(), "[ds1]");
  EXPECT_EQ((DatastorePath{"ds1", "a/b"}).String(), "[ds1] a/b");
  for (const DatastorePath& p : {DatastorePath{"ds1", ""}, DatastorePath{"my ds", "vm 1/vm 1.plattimg"}}) {
    DatastorePath back;
    ASSERT_TRUE(back.FromString(p.String()));
    EXPECT_EQ(back, p);
  }
}

TEST(DatastorePathTest, IsPLATTIMG) {
  const struct {
    std::string path;
    bool want;
  } cases[] = {
      {"vm/disk.plattimg", true},  {"disk.plattimg", true},
      {".plattimg", true},         {"vm/disk.PLATTIMG", false},
      {"vm.plattimg/disk", false}, {"vm/disk.plattimg.bak", false},
      {"vm/disk", false},          {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((DatastorePath{"ds", c.path}).IsPLATTIMG(), c.want) << c.path;
  }
}

}  // namespace
}  // namespace datastore_path_test
}  // namespace zt::trelkit::object
