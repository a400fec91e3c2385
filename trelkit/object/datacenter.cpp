#include "trelkit/object/datacenter.h"

#include <string>

#include <fmt/format.h>

#include "trelkit/object/request_args.h"
#include "trelkit/task/wait.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"

namespace zt::trelkit::object {
namespace {

namespace errors = ::zt::platform::errors;
namespace methods = ::zt::trelkit::trel25::methods;
namespace soap = ::zt::trelkit::trel25::soap;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

// The server's fault record that err carries: a failed task's fault, or a SOAP fault's detail;
// null when it carries none.
const xml::Value* ServerFault(const Error& err) {
  if (const task::Error* te = errors::As<task::Error>(err)) {
    const xml::Value* f = types::HeldRecord(te->Fault());
    if (f != nullptr) return f;
  }
  if (const xml::Value* sf = soap::ToSoapFault(err)) {
    if (const xml::Value* detail = soap::TrelxFault(*sf)) return types::HeldRecord(*detail);
  }
  return nullptr;
}

}  // namespace

Result<DatacenterFolders> Datacenter::Folders(const Context& ctx) const {
  xml::Value dc = xml::Value::Zero(mo::desc::Datacenter);
  const std::string props[] = {"name", "vmFolder", "hostFolder", "datastoreFolder", "networkFolder"};
  ZT_CHECK(Properties(ctx, r, props, mo::Destination::Record(dc)));
  const std::string name = dc.FieldByName("Name")->Str();
  auto folder = [&](std::string_view field, std::string_view kind) {
    Folder f = NewFolder(c, FieldRef(dc, field).value_or(MOR{}));
    f.SetInventoryPath(fmt::format("/{}/{}", name, kind));
    return f;
  };
  return DatacenterFolders{
      .VmFolder = folder("VmFolder", "vm"),
      .HostFolder = folder("HostFolder", "host"),
      .DatastoreFolder = folder("DatastoreFolder", "datastore"),
      .NetworkFolder = folder("NetworkFolder", "network"),
  };
}

Result<std::optional<Task>> Datacenter::PowerOnVM(const Context& ctx, std::span<const MOR> vms,
                                                  std::span<const xml::Value> options) const {
  if (c->IsCRV()) {
    xml::Value req = NewRequest(tdesc::PowerOnMultiVM_Task, r);
    SetRefListArg(req, "Vm", vms);
    ZT_CHECK(SetRecordListArg(req, "Option", options));
    ZT_TRY(xml::Value res, methods::PowerOnMultiVM_Task(ctx, *c, req));
    return std::optional<Task>(NewTask(c, ReturnedReference(res)));
  }

  // A single host powers its VMs on one at a time.
  for (const MOR& vm : vms) {
    ZT_TRY(xml::Value res, methods::PowerOnVM_Task(ctx, *c, NewRequest(tdesc::PowerOnVM_Task, vm)));
    Status waited = NewTask(c, ReturnedReference(res)).Wait(ctx);
    if (waited) continue;
    // Only a VM that was already on is passed over; a wait that ended without the task's outcome
    // (a cancelled or expired context, a lost connection) says nothing of the VM and ends the loop.
    const xml::Value* fault = ServerFault(waited.error());
    if (fault != nullptr && types::IsFault(*fault, tdesc::InvalidPowerState)) continue;
    return errors::Fail(waited.error());
  }
  return std::optional<Task>();
}

}  // namespace zt::trelkit::object
