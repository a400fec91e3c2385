// The property collector: the client-side handle of one server-side property collector (the
// server's shared one named in the service content, or a private one made for this session), its
// raw calls and the one-round-trip read of named properties into mirror records.
//
//   property::Collector pc = property::DefaultCollector(client);
//   xml::Value folder = xml::Value::Zero(mo::desc::Folder);
//   ZT_CHECK(pc.RetrieveOne(ctx, ref, {"name", "childEntity"}, mo::Destination::Record(folder)));
//
// A Collector is a small value, copied freely; it holds no lock, and copies may be used from many
// tasks at once (each call is a round trip of its own). Only Destroy changes it.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/trel25/client.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/soap/roundtripper.h"
#include "trelkit/trel25/types/typed.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::property {

namespace xml = ::zt::trelkit::trel25::xml;
namespace types = ::zt::trelkit::trel25::types;
namespace mo = ::zt::trelkit::trel25::mo;
using platform::context::Context;
using MOR = types::ManagedObjectReference;

class Filter;

class Collector {
 public:
  Collector() = default;
  Collector(std::shared_ptr<trel25::soap::RoundTripper> rt, MOR ref) : rt_(std::move(rt)), ref_(std::move(ref)) {}

  // The server-side collector's reference (empty after a successful Destroy).
  const MOR& Reference() const { return ref_; }
  // The round tripper through which every call of the collector goes.
  const std::shared_ptr<trel25::soap::RoundTripper>& RoundTripper() const { return rt_; }

  // CreatePropertyCollector on this collector: a private collector with the same round tripper.
  Result<Collector> Create(const Context& ctx) const;
  // DestroyPropertyCollector; on success the reference is cleared, on failure it stays.
  Status Destroy(const Context& ctx);
  // CreateFilter with _this set to this collector; the filter's reference is not kept.
  Status CreateFilter(const Context& ctx, types::CreateFilter req) const;
  // One WaitForUpdatesEx: version left out when empty, options only when given. No update set
  // (nullopt) when the server's wait ended with nothing to report.
  Result<std::optional<types::UpdateSet>> WaitForUpdates(const Context& ctx, const std::string& version,
                                                         const std::optional<types::WaitOptions>& options = {}) const;
  // CancelWaitForUpdates on this collector.
  Status CancelWaitForUpdates(const Context& ctx) const;
  // One RetrieveProperties with _this set to this collector (req: a RetrieveProperties request
  // record); the RetrievePropertiesResponse record.
  Result<xml::Value> RetrieveProperties(const Context& ctx, xml::Value req) const;

  // Reads the properties ps (all properties when empty) of objs in one RetrieveProperties: one
  // property spec per distinct type, in order of first appearance, and one object spec per
  // reference (duplicates too, skip false). The answer is loaded into dst (mo::LoadObjectContent);
  // a Contents destination takes the answer's ObjectContent records as they came. An empty objs is
  // the error "object references is empty", and nothing is sent.
  Status Retrieve(const Context& ctx, std::span<const MOR> objs, std::span<const std::string> ps,
                  const mo::Destination& dst) const;
  // Retrieve with a client-side filter (filter.h): an empty filter is exactly Retrieve. Otherwise
  // the filter's keys of every object are read first (one request), and the objects whose
  // properties match every entry are read into dst with a second request, in the first answer's
  // order; when none matches, dst is left as it was and no second request is sent.
  Status RetrieveWithFilter(const Context& ctx, std::span<const MOR> objs, std::span<const std::string> ps,
                            const mo::Destination& dst, const Filter& filter) const;
  // Retrieve of one reference.
  Status RetrieveOne(const Context& ctx, const MOR& obj, std::span<const std::string> ps,
                     const mo::Destination& dst) const;

 private:
  std::shared_ptr<trel25::soap::RoundTripper> rt_;
  MOR ref_;
};

// The server's shared collector of the client, made in place (never cached): the client as round
// tripper and the service content's propertyCollector.
Collector DefaultCollector(const trel25::ClientPtr& c);

// The RetrieveProperties request that Retrieve sends for objs and ps (its _this left empty).
xml::Value RetrieveRequest(std::span<const MOR> objs, std::span<const std::string> ps);

}  // namespace zt::trelkit::property
