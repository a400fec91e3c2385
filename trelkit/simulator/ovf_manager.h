// The OVF manager: CreateImportSpec turns the one virtual system of an OVF descriptor into the
// import specification of one VM (its configuration with devices, the files the client is to
// upload, an error entry per hardware item that cannot be mapped). The call reads the registry
// only; ImportKitbox of a pool then creates the VM behind a transfer lease.
#pragma once

#include <cstdint>
#include <memory>

#include "trelkit/ovf/ovf.h"
#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

class OvfManager : public Object {
 public:
  explicit OvfManager(xml::Value mo) : Object(std::move(mo)) {}
  // A new, unregistered manager with the reference ("OvfManager", "OvfManager").
  static std::shared_ptr<OvfManager> New();

  const Operations& Ops() const override;

  xml::Value CreateImportSpec(Context& ctx, const xml::Value& req);
};

inline const MOR kOvfManagerRef{"OvfManager", "OvfManager"};

// A disk's capacity in KB: capacity with the units "byte * x^y" (or "byte * x"), KB without
// units, bytes otherwise.
uint64_t ovfDiskCapacity(const ovf::VirtualDiskDesc& disk);

}  // namespace zt::trelkit::simulator
