#include "server/constant/paths.h"

#include <gtest/gtest.h>

namespace zt::server::constant {
namespace {

TEST(Paths, RootPrefixesApplianceFiles) {
  SetPathRoot("");
  EXPECT_EQ(AppliancePath(kFeaturesFile), "/etc/brannix/zeltor/features.yaml");
  SetPathRoot("/tmp/root//");
  EXPECT_EQ(PathRoot(), "/tmp/root");
  EXPECT_EQ(AppliancePath(kSystemNameInfoFile), "/tmp/root/etc/brannix/systemname_info.json");
  SetPathRoot("");
}

}  // namespace
}  // namespace zt::server::constant
