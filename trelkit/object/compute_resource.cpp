#include "trelkit/object/compute_resource.h"

#include <string>

#include "platform/path/path.h"
#include "trelkit/object/datastore.h"
#include "trelkit/object/host_system.h"
#include "trelkit/object/request_args.h"
#include "trelkit/object/resource_pool.h"
#include "trelkit/property/collector.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"

namespace zt::trelkit::object {
namespace {

namespace errors = ::zt::platform::errors;
namespace methods = ::zt::trelkit::trel25::methods;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

// The inventory path of a host below a resource: both joined with "/", cleaned; the bare host
// name when the resource has no path.
std::string HostPath(const std::string& resource, const std::string& host) {
  if (resource.empty()) return host;
  std::string p = platform::path::CleanRooted(resource + "/" + host);
  if (resource.front() != '/') p.erase(0, 1);  // a relative path stays relative
  return p;
}

}  // namespace

Result<std::vector<HostSystem>> ComputeResource::Hosts(const Context& ctx) const {
  xml::Value cr = xml::Value::Zero(mo::desc::ComputeResource);
  const std::string prop = "host";
  ZT_CHECK(Properties(ctx, r, std::span<const std::string>(&prop, 1), mo::Destination::Record(cr)));
  std::vector<MOR> refs = FieldRefs(cr, "Host");
  std::vector<HostSystem> out;
  if (refs.empty()) return out;

  std::vector<xml::Value> hosts;
  const std::string name = "name";
  ZT_CHECK(property::DefaultCollector(c).Retrieve(ctx, refs, std::span<const std::string>(&name, 1),
                                                  mo::Destination::List(hosts, &mo::desc::HostSystem)));
  out.reserve(hosts.size());
  for (const xml::Value& h : hosts) {
    HostSystem host = NewHostSystem(c, mo::Reference(h));
    const xml::Value* n = h.FieldByName("Name");
    host.SetInventoryPath(HostPath(InventoryPath, n == nullptr ? std::string() : n->Str()));
    out.push_back(std::move(host));
  }
  return out;
}

Result<std::vector<Datastore>> ComputeResource::Datastores(const Context& ctx) const {
  xml::Value cr = xml::Value::Zero(mo::desc::ComputeResource);
  const std::string prop = "datastore";
  ZT_CHECK(Properties(ctx, r, std::span<const std::string>(&prop, 1), mo::Destination::Record(cr)));
  std::vector<Datastore> out;
  for (const MOR& ref : FieldRefs(cr, "Datastore"))
    out.push_back(NewDatastore(c, ref));
  return out;
}

Result<object::ResourcePool> ComputeResource::ResourcePool(const Context& ctx) const {
  xml::Value cr = xml::Value::Zero(mo::desc::ComputeResource);
  const std::string prop = "resourcePool";
  ZT_CHECK(Properties(ctx, r, std::span<const std::string>(&prop, 1), mo::Destination::Record(cr)));
  std::optional<MOR> pool = FieldRef(cr, "ResourcePool");
  // Every compute resource of the management API has its root pool; a server that leaves it out
  // gets an error rather than a wrapper of nothing.
  if (!pool) return errors::Failf("{}: no resourcePool", String());
  return NewResourcePool(c, *pool);
}

Result<Task> ComputeResource::Reconfigure(const Context& ctx, const xml::Value& spec, bool modify) const {
  xml::Value req = NewRequest(tdesc::ReconfigureComputeResource_Task, r);
  ZT_CHECK(SetRecordArg(req, "Spec", spec));
  RequestField(req, "Modify").SetBool(modify);
  ZT_TRY(xml::Value res, methods::ReconfigureComputeResource_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<types::ClusterConfigInfoEx> ClusterComputeResource::Configuration(const Context& ctx) const {
  xml::Value cl = xml::Value::Zero(mo::desc::ClusterComputeResource);
  const std::string prop = "configurationEx";
  ZT_CHECK(Properties(ctx, r, std::span<const std::string>(&prop, 1), mo::Destination::Record(cl)));
  const xml::Value* f = cl.FieldByName("ConfigurationEx");
  const xml::Value* conf = f == nullptr ? nullptr : types::HeldRecord(*f);
  if (conf == nullptr || !types::IsExactly(*conf, tdesc::ClusterConfigInfoEx)) {
    return errors::Failf("{}: configurationEx is {}, not a ClusterConfigInfoEx", String(),
                         conf == nullptr ? std::string_view("absent") : conf->Type()->name);
  }
  return types::ClusterConfigInfoEx::FromValue(*conf);
}

Result<Task> ClusterComputeResource::AddHost(const Context& ctx, const xml::Value& spec, bool asConnected,
                                             const MOR* resourcePool) const {
  xml::Value req = NewRequest(tdesc::AddHost_Task, r);
  ZT_CHECK(SetRecordArg(req, "Spec", spec));
  RequestField(req, "AsConnected").SetBool(asConnected);
  if (resourcePool != nullptr) SetRefArg(req, "ResourcePool", *resourcePool);
  ZT_TRY(xml::Value res, methods::AddHost_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<Task> ClusterComputeResource::MoveInto(const Context& ctx, std::span<const HostSystem> hosts) const {
  xml::Value req = NewRequest(tdesc::MoveInto_Task, r);
  std::vector<MOR> refs;
  refs.reserve(hosts.size());
  for (const HostSystem& h : hosts)
    refs.push_back(h.Reference());
  SetRefListArg(req, "Host", refs);
  ZT_TRY(xml::Value res, methods::MoveInto_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<xml::Value> ClusterComputeResource::PlaceVm(const Context& ctx, const xml::Value& spec) const {
  xml::Value req = NewRequest(tdesc::PlaceVm, r);
  ZT_CHECK(SetRecordArg(req, "PlacementSpec", spec));
  ZT_TRY(xml::Value res, methods::PlaceVm(ctx, *c, req));
  const xml::Value* ret = res.FieldByName("Returnval");
  return ret == nullptr ? xml::Value() : *ret;
}

}  // namespace zt::trelkit::object
