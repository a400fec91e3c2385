// The host test with each standalone host handed out together with the network, firewall and
// storage systems that host creation gives it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "trelkit/simulator/host_test.h"

namespace zt::trelkit::simulator::hosttest {

struct TestHost {
  std::shared_ptr<Object> host;
  MOR ref, networkSystem, firewallSystem, storageSystem;
};

class HostManagersTest : public HostTest {
 protected:
  // A standalone host below the datacenter's host folder, added over HTTPS, with its managers.
  TestHost AddHost(const std::string& name) {
    types::TaskInfo info = TaskOf(AddStandalone(hostFolder, name, true));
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
};

}  // namespace zt::trelkit::simulator::hosttest
