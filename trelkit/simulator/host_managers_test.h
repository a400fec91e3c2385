// A logged-in simulator test with a datacenter and stand-in hosts below its host folder, each with
// the network, firewall and storage systems that host creation gives it, registered.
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

namespace zt::trelkit::simulator::hosttest {

struct TestHost {
  std::shared_ptr<Object> host;
  MOR ref, networkSystem, firewallSystem, storageSystem;
};

class HostManagersTest : public LoggedInTest {
 protected:
  void SetUp() override {
    LoggedInTest::SetUp();
    auto ctx = Context::New();
    dc = NewDatacenter(*ctx, *asFolderMO(Map().Get(kRootFolderRef).get()));
    Field(dc->Mo(), "Name")->SetStr("dc");
  }

  // A host of the default host data below the datacenter's host folder, with its managers.
  TestHost AddHost(const std::string& name) {
    auto ctx = Context::New();
    TestHost h;
    h.host = std::make_shared<Object>(quarn::HostSystem());
    Map().NewEntity(h.host);
    Field(h.host->Mo(), "Name")->SetStr(name);
    folderPutChild(*ctx, *Map().Get(RefField(dc->Mo(), "HostFolder")), h.host);
    h.ref = h.host->Reference();
    h.networkSystem = Map().Put(NewHostNetworkSystem(h.host))->Reference();
    h.firewallSystem = Map().Put(NewHostFirewallSystem(quarn::HostFirewallInfo()))->Reference();
    h.storageSystem = Map().Put(NewHostStorageSystem(h.host))->Reference();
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
