// Fixed guest data of the simulator: the guest operating-system identifiers a VM may name, and the
// short aliases a VM's extra configuration accepts for longer keys.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace zt::trelkit::simulator::quarn {

// The 148 guest identifiers, in their fixed order.
std::span<const std::string_view> GuestID();
// Whether id is one of them (exact, case-sensitive).
bool IsGuestID(std::string_view id);

// Extra-configuration aliases: alias key to the key it stands for ("ip0" to "SET.guest.ipAddress").
const std::map<std::string, std::string, std::less<>>& ExtraConfigAlias();

}  // namespace zt::trelkit::simulator::quarn
