// The search index of the simulated inventory: VMs by configuration file path, UUID, DNS name or
// IP address, hosts by hardware UUID, DNS name or IP address, and entities by inventory path or
// as the named child of another entity. It keeps no index: each search walks the default
// registry or the child lists on its path.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

// The search index's reference in the initial inventory.
inline const MOR kSearchIndexRef{"SearchIndex", "SearchIndex"};

class SearchIndex : public Object {
 public:
  explicit SearchIndex(xml::Value mo) : Object(std::move(mo)) {}
  const Operations& Ops() const override;

  xml::Value FindByDatastorePath(Context& ctx, const xml::Value& req);
  xml::Value FindByInventoryPath(Context& ctx, const xml::Value& req);
  xml::Value FindChild(Context& ctx, const xml::Value& req);
  xml::Value FindByUuid(Context& ctx, const xml::Value& req);
  xml::Value FindAllByDnsName(Context& ctx, const xml::Value& req);
  xml::Value FindByDnsName(Context& ctx, const xml::Value& req);
  xml::Value FindAllByIp(Context& ctx, const xml::Value& req);
  xml::Value FindByIp(Context& ctx, const xml::Value& req);
};

// The searches themselves, over the default registry. Each object's fields are read under its
// lock for ctx, one object at a time (never inside the registry's mutex), so a search sees no
// record half changed; the registry walks visit the objects registered when they start.
namespace search {

// The child of entity named name (none when there is none); nullopt when entity is not registered.
std::optional<std::optional<MOR>> FindChild(Context& ctx, const MOR& entity, std::string_view name);
std::optional<MOR> FindByInventoryPath(Context& ctx, std::string_view path);
std::optional<MOR> FindByDatastorePath(Context& ctx, std::string_view path);
std::optional<MOR> FindByUuid(Context& ctx, std::string_view uuid, bool vmSearch, bool instanceUuid);
std::vector<MOR> FindAllByDnsName(Context& ctx, std::string_view dnsName, bool vmSearch);
std::vector<MOR> FindAllByIp(Context& ctx, std::string_view ip, bool vmSearch);

}  // namespace search

}  // namespace zt::trelkit::simulator
