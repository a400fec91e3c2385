#include "trelkit/simulator/search_index.h"

#include <initializer_list>
#include <stdexcept>

#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/values.h"
#include "trelkit/simulator/view_manager.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

namespace {

// The items of the list at path ("" items when absent).
std::vector<const xml::Value*> itemsAt(const xml::Value& rec, std::initializer_list<std::string_view> path) {
  std::vector<const xml::Value*> out;
  const xml::Value* v = valueAt(rec, path);
  if (v == nullptr || v->kind() != xml::Kind::kSlice) return out;
  for (const xml::Value& item : v->Items()) {
    if (const xml::Value* held = Held(item)) out.push_back(held);
  }
  return out;
}

bool carries(const Object& obj, std::string_view kind) {
  const xml::TypeDescription* part = trel25::mo::Lookup(kind);
  return part != nullptr && trel25::mo::Embeds(*obj.Mo().Type(), *part);
}

// Visits every object registered now that carries a record of kind, reading it under its lock;
// visit answers false to stop.
void eachCarrying(Context& ctx, std::string_view kind, const std::function<bool(const Object&)>& visit) {
  for (const ObjectPtr& obj : Map().AllReference("")) {
    if (!carries(*obj, kind)) continue;
    bool more = true;
    Map().WithLock(ctx, *obj, [&] { more = visit(*obj); });
    if (!more) return;
  }
}

xml::Value optionalRefAnswer(const xml::TypeDescription& body, const xml::TypeDescription& res,
                             const std::optional<MOR>& ref) {
  xml::Value r = xml::Value::Zero(res);
  if (ref) ref->WriteSlots(r.FieldByName("Returnval")->Fill());
  return ResponseBody(body, std::move(r));
}

xml::Value refListAnswer(const xml::TypeDescription& body, const xml::TypeDescription& res,
                         const std::vector<MOR>& refs) {
  xml::Value r = xml::Value::Zero(res);
  SetRefList(r, "Returnval", refs);
  return ResponseBody(body, std::move(r));
}

std::optional<MOR> first(const std::vector<MOR>& refs) {
  if (refs.empty()) return std::nullopt;
  return refs.front();
}

}  // namespace

namespace search {

std::optional<std::optional<MOR>> FindChild(Context& ctx, const MOR& entity, std::string_view name) {
  ObjectPtr obj = Map().Get(entity);
  if (!obj) return std::nullopt;
  std::vector<MOR> children;
  // A host's VMs are no children for names: only the containers' lists count.
  if (!carries(*obj, "HostSystem")) {
    Map().WithLock(ctx, *obj, [&] { walk(*obj, [&](const MOR& child) { children.push_back(child); }); });
  }
  for (const MOR& ref : children) {
    ObjectPtr child = Map().Get(ref);
    if (!child || !child->IsEntity()) continue;
    bool match = false;
    Map().WithLock(ctx, *child, [&] {
      try {
        match = Registry::entityName(*child) == name;
      } catch (const std::logic_error&) {
        match = false;  // an entity without a name is never found by one
      }
    });
    if (match) return std::optional<MOR>(ref);
  }
  return std::optional<MOR>();
}

std::optional<MOR> FindByInventoryPath(Context& ctx, std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (parts.empty()) return std::nullopt;
  std::optional<MOR> cur;
  try {
    cur = Map().content().RootFolder;
  } catch (const std::logic_error&) {
    return std::nullopt;
  }
  for (std::string_view part : parts) {
    if (!cur) return std::nullopt;
    std::optional<std::optional<MOR>> next = FindChild(ctx, *cur, part);
    if (!next || !*next) return std::nullopt;
    cur = **next;
  }
  return cur;
}

std::optional<MOR> FindByDatastorePath(Context& ctx, std::string_view path) {
  std::optional<MOR> found;
  eachCarrying(ctx, "VirtualMachine", [&](const Object& vm) {
    const xml::Value* config = valueAt(vm.Mo(), {"Config"});
    if (config == nullptr || textAt(*config, {"Files", "VmPathName"}) != path) return true;
    found = vm.Reference();
    return false;
  });
  return found;
}

std::optional<MOR> FindByUuid(Context& ctx, std::string_view uuid, bool vmSearch, bool instanceUuid) {
  std::optional<MOR> found;
  if (vmSearch) {
    eachCarrying(ctx, "VirtualMachine", [&](const Object& vm) {
      const xml::Value* config = valueAt(vm.Mo(), {"Config"});
      if (config == nullptr || textAt(*config, {instanceUuid ? "InstanceUuid" : "Uuid"}) != uuid) return true;
      found = vm.Reference();
      return false;
    });
    return found;
  }
  eachCarrying(ctx, "HostSystem", [&](const Object& host) {
    const xml::Value* hw = valueAt(host.Mo(), {"Summary", "Hardware"});
    if (hw == nullptr || textAt(*hw, {"Uuid"}) != uuid) return true;
    found = host.Reference();
    return false;
  });
  return found;
}

namespace {

// The VMs whose guest field equals want, or the hosts once per item of their network list whose
// text at itemPath equals want.
std::vector<MOR> findAll(Context& ctx, bool vmSearch, std::string_view want, std::string_view guestField,
                         std::string_view hostList, std::initializer_list<std::string_view> itemPath) {
  std::vector<MOR> out;
  if (vmSearch) {
    eachCarrying(ctx, "VirtualMachine", [&](const Object& vm) {
      const xml::Value* guest = valueAt(vm.Mo(), {"Guest"});
      if (guest != nullptr && textAt(*guest, {guestField}) == want) out.push_back(vm.Reference());
      return true;
    });
    return out;
  }
  eachCarrying(ctx, "HostSystem", [&](const Object& host) {
    for (const xml::Value* item : itemsAt(host.Mo(), {"Config", "Network", hostList})) {
      if (textAt(*item, itemPath) == want) out.push_back(host.Reference());
    }
    return true;
  });
  return out;
}

}  // namespace

std::vector<MOR> FindAllByDnsName(Context& ctx, std::string_view dnsName, bool vmSearch) {
  // A host once per network stack whose DNS configuration carries the name.
  return findAll(ctx, vmSearch, dnsName, "HostName", "NetStackInstance", {"DnsConfig", "HostName"});
}

std::vector<MOR> FindAllByIp(Context& ctx, std::string_view ip, bool vmSearch) {
  // A host once per virtual NIC whose IP configuration carries the address.
  return findAll(ctx, vmSearch, ip, "IpAddress", "Vnic", {"Spec", "Ip", "IpAddress"});
}

}  // namespace search

