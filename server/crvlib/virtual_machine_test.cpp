#include "server/crvlib/virtual_machine.h"

#include <gtest/gtest.h>

#include "server/crvlib/crvlib_sim_test.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::server::crvlib {
namespace virtual_machine_test {
namespace {

namespace tdesc = ::zt::trelkit::trel25::types::desc;

class VirtualMachineTest : public simtest::CrvlibSimTest {
 protected:
  std::shared_ptr<VirtualMachine> VM(const std::string& name) { return NewVirtualMachine(rc, Ref("/dc1/vm/" + name)); }
  static xml::Value Text(std::string s) { return xml::Value::OfStr(xml::stringType, std::move(s)); }
};

TEST_F(VirtualMachineTest, ExtraConfigReadsOnlyTheWantedKeys) {
  auto vm = VM("web1");
  test::MustOk(vm->SetExtraConfig(bg, {{"a", Text("1")}, {"b", Text("2")}, {"c", Text("3")}}));
  auto got = test::Must(vm->ExtraConfig(bg, {{"a", true}, {"b", false}, {"missing", true}}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.at("a").Str(), "1");
  // An empty set still reads once and answers nothing.
  rec->Clear();
  EXPECT_TRUE(test::Must(vm->ExtraConfig(bg, {})).empty());
  EXPECT_EQ(rec->Calls().size(), 1u);
  // A typed value keeps its type.
  test::MustOk(vm->SetExtraConfig(bg, {{"n", xml::Value::OfInt(xml::int32Type, 7)}}));
  EXPECT_EQ(test::Must(vm->ExtraConfig(bg, {{"n", true}})).at("n").Int(), 7);
}

TEST_F(VirtualMachineTest, StateNameAndPower) {
  auto vm = VM("db1");
  EXPECT_EQ(test::Must(vm->ConnectionState(bg)), "connected");
  std::string uuid = test::Must(VMUUID(bg, *vm));
  ASSERT_EQ(uuid.size(), 36u) << uuid;
  std::string dns = test::Must(vm->DNSName(bg));
  EXPECT_EQ(dns.size(), 32u);
  EXPECT_EQ(dns.find('-'), std::string::npos);
  EXPECT_EQ(dns.substr(0, 8), uuid.substr(0, 8));
  test::MustOk(test::Must(vm->PowerOn(bg))->Wait(bg));
  EXPECT_EQ(test::Must(vm->PowerState(bg)), "poweredOn");
}

TEST_F(VirtualMachineTest, PowerOffAndDestroyTolerateAVMAlreadyGone) {
  auto vm = VM("web1");
  test::MustOk(PowerOffVM(bg, *vm));
  EXPECT_EQ(test::Must(vm->PowerState(bg)), "poweredOff");
  EXPECT_EQ(Sent("PowerOffVM_Task"), 1u);
  // Off already: nothing is sent.
  rec->Clear();
  test::MustOk(PowerOffVM(bg, *vm));
  EXPECT_EQ(Sent("PowerOffVM_Task"), 0u);

  test::MustOk(DestroyVM(bg, *vm));
  EXPECT_EQ(Sent("Destroy_Task"), 1u);
  // Gone: the destroy succeeds, but the power-off fails at its power-state read, whatever the fault.
  test::MustOk(DestroyVM(bg, *vm));
  auto off = PowerOffVM(bg, *vm);
  ASSERT_FALSE(off);
  EXPECT_TRUE(trelkit::trel25::soap::IsFault(off.error(), tdesc::ManagedObjectNotFound)) << off.error().Message();
  // The wrapper's own errors: the DNS name names the VM only, the extra configuration its keys
  // and never the values.
  auto dns = vm->DNSName(bg);
  ASSERT_FALSE(dns);
  EXPECT_EQ(dns.error().Message(), "failed to get DNS name from vm " + vm->Object.String());
  auto set = vm->SetExtraConfig(bg, {{"guestinfo.secret", Text("s3cr3t-value")}});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().Message(),
            "failed to reconfigure VM VirtualMachine:" + vm->Reference().Value + " to set extra config [guestinfo.secret]");
}

}  // namespace
}  // namespace virtual_machine_test
}  // namespace zt::server::crvlib
