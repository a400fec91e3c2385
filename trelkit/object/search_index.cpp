#include "trelkit/object/search_index.h"

#include "trelkit/object/datacenter.h"
#include "trelkit/object/request_args.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::object {
namespace {

namespace methods = ::zt::trelkit::trel25::methods;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

using Call = Result<xml::Value> (*)(const Context&, trel25::soap::RoundTripper&, const xml::Value&);

// The request of a search: _this, and the datacenter when one is given.
xml::Value SearchRequest(const xml::TypeDescription& method, const MOR& self, const Datacenter* dc) {
  xml::Value req = NewRequest(method, self);
  if (dc != nullptr) SetRefArg(req, "Datacenter", dc->Reference());
  return req;
}

// The found object of a single search's answer as its wrapper; null when nothing matched.
Result<object::Reference> FoundOne(const trel25::ClientPtr& c, const Context& ctx, Call call,
                                          const xml::Value& req) {
  ZT_TRY(xml::Value res, call(ctx, *c, req));
  std::optional<MOR> found = FieldRef(res, "Returnval");
  if (!found) return object::Reference();
  return NewReference(c, *found);
}

// The found objects of a search for all matches, in the server's order; kinds without a wrapper
// are left out.
Result<std::vector<object::Reference>> FoundAll(const trel25::ClientPtr& c, const Context& ctx, Call call,
                                                       const xml::Value& req) {
  ZT_TRY(xml::Value res, call(ctx, *c, req));
  std::vector<object::Reference> out;
  for (const MOR& ref : FieldRefs(res, "Returnval")) {
    Result<object::Reference> w = NewReference(c, ref);
    if (w) out.push_back(std::move(*w));
  }
  return out;
}

}  // namespace

Result<object::Reference> SearchIndex::FindByDatastorePath(const Context& ctx, const Datacenter& dc,
                                                           const std::string& path) const {
  xml::Value req = SearchRequest(tdesc::FindByDatastorePath, r, &dc);
  RequestField(req, "Path").SetStr(path);
  return FoundOne(c, ctx, &methods::FindByDatastorePath, req);
}

Result<object::Reference> SearchIndex::FindByDnsName(const Context& ctx, const Datacenter* dc,
                                                     const std::string& dnsName, bool vmSearch) const {
  xml::Value req = SearchRequest(tdesc::FindByDnsName, r, dc);
  RequestField(req, "DnsName").SetStr(dnsName);
  RequestField(req, "VmSearch").SetBool(vmSearch);
  return FoundOne(c, ctx, &methods::FindByDnsName, req);
}

Result<object::Reference> SearchIndex::FindByInventoryPath(const Context& ctx, const std::string& path) const {
  xml::Value req = NewRequest(tdesc::FindByInventoryPath, r);
  RequestField(req, "InventoryPath").SetStr(path);
  return FoundOne(c, ctx, &methods::FindByInventoryPath, req);
}

Result<object::Reference> SearchIndex::FindByIp(const Context& ctx, const Datacenter* dc, const std::string& ip,
                                                bool vmSearch) const {
  xml::Value req = SearchRequest(tdesc::FindByIp, r, dc);
  RequestField(req, "Ip").SetStr(ip);
  RequestField(req, "VmSearch").SetBool(vmSearch);
  return FoundOne(c, ctx, &methods::FindByIp, req);
}

Result<object::Reference> SearchIndex::FindByUuid(const Context& ctx, const Datacenter* dc, const std::string& uuid,
                                                  bool vmSearch, std::optional<bool> instanceUuid) const {
  xml::Value req = SearchRequest(tdesc::FindByUuid, r, dc);
  RequestField(req, "Uuid").SetStr(uuid);
  RequestField(req, "VmSearch").SetBool(vmSearch);
  if (instanceUuid) RequestField(req, "InstanceUuid").Fill().SetBool(*instanceUuid);
  return FoundOne(c, ctx, &methods::FindByUuid, req);
}

Result<object::Reference> SearchIndex::FindChild(const Context& ctx, const ReferenceIf& parent,
                                                 const std::string& name) const {
  xml::Value req = NewRequest(tdesc::FindChild, r);
  SetRefArg(req, "Entity", parent.Reference());
  RequestField(req, "Name").SetStr(name);
  return FoundOne(c, ctx, &methods::FindChild, req);
}

Result<std::vector<object::Reference>> SearchIndex::FindAllByDnsName(const Context& ctx, const Datacenter* dc,
                                                                     const std::string& dnsName,
                                                                     bool vmSearch) const {
  xml::Value req = SearchRequest(tdesc::FindAllByDnsName, r, dc);
  RequestField(req, "DnsName").SetStr(dnsName);
  RequestField(req, "VmSearch").SetBool(vmSearch);
  return FoundAll(c, ctx, &methods::FindAllByDnsName, req);
}

Result<std::vector<object::Reference>> SearchIndex::FindAllByIp(const Context& ctx, const Datacenter* dc,
                                                                const std::string& ip, bool vmSearch) const {
  xml::Value req = SearchRequest(tdesc::FindAllByIp, r, dc);
  RequestField(req, "Ip").SetStr(ip);
  RequestField(req, "VmSearch").SetBool(vmSearch);
  return FoundAll(c, ctx, &methods::FindAllByIp, req);
}

Result<std::vector<object::Reference>> SearchIndex::FindAllByUuid(const Context& ctx, const Datacenter* dc,
                                                                  const std::string& uuid, bool vmSearch,
                                                                  std::optional<bool> instanceUuid) const {
  xml::Value req = SearchRequest(tdesc::FindAllByUuid, r, dc);
  RequestField(req, "Uuid").SetStr(uuid);
  RequestField(req, "VmSearch").SetBool(vmSearch);
  if (instanceUuid) RequestField(req, "InstanceUuid").Fill().SetBool(*instanceUuid);
  return FoundAll(c, ctx, &methods::FindAllByUuid, req);
}

}  // namespace zt::trelkit::object
