#include "trelkit/view/view.h"

#include <set>
#include <string_view>

#include "trelkit/property/collector.h"
#include "trelkit/property/wait.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"

namespace zt::trelkit::view {
namespace {

namespace methods = ::zt::trelkit::trel25::methods;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

Status ModifyList(const Context& ctx, const trel25::ClientPtr& c, const MOR& self, std::string_view field,
                  std::span<const MOR> refs) {
  xml::Value req = object::NewRequest(tdesc::ModifyListView, self);
  xml::Value& list = object::RequestField(req, field);
  for (const MOR& r : refs) r.WriteSlots(list.AppendZero());
  ZT_TRY(xml::Value res, methods::ModifyListView(ctx, *c, req));
  (void)res;
  return {};
}

// The references a "recentTask" value holds: a list of references, or a list wrapper around one;
// nothing for no value or a value of another kind.
std::vector<MOR> RefsOf(const xml::Value& v) {
  const xml::Value* list = &v;
  if (list->IsValid() && list->kind() != xml::Kind::kSlice) list = types::HeldRecord(v);
  if (list == nullptr || !list->IsValid()) return {};
  if (list->kind() == xml::Kind::kStruct && list->NumField() == 1 && list->Field(0).IsValid() &&
      list->Field(0).kind() == xml::Kind::kSlice) {
    list = &list->Field(0);
  }
  if (list->kind() != xml::Kind::kSlice) return {};
  std::vector<MOR> out;
  for (const xml::Value& r : list->Items()) {
    if (r.IsValid() && r.Type() == &tdesc::ManagedObjectReference) {
      out.push_back(MOR::ReadSlots(r));
    }
  }
  return out;
}

}  // namespace

types::TraversalSpec ManagedObjectView::TraversalSpec() const {
  types::TraversalSpec t;
  t.Type = r.Type;
  t.Path = "view";
  return t;
}

xml::Value ManagedObjectView::TraversalSelection() const {
  return types::MakeHandle(tdesc::BaseSelectionSpec, TraversalSpec().ToValue());
}

Status ManagedObjectView::Destroy(const Context& ctx) const {
  ZT_TRY(xml::Value res, methods::DestroyView(ctx, *c, object::NewRequest(tdesc::DestroyView, r)));
  (void)res;
  return {};
}

Status ListView::Add(const Context& ctx, std::span<const MOR> refs) const {
  return ModifyList(ctx, c, r, "Add", refs);
}

Status ListView::Remove(const Context& ctx, std::span<const MOR> refs) const {
  return ModifyList(ctx, c, r, "Remove", refs);
}

Status ListView::Reset(const Context& ctx, std::span<const MOR> refs) const {
  xml::Value req = object::NewRequest(tdesc::ResetListView, r);
  xml::Value& list = object::RequestField(req, "Obj");
  for (const MOR& ref : refs) ref.WriteSlots(list.AppendZero());
  ZT_TRY(xml::Value res, methods::ResetListView(ctx, *c, req));
  (void)res;
  return {};
}

Status ContainerView::Retrieve(const Context& ctx, std::span<const std::string> kinds, std::span<const std::string> ps,
                               const mo::Destination& dst, std::span<const types::PropertySpec> extra) const {
  static const std::string kEntity = "ManagedEntity";
  if (kinds.empty()) kinds = std::span<const std::string>(&kEntity, 1);

  types::ObjectSpec o;
  o.Obj = r;
  o.Skip = true;
  o.SelectSet.push_back(TraversalSelection());

  types::PropertyFilterSpec spec;
  spec.ObjectSet.push_back(std::move(o));
  spec.PropSet.assign(extra.begin(), extra.end());
  for (const std::string& kind : kinds) {
    types::PropertySpec p;
    p.Type = kind;
    if (ps.empty()) {
      p.All = true;
    } else {
      p.PathSet.assign(ps.begin(), ps.end());
    }
    spec.PropSet.push_back(std::move(p));
  }

  property::Collector pc = property::DefaultCollector(c);
  xml::Value req = object::NewRequest(tdesc::RetrieveProperties, pc.Reference());
  object::RequestField(req, "SpecSet").AppendZero() = spec.ToValue();
  return mo::RetrievePropertiesForRequest(ctx, *pc.RoundTripper(), req, dst);
}

Status ContainerView::RetrieveWithFilter(const Context& ctx, std::span<const std::string> kinds,
                                         std::span<const std::string> ps, const mo::Destination& dst,
                                         const property::Filter& filter) const {
  if (filter.empty()) return Retrieve(ctx, kinds, ps, dst);
  std::vector<xml::Value> contents;
  ZT_CHECK(Retrieve(ctx, kinds, filter.Keys(), mo::Destination::Contents(contents)));
  std::vector<MOR> refs = filter.MatchObjectContent(contents);
  return property::DefaultCollector(c).Retrieve(ctx, refs, ps, dst);
}

Result<std::vector<MOR>> ContainerView::Find(const Context& ctx, std::span<const std::string> kinds,
                                             const property::Filter& filter) const {
  property::Filter f = filter.empty() ? property::Filter().Set("name", "*") : filter;
  std::vector<xml::Value> contents;
  ZT_CHECK(Retrieve(ctx, kinds, f.Keys(), mo::Destination::Contents(contents)));
  return f.MatchObjectContent(contents);
}

Result<std::vector<MOR>> ContainerView::FindAny(const Context& ctx, std::span<const std::string> kinds,
                                                const property::Filter& filter) const {
  property::Filter f = filter.empty() ? property::Filter().Set("name", "*") : filter;
  std::vector<xml::Value> contents;
  ZT_CHECK(Retrieve(ctx, kinds, f.Keys(), mo::Destination::Contents(contents)));
  return f.MatchAnyObjectContent(contents);
}

Result<ContainerView> Manager::CreateContainerView(const Context& ctx, const MOR& container,
                                                   std::span<const std::string> kinds, bool recursive) const {
  types::CreateContainerView req;
  req.This = r;
  req.Container = container;
  req.Type.assign(kinds.begin(), kinds.end());
  req.Recursive = recursive;
  ZT_TRY(xml::Value res, methods::CreateContainerView(ctx, *c, req.ToValue()));
  return ContainerView(c, object::ReturnedReference(res));
}

Result<ListView> Manager::CreateListView(const Context& ctx, std::span<const MOR> refs) const {
  types::CreateListView req;
  req.This = r;
  req.Obj.assign(refs.begin(), refs.end());
  ZT_TRY(xml::Value res, methods::CreateListView(ctx, *c, req.ToValue()));
  return ListView(c, object::ReturnedReference(res));
}

Result<TaskView> Manager::CreateTaskView(const Context& ctx, std::optional<MOR> watch) const {
  ZT_TRY(ListView lv, CreateListView(ctx, {}));
  return TaskView(std::make_shared<ListView>(std::move(lv)), std::move(watch));
}

Status TaskView::Collect(const Context& ctx, const std::function<void(std::span<const types::TaskInfo>)>& f) const {
  property::WaitFilter filter;
  filter.Add(View->Reference(), "Task", std::vector<std::string>{"info"}, {View->TraversalSelection()});
  if (Watch) filter.Add(*Watch, Watch->Type, std::vector<std::string>{"recentTask"});

  std::set<std::string, std::less<>> completed;
  return property::WaitForUpdates(
      ctx, property::DefaultCollector(View->Client()), filter, [&](std::span<const types::ObjectUpdate> updates) {
        std::vector<types::TaskInfo> infos;
        std::vector<MOR> prune;
        std::vector<MOR> recent;
        bool reset = false;
        for (const types::ObjectUpdate& u : updates) {
          for (const types::PropertyChange& c : u.ChangeSet) {
            if (c.Name == "recentTask") {
              recent = RefsOf(c.Val);
              reset = !recent.empty();
              continue;
            }
            const xml::Value* held = types::HeldRecord(c.Val);
            if (held == nullptr || !types::IsExactly(*held, tdesc::TaskInfo)) continue;
            types::TaskInfo info = types::TaskInfo::ReadSlots(*held);
            if (completed.contains(info.Task.Value)) continue;
            const bool done = info.CompleteTime.has_value() && info.CompleteTime->has_value();
            if (Follow && done) {
              prune.push_back(info.Task);
              completed.insert(info.Task.Value);
            }
            infos.push_back(std::move(info));
          }
        }
        if (!infos.empty()) f(infos);
        if (reset) {
          (void)View->Reset(ctx, recent);
          std::set<std::string, std::less<>> kept;
          for (const MOR& t : recent) {
            if (completed.contains(t.Value)) kept.insert(t.Value);
          }
          completed = std::move(kept);
        } else if (!prune.empty()) {
          (void)View->Remove(ctx, prune);
        }
        if (!recent.empty() && infos.empty()) return false;
        return !Follow;
      });
}

Manager NewManager(const trel25::ClientPtr& c) {
  return Manager(c, object::ServiceContentRef(c->ServiceContent.ViewManager));
}

}  // namespace zt::trelkit::view
