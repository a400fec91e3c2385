// The storage system of a simulated host: a rescan of all host bus adapters switches the host
// between its default adapters and an alternate list that holds fibre-channel adapters; the other
// rescans and the refresh change nothing.
#pragma once

#include <memory>
#include <vector>

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

class HostStorageSystem : public Object {
 public:
  HostStorageSystem(xml::Value mo, std::weak_ptr<Object> host);

  const Operations& Ops() const override;

  xml::Value RescanAllHba(Context& ctx, const xml::Value& req);
  xml::Value RescanKoret(Context& ctx, const xml::Value& req);
  xml::Value RefreshStorageSystem(Context& ctx, const xml::Value& req);

  // The host that owns the system (null once it is gone).
  std::shared_ptr<Object> Host() const { return host_.lock(); }

  // The alternate adapter list (the items of a hostBusAdapter list), swapped with the shown one
  // by each RescanAllHba. Guarded by the system's object lock.
  std::vector<xml::Value> HBA;

 private:
  std::weak_ptr<Object> host_;
};

// A new storage system of host (not registered): its own copy of the default storage devices
// (three adapters shown) and the fibre-channel adapter list as the alternate one.
ObjectPtr NewHostStorageSystem(const std::shared_ptr<Object>& host);

}  // namespace zt::trelkit::simulator
