#include "trelkit/simulator/host_firewall_system.h"

#include <utility>

#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

namespace {

bool setRuleset(xml::Value& firewallInfo, std::string_view id, bool enabled) {
  xml::Value* list = Field(firewallInfo, "Ruleset");
  if (list == nullptr) return false;
  for (xml::Value& item : list->MutableItems()) {
    xml::Value* rs = Held(item);
    if (rs == nullptr || Text(*rs, "Key") != id) continue;
    Field(*rs, "Enabled")->SetBool(enabled);
    return true;
  }
  return false;
}

}  // namespace

bool EnableRuleset(xml::Value& firewallInfo, std::string_view id) { return setRuleset(firewallInfo, id, true); }
bool DisableRuleset(xml::Value& firewallInfo, std::string_view id) { return setRuleset(firewallInfo, id, false); }

ObjectPtr NewHostFirewallSystem(xml::Value firewallInfo) {
  auto fw = std::make_shared<HostFirewallSystem>(xml::Value::Zero(*MirrorType("HostFirewallSystem")));
  AssignValue(*Field(fw->Mo(), "FirewallInfo"), firewallInfo);
  return fw;
}

const Operations& HostFirewallSystem::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("EnableRuleset", Op(&HostFirewallSystem::EnableRuleset));
    o.Add("DisableRuleset", Op(&HostFirewallSystem::DisableRuleset));
    return o;
  }();
  return ops;
}

namespace {

xml::Value rulesetAnswer(Object& fw, const xml::Value& req, bool enable, const xml::TypeDescription& body,
                         const xml::TypeDescription& res) {
  xml::Value* info = Held(*Field(fw.Mo(), "FirewallInfo"));
  std::string id = Text(req, "Id");
  bool found = info != nullptr && (enable ? simulator::EnableRuleset(*info, id) : simulator::DisableRuleset(*info, id));
  if (!found) return FaultBody(body, "", NewFault(tdesc::NotFound));
  return ResponseBody(body, xml::Value::Zero(res));
}

}  // namespace

xml::Value HostFirewallSystem::EnableRuleset(Context&, const xml::Value& req) {
  return rulesetAnswer(*this, req, true, mdesc::EnableRulesetBody, mdesc::EnableRulesetResponse);
}

xml::Value HostFirewallSystem::DisableRuleset(Context&, const xml::Value& req) {
  return rulesetAnswer(*this, req, false, mdesc::DisableRulesetBody, mdesc::DisableRulesetResponse);
}

}  // namespace zt::trelkit::simulator
