// The common object operations of the service's wrappers, over the library wrapper each holds, and
// Task, the wrapper of a server task.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <utility>

#include "server/crvlib/types/types.h"
#include "trelkit/object/common.h"
#include "trelkit/object/task.h"

namespace zt::server::crvlib {

using platform::context::Context;
using MOR = trelkit::trel25::types::ManagedObjectReference;
namespace xml = ::zt::trelkit::trel25::xml;
namespace tt = ::zt::trelkit::trel25::types;

// Implements the common operations of Iface (a types::CommonObjectIf) over the library wrapper W
// held in Object.
template <class Iface, class W>
class CommonObject : public Iface {
 public:
  explicit CommonObject(W o) : Object(std::move(o)) {}

  std::string Name() const override { return Object.Name(); }
  Result<std::string> ObjectName(const Context& ctx) const override { return Object.ObjectName(ctx); }
  Status Properties(const Context& ctx, const MOR& ref, std::span<const std::string> ps,
                    const trelkit::trel25::mo::Destination& dst) const override {
    return Object.Properties(ctx, ref, ps, dst);
  }
  MOR Reference() const override { return Object.Reference(); }
  void SetInventoryPath(std::string path) override { Object.SetInventoryPath(std::move(path)); }

  W Object;
};

// A server task: the library task wrapper behind the task interfaces.
class Task : public CommonObject<types::TaskExtensionIf, trelkit::object::Task> {
 public:
  using CommonObject::CommonObject;

  Status Wait(const Context& ctx) const override { return Object.Wait(ctx); }
  Result<tt::TaskInfo> WaitForResult(
      const Context& ctx, const std::shared_ptr<trelkit::trel25::progress::Sinker>& sink) const override;
  Status Cancel(const Context& ctx) const override { return Object.Cancel(ctx); }
  Status SetDescription(const Context& ctx, const tt::LocalizableMessage& description) const override;
  Status SetState(const Context& ctx, const std::string& state, const std::optional<xml::Value>& result,
                  const std::optional<tt::LocalizedMethodFault>& fault) const override;
  Status UpdateProgress(const Context& ctx, std::int32_t percentDone) const override {
    return Object.UpdateProgress(ctx, percentDone);
  }
};

inline std::shared_ptr<Task> NewTask(trelkit::object::Task t) {
  return std::make_shared<Task>(std::move(t));
}

}  // namespace zt::server::crvlib
