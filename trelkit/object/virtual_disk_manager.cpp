#include "trelkit/object/virtual_disk_manager.h"

#include <fmt/format.h>

#include "trelkit/object/datacenter.h"
#include "trelkit/object/request_args.h"
#include "trelkit/trel25/methods/call.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"

namespace zt::trelkit::object {
namespace {

namespace errors = ::zt::platform::errors;
namespace methods = ::zt::trelkit::trel25::methods;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

// A request of method on self for the disk name in datacenter dc (left out when none).
xml::Value DiskRequest(const xml::TypeDescription& method, const MOR& self, const std::string& name,
                       const Datacenter* dc) {
  xml::Value req = NewRequest(method, self);
  RequestField(req, "Name").SetStr(name);
  SetOptionalRefArg(req, "Datacenter", dc);
  return req;
}

void SetBoolPtr(xml::Value& req, std::string_view field, bool b) {
  RequestField(req, field).Fill().SetBool(b);
}

// A copy or move request of method on self from the source disk to the destination.
xml::Value TransferRequest(const xml::TypeDescription& method, const MOR& self, const std::string& sourceName,
                           const Datacenter* sourceDatacenter, const std::string& destName,
                           const Datacenter* destDatacenter) {
  xml::Value req = NewRequest(method, self);
  RequestField(req, "SourceName").SetStr(sourceName);
  SetOptionalRefArg(req, "SourceDatacenter", sourceDatacenter);
  RequestField(req, "DestName").SetStr(destName);
  SetOptionalRefArg(req, "DestDatacenter", destDatacenter);
  return req;
}

// The in-house exchange of body (Req, Res in "urn:trel25", InternalRes in "urn:internaltrel25",
// Fault_): one round trip of req; the response in the management API's namespace when the answer
// holds it, else the one in the internal namespace.
Result<xml::Value> internalExchange(const Context& ctx, trel25::Client& c, const xml::TypeDescription& body,
                                    const xml::Value& req) {
  xml::Value request = xml::Value::Zero(body);
  RequestField(request, "Req").SetElem(req);
  xml::Value response = xml::Value::Zero(body);
  ZT_CHECK(c.RoundTrip(ctx, request, response));
  for (std::string_view member : {"Res", "InternalRes"}) {
    xml::Value& res = RequestField(response, member);
    if (!res.IsNil()) return std::move(*res.Elem());
  }
  std::string_view element = body.fields[1].tag;
  element = element.substr(element.find(' ') + 1);
  element = element.substr(0, element.find(','));
  return errors::Fail(errors::New(fmt::format("{}: the answer holds no {} element", body.display, element),
                                  methods::NoResponseError{&body}));
}

}  // namespace

Result<Task> VirtualDiskManager::CopyVirtualDisk(const Context& ctx, const std::string& sourceName,
                                                 const Datacenter* sourceDatacenter,
                                                 const std::string& destName,
                                                 const Datacenter* destDatacenter, const xml::Value& destSpec,
                                                 bool force) const {
  xml::Value req =
      TransferRequest(tdesc::CopyVirtualDisk_Task, r, sourceName, sourceDatacenter, destName, destDatacenter);
  ZT_CHECK(SetRecordArg(req, "DestSpec", destSpec));
  SetBoolPtr(req, "Force", force);
  ZT_TRY(xml::Value res, methods::CopyVirtualDisk_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<Task> VirtualDiskManager::CreateVirtualDisk(const Context& ctx, const std::string& name,
                                                   const Datacenter* datacenter,
                                                   const xml::Value& spec) const {
  xml::Value req = DiskRequest(tdesc::CreateVirtualDisk_Task, r, name, datacenter);
  ZT_CHECK(SetRecordArg(req, "Spec", spec));
  ZT_TRY(xml::Value res, methods::CreateVirtualDisk_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<Task> VirtualDiskManager::MoveVirtualDisk(const Context& ctx, const std::string& sourceName,
                                                 const Datacenter* sourceDatacenter,
                                                 const std::string& destName,
                                                 const Datacenter* destDatacenter, bool force) const {
  xml::Value req =
      TransferRequest(tdesc::MoveVirtualDisk_Task, r, sourceName, sourceDatacenter, destName, destDatacenter);
  SetBoolPtr(req, "Force", force);
  ZT_TRY(xml::Value res, methods::MoveVirtualDisk_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<Task> VirtualDiskManager::DeleteVirtualDisk(const Context& ctx, const std::string& name,
                                                   const Datacenter* dc) const {
  xml::Value req = DiskRequest(tdesc::DeleteVirtualDisk_Task, r, name, dc);
  ZT_TRY(xml::Value res, methods::DeleteVirtualDisk_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<Task> VirtualDiskManager::InflateVirtualDisk(const Context& ctx, const std::string& name,
                                                    const Datacenter* dc) const {
  xml::Value req = DiskRequest(tdesc::InflateVirtualDisk_Task, r, name, dc);
  ZT_TRY(xml::Value res, methods::InflateVirtualDisk_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<Task> VirtualDiskManager::ShrinkVirtualDisk(const Context& ctx, const std::string& name,
                                                   const Datacenter* dc, std::optional<bool> copy) const {
  xml::Value req = DiskRequest(tdesc::ShrinkVirtualDisk_Task, r, name, dc);
  if (copy) SetBoolPtr(req, "Copy", *copy);
  ZT_TRY(xml::Value res, methods::ShrinkVirtualDisk_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<std::string> VirtualDiskManager::QueryVirtualDiskUuid(const Context& ctx, const std::string& name,
                                                             const Datacenter* dc) const {
  xml::Value req = DiskRequest(tdesc::QueryVirtualDiskUuid, r, name, dc);
  Result<xml::Value> res = methods::QueryVirtualDiskUuid(ctx, *c, req);
  if (!res) {
    // An answer without the response element is an empty UUID, not a failure.
    if (errors::As<methods::NoResponseError>(res.error()) != nullptr) return std::string();
    return errors::Fail(res.error());
  }
  const xml::Value* uuid = res->FieldByName("Returnval");
  return uuid != nullptr ? uuid->Str() : std::string();
}

Status VirtualDiskManager::SetVirtualDiskUuid(const Context& ctx, const std::string& name,
                                              const Datacenter* dc, const std::string& uuid) const {
  xml::Value req = DiskRequest(tdesc::SetVirtualDiskUuid, r, name, dc);
  RequestField(req, "Uuid").SetStr(uuid);
  ZT_TRY(xml::Value res, methods::SetVirtualDiskUuid(ctx, *c, req));
  (void)res;
  return {};
}

Result<std::vector<VirtualDiskInfo>> VirtualDiskManager::QueryVirtualDiskInfo(const Context& ctx,
                                                                              const std::string& name,
                                                                              const Datacenter* dc,
                                                                              bool includeParents) const {
  xml::Value req = DiskRequest(desc::queryVirtualDiskInfoTaskRequest, r, name, dc);
  RequestField(req, "IncludeParents").SetBool(includeParents);
  ZT_TRY(xml::Value res, internalExchange(ctx, *c, desc::queryVirtualDiskInfoTaskBody, req));
  ZT_TRY(types::TaskInfo info, NewTask(c, ReturnedReference(res)).WaitForResult(ctx));
  const xml::Value* array = types::HeldRecord(info.Result);
  if (array == nullptr || array->Type() != &desc::arrayOfVirtualDiskInfo) {
    return errors::Failf("QueryVirtualDiskInfo: the task's result is {}, not ArrayOfVirtualDiskInfo",
                         array == nullptr ? std::string_view("absent") : array->Type()->display);
  }
  std::vector<VirtualDiskInfo> out;
  for (const xml::Value& item : array->Field(0).Items())
    out.push_back(VirtualDiskInfo::ReadSlots(item));
  return out;
}

Result<Task> VirtualDiskManager::CreateChildDisk(const Context& ctx, const std::string& parent,
                                                 const Datacenter* pdc, const std::string& name,
                                                 const Datacenter* dc, bool linked) const {
  xml::Value req = NewRequest(desc::createChildDiskTaskRequest, r);
  RequestField(req, "ParentName").SetStr(parent);
  SetOptionalRefArg(req, "ParentDatacenter", pdc);
  RequestField(req, "ChildName").SetStr(name);
  SetOptionalRefArg(req, "ChildDatacenter", dc);
  RequestField(req, "IsLinkedClone").SetBool(linked);
  ZT_TRY(xml::Value res, internalExchange(ctx, *c, desc::createChildDiskTaskBody, req));
  return NewTask(c, ReturnedReference(res));
}

}  // namespace zt::trelkit::object
