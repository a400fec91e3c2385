#include "server/crvlib/managers.h"

#include "platform/fmt/gofmt.h"
#include "server/logger/logger.h"
#include "trelkit/object/request_args.h"
#include "trelkit/object/values.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::server::crvlib {

namespace errors = ::zt::platform::errors;
namespace methods = ::zt::trelkit::trel25::methods;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace modesc = ::zt::trelkit::trel25::mo::desc;
namespace mo = ::zt::trelkit::trel25::mo;
using trelkit::object::NewRequest;
using trelkit::object::RequestField;

namespace {

void SetStrings(xml::Value& req, std::string_view field, const std::vector<std::string>& values) {
  xml::Value& list = RequestField(req, field);
  for (const std::string& v : values)
    list.AppendZero().SetStr(v);
}

Status SetSpec(xml::Value& req, const tt::HostPatchManagerPatchManagerOperationSpec* spec) {
  if (spec == nullptr) return {};
  return trelkit::object::SetRecordArg(req, "Spec", spec->ToValue());
}

// The task of a task method's answer.
Result<std::shared_ptr<types::TaskIf>> TaskOf(const trelkit::object::Common& c, const xml::Value& res) {
  return NewTaskIf(trelkit::object::NewTask(c.Client(), trelkit::object::ReturnedReference(res)));
}

}  // namespace

Result<std::shared_ptr<types::TaskIf>> HostPatchManager::InstallHostPatchV2(
    const Context& ctx, const std::vector<std::string>& metaUrls, const std::vector<std::string>& bundleUrls,
    const std::vector<std::string>& hostpakUrls, const tt::HostPatchManagerPatchManagerOperationSpec* spec) const {
  xml::Value req = NewRequest(tdesc::InstallHostPatchV2_Task, Common.Reference());
  SetStrings(req, "MetaUrls", metaUrls);
  SetStrings(req, "BundleUrls", bundleUrls);
  SetStrings(req, "HostpakUrls", hostpakUrls);
  ZT_CHECK(SetSpec(req, spec));
  ZT_TRY(xml::Value res, methods::InstallHostPatchV2_Task(ctx, *Common.Client(), req));
  return TaskOf(Common, res);
}

Result<std::shared_ptr<types::TaskIf>> HostPatchManager::ScanHostPatchV2(
    const Context& ctx, const std::vector<std::string>& metaUrls, const std::vector<std::string>& bundleUrls,
    const tt::HostPatchManagerPatchManagerOperationSpec* spec) const {
  xml::Value req = NewRequest(tdesc::ScanHostPatchV2_Task, Common.Reference());
  SetStrings(req, "MetaUrls", metaUrls);
  SetStrings(req, "BundleUrls", bundleUrls);
  ZT_CHECK(SetSpec(req, spec));
  ZT_TRY(xml::Value res, methods::ScanHostPatchV2_Task(ctx, *Common.Client(), req));
  return TaskOf(Common, res);
}

Result<std::shared_ptr<types::TaskIf>> HostPatchManager::UninstallHostPatch(
    const Context& ctx, const std::vector<std::string>& bulletinIds,
    const tt::HostPatchManagerPatchManagerOperationSpec* spec) const {
  xml::Value req = NewRequest(tdesc::UninstallHostPatch_Task, Common.Reference());
  SetStrings(req, "BulletinIds", bulletinIds);
  ZT_CHECK(SetSpec(req, spec));
  ZT_TRY(xml::Value res, methods::UninstallHostPatch_Task(ctx, *Common.Client(), req));
  return TaskOf(Common, res);
}

