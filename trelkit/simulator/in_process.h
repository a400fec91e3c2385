// Calls of the simulator's own methods in process, on the internal session: what the model
// builder and the fakes that live beside the simulator (the agent manager's) use to change the
// inventory as a client would, each call under the target's lock and with the method's checks.
//
//   InProcess sim{.Svc = svc};
//   ZT_TRY(xml::Value res, sim.Call(Request(tdesc::CreateDatacenter, kRootFolderRef)));
//   ZT_TRY(MOR vm, sim.RunTask(std::move(createVM), true));
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"
#include "trelkit/simulator/context.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::simulator {

class Service;
class Task;

// A request record of type t addressed to target.
xml::Value Request(const xml::TypeDescription& t, const MOR& target);

// A fault as a line: its record type and its non-empty text fields, then the fault string
// ("DuplicateName (name \"C0\"): text").
std::string FaultText(const xml::Value* detail, std::string_view faultString);

// The reference a value holds (a record, a reference to one or an any value holding either); an
// empty reference otherwise.
MOR RefOf(const xml::Value& v);

struct InProcess {
  // The service the calls are made for (may be null).
  Service* Svc = nullptr;

  // A context of its own on the internal session.
  std::shared_ptr<Context> NewContext() const;
  // One call of the method req is the request record of (its type's name); the response record,
  // or the fault as an error ("CreateVM_Task: InvalidArgument (invalidProperty \"x\")").
  Result<xml::Value> Call(xml::Value req) const;
  // A task method: the task it started.
  Result<std::shared_ptr<Task>> StartTask(xml::Value req) const;
  // Waits for a task: the reference its result holds (empty when it holds none; an error when
  // withResult and it holds none), or its fault as an error prefixed with method.
  static Result<MOR> FinishTask(std::string_view method, Task& task, bool withResult);
  // StartTask and FinishTask.
  Result<MOR> RunTask(xml::Value req, bool withResult = false) const;
  // Reads fn's value from the record of the object ref under its lock; an error when ref is not
  // registered.
  template <class T, class Fn>
  Result<T> Read(const MOR& ref, Fn&& fn) const {
    ObjectPtr obj = lookup(ref);
    if (!obj) return std::unexpected(notRegistered(ref));
    T out{};
    withLock(*obj, [&](const xml::Value& mo) { out = fn(mo); });
    return out;
  }

 private:
  ObjectPtr lookup(const MOR& ref) const;
  static Error notRegistered(const MOR& ref);
  void withLock(Object& obj, const std::function<void(const xml::Value&)>& fn) const;
};

}  // namespace zt::trelkit::simulator