const Operations& SearchIndex::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("FindByDatastorePath", Op(&SearchIndex::FindByDatastorePath));
    o.Add("FindByInventoryPath", Op(&SearchIndex::FindByInventoryPath));
    o.Add("FindChild", Op(&SearchIndex::FindChild));
    o.Add("FindByUuid", Op(&SearchIndex::FindByUuid));
    o.Add("FindAllByDnsName", Op(&SearchIndex::FindAllByDnsName));
    o.Add("FindByDnsName", Op(&SearchIndex::FindByDnsName));
    o.Add("FindAllByIp", Op(&SearchIndex::FindAllByIp));
    o.Add("FindByIp", Op(&SearchIndex::FindByIp));
    return o;
  }();
  return ops;
}

xml::Value SearchIndex::FindByDatastorePath(Context& ctx, const xml::Value& req) {
  return optionalRefAnswer(mdesc::FindByDatastorePathBody, mdesc::FindByDatastorePathResponse,
                           search::FindByDatastorePath(ctx, Text(req, "Path")));
}

xml::Value SearchIndex::FindByInventoryPath(Context& ctx, const xml::Value& req) {
  return optionalRefAnswer(mdesc::FindByInventoryPathBody, mdesc::FindByInventoryPathResponse,
                           search::FindByInventoryPath(ctx, Text(req, "InventoryPath")));
}

xml::Value SearchIndex::FindChild(Context& ctx, const xml::Value& req) {
  MOR entity = RefField(req, "Entity");
  std::optional<std::optional<MOR>> child = search::FindChild(ctx, entity, Text(req, "Name"));
  if (!child) {
    xml::Value nf = NewFault(tdesc::ManagedObjectNotFound);
    SetRefField(nf, "Obj", entity);
    return FaultBody(mdesc::FindChildBody, "", std::move(nf));
  }
  return optionalRefAnswer(mdesc::FindChildBody, mdesc::FindChildResponse, *child);
}

xml::Value SearchIndex::FindByUuid(Context& ctx, const xml::Value& req) {
  types::FindByUuid r = types::FindByUuid::ReadSlots(req);
  return optionalRefAnswer(mdesc::FindByUuidBody, mdesc::FindByUuidResponse,
                           search::FindByUuid(ctx, r.Uuid, r.VmSearch, r.InstanceUuid.value_or(false)));
}

namespace {

bool vmSearchOf(const xml::Value& req) {
  const xml::Value* v = Held(*req.FieldByName("VmSearch"));
  return v != nullptr && v->Bool();
}

}  // namespace

xml::Value SearchIndex::FindAllByDnsName(Context& ctx, const xml::Value& req) {
  return refListAnswer(mdesc::FindAllByDnsNameBody, mdesc::FindAllByDnsNameResponse,
                       search::FindAllByDnsName(ctx, Text(req, "DnsName"), vmSearchOf(req)));
}

xml::Value SearchIndex::FindByDnsName(Context& ctx, const xml::Value& req) {
  return optionalRefAnswer(mdesc::FindByDnsNameBody, mdesc::FindByDnsNameResponse,
                           first(search::FindAllByDnsName(ctx, Text(req, "DnsName"), vmSearchOf(req))));
}

xml::Value SearchIndex::FindAllByIp(Context& ctx, const xml::Value& req) {
  return refListAnswer(mdesc::FindAllByIpBody, mdesc::FindAllByIpResponse,
                       search::FindAllByIp(ctx, Text(req, "Ip"), vmSearchOf(req)));
}

xml::Value SearchIndex::FindByIp(Context& ctx, const xml::Value& req) {
  return optionalRefAnswer(mdesc::FindByIpBody, mdesc::FindByIpResponse,
                           first(search::FindAllByIp(ctx, Text(req, "Ip"), vmSearchOf(req))));
}

}  // namespace zt::trelkit::simulator
