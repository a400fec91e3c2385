#include "trelkit/simulator/task.h"

#include <chrono>

#include <fmt/format.h>

#include "platform/task/task.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/option_manager.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {

namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace mdesc = ::zt::trelkit::trel25::methods::desc;

namespace {

platform::timex::ZonedTime now() { return platform::timex::ZonedTime(std::chrono::system_clock::now(), 0); }

xml::Value timeValue() { return xml::Value::OfTime(xml::timeType, now()); }

xml::Value textValue(std::string s) { return xml::Value::OfStr(xml::stringType, std::move(s)); }

// Lets a task lock its target by reference alone.
MOR targetOf(const Task& t) {
  types::TaskInfo info = t.Info();
  return info.Entity.value_or(MOR{});
}

bool ended(const std::string& state) { return state == "success" || state == "error"; }

xml::Value invalidState(const xml::TypeDescription& body) { return FaultBody(body, "", NewFault(tdesc::InvalidState)); }

}  // namespace

Task::Task(xml::Value mo, TaskBody body) : Object(std::move(mo)), execute_(std::move(body)) {}

types::TaskInfo Task::Info() const {
  const xml::Value* info = Field(Mo(), "Info");
  return info == nullptr ? types::TaskInfo{} : types::TaskInfo::ReadSlots(*info);
}

std::shared_ptr<Task> CreateTask(const MOR& target, std::string_view name, TaskBody body) {
  std::string id(name);
  std::string taskName(name);
  if (taskName.ends_with("Task")) {
    id = taskName.substr(0, taskName.size() - 4);
    taskName = id + "_Task";
  }
  xml::Value mo = xml::Value::Zero(*MirrorType("Task"));
  auto task = std::make_shared<Task>(std::move(mo), std::move(body));
  task->SetReference(MOR{"Task", ""});
  task->SetReference(Map().newReference(*task));
  MOR self = task->Reference();

  types::TaskInfo info;
  info.Key = self.Value;
  info.Task = self;
  info.Name = taskName;
  if (!info.Name.empty()) info.Name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(info.Name[0])));
  info.DescriptionId = fmt::format("{}.{}", target.Type, id);
  info.Entity = target;
  info.EntityName = target.Value;
  xml::Value reason = xml::Value::Zero(tdesc::TaskReasonUser);
  reason.FieldByName("UserName")->SetStr("crvsim");
  info.Reason = PtrTo(std::move(reason));
  info.QueueTime = now();
  info.State = "queued";
  if (xml::Value* slot = Field(task->Mo(), "Info")) info.WriteSlots(*slot);
  Map().Put(task);
  return task;
}

std::shared_ptr<Task> CreateTask(const Object& target, std::string_view name, TaskBody body) {
  return CreateTask(target.Reference(), name, std::move(body));
}

std::shared_ptr<Task> NewTask(std::shared_ptr<TaskRunner> runner) {
  std::string name(runner->RunnerName());
  if (size_t pos = name.find("VM"); pos != std::string::npos) name.replace(pos, 2, "Vm");
  MOR target = runner->Reference();
  return CreateTask(target, name, [runner](Task& t) { return runner->Run(t); });
}

MOR Task::Run(Context& ctx) {
  ctx_ = ctx.shared_from_this();
  Map().AtomicUpdate(ctx, *this,
                     {types::PropertyChange{"info.startTime", "assign", timeValue()},
                      types::PropertyChange{"info.state", "assign", textValue("running")}});
  MOR target = targetOf(*this);
  std::function<void()> release = Map().AcquireLock(&ctx, target);
  auto self = std::static_pointer_cast<Task>(shared_from_this());
  Background().Go("simulator task", [self, target, release](const zt::Context&) { self->body(target, release); });
  return Reference();
}

