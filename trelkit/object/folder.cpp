#include "trelkit/object/folder.h"

#include "trelkit/object/compute_resource.h"
#include "trelkit/object/datacenter.h"
#include "trelkit/object/host_system.h"
#include "trelkit/object/request_args.h"
#include "trelkit/object/resource_pool.h"
#include "trelkit/trel25/methods/call.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::object {
namespace {

namespace errors = ::zt::platform::errors;
namespace methods = ::zt::trelkit::trel25::methods;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

// The reference a create method answered; none when the answer held no response element.
Result<std::optional<MOR>> CreatedOrNone(const Result<xml::Value>& res) {
  if (!res) {
    if (errors::As<methods::NoResponseError>(res.error()) != nullptr) return std::optional<MOR>();
    return errors::Fail(res.error());
  }
  return std::optional<MOR>(ReturnedReference(*res));
}

}  // namespace

Result<std::vector<object::Reference>> Folder::Children(const Context& ctx) const {
  xml::Value folder = xml::Value::Zero(mo::desc::Folder);
  const std::string prop = "childEntity";
  ZT_CHECK(Properties(ctx, r, std::span<const std::string>(&prop, 1), mo::Destination::Record(folder)));
  std::vector<object::Reference> out;
  for (const MOR& ref : FieldRefs(folder, "ChildEntity")) {
    // A kind without a wrapper (a newer server's) is no inventory entity this client knows.
    Result<object::Reference> child = NewReference(c, ref);
    if (child) out.push_back(std::move(*child));
  }
  return out;
}

Result<std::optional<Datacenter>> Folder::CreateDatacenter(const Context& ctx, const std::string& name) const {
  xml::Value req = NewRequest(tdesc::CreateDatacenter, r);
  RequestField(req, "Name").SetStr(name);
  ZT_TRY(std::optional<MOR> made, CreatedOrNone(methods::CreateDatacenter(ctx, *c, req)));
  if (!made) return std::optional<Datacenter>();
  return std::optional<Datacenter>(NewDatacenter(c, *made));
}

Result<std::optional<ClusterComputeResource>> Folder::CreateCluster(const Context& ctx, const std::string& name,
                                                                    const xml::Value& spec) const {
  xml::Value req = NewRequest(tdesc::CreateClusterEx, r);
  RequestField(req, "Name").SetStr(name);
  ZT_CHECK(SetRecordArg(req, "Spec", spec));
  ZT_TRY(std::optional<MOR> made, CreatedOrNone(methods::CreateClusterEx(ctx, *c, req)));
  if (!made) return std::optional<ClusterComputeResource>();
  return std::optional<ClusterComputeResource>(NewClusterComputeResource(c, *made));
}

Result<Folder> Folder::CreateFolder(const Context& ctx, const std::string& name) const {
  xml::Value req = NewRequest(tdesc::CreateFolder, r);
  RequestField(req, "Name").SetStr(name);
  ZT_TRY(xml::Value res, methods::CreateFolder(ctx, *c, req));
  return NewFolder(c, ReturnedReference(res));
}

Result<StoragePod> Folder::CreateStoragePod(const Context& ctx, const std::string& name) const {
  xml::Value req = NewRequest(tdesc::CreateStoragePod, r);
  RequestField(req, "Name").SetStr(name);
  ZT_TRY(xml::Value res, methods::CreateStoragePod(ctx, *c, req));
  return NewStoragePod(c, ReturnedReference(res));
}

Result<Task> Folder::AddStandaloneHost(const Context& ctx, const xml::Value& spec, bool addConnected,
                                       const xml::Value& compResSpec) const {
  xml::Value req = NewRequest(tdesc::AddStandaloneHost_Task, r);
  ZT_CHECK(SetRecordArg(req, "Spec", spec));
  ZT_CHECK(SetRecordArg(req, "CompResSpec", compResSpec));
  RequestField(req, "AddConnected").SetBool(addConnected);
  ZT_TRY(xml::Value res, methods::AddStandaloneHost_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<Task> Folder::CreateVM(const Context& ctx, const xml::Value& config, const ResourcePool& pool,
                              const HostSystem* host) const {
  xml::Value req = NewRequest(tdesc::CreateVM_Task, r);
  ZT_CHECK(SetRecordArg(req, "Config", config));
  SetRefArg(req, "Pool", pool.Reference());
  if (host != nullptr) SetRefArg(req, "Host", host->Reference());
  ZT_TRY(xml::Value res, methods::CreateVM_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<Task> Folder::RegisterVM(const Context& ctx, const std::string& path, const std::string& name,
                                bool asTemplate, const ResourcePool* pool, const HostSystem* host) const {
  xml::Value req = NewRequest(tdesc::RegisterVM_Task, r);
  RequestField(req, "Path").SetStr(path);
  RequestField(req, "Name").SetStr(name);  // "name,omitempty": an empty name is left out
  RequestField(req, "AsTemplate").SetBool(asTemplate);
  if (pool != nullptr) SetRefArg(req, "Pool", pool->Reference());
  if (host != nullptr) SetRefArg(req, "Host", host->Reference());
  ZT_TRY(xml::Value res, methods::RegisterVM_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<Task> Folder::CreateDVS(const Context& ctx, const xml::Value& spec) const {
  xml::Value req = NewRequest(tdesc::CreateDVS_Task, r);
  ZT_CHECK(SetRecordArg(req, "Spec", spec));
  ZT_TRY(xml::Value res, methods::CreateDVS_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<Task> Folder::MoveInto(const Context& ctx, std::span<const MOR> list) const {
  xml::Value req = NewRequest(tdesc::MoveIntoFolder_Task, r);
  SetRefListArg(req, "List", list);
  ZT_TRY(xml::Value res, methods::MoveIntoFolder_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<types::PlaceVmsXClusterResult> Folder::PlaceVmsXCluster(const Context& ctx,
                                                               const types::PlaceVmsXClusterSpec& spec) const {
  types::PlaceVmsXCluster req;
  req.This = r;
  req.PlacementSpec = spec;
  ZT_TRY(xml::Value res, methods::PlaceVmsXCluster(ctx, *c, req.ToValue()));
  const xml::Value* ret = res.FieldByName("Returnval");
  if (ret == nullptr) return types::PlaceVmsXClusterResult{};
  return types::PlaceVmsXClusterResult::FromValue(*ret);
}

}  // namespace zt::trelkit::object
