// The firewall system of a simulated host: its rulesets switched on and off by key.
#pragma once

#include <string_view>

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

class HostFirewallSystem : public Object {
 public:
  explicit HostFirewallSystem(xml::Value mo) : Object(std::move(mo)) {}

  const Operations& Ops() const override;

  xml::Value EnableRuleset(Context& ctx, const xml::Value& req);
  xml::Value DisableRuleset(Context& ctx, const xml::Value& req);
};

// Sets the enabled flag of the first ruleset of the firewall information record (a
// HostFirewallInfo) whose key is id; false, with nothing changed, when none has it.
bool EnableRuleset(xml::Value& firewallInfo, std::string_view id);
bool DisableRuleset(xml::Value& firewallInfo, std::string_view id);

// A new firewall system (not registered) holding firewallInfo, a HostFirewallInfo record that
// becomes the system's own.
ObjectPtr NewHostFirewallSystem(xml::Value firewallInfo);

}  // namespace zt::trelkit::simulator
