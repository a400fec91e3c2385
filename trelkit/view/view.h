// Views: server-side objects that stand for a set of other objects. A container view holds every
// object of chosen types below a container and follows the inventory; a list view holds the
// objects its client puts in. The property collector reaches a view's members by a traversal
// along its "view" property, so one retrieval or one wait covers them all.
//
//   view::Manager m = view::NewManager(client);
//   ZT_TRY(view::ContainerView v, m.CreateContainerView(ctx, root, {"HostSystem"}, true));
//   std::vector<xml::Value> hosts;
//   Status st = v.Retrieve(ctx, {"HostSystem"}, {"name"}, mo::Destination::List(hosts, &mo::desc::HostSystem));
//   (void)v.Destroy(ctx);
//
// The wrappers are small values holding a client and a reference; they keep no other state.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/object/common.h"
#include "trelkit/property/filter.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::trelkit::view {

namespace types = ::zt::trelkit::trel25::types;
namespace xml = ::zt::trelkit::trel25::xml;
namespace mo = ::zt::trelkit::trel25::mo;
using platform::context::Context;
using MOR = types::ManagedObjectReference;

class ManagedObjectView : public object::Common {
 public:
  ManagedObjectView() = default;
  ManagedObjectView(trel25::ClientPtr c, MOR r) : Common(std::move(c), std::move(r)) {}

  // The traversal from the view to its members: type the view's own type, path "view".
  types::TraversalSpec TraversalSpec() const;
  // The same as a selection-spec value, as object specs and wait filters take it.
  xml::Value TraversalSelection() const;
  // DestroyView.
  Status Destroy(const Context& ctx) const;
};

class ListView : public ManagedObjectView {
 public:
  using ManagedObjectView::ManagedObjectView;

  // ModifyListView adding refs (the answer's list is dropped).
  Status Add(const Context& ctx, std::span<const MOR> refs) const;
  // ModifyListView removing refs.
  Status Remove(const Context& ctx, std::span<const MOR> refs) const;
  // ResetListView: the list becomes exactly refs.
  Status Reset(const Context& ctx, std::span<const MOR> refs) const;
};

class ContainerView : public ManagedObjectView {
 public:
  using ManagedObjectView::ManagedObjectView;

  // One RetrieveProperties over the view's members of the types kinds ("ManagedEntity" when
  // empty) through the client's default collector: the view itself skipped, the extra specs
  // first, then one spec per kind (duplicates kept) with ps, or all properties when ps is empty.
  // A Contents destination takes the answer as it came; others are loaded into mirror records.
  Status Retrieve(const Context& ctx, std::span<const std::string> kinds, std::span<const std::string> ps,
                  const mo::Destination& dst, std::span<const types::PropertySpec> extra = {}) const;
  // Retrieve of the objects whose properties match every entry of filter (an empty filter is
  // Retrieve): the filter's keys first, then the matches. No match: "object references is empty".
  Status RetrieveWithFilter(const Context& ctx, std::span<const std::string> kinds, std::span<const std::string> ps,
                            const mo::Destination& dst, const property::Filter& filter) const;
  // The members matching every entry (Find) or at least one (FindAny) of filter, in answer order;
  // an empty filter stands for "name" = "*": every member that has a name.
  Result<std::vector<MOR>> Find(const Context& ctx, std::span<const std::string> kinds,
                                const property::Filter& filter) const;
  Result<std::vector<MOR>> FindAny(const Context& ctx, std::span<const std::string> kinds,
                                   const property::Filter& filter) const;
};

// A list view of tasks, optionally fed by the recent tasks of an entity: Collect reports the tasks'
// infos as they change.
class TaskView {
 public:
  TaskView() = default;
  TaskView(std::shared_ptr<ListView> lv, std::optional<MOR> watch) : View(std::move(lv)), Watch(std::move(watch)) {}

  // The list view of the tasks (shared by copies).
  std::shared_ptr<ListView> View;
  // Keep collecting: finished tasks are reported once and leave the list; Collect then ends only
  // by cancellation (a cancellation error) or an error of the wait.
  bool Follow = false;
  // The entity whose recent tasks replace the list's content whenever they change.
  std::optional<MOR> Watch;

  // Waits on the "info" of the listed tasks (and the watched entity's "recentTask") and hands the
  // infos of each update set to f, in order. Without Follow it returns after the first update set
  // that brought infos, or that carried no non-empty recent-task list. Failures to reset or prune
  // the list are ignored.
  Status Collect(const Context& ctx, const std::function<void(std::span<const types::TaskInfo>)>& f) const;
};

class Manager : public object::Common {
 public:
  Manager() = default;
  Manager(trel25::ClientPtr c, MOR r) : Common(std::move(c), std::move(r)) {}

  // CreateContainerView of container with the types kinds (left out when empty).
  Result<ContainerView> CreateContainerView(const Context& ctx, const MOR& container,
                                            std::span<const std::string> kinds, bool recursive) const;
  // CreateListView of refs (may be empty).
  Result<ListView> CreateListView(const Context& ctx, std::span<const MOR> refs) const;
  // An empty list view as a task view watching watch (when given), Follow off.
  Result<TaskView> CreateTaskView(const Context& ctx, std::optional<MOR> watch = std::nullopt) const;
};

// The view manager of the client's service content.
Manager NewManager(const trel25::ClientPtr& c);

}  // namespace zt::trelkit::view
