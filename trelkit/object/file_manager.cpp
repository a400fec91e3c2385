#include "trelkit/object/file_manager.h"

#include "trelkit/object/datacenter.h"
#include "trelkit/object/request_args.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::object {
namespace {

namespace methods = ::zt::trelkit::trel25::methods;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

xml::Value TransferRequest(const xml::TypeDescription& method, const MOR& self, const std::string& sourceName,
                           const Datacenter* sourceDc, const std::string& destinationName,
                           const Datacenter* destinationDc, bool force) {
  xml::Value req = NewRequest(method, self);
  RequestField(req, "SourceName").SetStr(sourceName);
  SetOptionalRefArg(req, "SourceDatacenter", sourceDc);
  RequestField(req, "DestinationName").SetStr(destinationName);
  SetOptionalRefArg(req, "DestinationDatacenter", destinationDc);
  RequestField(req, "Force").Fill().SetBool(force);
  return req;
}

}  // namespace

Result<Task> FileManager::CopyDatastoreFile(const Context& ctx, const std::string& sourceName,
                                            const Datacenter* sourceDc, const std::string& destinationName,
                                            const Datacenter* destinationDc, bool force) const {
  xml::Value req = TransferRequest(tdesc::CopyDatastoreFile_Task, r, sourceName, sourceDc, destinationName,
                                   destinationDc, force);
  ZT_TRY(xml::Value res, methods::CopyDatastoreFile_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<Task> FileManager::MoveDatastoreFile(const Context& ctx, const std::string& sourceName,
                                            const Datacenter* sourceDc, const std::string& destinationName,
                                            const Datacenter* destinationDc, bool force) const {
  xml::Value req = TransferRequest(tdesc::MoveDatastoreFile_Task, r, sourceName, sourceDc, destinationName,
                                   destinationDc, force);
  ZT_TRY(xml::Value res, methods::MoveDatastoreFile_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<Task> FileManager::DeleteDatastoreFile(const Context& ctx, const std::string& name, const Datacenter* dc) const {
  xml::Value req = NewRequest(tdesc::DeleteDatastoreFile_Task, r);
  RequestField(req, "Name").SetStr(name);
  SetOptionalRefArg(req, "Datacenter", dc);
  ZT_TRY(xml::Value res, methods::DeleteDatastoreFile_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Status FileManager::MakeDirectory(const Context& ctx, const std::string& name, const Datacenter* dc,
                                  bool createParentDirectories) const {
  xml::Value req = NewRequest(tdesc::MakeDirectory, r);
  RequestField(req, "Name").SetStr(name);
  SetOptionalRefArg(req, "Datacenter", dc);
  RequestField(req, "CreateParentDirectories").Fill().SetBool(createParentDirectories);
  ZT_TRY(xml::Value res, methods::MakeDirectory(ctx, *c, req));
  (void)res;
  return {};
}

}  // namespace zt::trelkit::object
