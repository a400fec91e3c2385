#include "trelkit/simulator/datastore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "testing/support/support.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::simulator {
namespace datastore_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace fs = std::filesystem;

class ConfineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(typereg::InitTypeRegistry());
    Init();
  }
  // A datastore record over the directory dir (not registered).
  static std::shared_ptr<Datastore> Over(const std::string& dir) {
    auto ds = Datastore::New("ds1");
    xml::Value info = xml::Value::Zero(tdesc::LocalDatastoreInfo);
    info.FieldByName("Url")->SetStr(dir);
    AssignValue(*Field(ds->Mo(), "Info"), info);
    return ds;
  }
  test::TempDir tmp;
};

TEST_F(ConfineTest, RelativePathsStayInsideTheDatastoreDirectory) {
  std::string root = tmp.path().string() + "/ds";
  fs::create_directories(root + "/vm1");
  fs::create_directories(tmp.path() / "outside");
  auto ds = Over(root);
  struct Case {
    std::string rel;
    std::string want;  // "" : refused
  };
  const Case cases[] = {
      {"", root},
      {"vm1/vm1.holcfg", root + "/vm1/vm1.holcfg"},
      {"vm1//./x", root + "/vm1/x"},
      {"vm1/", root + "/vm1"},
      {"../x", root + "/x"},
      {"../../../etc/passwd", root + "/etc/passwd"},
      {"vm1/../../outside", root + "/outside"},
      {"/etc/passwd", root + "/etc/passwd"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = datastoreFilePath(*ds, c.rel);
    ASSERT_TRUE(got.has_value()) << c.rel << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.rel;
  }
}

TEST_F(ConfineTest, SymbolicLinksOutOfTheDatastoreAreRefused) {
  std::string root = tmp.path().string() + "/ds";
  fs::create_directories(root + "/vm1");
  fs::create_directories(tmp.path() / "outside");
  fs::create_symlink(tmp.path() / "outside", root + "/escape");
  fs::create_symlink(tmp.path() / "outside" / "missing", root + "/dangling");
  fs::create_symlink(root + "/vm1", root + "/inner");
  auto ds = Over(root);
  for (std::string rel : {"escape", "escape/x", "escape/../escape/y", "dangling"}) {
    Result<std::string> got = datastoreFilePath(*ds, rel);
    EXPECT_FALSE(got.has_value()) << rel << " gave " << got.value_or("");
  }
  Result<std::string> inner = datastoreFilePath(*ds, "inner/disk.plattimg");
  ASSERT_TRUE(inner.has_value()) << inner.error().Message();
  EXPECT_EQ(*inner, root + "/inner/disk.plattimg");
}

TEST_F(ConfineTest, DatastoreDirectoriesLieBelowTheRoot) {
  std::string before = DatastoreRoot();
  ASSERT_TRUE(SetDatastoreRoot(tmp.path().string()).has_value());
  EXPECT_EQ(DatastoreRoot(), tmp.path().lexically_normal().string());
  fs::create_directories(tmp.path() / "a");
  fs::create_symlink("/etc", tmp.path() / "etc");
  EXPECT_EQ(*datastoreRootPath("a"), tmp.path().string() + "/a");
  EXPECT_EQ(*datastoreRootPath(tmp.path().string() + "/a/"), tmp.path().string() + "/a");
  EXPECT_EQ(*datastoreRootPath(tmp.path().string()), tmp.path().string());
  for (std::string p : {std::string("/etc"), std::string("../"), tmp.path().string() + "/../x", std::string("etc")}) {
    EXPECT_FALSE(datastoreRootPath(p).has_value()) << p;
  }
  EXPECT_FALSE(SetDatastoreRoot(tmp.path().string() + "/none").has_value());
  ASSERT_TRUE(SetDatastoreRoot(before).has_value());
}

}  // namespace
}  // namespace datastore_test
}  // namespace zt::trelkit::simulator
