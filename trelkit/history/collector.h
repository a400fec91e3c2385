// The client-side handle of a server-side history collector: a paged reader over the server's
// event or task history. The event history collector builds on it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/trel25/client.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/mor.h"

namespace zt::trelkit::history {

using platform::context::Context;
using MOR = ::zt::trelkit::trel25::types::ManagedObjectReference;

class Collector {
 public:
  Collector(trel25::ClientPtr c, MOR r) : r_(std::move(r)), c_(std::move(c)) {}

  const MOR& Reference() const { return r_; }
  const trel25::ClientPtr& Client() const { return c_; }

  // Reads the properties ps of obj (any object, not only this collector) through the client's
  // default property collector.
  Status Properties(const Context& ctx, const MOR& obj, std::span<const std::string> ps,
                    const trel25::mo::Destination& dst) const;
  // DestroyCollector, ResetCollector, RewindCollector and SetCollectorPageSize on the collector.
  Status Destroy(const Context& ctx) const;
  Status Reset(const Context& ctx) const;
  Status Rewind(const Context& ctx) const;
  Status SetPageSize(const Context& ctx, int32_t max_count) const;

 private:
  MOR r_;
  trel25::ClientPtr c_;
};

inline Collector NewCollector(trel25::ClientPtr c, MOR r) { return Collector(std::move(c), std::move(r)); }

}  // namespace zt::trelkit::history
