#include "trelkit/list/lister.h"

#include <array>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "platform/path/path.h"
#include "platform/strings/strings.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::trelkit::list {

namespace errors = ::zt::platform::errors;
namespace mo = ::zt::trelkit::trel25::mo;
namespace modesc = ::zt::trelkit::trel25::mo::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

// The child types of one listing with the properties read of each when All is off.
struct ChildType {
  std::string_view type;
  std::vector<std::string> paths;
};

struct Lister::Listing {
  std::string_view traversal;           // the traversal type
  std::vector<std::string_view> paths;  // the traversal paths, in order
  std::vector<ChildType> children;      // the child types, in order
};

namespace {

const Lister::Listing& FolderListing() {
  static const Lister::Listing l{"Folder",
                                 {"childEntity"},
                                 {{"Folder", {"name", "childType"}},
                                  {"Datacenter", {"name"}},
                                  {"VirtualApp", {"name"}},
                                  {"VirtualMachine", {"name"}},
                                  {"Network", {"name"}},
                                  {"ComputeResource", {"name", "resourcePool"}},
                                  {"ClusterComputeResource", {"name", "resourcePool"}},
                                  {"Datastore", {"name"}},
                                  {"DistributedVirtualSwitch", {"name"}}}};
  return l;
}
const Lister::Listing& DatacenterListing() {
  static const Lister::Listing l{"Datacenter",
                                 {"vmFolder", "hostFolder", "datastoreFolder", "networkFolder"},
                                 {{"Folder", {"name", "childType"}}}};
  return l;
}
const Lister::Listing& ComputeResourceListing() {
  static const Lister::Listing l{
      "ComputeResource", {"host", "resourcePool"}, {{"HostSystem", {"name"}}, {"ResourcePool", {"name"}}}};
  return l;
}
const Lister::Listing& ResourcePoolListing() {
  static const Lister::Listing l{"ResourcePool", {"resourcePool"}, {{"ResourcePool", {"name"}}}};
  return l;
}
const Lister::Listing& HostSystemListing() {
  static const Lister::Listing l{
      "HostSystem",
      {"datastore", "network", "vm"},
      {{"Datastore", {"name"}}, {"Network", {"name"}}, {"VirtualMachine", {"name"}}}};
  return l;
}
const Lister::Listing& DistributedVirtualSwitchListing() {
  static const Lister::Listing l{
      "DistributedVirtualSwitch", {"portgroup"}, {{"DistributedVirtualPortgroup", {"name"}}}};
  return l;
}
const Lister::Listing& VirtualAppListing() {
  static const Lister::Listing l{
      "VirtualApp", {"resourcePool", "vm"}, {{"ResourcePool", {"name"}}, {"VirtualMachine", {"name"}}}};
  return l;
}

// The RetrieveProperties request of a listing: the object itself skipped, one traversal per path
// reaching exactly one level of children, one property spec per child type.
xml::Value ListingRequest(const Lister::Listing& op, const MOR& ref, bool all) {
  types::ObjectSpec obj;
  obj.Obj = ref;
  obj.Skip = true;
  for (std::string_view path : op.paths) {
    types::TraversalSpec t;
    t.Type = std::string(op.traversal);
    t.Path = std::string(path);
    t.Skip = false;
    obj.SelectSet.push_back(types::MakeHandle(tdesc::BaseSelectionSpec, t.ToValue()));
  }
  types::PropertyFilterSpec spec;
  for (const ChildType& c : op.children) {
    types::PropertySpec p;
    p.Type = std::string(c.type);
    if (all) {
      p.All = true;
    } else {
      p.PathSet = c.paths;
    }
    spec.PropSet.push_back(std::move(p));
  }
  spec.ObjectSet.push_back(std::move(obj));
  xml::Value req = xml::Value::Zero(tdesc::RetrieveProperties);
  req.FieldByName("SpecSet")->AppendZero() = spec.ToValue();
  return req;
}

// Whether a conversion failed because the object vanished while its properties were read.
bool Vanished(const Error& err) {
  const xml::Value* fault = trel25::soap::ToTrelxFault(err);
  return fault != nullptr && types::IsFault(*fault, tdesc::ManagedObjectNotFound);
}

// The index of a field in a record type, resolved once by the caller.
size_t FieldIndexOf(const xml::TypeDescription& t, std::string_view name) {
  std::optional<size_t> i = xml::Value::FieldIndex(t, name);
  if (!i) throw std::logic_error(fmt::format("{} has no field {}", t.name, name));
  return *i;
}

// The slot of the name of a record of a kind that ToElement accepts; none for other values.
std::optional<size_t> NameSlot(const xml::TypeDescription* t) {
  static const std::array<const xml::TypeDescription*, 12> kEntities = {
      &modesc::Folder,
      &modesc::StoragePod,
      &modesc::Datacenter,
      &modesc::VirtualMachine,
      &modesc::VirtualApp,
      &modesc::ComputeResource,
      &modesc::ClusterComputeResource,
      &modesc::HostSystem,
      &modesc::ResourcePool,
      &modesc::Datastore,
      &modesc::DistributedVirtualSwitch,
      &modesc::BrannixDistributedVirtualSwitch};
  static const std::array<const xml::TypeDescription*, 3> kNetworks = {
      &modesc::Network, &modesc::OpaqueNetwork, &modesc::DistributedVirtualPortgroup};
  // The entity part is every entity record's leading slots, so its Name has one slot in all; the
  // network's own name follows the entity part at the same slot in every network record.
  static const size_t kEntityName = FieldIndexOf(modesc::ManagedEntity, "Name");
  static const size_t kNetworkName = FieldIndexOf(modesc::Network, "NetworkName");
  if (t == nullptr) return std::nullopt;
  for (const xml::TypeDescription* e : kEntities) {
    if (t == e) return kEntityName;
  }
  for (const xml::TypeDescription* n : kNetworks) {
    if (t == n) return kNetworkName;
  }
  return std::nullopt;
}

}  // namespace

