#include "trelkit/object/virtual_disk_manager.h"

#include "trelkit/object/datacenter.h"
#include "trelkit/object/request_args.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::object {
namespace {

namespace methods = ::zt::trelkit::trel25::methods;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

xml::Value DiskRequest(const xml::TypeDescription& method, const MOR& self, const std::string& sourceName,
                       const Datacenter* sourceDc, const std::string& destName, const Datacenter* destDc, bool force) {
  xml::Value req = NewRequest(method, self);
  RequestField(req, "SourceName").SetStr(sourceName);
  if (sourceDc != nullptr) SetRefArg(req, "SourceDatacenter", sourceDc->Reference());
  RequestField(req, "DestName").SetStr(destName);
  if (destDc != nullptr) SetRefArg(req, "DestDatacenter", destDc->Reference());
  RequestField(req, "Force").Fill().SetBool(force);
  return req;
}

}  // namespace

Result<Task> VirtualDiskManager::CopyVirtualDisk(const Context& ctx, const std::string& sourceName,
                                                 const Datacenter* sourceDc, const std::string& destName,
                                                 const Datacenter* destDc, const xml::Value& destSpec,
                                                 bool force) const {
  xml::Value req = DiskRequest(tdesc::CopyVirtualDisk_Task, r, sourceName, sourceDc, destName, destDc, force);
  ZT_CHECK(SetRecordArg(req, "DestSpec", destSpec));
  ZT_TRY(xml::Value res, methods::CopyVirtualDisk_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<Task> VirtualDiskManager::MoveVirtualDisk(const Context& ctx, const std::string& sourceName,
                                                 const Datacenter* sourceDc, const std::string& destName,
                                                 const Datacenter* destDc, bool force) const {
  xml::Value req = DiskRequest(tdesc::MoveVirtualDisk_Task, r, sourceName, sourceDc, destName, destDc, force);
  ZT_TRY(xml::Value res, methods::MoveVirtualDisk_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<Task> VirtualDiskManager::DeleteVirtualDisk(const Context& ctx, const std::string& name,
                                                   const Datacenter* dc) const {
  xml::Value req = NewRequest(tdesc::DeleteVirtualDisk_Task, r);
  RequestField(req, "Name").SetStr(name);
  if (dc != nullptr) SetRefArg(req, "Datacenter", dc->Reference());
  ZT_TRY(xml::Value res, methods::DeleteVirtualDisk_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

}  // namespace zt::trelkit::object
