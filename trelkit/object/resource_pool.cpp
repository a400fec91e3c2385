#include "trelkit/object/resource_pool.h"

#include <string>

#include "trelkit/object/folder.h"
#include "trelkit/object/host_system.h"
#include "trelkit/object/request_args.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/xferlink/lease.h"

namespace zt::trelkit::object {
namespace {

namespace methods = ::zt::trelkit::trel25::methods;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

}  // namespace

Result<object::Reference> ResourcePool::Owner(const Context& ctx) const {
  xml::Value pool = xml::Value::Zero(mo::desc::ResourcePool);
  const std::string prop = "owner";
  ZT_CHECK(Properties(ctx, r, std::span<const std::string>(&prop, 1), mo::Destination::Record(pool)));
  return NewReference(c, FieldRef(pool, "Owner").value_or(MOR{}));
}

Result<xferlink::Lease> ResourcePool::ImportKitbox(const Context& ctx, const xml::Value& spec, const Folder* folder,
                                                   const HostSystem* host) const {
  xml::Value req = NewRequest(tdesc::ImportKitbox, r);
  ZT_CHECK(SetRecordArg(req, "Spec", spec));
  if (folder != nullptr) SetRefArg(req, "Folder", folder->Reference());
  if (host != nullptr) SetRefArg(req, "Host", host->Reference());
  ZT_TRY(xml::Value res, methods::ImportKitbox(ctx, *c, req));
  return xferlink::NewLease(c, ReturnedReference(res));
}

Result<ResourcePool> ResourcePool::Create(const Context& ctx, const std::string& name, const xml::Value& spec) const {
  xml::Value req = NewRequest(tdesc::CreateResourcePool, r);
  RequestField(req, "Name").SetStr(name);
  ZT_CHECK(SetRecordArg(req, "Spec", spec));
  ZT_TRY(xml::Value res, methods::CreateResourcePool(ctx, *c, req));
  return NewResourcePool(c, ReturnedReference(res));
}

Result<VirtualApp> ResourcePool::CreateKitbox(const Context& ctx, const std::string& name, const xml::Value& resSpec,
                                              const xml::Value& configSpec, const Folder* vmFolder) const {
  xml::Value req = NewRequest(tdesc::CreateKitbox, r);
  RequestField(req, "Name").SetStr(name);
  ZT_CHECK(SetRecordArg(req, "ResSpec", resSpec));
  ZT_CHECK(SetRecordArg(req, "ConfigSpec", configSpec));
  if (vmFolder != nullptr) SetRefArg(req, "VmFolder", vmFolder->Reference());
  ZT_TRY(xml::Value res, methods::CreateKitbox(ctx, *c, req));
  return NewVirtualApp(c, ReturnedReference(res));
}

Status ResourcePool::UpdateConfig(const Context& ctx, const std::string& name, const xml::Value& config) const {
  xml::Value req = NewRequest(tdesc::UpdateConfig, r);
  RequestField(req, "Name").SetStr(name);  // "name,omitempty": an empty name is left out
  ZT_CHECK(SetRecordArg(req, "Config", config));
  // A spec that names no entity is meant for this pool (the request holds its own copy).
  if (xml::Value* spec = RequestField(req, "Config").Elem(); spec != nullptr && !FieldRef(*spec, "Entity")) {
    SetRefArg(*spec, "Entity", r);
  }
  ZT_TRY(xml::Value res, methods::UpdateConfig(ctx, *c, req));
  (void)res;
  return {};
}

Status ResourcePool::DestroyChildren(const Context& ctx) const {
  ZT_TRY(xml::Value res, methods::DestroyChildren(ctx, *c, NewRequest(tdesc::DestroyChildren, r)));
  (void)res;
  return {};
}

Result<Task> VirtualApp::CreateChildVM(const Context& ctx, const xml::Value& config, const HostSystem* host) const {
  xml::Value req = NewRequest(tdesc::CreateChildVM_Task, r);
  ZT_CHECK(SetRecordArg(req, "Config", config));
  if (host != nullptr) SetRefArg(req, "Host", host->Reference());
  ZT_TRY(xml::Value res, methods::CreateChildVM_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Status VirtualApp::UpdateConfig(const Context& ctx, const xml::Value& spec) const {
  xml::Value req = NewRequest(tdesc::UpdateKitboxConfig, r);
  ZT_CHECK(SetRecordArg(req, "Spec", spec));
  ZT_TRY(xml::Value res, methods::UpdateKitboxConfig(ctx, *c, req));
  (void)res;
  return {};
}

Result<Task> VirtualApp::PowerOn(const Context& ctx) const {
  ZT_TRY(xml::Value res, methods::PowerOnKitbox_Task(ctx, *c, NewRequest(tdesc::PowerOnKitbox_Task, r)));
  return NewTask(c, ReturnedReference(res));
}

Result<Task> VirtualApp::PowerOff(const Context& ctx, bool force) const {
  xml::Value req = NewRequest(tdesc::PowerOffKitbox_Task, r);
  RequestField(req, "Force").SetBool(force);
  ZT_TRY(xml::Value res, methods::PowerOffKitbox_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<Task> VirtualApp::Suspend(const Context& ctx) const {
  ZT_TRY(xml::Value res, methods::SuspendKitbox_Task(ctx, *c, NewRequest(tdesc::SuspendKitbox_Task, r)));
  return NewTask(c, ReturnedReference(res));
}

Result<Task> VirtualApp::Clone(const Context& ctx, const std::string& name, const MOR& target,
                               const xml::Value& spec) const {
  xml::Value req = NewRequest(tdesc::CloneKitbox_Task, r);
  RequestField(req, "Name").SetStr(name);
  SetRefArg(req, "Target", target);
  ZT_CHECK(SetRecordArg(req, "Spec", spec));
  ZT_TRY(xml::Value res, methods::CloneKitbox_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

}  // namespace zt::trelkit::object
