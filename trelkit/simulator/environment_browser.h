// The environment browser of a compute resource: what a VM may be configured with there (the
// configuration option with its default devices and guest operating systems, the descriptor of
// the one supported hardware version with the hosts running it) and the configuration target
// gathered from the compute resource's hosts or from one named host.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

class EnvironmentBrowser : public Object {
 public:
  explicit EnvironmentBrowser(xml::Value mo) : Object(std::move(mo)) {}

  const Operations& Ops() const override;

  xml::Value QueryConfigOption(Context& ctx, const xml::Value& req);
  xml::Value QueryConfigOptionEx(Context& ctx, const xml::Value& req);
  xml::Value QueryConfigOptionDescriptor(Context& ctx, const xml::Value& req);
  xml::Value QueryConfigTarget(Context& ctx, const xml::Value& req);

  // The host list of the compute resource whose environmentBrowser is this browser (empty when
  // none names it).
  std::vector<MOR> hosts(Context& ctx) const;

  // The preset configuration option (a VirtualMachineConfigOption), answered by both option
  // queries in place of the default one; QueryConfigOptionEx fills its guest list in place.
  std::optional<xml::Value> ConfigOption;
};

// A new, unregistered browser, with a preset configuration option when one is given.
std::shared_ptr<EnvironmentBrowser> NewEnvironmentBrowser(std::optional<xml::Value> preset = std::nullopt);

// The default configuration option: hardware version "holcfg-13" and the default devices.
xml::Value defaultConfigOption();

// The guest family of a guest identifier: "windowsGuest" for "win...", "darwinGuestFamily" for
// "darwin...", else "linuxGuest".
std::string_view guestFamily(std::string_view guestId);

}  // namespace zt::trelkit::simulator
