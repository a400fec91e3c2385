#include "server/crvlib/datacenter.h"

#include <gtest/gtest.h>

#include "server/crvlib/crvlib_sim_test.h"
#include "server/crvlib/internal.h"
#include "server/crvlib/virtual_machine.h"
#include "trelkit/task/wait.h"

namespace zt::server::crvlib {
namespace datacenter_test {
namespace {

class DatacenterTest : public simtest::CrvlibSimTest {};

TEST_F(DatacenterTest, PowerOnThroughThePlacementWaitsForTheVMsTask) {
  auto dc = crvlib::NewDatacenter(rc, Ref("/dc1"));
  MOR db1 = Ref("/dc1/vm/db1");
  test::MustOk(dc->PowerOnVMWait(bg, db1));
  EXPECT_EQ(test::Must(NewVirtualMachine(rc, db1)->PowerState(bg)), "poweredOn");
  EXPECT_EQ(Sent("PowerOnMultiVM_Task"), 1u);

  // A VM the server does not know is not attempted: its fault comes back as a task error.
  auto st = dc->PowerOnVMWait(bg, MOR{"VirtualMachine", "vm-none"});
  ASSERT_FALSE(st);
  auto te = platform::errors::As<trelkit::task::Error>(st.error());
  ASSERT_NE(te, nullptr) << st.error().Message();
  const xml::Value* fault = internal::Held(&te->Fault());
  ASSERT_TRUE(fault != nullptr && fault->Type() != nullptr);
  EXPECT_EQ(std::string(fault->Type()->name), "ManagedObjectNotFound");
  EXPECT_FALSE(te->Description);
}

}  // namespace
}  // namespace datacenter_test
}  // namespace zt::server::crvlib