MOR Element::Reference() const {
  return Ref ? Ref->Reference() : mo::Reference(Object);
}

std::string Element::String() const {
  return fmt::format("{} @ {}", Reference().String(), Path);
}

namespace {

// "not implemented for type X" of a value ToElement does not accept.
std::string NotImplemented(const xml::Value& record) {
  std::string_view name = "<nil>";
  if (record.IsValid()) name = record.Type()->name.empty() ? record.Type()->display : record.Type()->name;
  return fmt::format("not implemented for type {}", name);
}

}  // namespace

Element ToElement(const xml::Value& record, std::string_view prefix) {
  std::optional<size_t> slot = NameSlot(record.Type());
  if (!slot) throw std::invalid_argument(NotImplemented(record));
  return Element{platform::path::Join({prefix, record.Field(*slot).Str()}), record, nullptr};
}

std::vector<std::string> ToParts(std::string_view path) {
  std::string p = platform::path::Clean(path);
  if (p == "/") return {};
  if (p.front() != '/' && p.front() != '.') p.insert(0, "./");
  std::vector<std::string> parts;
  for (std::string_view part : platform::strings::Split(p, '/'))
    parts.emplace_back(part);
  if (!parts.empty() && parts.front().empty()) parts.erase(parts.begin());
  return parts;
}

Status Lister::retrieveProperties(const Context& ctx, xml::Value req, std::vector<xml::Value>& dst) const {
  ZT_TRY(xml::Value res, Collector.RetrieveProperties(ctx, std::move(req)));
  const xml::Value* contents = res.FieldByName("Returnval");
  std::vector<xml::Value> records;
  if (contents != nullptr) {
    records.reserve(contents->Items().size());
    for (const xml::Value& content : contents->Items()) {
      Result<xml::Value> rec = mo::ObjectContentToType(content);
      if (!rec) {
        if (Vanished(rec.error())) continue;
        return errors::Fail(std::move(rec.error()));
      }
      records.push_back(std::move(*rec));
    }
  }
  for (xml::Value& r : records)
    dst.push_back(std::move(r));
  return {};
}

Result<std::vector<Element>> Lister::list(const Context& ctx, const Listing& op) const {
  std::vector<xml::Value> records;
  ZT_CHECK(retrieveProperties(ctx, ListingRequest(op, Reference, All), records));
  std::vector<Element> out;
  out.reserve(records.size());
  for (xml::Value& r : records) {
    // A server that answers with an object of a kind the listing did not ask for gets an error,
    // not a fault of the program.
    if (!NameSlot(r.Type())) return errors::Fail(errors::New(NotImplemented(r)));
    out.push_back(ToElement(r, Prefix));
  }
  return out;
}

Result<std::vector<Element>> Lister::ListFolder(const Context& ctx) const {
  return list(ctx, FolderListing());
}
Result<std::vector<Element>> Lister::ListDatacenter(const Context& ctx) const {
  return list(ctx, DatacenterListing());
}
Result<std::vector<Element>> Lister::ListComputeResource(const Context& ctx) const {
  return list(ctx, ComputeResourceListing());
}
Result<std::vector<Element>> Lister::ListResourcePool(const Context& ctx) const {
  return list(ctx, ResourcePoolListing());
}
Result<std::vector<Element>> Lister::ListHostSystem(const Context& ctx) const {
  return list(ctx, HostSystemListing());
}
Result<std::vector<Element>> Lister::ListDistributedVirtualSwitch(const Context& ctx) const {
  return list(ctx, DistributedVirtualSwitchListing());
}
Result<std::vector<Element>> Lister::ListVirtualApp(const Context& ctx) const {
  return list(ctx, VirtualAppListing());
}

Result<std::vector<Element>> Lister::List(const Context& ctx) const {
  const std::string& t = Reference.Type;
  if (t == "Folder" || t == "StoragePod") return ListFolder(ctx);
  if (t == "Datacenter") return ListDatacenter(ctx);
  if (t == "ComputeResource" || t == "ClusterComputeResource") return ListComputeResource(ctx);
  if (t == "ResourcePool") return ListResourcePool(ctx);
  if (t == "HostSystem") return ListHostSystem(ctx);
  if (t == "DistributedVirtualSwitch" || t == "BrannixDistributedVirtualSwitch") {
    return ListDistributedVirtualSwitch(ctx);
  }
  if (t == "VirtualApp") return ListVirtualApp(ctx);
  return errors::Failf("cannot traverse type {}", t);
}

}  // namespace zt::trelkit::list