Result<tt::TaskInfo> TaskManager::CreateTask(const Context& ctx, const MOR& obj, const std::string& taskTypeID,
                                             const std::string& initiatedBy, const std::string& parentTaskKey,
                                             const std::string& activationID, bool cancelable) const {
  tt::CreateTask req;
  req.This = Common.Reference();
  req.Obj = obj;
  req.TaskTypeId = taskTypeID;
  req.InitiatedBy = initiatedBy;
  req.Cancelable = cancelable;
  req.ParentTaskKey = parentTaskKey;
  req.ActivationId = activationID;
  ZT_TRY(xml::Value res, methods::CreateTask(ctx, *Common.Client(), req.ToValue()));
  const xml::Value* info = trelkit::object::ReturnedValue(res);
  if (info == nullptr) return errors::Fail(errors::New("CreateTask returned no task"));
  return tt::TaskInfo::FromValue(*info);
}

Result<std::shared_ptr<types::HistoryCollectorIf>> EventManager::GetCollectorForEvents(const Context& ctx,
                                                                                       const xml::Value& filter) const {
  ZT_TRY(trelkit::event::HistoryCollector c, m.CreateCollectorForEvents(ctx, filter));
  return std::shared_ptr<types::HistoryCollectorIf>(std::make_shared<HistoryCollector>(std::move(c)));
}

Status EventManager::PostEvent(const Context& ctx, const std::string& moID, const std::string& objType,
                               const std::string& eventID, const std::string& message, const std::string& severity,
                               const std::vector<xml::Value>& args) const {
  xml::Value ev = xml::Value::Zero(tdesc::EventEx);
  ev.FieldByName("EventTypeId")->SetStr(eventID);
  ev.FieldByName("Severity")->SetStr(severity);
  ev.FieldByName("Message")->SetStr(message);
  xml::Value& list = *ev.FieldByName("Arguments");
  for (const xml::Value& a : args)
    list.MutableItems().push_back(a.Clone());
  ev.FieldByName("ObjectId")->SetStr(moID);
  ev.FieldByName("ObjectType")->SetStr(objType);
  return m.PostEvent(ctx, ev);
}

Result<std::shared_ptr<types::HostPatchManagerIf>> GetHostPatchManager(const Context& ctx,
                                                                       const trelkit::trel25::ClientPtr& c,
                                                                       const MOR& host) {
  xml::Value rec = xml::Value::Zero(modesc::HostSystem);
  const std::string ps[] = {"configManager.patchManager"};
  trelkit::object::Common h(c, host);
  if (Status st = h.Properties(ctx, host, ps, mo::Destination::Record(rec)); !st) {
    logger::CtxLog(ctx).Errorf("Failed to get host configManager.patchManager: %v", st.error());
    return std::unexpected(st.error());
  }
  const xml::Value* cm = trelkit::object::HeldPropertyAt(rec, "configManager");
  std::optional<MOR> pm = cm != nullptr ? trelkit::object::FieldRef(*cm, "PatchManager") : std::nullopt;
  // A host without a patch manager cannot patch: an error now rather than a call to nothing later.
  if (!pm) return errors::Fail(errors::New(platform::gofmt::Sprintf("host %s has no patch manager", host.Value)));
  return std::shared_ptr<types::HostPatchManagerIf>(
      std::make_shared<HostPatchManager>(trelkit::object::Common(c, *pm)));
}

Result<MOR> CreateClusterTask(const Context& ctx, const trelkit::trel25::ClientPtr& c, const std::string& clusterID,
                              const std::string& taskTypeID, const std::string& initiatedBy,
                              const std::string& parentTaskKey, const std::string& activationID, bool cancelable) {
  if (!c->ServiceContent.TaskManager)
    return errors::Fail(errors::New("taskManagerMoref retrieved from trelx client is nil"));
  TaskManager tm(trelkit::object::Common(c, *c->ServiceContent.TaskManager));
  ZT_TRY(tt::TaskInfo info, tm.CreateTask(ctx, MOR{"ClusterComputeResource", clusterID}, taskTypeID, initiatedBy,
                                          parentTaskKey, activationID, cancelable));
  return info.Task;
}

}  // namespace zt::server::crvlib