void Task::body(MOR, std::function<void()> release) {
  // The task outlives the request that started it: its delay ends only with the process.
  TaskDelay().delay(Background().Ctx(), Info().Name);
  TaskOutcome out;
  try {
    out = execute_(*this);
  } catch (const std::exception& e) {
    // A body that throws is a fault of the simulator: the task ends in error instead of hanging.
    Logf(fmt::format("task {} failed: {}", Reference().Value, e.what()));
    out.Fault = xml::Value::Zero(tdesc::RuntimeFault);
  }
  release();
  std::string state = out.Fault.IsValid() ? "error" : "success";
  xml::Value err;
  if (out.Fault.IsValid()) {
    types::LocalizedMethodFault lmf;
    lmf.LocalizedMessage = fmt::format("*types.{}", out.Fault.Type()->name);
    lmf.Fault = out.Fault;
    err = lmf.ToValue();
  }
  Map().AtomicUpdate(*ctx_, *this,
                     {types::PropertyChange{"info.completeTime", "assign", timeValue()},
                      types::PropertyChange{"info.state", "assign", textValue(state)},
                      types::PropertyChange{"info.result", "assign", out.Result},
                      types::PropertyChange{"info.error", "assign", err}});
}

void Task::Wait() {
  auto owner = Context::New();
  for (;;) {
    std::string state;
    Map().WithLock(*owner, *this, [&] { state = Info().State; });
    if (state == "success" || state == "error") return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Task::RunBlocking(Context& ctx) {
  Run(ctx);
  Wait();
}

// ---- the calls of a task's maker ----

const Operations& Task::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("SetTaskState", Op(&Task::SetTaskState));
    o.Add("SetTaskDescription", Op(&Task::SetTaskDescription));
    o.Add("UpdateProgress", Op(&Task::UpdateProgress));
    o.Add("CancelTask", Op(&Task::CancelTask));
    return o;
  }();
  return ops;
}

xml::Value Task::SetTaskState(Context& ctx, const xml::Value& req) {
  types::TaskInfo info = Info();
  if (ended(info.State)) return invalidState(mdesc::SetTaskStateBody);
  std::string state = Text(req, "State");
  if (state != "queued" && state != "running" && !ended(state)) {
    return FaultBody(mdesc::SetTaskStateBody, "", NewInvalidArgument("state"));
  }
  std::vector<types::PropertyChange> changes;
  if (state == "running" && !info.StartTime) changes.push_back({"info.startTime", "assign", timeValue()});
  if (ended(state)) {
    if (!info.StartTime) changes.push_back({"info.startTime", "assign", timeValue()});
    changes.push_back({"info.completeTime", "assign", timeValue()});
  }
  changes.push_back({"info.state", "assign", textValue(state)});
  if (const xml::Value* result = HeldField(req, "Result")) changes.push_back({"info.result", "assign", result->Clone()});
  if (const xml::Value* fault = HeldField(req, "Fault")) changes.push_back({"info.error", "assign", fault->Clone()});
  Map().Update(&ctx, *this, std::move(changes));
  return ResponseBody(mdesc::SetTaskStateBody, xml::Value::Zero(mdesc::SetTaskStateResponse));
}

xml::Value Task::SetTaskDescription(Context& ctx, const xml::Value& req) {
  if (ended(Info().State)) return invalidState(mdesc::SetTaskDescriptionBody);
  const xml::Value* description = HeldField(req, "Description");
  xml::Value value = description != nullptr ? description->Clone() : xml::Value::Zero(tdesc::LocalizableMessage);
  Map().Update(&ctx, *this, {types::PropertyChange{"info.description", "assign", std::move(value)}});
  return ResponseBody(mdesc::SetTaskDescriptionBody, xml::Value::Zero(mdesc::SetTaskDescriptionResponse));
}

xml::Value Task::UpdateProgress(Context& ctx, const xml::Value& req) {
  if (Info().State != "running") return invalidState(mdesc::UpdateProgressBody);
  int64_t percent = Field(req, "PercentDone")->Int();
  if (percent < 0 || percent > 100) {
    xml::Value oob = NewFault(tdesc::OutOfBounds);
    oob.FieldByName("ArgumentName")->SetStr("percentDone");
    return FaultBody(mdesc::UpdateProgressBody, "", std::move(oob));
  }
  Map().Update(&ctx, *this, {types::PropertyChange{"info.progress", "assign", xml::Value::OfInt(xml::int32Type, percent)}});
  return ResponseBody(mdesc::UpdateProgressBody, xml::Value::Zero(mdesc::UpdateProgressResponse));
}

