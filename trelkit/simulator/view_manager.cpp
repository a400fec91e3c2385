#include "trelkit/simulator/view_manager.h"

#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

namespace {

bool recordIs(const Object& obj, std::string_view kind) {
  const xml::TypeDescription* part = trel25::mo::Lookup(kind);
  return part != nullptr && trel25::mo::Embeds(*obj.Mo().Type(), *part);
}

xml::Value notFound(const xml::TypeDescription& body, const MOR& ref) {
  xml::Value nf = NewFault(tdesc::ManagedObjectNotFound);
  SetRefField(nf, "Obj", ref);
  return FaultBody(body, "", std::move(nf));
}

xml::Value invalidArgument(const xml::TypeDescription& body, std::string property) {
  xml::Value inv = NewFault(tdesc::InvalidArgument);
  inv.FieldByName("InvalidProperty")->SetStr(std::move(property));
  return FaultBody(body, "", std::move(inv));
}

xml::Value viewRefAnswer(const xml::TypeDescription& body, const xml::TypeDescription& res, const MOR& ref) {
  xml::Value r = xml::Value::Zero(res);
  ref.WriteSlots(*r.FieldByName("Returnval"));
  return ResponseBody(body, std::move(r));
}

// The session a view call belongs to (in-process calls without one use the internal session).
const Session& viewSession(const Context& ctx) { return ctx.Session ? *ctx.Session : internalSession(); }

// Runs fn holding obj's lock for ctx, or for a context of its own when the change arrives without one.
void lockedFor(Context* ctx, Object& obj, const std::function<void()>& fn) {
  std::shared_ptr<Context> own;
  if (ctx == nullptr) {
    own = Context::New();
    ctx = own.get();
  }
  Map().WithLock(*ctx, obj, fn);
}

// Announces obj's view list as the change "view".
void announceView(Context* ctx, Object& obj) {
  Map().Update(ctx, obj, {types::PropertyChange{"view", "assign", Field(obj.Mo(), "View")->Clone()}});
}

bool isContainerKind(std::string_view kind) {
  static constexpr std::string_view kContainers[] = {"ManagedEntity",          "Folder",     "StoragePod",
                                                      "Datacenter",             "ComputeResource",
                                                      "ClusterComputeResource", "HostSystem", "ResourcePool",
                                                      "VirtualApp"};
  for (std::string_view c : kContainers) {
    if (c == kind) return true;
  }
  return false;
}

}  // namespace

void walk(const Object& obj, const std::function<void(const MOR&)>& visit) {
  const xml::Value& mo = obj.Mo();
  auto list = [&](std::string_view field) {
    for (const MOR& r : RefList(mo, field)) visit(r);
  };
  if (recordIs(obj, "Datacenter")) {
    for (std::string_view f : {"VmFolder", "HostFolder", "DatastoreFolder", "NetworkFolder"}) {
      MOR r = RefField(mo, f);
      if (!r.Value.empty()) visit(r);
    }
  } else if (recordIs(obj, "ComputeResource")) {
    list("Host");
    MOR pool = RefField(mo, "ResourcePool");
    if (!pool.Value.empty()) visit(pool);
  } else if (recordIs(obj, "HostSystem")) {
    list("Vm");
  } else if (recordIs(obj, "Folder")) {
    list("ChildEntity");
  } else if (recordIs(obj, "ResourcePool")) {
    list("ResourcePool");
    list("Vm");
  }
}

// ---- ViewManager ----

ViewManager::ViewManager(xml::Value mo) : Object(std::move(mo)) {
  for (std::string_view kind : Entities()) entities.emplace(std::string(kind), isContainerKind(kind));
}

const Operations& ViewManager::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("CreateContainerView", Op(&ViewManager::CreateContainerView));
    o.Add("CreateListView", Op(&ViewManager::CreateListView));
    return o;
  }();
  return ops;
}

