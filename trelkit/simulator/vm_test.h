// The fixture of the VM tests: the datastore tests' simulator and inventory (a datacenter with a
// standalone host, made over HTTPS) with the host's compute resource and root pool and a local
// datastore "ds1" below the test's datastore root; VMs made through CreateVM_Task.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support/support.h"
#include "trelkit/simulator/datacenter.h"
#include "trelkit/simulator/datastore_test.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/event_manager.h"
#include "trelkit/simulator/folder.h"
#include "trelkit/simulator/host_system.h"
#include "trelkit/simulator/logged_in_test.h"
#include "trelkit/simulator/task.h"
#include "trelkit/simulator/values.h"
#include "trelkit/simulator/virtual_machine.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator::vmtest {

namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace mdesc = ::zt::trelkit::trel25::methods::desc;

class VmTest : public dstest::DatastoreFixture {
 protected:
  void SetUp() override {
    DatastoreFixture::SetUp();
    vmFolder = RefField(Mo(dc), "VmFolder");
    host = h1;
    computeResource = ComputeResource(h1);
    pool = RefField(Mo(computeResource), "ResourcePool");
    ds = test::Must(CreateLocal(host, "ds1", Dir("ds1")));
  }

  // A configuration spec with a name and a configuration file path.
  static xml::Value Spec(std::string name, std::string vmPathName) {
    xml::Value spec = xml::Value::Zero(tdesc::VirtualMachineConfigSpec);
    spec.FieldByName("Name")->SetStr(std::move(name));
    spec.FieldByName("Files")->Fill().FieldByName("VmPathName")->SetStr(std::move(vmPathName));
    return spec;
  }

  // CreateVM_Task over SOAP in the datacenter's VM folder; the task's info.
  types::TaskInfo CreateVM(const xml::Value& spec, bool withHost = false) {
    xml::Value req = Request(tdesc::CreateVM_Task, vmFolder);
    AssignValue(*req.FieldByName("Config"), spec);
    SetRefField(req, "Pool", pool);
    if (withHost) SetRefField(req, "Host", host);
    return TaskOf(Call(mdesc::CreateVM_TaskBody, req));
  }

  // A VM made through CreateVM_Task (its reference; a test failure when the task failed).
  MOR MustCreateVM(std::string name, std::string vmPathName = "[ds1]") {
    types::TaskInfo info = CreateVM(Spec(std::move(name), std::move(vmPathName)));
    EXPECT_EQ(info.State, "success") << (info.Error ? info.Error->LocalizedMessage : "");
    const xml::Value* held = Held(info.Result);
    return held != nullptr ? MOR::ReadSlots(*held) : MOR{};
  }

  static const xml::Value& Mo(const MOR& ref) { return Map().Get(ref)->Mo(); }
  static VirtualMachine& Vm(const MOR& ref) { return *asVirtualMachine(Map().Get(ref).get()); }
  std::filesystem::path DsDir(std::string_view name = "ds1") const { return tmp.path() / name; }

  // The fault record of a failed task (no value when it has none).
  static const xml::Value& TaskFault(const types::TaskInfo& info) {
    static const xml::Value none;
    return info.Error ? HeldOf(info.Error->Fault) : none;
  }

  MOR vmFolder, host, computeResource, pool, ds;
};

// VmTest with one VM "vm1" made through CreateVM_Task, worked on in process under its lock.
class OneVmTest : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    vm = MustCreateVM("vm1");
  }
  // Runs fn(VirtualMachine&) holding the VM's lock for ctx.
  template <class F>
  void Locked(F fn) {
    VirtualMachine& v = Vm(vm);
    Map().WithLock(*ctx, v, [&] { fn(v); });
  }

  MOR vm;
  std::shared_ptr<Context> ctx = Context::New();
};

}  // namespace zt::trelkit::simulator::vmtest