xml::Value Task::CancelTask(Context& ctx, const xml::Value&) {
  types::TaskInfo info = Info();
  if (!info.Cancelable) return FaultBody(mdesc::CancelTaskBody, "", NewFault(tdesc::NotSupported));
  if (ended(info.State)) return invalidState(mdesc::CancelTaskBody);
  Map().Update(&ctx, *this, {types::PropertyChange{"info.cancelled", "assign", xml::Value::OfBool(xml::boolType, true)}});
  return ResponseBody(mdesc::CancelTaskBody, xml::Value::Zero(mdesc::CancelTaskResponse));
}

// ---- TaskManager ----

TaskManager::TaskManager(xml::Value mo) : Object(std::move(mo)) {}

const Operations& TaskManager::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("CreateTask", Op(&TaskManager::CreateTask));
    return o;
  }();
  return ops;
}

xml::Value TaskManager::CreateTask(Context& ctx, const xml::Value& req) {
  MOR target = RefField(req, "Obj");
  ObjectPtr obj = Map().Get(target);
  if (!obj) {
    xml::Value nf = NewFault(tdesc::ManagedObjectNotFound);
    SetRefField(nf, "Obj", target);
    return FaultBody(mdesc::CreateTaskBody, "", std::move(nf));
  }
  std::string typeId = Text(req, "TaskTypeId");
  if (typeId.empty()) return FaultBody(mdesc::CreateTaskBody, "", NewInvalidArgument("taskTypeId"));

  xml::Value mo = xml::Value::Zero(*MirrorType("Task"));
  auto task = std::make_shared<Task>(std::move(mo), TaskBody{});
  task->SetReference(MOR{"Task", ""});
  task->SetReference(Map().newReference(*task));
  MOR self = task->Reference();

  types::TaskInfo info;
  info.Key = self.Value;
  info.Task = self;
  info.Name = typeId;
  info.DescriptionId = typeId;
  info.Entity = target;
  info.EntityName = obj->IsEntity() ? Registry::entityName(*obj) : target.Value;
  std::string user = Text(req, "InitiatedBy");
  if (user.empty() && ctx.Session) user = ctx.Session->User.UserName;
  xml::Value reason = xml::Value::Zero(tdesc::TaskReasonUser);
  reason.FieldByName("UserName")->SetStr(user);
  info.Reason = PtrTo(std::move(reason));
  info.Cancelable = Field(req, "Cancelable")->Bool();
  info.ParentTaskKey = Text(req, "ParentTaskKey");
  info.ActivationId = Text(req, "ActivationId");
  info.QueueTime = now();
  info.State = "queued";
  if (xml::Value* slot = Field(task->Mo(), "Info")) info.WriteSlots(*slot);

  // This call holds mu_: the task manager's own PutObject below runs on this thread.
  creating_.store(std::this_thread::get_id());
  struct Done {
    std::atomic<std::thread::id>& t;
    ~Done() { t.store(std::thread::id{}); }
  } done{creating_};
  Map().Put(task, &ctx);

  xml::Value res = xml::Value::Zero(mdesc::CreateTaskResponse);
  AssignValue(*res.FieldByName("Returnval"), task->Info().ToValue());
  return ResponseBody(mdesc::CreateTaskBody, std::move(res));
}

std::shared_ptr<ChangeHandler> TaskManager::AsChangeHandler() {
  return std::static_pointer_cast<TaskManager>(shared_from_this());
}

void TaskManager::PutObject(Context*, Object& obj) {
  if (obj.Reference().Type != "Task") return;
  // A put made by this manager's own CreateTask already holds the mutex.
  const bool held = creating_.load() == std::this_thread::get_id();
  if (!held) mu_.Lock();
  struct Unlock {
    Latch& l;
    bool held;
    ~Unlock() {
      if (!held) l.Unlock();
    }
  } unlock{mu_, held};
  std::vector<MOR> recent = RefList(Mo(), "RecentTask");
  recent.push_back(obj.Reference());
  if (recent.size() > kRecentTaskMax) recent.erase(recent.begin());
  xml::Value list = xml::Value::Zero(*Field(Mo(), "RecentTask")->Type());
  for (const MOR& r : recent) r.WriteSlots(list.AppendZero());
  Map().Update(*this, {types::PropertyChange{"recentTask", "assign", std::move(list)}});
}

}  // namespace zt::trelkit::simulator
