// The extension manager over HTTPS: register, find, update and unregister with their faults, and
// the keyed property extensionList["<key>"] as a property read sees it.
#include "trelkit/simulator/extension_manager.h"

#include <gtest/gtest.h>

#include "trelkit/object/extension_manager.h"
#include "trelkit/property/collector.h"
#include "trelkit/simulator/logged_in_test.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/family.h"

namespace zt::trelkit::simulator::extension_manager_test {
namespace {

namespace tdesc = ::zt::trelkit::trel25::types::desc;

constexpr const char* kKey = "example.brannix.lattix.management.lattixt";

types::Extension Extension(std::string version, std::vector<std::string> urls) {
  types::Extension e;
  e.Key = kKey;
  e.Version = std::move(version);
  for (std::string& u : urls) e.Server.push_back(types::ExtensionServerInfo{.Url = std::move(u)});
  return e;
}

class ExtensionManagerTest : public LoggedInTest {};

TEST_F(ExtensionManagerTest, RegisterFindUpdateAndUnregister) {
  const zt::Context bg = zt::Context::Background();
  object::ExtensionManager em = object::NewExtensionManager(client);
  EXPECT_EQ(em.Reference(), kExtensionManagerRef);
  EXPECT_FALSE(test::Must(em.Find(bg, kKey)));

  test::MustOk(em.Register(bg, Extension("1.0", {"https://lm-1/api", "https://lm-2/api"})));
  auto dup = em.Register(bg, Extension("1.0", {}));
  ASSERT_FALSE(dup);
  EXPECT_TRUE(trel25::types::IsExactly(FaultOf(dup.error()), tdesc::InvalidArgument));
  std::optional<types::Extension> got = test::Must(em.Find(bg, kKey));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Version, "1.0");
  ASSERT_EQ(got->Server.size(), 2u);
  EXPECT_EQ(got->Server[1].Url, "https://lm-2/api");

  test::MustOk(em.Update(bg, Extension("2.0", {"https://lm-1/api"})));
  EXPECT_EQ(test::Must(em.Find(bg, kKey))->Version, "2.0");
  EXPECT_EQ(test::Must(em.List(bg)).size(), 1u);

  // The keyed property: the extension of that key (its key holds dots), nothing for another key.
  auto pc = property::DefaultCollector(client);
  std::vector<xml::Value> contents;
  std::vector<std::string> ps{"extensionList[\"" + std::string(kKey) + "\"]", "extensionList[\"other\"]"};
  test::MustOk(pc.RetrieveOne(bg, kExtensionManagerRef, ps, trel25::mo::Destination::Contents(contents)));
  ASSERT_EQ(contents.size(), 1u);
  const auto content = types::ObjectContent::ReadSlots(contents.front());
  ASSERT_EQ(content.PropSet.size(), 1u);
  EXPECT_EQ(content.PropSet[0].Name, ps[0]);
  auto ext = types::Extension::FromValue(HeldOf(content.PropSet[0].Val));
  ASSERT_TRUE(ext);
  EXPECT_EQ(ext->Version, "2.0");
  EXPECT_TRUE(content.MissingSet.empty());

  test::MustOk(em.Unregister(bg, kKey));
  EXPECT_FALSE(test::Must(em.Find(bg, kKey)));
  auto again = em.Unregister(bg, kKey);
  ASSERT_FALSE(again);
  EXPECT_TRUE(trel25::types::IsExactly(FaultOf(again.error()), tdesc::NotFound));
  auto update = em.Update(bg, Extension("3.0", {}));
  ASSERT_FALSE(update);
  EXPECT_TRUE(trel25::types::IsExactly(FaultOf(update.error()), tdesc::NotFound));
}

}  // namespace
}  // namespace zt::trelkit::simulator::extension_manager_test
