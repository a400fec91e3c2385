#include "trelkit/simulator/in_process.h"

#include <cctype>
#include <vector>

#include <fmt/format.h>

#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/task.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/soap/envelope.h"

namespace zt::trelkit::simulator {

namespace {

std::string lowerFirst(std::string_view name) {
  std::string out(name);
  if (!out.empty()) out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  return out;
}

}  // namespace

xml::Value Request(const xml::TypeDescription& t, const MOR& target) {
  xml::Value r = xml::Value::Zero(t);
  SetRefField(r, "This", target);
  return r;
}

std::string FaultText(const xml::Value* detail, std::string_view faultString) {
  std::string out = detail != nullptr && detail->IsValid() ? std::string(detail->Type()->name) : "fault";
  if (detail != nullptr && detail->IsValid() && detail->kind() == xml::Kind::kStruct) {
    std::vector<std::string> parts;
    for (size_t i = 0; i < detail->NumField(); ++i) {
      const xml::FieldDescription& f = detail->Type()->fields[i];
      const xml::Value& v = detail->Field(i);
      if (f.secret || !v.IsValid() || v.kind() != xml::Kind::kString || v.Str().empty()) continue;
      parts.push_back(fmt::format("{} \"{}\"", lowerFirst(f.name), v.Str()));
    }
    if (!parts.empty()) out += fmt::format(" ({})", fmt::join(parts, ", "));
  }
  if (!faultString.empty()) out += fmt::format(": {}", faultString);
  return out;
}

MOR RefOf(const xml::Value& v) {
  const xml::Value* held = Held(v);
  if (held == nullptr) return {};
  auto ref = MOR::FromValue(*held);
  return ref ? *ref : MOR{};
}

std::shared_ptr<Context> InProcess::NewContext() const {
  auto ctx = Context::New(&Map());
  ctx->Session = internalSession();
  ctx->Svc = Svc;
  return ctx;
}

Result<xml::Value> InProcess::Call(xml::Value req) const {
  Method m;
  m.Name = std::string(req.Type()->name);
  m.This = RefField(req, "This");
  m.Body = std::move(req);
  auto ctx = NewContext();
  xml::Value answer;
  try {
    answer = simulator::Call(*ctx, m);
  } catch (const std::exception& e) {
    return errors::Failf("{}: {}", m.Name, e.what());
  }
  const xml::Value* body = answer.IsValid() && answer.kind() == xml::Kind::kPtr ? answer.Elem() : &answer;
  if (body == nullptr || !body->IsValid()) return errors::Failf("{}: no answer", m.Name);
  if (const xml::Value* fault = trel25::soap::BodyFault(*body)) {
    const xml::Value* detail = trel25::soap::TrelxFault(*fault);
    return errors::Failf("{}: {}", m.Name,
                         FaultText(detail != nullptr ? Held(*detail) : nullptr, trel25::soap::FaultString(*fault)));
  }
  const xml::Value* res = body->FieldByName("Res");
  const xml::Value* held = res != nullptr ? Held(*res) : nullptr;
  if (held == nullptr) return errors::Failf("{}: the answer holds no response", m.Name);
  return *held;
}

Result<std::shared_ptr<Task>> InProcess::StartTask(xml::Value req) const {
  std::string name(req.Type()->name);
  ZT_TRY(xml::Value res, Call(std::move(req)));
  auto task = std::dynamic_pointer_cast<Task>(Map().Get(RefField(res, "Returnval")));
  if (!task) return errors::Failf("{}: the answer names no task", name);
  return task;
}

Result<MOR> InProcess::FinishTask(std::string_view method, Task& task, bool withResult) {
  // Once the task has ended nothing changes its info any more.
  task.Wait();
  types::TaskInfo info = task.Info();
  if (info.State == "error") {
    const xml::Value* fault = info.Error ? Held(info.Error->Fault) : nullptr;
    return errors::Failf("{}: {}", method, FaultText(fault, ""));
  }
  MOR ref = RefOf(info.Result);
  if (withResult && ref.Value.empty()) return errors::Failf("{}: the task's result is no reference", method);
  return ref;
}

Result<MOR> InProcess::RunTask(xml::Value req, bool withResult) const {
  std::string name(req.Type()->name);
  ZT_TRY(std::shared_ptr<Task> task, StartTask(std::move(req)));
  return FinishTask(name, *task, withResult);
}

ObjectPtr InProcess::lookup(const MOR& ref) const { return Map().Get(ref); }

Error InProcess::notRegistered(const MOR& ref) { return errors::Failf("{} is not registered", ref.String()).error(); }

void InProcess::withLock(Object& obj, const std::function<void(const xml::Value&)>& fn) const {
  auto ctx = NewContext();
  Map().WithLock(*ctx, obj, [&] { fn(obj.Mo()); });
}

}  // namespace zt::trelkit::simulator
