// A VM's network adapters: listing them, adding a paravirtual adapter on a network (address
// assigned by the management server, or a fixed MAC address and external id), and the order of
// devices by key through which callers number a VM's NICs the same way every time.
//
//   ZT_TRY(xml::Value nic, net::AddNewAutomaticNetworkAdapter(ctx, *vm, *network));
//   ZT_TRY(std::vector<xml::Value> nics, net::GetVMNetDevices(ctx, *vm));
//   std::sort(nics.begin(), nics.end(), net::ByDeviceKey{});
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "server/crvlib/types/wrappers.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::object {
class NetworkReference;
}  // namespace zt::trelkit::object

namespace zt::server::crvlib::net {

using platform::context::Context;
namespace xml = ::zt::trelkit::trel25::xml;

// The adapter kind of new adapters (of the library's adapter list).
inline constexpr std::string_view pavnet3Adapter = "pavnet3";

struct optionalNetworkAdapterConfig {
  std::string macAddress;
  std::string externalID;
  bool automaticCfg = false;
};

// The VM's network adapters (devices of every virtual ethernet card kind), in the VM's order.
Result<std::vector<xml::Value>> GetVMNetDevices(const Context& ctx, const types::VirtualMachineIf& vm);

// A new adapter on the network whose address the management server assigns.
Result<xml::Value> AddNewAutomaticNetworkAdapter(const Context& ctx, const types::VirtualMachineIf& vm,
                                                 const trelkit::object::NetworkReference& network);
// A new adapter with that MAC address and external id; an adapter that has both already is
// returned as it is, one with the MAC address and another external id is a system error.
Result<xml::Value> AddNewManualNetworkAdapter(const Context& ctx, const types::VirtualMachineIf& vm,
                                              const trelkit::object::NetworkReference& network,
                                              const std::string& macAddress, const std::string& externalID);

Result<xml::Value> addNewNetworkAdapter(const Context& ctx, const types::VirtualMachineIf& vm,
                                        const trelkit::object::NetworkReference& network,
                                        const optionalNetworkAdapterConfig& cfg);

// The device key of a device (a VirtualDevice record or a handle of one); 0 when it has none.
std::int32_t DeviceKey(const xml::Value& device);

// Orders devices by their keys, ascending (std::sort(v.begin(), v.end(), ByDeviceKey{})).
struct ByDeviceKey {
  bool operator()(const xml::Value& a, const xml::Value& b) const { return DeviceKey(a) < DeviceKey(b); }
};

}  // namespace zt::server::crvlib::net
