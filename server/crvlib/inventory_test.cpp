#include "server/crvlib/inventory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "server/crvlib/crvlib_sim_test.h"
#include "server/locerrors/locerrors.h"

namespace zt::server::crvlib {
namespace inventory_test {
namespace {

TEST(ObjectIndexTest, NumberAtTheEnd) {
  struct Case {
    std::string id;
    std::int64_t want;
  };
  const Case cases[] = {
      {"domain-c8", 8},
      {"vm-007", 7},
      {"group-d1", 1},
      {"123", -1},                       // digits only
      {"host-", -1},                     // nothing after the dash
      {"", -1},
      {"vm-12a", -1},                    // ends in a non-digit
      {"a-9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"vm-99999999999999999999", -1},   // overflows 64 bits
      // The walk goes on past a number that overflows: "-" and the digits after the "a" fit.
      {"a-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"x+5", 5},                        // the sign belongs to the number
      {"x-5", 5},                        // "-" is the last non-digit: "5" after it
      {"vm-\xD9\xA1\xD9\xA2", -1},       // Arabic-Indic digits: numerals, but no ASCII number
      {"x\xD9\xA1" "5", -1},             // a non-ASCII numeral before the ASCII digits
      {"x\xC3\xA9" "5", 5},              // a letter beyond ASCII before the digits
      {"vm-\xFF" "3", 3},                // an invalid byte is a non-numeral
  };
  for (const Case& c : cases) EXPECT_EQ(ObjectIndex(c.id), c.want) << c.id;
}

TEST(ObjectIndexTest, SortOrders) {
  std::vector<std::string> ids{"domain-c10", "domain-c2", "domain-c1"};
  std::sort(ids.begin(), ids.end(), ByMoRefID{});
  EXPECT_EQ(ids, (std::vector<std::string>{"domain-c1", "domain-c2", "domain-c10"}));
  std::vector<MOR> refs{{"VirtualMachine", "vm-30"}, {"VirtualMachine", "vm-4"}};
  std::sort(refs.begin(), refs.end(), ByMoRef{});
  EXPECT_EQ(refs[0].Value, "vm-4");
}

TEST(GlobalIDTest, Normalize) {
  EXPECT_EQ(ToIdlang1ID("domain-c8", "u-1"), "domain-c8:u-1");
  EXPECT_EQ(ToIdlang1ID("a:b", "u-1"), "a:b:u-1");  // always appended
  EXPECT_EQ(NormalizeToIdlang1("domain-c8", "u-1"), "domain-c8:u-1");
  // An id holding ":" stays as it is, whatever follows the colon.
  EXPECT_EQ(NormalizeToIdlang1("domain-c8:other-server", "u-1"), "domain-c8:other-server");
  EXPECT_EQ(NormalizeToIdlang1(":", "u-1"), ":");
  // The list form keeps its length, does not change its input and leaves ids with ":" as they are.
  const std::vector<std::string> in{"x:1", "y:2"};
  std::vector<std::string> out = NormalizeToIdlang1IDs(in);
  EXPECT_EQ(out, in);
  EXPECT_TRUE(NormalizeToIdlang1IDs({}).empty());
}

class InventorySimTest : public simtest::CrvlibSimTest {};

TEST_F(InventorySimTest, ObjectsOfKindUnderAFolder) {
  auto vms = test::Must(getObjectsListOfKind(bg, rc, Ref("/dc1/vm"), "VirtualMachine"));
  EXPECT_EQ(vms.size(), 3u);
  for (const MOR& r : vms) EXPECT_EQ(r.Type, "VirtualMachine");
  auto hosts = test::Must(getObjectsListOfKind(bg, rc, Ref("/dc1/host"), "HostSystem"));
  EXPECT_EQ(hosts.size(), 2u);
  // The view is destroyed once the search is done.
  EXPECT_EQ(Sent("CreateContainerView"), 2u);
  EXPECT_EQ(Sent("DestroyView"), 2u);

  // A container the server does not know: the view is refused, its error comes back, and there is
  // no view to destroy.
  rec->Clear();
  auto missing = getObjectsListOfKind(bg, rc, MOR{"Folder", "group-none"}, "VirtualMachine");
  ASSERT_FALSE(missing);
  EXPECT_EQ(Sent("CreateContainerView"), 1u);
  EXPECT_EQ(Sent("DestroyView"), 0u) << missing.error().Message();
}

TEST_F(InventorySimTest, HostWithoutTransportNode) {
  locerrors::SetErrMsgMap(
      locerrors::MsgCatalog{{"en", {{"corvel.zeltor.lattix.invalid.transport.node", "Host {0} is not valid"}}}});
  MOR host = Ref("/dc1/host/c1/h1");
  auto id = GetTransportNodeID(bg, rc, host);
  ASSERT_FALSE(id);
  auto loc = platform::errors::As<locerrors::LocErrorPtr>(id.error());
  ASSERT_NE(loc, nullptr) << id.error().Message();
  auto tn = std::dynamic_pointer_cast<const locerrors::InvalidTransportNodeError>(*loc);
  ASSERT_NE(tn, nullptr);
  EXPECT_EQ(tn->hostMoID, host.Value);
  ASSERT_FALSE(tn->GetLocMsgs().empty());
  EXPECT_EQ(tn->GetLocMsgs()[0].Id, "corvel.zeltor.lattix.invalid.transport.node");
  locerrors::SetErrMsgMap({});
}

}  // namespace
}  // namespace inventory_test
}  // namespace zt::server::crvlib