xml::Value ViewManager::CreateContainerView(Context& ctx, const xml::Value& req) {
  types::CreateContainerView r = types::CreateContainerView::ReadSlots(req);
  const xml::TypeDescription& body = mdesc::CreateContainerViewBody;
  ObjectPtr container = Map().Get(r.Container);
  if (!container) return notFound(body, r.Container);
  auto kind = entities.find(r.Container.Type);
  if (kind == entities.end() || !kind->second) return invalidArgument(body, "container");

  auto view = std::make_shared<ContainerView>(xml::Value::Zero(*MirrorType("ContainerView")));
  SetRefField(view->Mo(), "Container", r.Container);
  SetTextList(view->Mo(), "Type", r.Type);
  Field(view->Mo(), "Recursive")->SetBool(r.Recursive);
  view->root = container;
  for (const std::string& name : r.Type) {
    if (!entities.contains(name)) return invalidArgument(body, "type");
    view->types.insert(name);
    const xml::TypeDescription* part = MirrorType(name);
    for (std::string_view k : Entities()) {
      if (trel25::mo::Embeds(*MirrorType(k), *part)) view->types.emplace(k);
    }
  }

  const Session& s = viewSession(ctx);
  s.setReference(*view);
  std::unordered_set<MOR> seen;
  std::vector<MOR> content;
  view->add(*container, seen, content);
  SetRefList(view->Mo(), "View", content);
  Registry& reg = ctx.Map != nullptr ? *ctx.Map : Map();
  view->registeredWith_ = &reg;
  view->owner_ = s.User.Key;
  // Only a session that a session manager lists can end; the view then leaves the handlers.
  if (std::shared_ptr<SessionManager> sm = ctx.sessionManager(); sm && sm->getSession(s.User.Key)) {
    view->sessions_ = sm;
  }
  s.Put(view, &ctx);
  reg.AddHandler(view, view->owner_);
  return viewRefAnswer(body, mdesc::CreateContainerViewResponse, view->Reference());
}

xml::Value ViewManager::CreateListView(Context& ctx, const xml::Value& req) {
  types::CreateListView r = types::CreateListView::ReadSlots(req);
  auto view = std::make_shared<ListView>(xml::Value::Zero(*MirrorType("ListView")));
  if (std::optional<MOR> missing = view->append(ctx, r.Obj)) return notFound(mdesc::CreateListViewBody, *missing);
  viewSession(ctx).Put(view, &ctx);
  return viewRefAnswer(mdesc::CreateListViewBody, mdesc::CreateListViewResponse, view->Reference());
}

// ---- ContainerView ----

const Operations& ContainerView::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("DestroyView", Op(&ContainerView::DestroyView));
    return o;
  }();
  return ops;
}

std::shared_ptr<ChangeHandler> ContainerView::AsChangeHandler() {
  return std::static_pointer_cast<ContainerView>(shared_from_this());
}

namespace {

// The depth-first descent of add and find: each object is descended into once (the inventory is
// a tree, but a broken link must not make the walk run forever), and only by a recursive view.
struct Descent {
  bool recursive;
  std::unordered_set<MOR> entered;

  bool enter(const MOR& ref) { return recursive && entered.insert(ref).second; }
};

void addFrom(const Object& obj, std::unordered_set<MOR>& seen, std::vector<MOR>& out, Descent& d,
             const std::function<bool(const MOR&)>& wanted) {
  walk(obj, [&](const MOR& child) {
    if (wanted(child) && seen.insert(child).second) out.push_back(child);
    if (!d.enter(child)) return;
    if (ObjectPtr next = Map().Get(child)) addFrom(*next, seen, out, d, wanted);
  });
}

bool findFrom(const Object& obj, const MOR& ref, Descent& d) {
  bool found = false;
  walk(obj, [&](const MOR& child) {
    if (found) return;
    if (child == ref) {
      found = true;
      return;
    }
    if (!d.enter(child)) return;
    if (ObjectPtr next = Map().Get(child)) found = findFrom(*next, ref, d);
  });
  return found;
}

}  // namespace

void ContainerView::add(const Object& obj, std::unordered_set<MOR>& seen, std::vector<MOR>& out) const {
  Descent d{Field(Mo(), "Recursive")->Bool(), {}};
  addFrom(obj, seen, out, d, [this](const MOR& r) { return wanted(r); });
}

bool ContainerView::find(const Object& obj, const MOR& ref) const {
  Descent d{Field(Mo(), "Recursive")->Bool(), {}};
  return findFrom(obj, ref, d);
}

