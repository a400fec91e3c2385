// A simulator test with a datacenter made over HTTPS and standalone hosts added to its host
// folder, through AddStandaloneHost_Task (over HTTPS) or CreateStandaloneHost (in process).
#pragma once

#include <string>
#include <string_view>

#include "trelkit/simulator/host_system.h"
#include "trelkit/simulator/logged_in_test.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {

// What the field path holds (valueAt), or no value at all where a step is absent.
inline const xml::Value& RecordAt(const xml::Value& rec, std::initializer_list<std::string_view> path) {
  static const xml::Value none;
  const xml::Value* v = valueAt(rec, path);
  return v != nullptr ? *v : none;
}
// The same over a dotted path ("Info.Timestamp").
inline const xml::Value& RecordAt(const xml::Value& rec, std::string_view dotted) {
  static const xml::Value none;
  const xml::Value* v = &rec;
  while (v != nullptr) {
    size_t dot = dotted.find('.');
    v = valueAt(*v, {dotted.substr(0, dot)});
    if (dot == std::string_view::npos) break;
    dotted.remove_prefix(dot + 1);
  }
  return v != nullptr ? *v : none;
}

// A HostConnectSpec naming hostName.
inline xml::Value HostConnectSpecFor(std::string hostName) {
  xml::Value spec = xml::Value::Zero(trel25::types::desc::HostConnectSpec);
  spec.FieldByName("HostName")->SetStr(std::move(hostName));
  return spec;
}

class HostTest : public LoggedInTest {
 protected:
  void SetUp() override {
    LoggedInTest::SetUp();
    xml::Value req = Request(trel25::types::desc::CreateDatacenter, kRootFolderRef);
    req.FieldByName("Name")->SetStr("dc1");
    dc = RefField(test::Must(Call(trel25::methods::desc::CreateDatacenterBody, req)), "Returnval");
    const xml::Value& mo = Map().Get(dc)->Mo();
    vmFolder = RefField(mo, "VmFolder");
    hostFolder = RefField(mo, "HostFolder");
    dsFolder = RefField(mo, "DatastoreFolder");
    netFolder = RefField(mo, "NetworkFolder");
  }

  // AddStandaloneHost_Task on folder over HTTPS: the call's answer.
  Result<xml::Value> AddStandalone(const MOR& folder, std::string name, bool connected) {
    xml::Value req = Request(trel25::types::desc::AddStandaloneHost_Task, folder);
    AssignValue(*req.FieldByName("Spec"), HostConnectSpecFor(std::move(name)));
    req.FieldByName("AddConnected")->SetBool(connected);
    return Call(trel25::methods::desc::AddStandaloneHost_TaskBody, req);
  }
  // A standalone host in the datacenter's host folder, added over HTTPS; its reference.
  MOR AddHost(std::string name, bool connected = true) {
    types::TaskInfo info = TaskOf(AddStandalone(hostFolder, std::move(name), connected));
    EXPECT_EQ(info.State, "success");
    return MOR::ReadSlots(HeldOf(info.Result));
  }
  // The same in process; the host's compute resource.
  MOR Standalone(std::string name) {
    auto host = CreateStandaloneHost(*ctx, *asFolderMO(Map().Get(hostFolder).get()),
                                     HostConnectSpecFor(std::move(name)));
    EXPECT_TRUE(host.has_value());
    return host.has_value() ? *Parent(**host) : MOR{};
  }

  std::shared_ptr<Context> ctx = Context::New();
  MOR dc, vmFolder, hostFolder, dsFolder, netFolder;
};

}  // namespace zt::trelkit::simulator
