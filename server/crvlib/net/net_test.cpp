#include "server/crvlib/net/net.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "server/crvlib/client.h"
#include "server/crvlib/crvlib_sim_test.h"
#include "server/locerrors/idlang1.h"
#include "server/locerrors/locerrors.h"
#include "trelkit/client.h"
#include "trelkit/object/network.h"
#include "trelkit/session/manager.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"

namespace zt::server::crvlib::net {
namespace net_test {
namespace {

namespace tdesc = ::zt::trelkit::trel25::types::desc;
using ::zt::trelkit::trel25::types::HeldRecord;

std::string Text(const xml::Value& device, std::string_view field) {
  return HeldRecord(device)->FieldByName(field)->Str();
}

class NetTest : public simtest::CrvlibSimTest {
 protected:
  void SetUp() override {
    CrvlibSimTest::SetUp();
    auto top = std::make_shared<trelkit::Client>();
    top->Client = rc;
    top->SessionManager = std::make_shared<trelkit::session::Manager>(rc);
    tc = std::make_shared<TrelxClient>(top);
    vm = tc->GetNewVirtualMachine(Ref("/dc1/vm/db1"));
    network = tc->GetNetworkReference(Ref("/dc1/network/Web"));
  }
  size_t Adapters() { return test::Must(GetVMNetDevices(bg, *vm)).size(); }

  std::shared_ptr<TrelxClient> tc;
  std::shared_ptr<types::VirtualMachineIf> vm;
  types::NetworkReferencePtr network;
};

TEST_F(NetTest, AdaptersAreAddedWithTheNextTemporaryKey) {
  const size_t before = Adapters();
  xml::Value a = test::Must(AddNewAutomaticNetworkAdapter(bg, *vm, *network));
  EXPECT_EQ(DeviceKey(a), -static_cast<int>(before + 1));
  EXPECT_TRUE(trelkit::trel25::types::IsExactly(a, tdesc::VirtualPavnet3));
  EXPECT_EQ(Text(a, "AddressType"), "");
  const xml::Value* connect = HeldRecord(*HeldRecord(a)->FieldByName("Connectable"));
  ASSERT_NE(connect, nullptr);
  EXPECT_TRUE(connect->FieldByName("StartConnected")->Bool());
  EXPECT_TRUE(connect->FieldByName("Connected")->Bool());
  EXPECT_TRUE(connect->FieldByName("AllowGuestControl")->Bool());
  ASSERT_EQ(Adapters(), before + 1);

  xml::Value m = test::Must(AddNewManualNetworkAdapter(bg, *vm, *network, "00:50:56:aa:bb:01", "ext-1"));
  EXPECT_EQ(DeviceKey(m), -static_cast<int>(before + 2));
  EXPECT_EQ(Text(m, "AddressType"), "manual");
  std::vector<xml::Value> now = test::Must(GetVMNetDevices(bg, *vm));
  ASSERT_EQ(now.size(), before + 2);
  auto added = std::find_if(now.begin(), now.end(), [](const xml::Value& d) {
    return Text(d, "MacAddress") == "00:50:56:aa:bb:01";
  });
  ASSERT_NE(added, now.end());
  EXPECT_EQ(Text(*added, "ExternalId"), "ext-1");

  // The same address and id: the adapter the VM has, nothing added.
  xml::Value again = test::Must(AddNewManualNetworkAdapter(bg, *vm, *network, "00:50:56:aa:bb:01", "ext-1"));
  EXPECT_EQ(DeviceKey(again), DeviceKey(*added));
  EXPECT_GT(DeviceKey(again), 0);
  // The same address with another id: a system error, nothing added.
  auto clash = AddNewManualNetworkAdapter(bg, *vm, *network, "00:50:56:aa:bb:01", "ext-2");
  ASSERT_FALSE(clash);
  auto loc = platform::errors::As<locerrors::LocErrorPtr>(clash.error());
  ASSERT_NE(loc, nullptr) << clash.error().Message();
  auto sys = std::dynamic_pointer_cast<const locerrors::SystemError>(*loc);
  ASSERT_NE(sys, nullptr);
  ASSERT_TRUE(sys->InternalErr);
  EXPECT_EQ(sys->InternalErr->Message(), "A network adapter with Mac Address '00:50:56:aa:bb:01' already exists");
  // An automatic addition does not look at addresses.
  test::Must(AddNewAutomaticNetworkAdapter(bg, *vm, *network));
  EXPECT_EQ(Adapters(), before + 3);
}

TEST_F(NetTest, AVMThatCannotBeReadIsAManagementServerError) {
  auto gone = tc->GetNewVirtualMachine(MOR{"VirtualMachine", "vm-none"});
  auto got = AddNewAutomaticNetworkAdapter(bg, *gone, *network);
  ASSERT_FALSE(got);
  auto loc = platform::errors::As<locerrors::LocErrorPtr>(got.error());
  ASSERT_NE(loc, nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<const locerrors::Idlang1ApiError>(*loc), nullptr);
}

TEST(ByDeviceKeyTest, SortsByKey) {
  std::vector<xml::Value> devices;
  for (int key : {4001, 4000, 4002}) {
    xml::Value d = xml::Value::Zero(tdesc::VirtualPavnet3);
    d.FieldByName("Key")->SetInt(key);
    devices.push_back(std::move(d));
  }
  std::sort(devices.begin(), devices.end(), ByDeviceKey{});
  std::vector<int> keys;
  for (const xml::Value& d : devices) keys.push_back(DeviceKey(d));
  EXPECT_EQ(keys, (std::vector<int>{4000, 4001, 4002}));
}

}  // namespace
}  // namespace net_test
}  // namespace zt::server::crvlib::net