std::vector<MOR> ContainerView::View() const { return RefList(Mo(), "View"); }

bool ContainerView::registrationLive() {
  std::shared_ptr<SessionManager> sm = sessions_.lock();
  if (sm == nullptr || sm->getSession(owner_)) return true;
  registeredWith_->RemoveHandler(*this, owner_);
  return false;
}

void ContainerView::PutObject(Context* ctx, Object& obj) {
  MOR ref = obj.Reference();
  if (!wanted(ref) || !root || !registrationLive()) return;
  // A put brings no lock of its own: the view's list changes under the view's lock, as readers
  // and the other changes of it do.
  lockedFor(ctx, *this, [&] {
    if (!find(*root, ref)) return;
    std::vector<MOR> content = View();
    content.push_back(ref);
    SetRefList(Mo(), "View", content);
    announceView(ctx, *this);
  });
}

void ContainerView::RemoveObject(Context* ctx, const MOR& ref) {
  if (!registrationLive()) return;
  lockedFor(ctx, *this, [&] {
    std::vector<MOR> content = View();
    size_t before = content.size();
    Registry::RemoveReference(content, ref);
    if (content.size() != before) SetRefList(Mo(), "View", content);
  });
}

xml::Value ContainerView::DestroyView(Context& ctx, const xml::Value&) {
  Registry& reg = ctx.Map != nullptr ? *ctx.Map : Map();
  reg.RemoveHandler(*this, owner_);
  const Session& s = viewSession(ctx);
  if (s.Registry) s.Registry->Remove(&ctx, Reference());
  return ResponseBody(mdesc::DestroyViewBody, xml::Value::Zero(mdesc::DestroyViewResponse));
}

// ---- ListView ----

const Operations& ListView::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("ModifyListView", Op(&ListView::ModifyListView));
    o.Add("ResetListView", Op(&ListView::ResetListView));
    o.Add("DestroyView", Op(&ListView::DestroyView));
    return o;
  }();
  return ops;
}

std::optional<MOR> ListView::append(const Context& ctx, const std::vector<MOR>& refs) {
  std::vector<MOR> content = RefList(Mo(), "View");
  std::optional<MOR> missing;
  for (const MOR& r : refs) {
    // The caller's session objects (its history collectors, views) count as well as the inventory's.
    ObjectPtr obj = ctx.Session ? ctx.Session->Get(r) : Map().Get(r);
    if (!obj) {
      missing = r;
      break;
    }
    content.push_back(r);
  }
  SetRefList(Mo(), "View", content);
  return missing;
}

void ListView::announce(Context& ctx) { announceView(&ctx, *this); }

xml::Value ListView::ModifyListView(Context& ctx, const xml::Value& req) {
  std::vector<MOR> add = RefList(req, "Add");
  std::vector<MOR> remove = RefList(req, "Remove");
  std::vector<MOR> content = RefList(Mo(), "View");
  for (const MOR& r : remove) Registry::RemoveReference(content, r);
  SetRefList(Mo(), "View", content);
  if (std::optional<MOR> missing = append(ctx, add)) return notFound(mdesc::ModifyListViewBody, *missing);
  if (!add.empty() || !remove.empty()) announce(ctx);
  return ResponseBody(mdesc::ModifyListViewBody, xml::Value::Zero(mdesc::ModifyListViewResponse));
}

xml::Value ListView::ResetListView(Context& ctx, const xml::Value& req) {
  SetRefList(Mo(), "View", {});
  if (std::optional<MOR> missing = append(ctx, RefList(req, "Obj"))) return notFound(mdesc::ResetListViewBody, *missing);
  announce(ctx);
  return ResponseBody(mdesc::ResetListViewBody, xml::Value::Zero(mdesc::ResetListViewResponse));
}

xml::Value ListView::DestroyView(Context& ctx, const xml::Value&) {
  const Session& s = viewSession(ctx);
  if (s.Registry) s.Registry->Remove(&ctx, Reference());
  return ResponseBody(mdesc::DestroyViewBody, xml::Value::Zero(mdesc::DestroyViewResponse));
}

}  // namespace zt::trelkit::simulator
