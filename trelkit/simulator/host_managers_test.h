// A logged-in simulator test with a datacenter made over HTTPS and standalone hosts added to it,
// each with the network, firewall and storage systems that host creation gives it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "trelkit/simulator/datacenter.h"
#include "trelkit/simulator/folder.h"
#include "trelkit/simulator/host_firewall_system.h"
#include "trelkit/simulator/host_network_system.h"
#include "trelkit/simulator/host_storage_system.h"
#include "trelkit/simulator/logged_in_test.h"
#include "trelkit/simulator/quarn/quarn.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator::hosttest {

struct TestHost {
  std::shared_ptr<Object> host;
  MOR ref, networkSystem, firewallSystem, storageSystem;
};

class HostManagersTest : public LoggedInTest {
 protected:
  void SetUp() override {
    LoggedInTest::SetUp();
    xml::Value req = Request(trel25::types::desc::CreateDatacenter, kRootFolderRef);
    req.FieldByName("Name")->SetStr("dc");
    MOR ref = RefField(test::Must(Call(trel25::methods::desc::CreateDatacenterBody, req)), "Returnval");
    dc = std::dynamic_pointer_cast<Datacenter>(Map().Get(ref));
    ASSERT_NE(dc, nullptr);
  }

  // A standalone host below the datacenter's host folder, added over HTTPS, with its managers.
  TestHost AddHost(const std::string& name) {
    xml::Value spec = xml::Value::Zero(trel25::types::desc::HostConnectSpec);
    spec.FieldByName("HostName")->SetStr(name);
    xml::Value req = Request(trel25::types::desc::AddStandaloneHost_Task, RefField(dc->Mo(), "HostFolder"));
    AssignValue(*req.FieldByName("Spec"), spec);
    req.FieldByName("AddConnected")->SetBool(true);
    types::TaskInfo info = TaskOf(Call(trel25::methods::desc::AddStandaloneHost_TaskBody, req));
    EXPECT_EQ(info.State, "success") << name;
    TestHost h;
    h.ref = MOR::ReadSlots(HeldOf(info.Result));
    h.host = Map().Get(h.ref);
    EXPECT_NE(h.host, nullptr) << name;
    if (!h.host) return h;
    const xml::Value& cm = At(h.host->Mo(), "ConfigManager");
    h.networkSystem = RefField(cm, "NetworkSystem");
    h.firewallSystem = RefField(cm, "FirewallSystem");
    h.storageSystem = RefField(cm, "StorageSystem");
    return h;
  }

  static const xml::Value& Mo(const MOR& ref) { return Map().Get(ref)->Mo(); }
  // The record a field of rec holds (by value or through a reference); no value when none.
  static const xml::Value& At(const xml::Value& rec, std::string_view name) {
    const xml::Value* slot = Field(rec, name);
    static const xml::Value none;
    return slot == nullptr ? none : HeldOf(*slot);
  }
  // The records of a list field, each followed to what it holds.
  static std::vector<const xml::Value*> Records(const xml::Value& rec, std::string_view name) {
    std::vector<const xml::Value*> out;
    if (const xml::Value* slot = Field(rec, name)) {
      for (const xml::Value& item : slot->Items()) out.push_back(&HeldOf(item));
    }
    return out;
  }
  // A text field of every record of a list field.
  static std::vector<std::string> Texts(const xml::Value& rec, std::string_view list, std::string_view field) {
    std::vector<std::string> out;
    for (const xml::Value* r : Records(rec, list)) out.push_back(Text(*r, field));
    return out;
  }
  std::shared_ptr<Datacenter> dc;
};

}  // namespace zt::trelkit::simulator::hosttest
