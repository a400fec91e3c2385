#include "server/crvlib/helper/pnid.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "server/constant/paths.h"

namespace zt::server::crvlib::helper {
namespace {

namespace fs = std::filesystem;

TEST(PNID, ReadsOnlyTheStringMember) {
  EXPECT_EQ(*readCorvelPNID(R"({"PNID":"crv.example.test","other":1})"), "crv.example.test");
  for (std::string_view bad : {"", "[]", "{\"PNID\":3}", "{\"pnid\":\"x\"}", "{"}) {
    EXPECT_FALSE(readCorvelPNID(bad)) << bad;
  }
}

TEST(PNID, LoadsFromTheApplianceFileUnderTheRoot) {
  fs::path root = fs::temp_directory_path() / ("pnid-" + std::to_string(::getpid()));
  fs::create_directories(root / "etc/brannix");
  constant::SetPathRoot(root.string());
  const std::string file = (root / "etc/brannix/systemname_info.json").string();

  auto missing = LoadCorvelPNID();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "Failed to open " + file + ": open " + file + ": no such file or directory");

  std::ofstream(file) << R"({"PNID": 17})";
  auto bad = LoadCorvelPNID();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(),
            "Failed to read Corvel Primary Network ID (PNID) from " + file + ": no string member \"PNID\"");

  std::ofstream(file) << R"({"PNID": "10.0.0.5", "hostname": "crv"})";
  ASSERT_TRUE(LoadCorvelPNID());
  EXPECT_EQ(GetCrvPNID(), "10.0.0.5");

  constant::SetPathRoot("");
  fs::remove_all(root);
}

// At start-up a PNID that cannot be had ends the process with the fatal text.
TEST(PNID, InitEndsTheProcessOnFailure) {
  fs::path root = fs::temp_directory_path() / ("pnid-fatal-" + std::to_string(::getpid()));
  fs::create_directories(root / "etc/brannix");
  constant::SetPathRoot(root.string());
  const std::string file = (root / "etc/brannix/systemname_info.json").string();
  EXPECT_EXIT(InitCorvelPNIDHelper(), ::testing::ExitedWithCode(1), "Failed to open " + file);
  std::ofstream(file) << R"({"PNID": 17})";
  EXPECT_EXIT(InitCorvelPNIDHelper(), ::testing::ExitedWithCode(1),
              "Failed to read Corvel Primary Network ID \\(PNID\\) from " + file);
  constant::SetPathRoot("");
  fs::remove_all(root);
}

}  // namespace
}  // namespace zt::server::crvlib::helper
