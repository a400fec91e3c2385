// Simulated tasks: a "_Task" method answers at once with a task reference and its body runs in
// the background holding the target's lock for the request's context; the task's info moves from
// "queued" through "running" to "success" or "error". The task manager keeps the 200 newest.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
// mutex), so no operation takes it twice within one context.
class TaskManager : public Object, public ChangeHandler {
 public:
  static constexpr size_t kRecentTaskMax = 200;

  explicit TaskManager(xml::Value mo);
  Lockable* OwnLock() override { return &mu_; }
  std::shared_ptr<ChangeHandler> AsChangeHandler() override;

  void PutObject(Context* ctx, Object& obj) override;
  MOR HandlerReference() const override { return Reference(); }
  void RemoveObject(Context*, const MOR&) override {}
  void UpdateObject(Context*, Object&, const std::vector<types::PropertyChange>&) override {}

 private:
  Latch mu_{"simulator.TaskManager"};
};

}  // namespace zt::trelkit::simulator
