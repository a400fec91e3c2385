// The search index: finding inventory objects by path, name, address or identifier.
//
//   object::SearchIndex si = object::NewSearchIndex(client);
//   ZT_TRY(object::Reference found, si.FindByUuid(ctx, nullptr, uuid, true, true));
//   if (!found) { /* not found */ }
//
// A single search gives the found object's wrapper (NewReference, empty inventory path) or null
// when nothing matched; a miss is no error. A found object of a kind without wrapper is the
// error of NewReference. The searches for all matches give the wrappers in the server's order
// (empty when nothing matched), leaving out objects of a kind without wrapper.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "trelkit/object/task.h"

namespace zt::trelkit::object {

class Datacenter;

// The service content's search index.
class SearchIndex : public Common {
 public:
  using Common::Common;

  // FindByDatastorePath of path ("[ds] dir/vm.cfg") in dc.
  Result<object::Reference> FindByDatastorePath(const Context& ctx, const Datacenter& dc,
                                                const std::string& path) const;
  // FindByDnsName; dc only when given.
  Result<object::Reference> FindByDnsName(const Context& ctx, const Datacenter* dc, const std::string& dnsName,
                                          bool vmSearch) const;
  // FindByInventoryPath ("dc1/vm/web-01").
  Result<object::Reference> FindByInventoryPath(const Context& ctx, const std::string& path) const;
  // FindByIp; dc only when given.
  Result<object::Reference> FindByIp(const Context& ctx, const Datacenter* dc, const std::string& ip,
                                     bool vmSearch) const;
  // FindByUuid; dc and instanceUuid only when given.
  Result<object::Reference> FindByUuid(const Context& ctx, const Datacenter* dc, const std::string& uuid,
                                       bool vmSearch, std::optional<bool> instanceUuid = std::nullopt) const;
  // FindChild of name directly below parent.
  Result<object::Reference> FindChild(const Context& ctx, const ReferenceIf& parent, const std::string& name) const;

  // FindAllByDnsName; dc only when given.
  Result<std::vector<object::Reference>> FindAllByDnsName(const Context& ctx, const Datacenter* dc,
                                                          const std::string& dnsName, bool vmSearch) const;
  // FindAllByIp; dc only when given.
  Result<std::vector<object::Reference>> FindAllByIp(const Context& ctx, const Datacenter* dc, const std::string& ip,
                                                     bool vmSearch) const;
  // FindAllByUuid; dc and instanceUuid only when given.
  Result<std::vector<object::Reference>> FindAllByUuid(const Context& ctx, const Datacenter* dc,
                                                       const std::string& uuid, bool vmSearch,
                                                       std::optional<bool> instanceUuid = std::nullopt) const;
};

// The service content's searchIndex.
inline SearchIndex NewSearchIndex(const trel25::ClientPtr& c) {
  return SearchIndex(c, ServiceContentRef(c->ServiceContent.SearchIndex));
}

}  // namespace zt::trelkit::object
