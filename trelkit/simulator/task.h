// Simulated tasks: a "_Task" method answers at once with a task reference and its body runs in
// the background holding the target's lock for the request's context; the task's info moves from
// "queued" through "running" to "success" or "error". The task manager keeps the 200 newest.
//
// Clients make tasks of their own too (TaskManager.CreateTask): such a task has no body and its
// maker drives it with SetTaskState, SetTaskDescription and UpdateProgress; CancelTask marks a
// cancelable task cancelled and leaves its end to the maker.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/sync/mutex.h"
#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

class Task;

// What a task body gives: a result value (none: invalid Value) and a fault record (none: invalid).
struct TaskOutcome {
  xml::Value Result;
  xml::Value Fault;
};
using TaskBody = std::function<TaskOutcome(Task& task)>;

// An object that is its own task body (its record type names the task).
class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  virtual MOR Reference() const = 0;
  virtual std::string_view RunnerName() const = 0;
  virtual TaskOutcome Run(Task& task) = 0;
};

class Task : public Object {
 public:
  Task(xml::Value mo, TaskBody body);
  const Operations& Ops() const override;

  // Starts the task for ctx: "running", the target's lock taken for ctx (waiting while another
  // context holds it), the body in the background; answers the task's reference at once.
  MOR Run(Context& ctx);
  // Run, then Wait.
  void RunBlocking(Context& ctx);
  // Returns when the task has ended ("success" or "error"), polling every 10 ms.
  void Wait();

  types::TaskInfo Info() const;
  // The context that ran the task (null before Run).
  std::shared_ptr<Context> RunContext() const { return ctx_; }

  // The calls of the task's maker. A task that has ended refuses them with InvalidState.
  // SetTaskState: "running" stamps the start time (once), "success" and "error" the completion
  // time; the result and the fault (a LocalizedMethodFault) are stored as given.
  xml::Value SetTaskState(Context& ctx, const xml::Value& req);
  xml::Value SetTaskDescription(Context& ctx, const xml::Value& req);
  // UpdateProgress: only while running (InvalidState), percentDone within 0..100 (OutOfBounds).
  xml::Value UpdateProgress(Context& ctx, const xml::Value& req);
  // CancelTask: NotSupported for a task that is not cancelable, InvalidState once ended; else
  // info.cancelled is set.
  xml::Value CancelTask(Context& ctx, const xml::Value& req);

 private:
  void body(MOR target, std::function<void()> release);

  std::shared_ptr<Context> ctx_;
  TaskBody execute_;
};

// A new registered task in state "queued" on target, named name ("destroy" -> Destroy; a name
// ending in "Task" -> its operation id and "_Task").
std::shared_ptr<Task> CreateTask(const Object& target, std::string_view name, TaskBody body);
std::shared_ptr<Task> CreateTask(const MOR& target, std::string_view name, TaskBody body);
// A task of a runner: its name is the runner's with its first "VM" written "Vm".
std::shared_ptr<Task> NewTask(std::shared_ptr<TaskRunner> runner);

// The task manager: recentTask holds the 200 newest task references. It is its own lock (its
// mutex), so no operation takes it twice within one context; CreateTask, which runs under it and
// registers a task, lets the put that follows on its own thread skip the mutex.
class TaskManager : public Object, public ChangeHandler {
 public:
  static constexpr size_t kRecentTaskMax = 200;

  explicit TaskManager(xml::Value mo);
  Lockable* OwnLock() override { return &mu_; }
  const Operations& Ops() const override;

  // A task of the caller's on obj (ManagedObjectNotFound when obj is not registered), "queued",
  // with the type id as its description id, the caller's reason (initiatedBy, else the session's
  // user) and the cancelable flag, parent task key and activation id as asked; answers its info.
  xml::Value CreateTask(Context& ctx, const xml::Value& req);
  std::shared_ptr<ChangeHandler> AsChangeHandler() override;

  void PutObject(Context* ctx, Object& obj) override;
  MOR HandlerReference() const override { return Reference(); }
  void RemoveObject(Context*, const MOR&) override {}
  void UpdateObject(Context*, Object&, const std::vector<types::PropertyChange>&) override {}

 private:
  Latch mu_{"simulator.TaskManager"};
  // The thread of a CreateTask that holds mu_ (none: the default id).
  std::atomic<std::thread::id> creating_{};
};

}  // namespace zt::trelkit::simulator
