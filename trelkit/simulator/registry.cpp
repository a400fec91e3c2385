#include "trelkit/simulator/registry.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/kinds.h"
#include "trelkit/simulator/option_manager.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {

const MOR& ServiceInstanceRef() {
  static const MOR ref{"ServiceInstance", "ServiceInstance"};
  return ref;
}

namespace {

// The reference-value prefixes of the types that do not use their lower-cased name.
std::string_view storedPrefix(std::string_view type) {
  static const std::pair<std::string_view, std::string_view> kRows[] = {
      {"DistributedVirtualPortgroup", "dvportgroup"},
      {"EnvironmentBrowser", "envbrowser"},
      {"HostSystem", "host"},
      {"ResourcePool", "resgroup"},
      {"VirtualMachine", "vm"},
      {"VirtualMachineSnapshot", "snapshot"},
      {"BrannixDistributedVirtualSwitch", "dvs"},
      {"DistributedVirtualSwitch", "dvs"},
      {"ClusterComputeResource", "domain-c"},
      {"Folder", "group"},
      {"StoragePod", "group-p"},
  };
  for (const auto& [name, prefix] : kRows) {
    if (name == type) return prefix;
  }
  return {};
}

void setEntityStatuses(Object& obj) {
  xml::Value& mo = obj.Mo();
  for (std::string_view f : {"ConfigStatus", "OverallStatus"}) {
    if (xml::Value* s = mo.FieldByName(f)) s->SetStr("green");
  }
  if (xml::Value* roles = mo.FieldByName("EffectiveRole")) {
    roles->MutableItems().clear();
    roles->AppendZero().SetInt(-1);
  }
}

}  // namespace

Registry::Registry() = default;

std::string Registry::valuePrefix(std::string_view type) {
  std::string_view stored = storedPrefix(type);
  if (!stored.empty()) {
    std::string p(stored);
    if (p.find('-') == std::string::npos) p += '-';
    return p;
  }
  std::string p;
  p.reserve(type.size() + 1);
  for (char c : type) p.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  p += '-';
  return p;
}

MOR Registry::newReferenceLocked(const Object& obj) {
  MOR ref = obj.Reference();
  if (ref.Type.empty()) ref.Type = std::string(obj.TypeName());
  if (ref.Value.empty()) {
    int64_t n = counter_.fetch_add(1) + 1;
    ref.Value = fmt::format("{}{}", valuePrefix(ref.Type), n);
  }
  return ref;
}

MOR Registry::newReference(const Object& obj) { return newReferenceLocked(obj); }

MOR Registry::reference(Object& obj) {
  MOR ref = obj.Reference();
  if (!ref.Type.empty() && !ref.Value.empty()) return ref;
  ref = newReference(obj);
  obj.SetReference(ref);
  return ref;
}

ObjectPtr Registry::Put(ObjectPtr obj, Context* ctx) {
  {
    std::lock_guard lk(m_);
    if (obj->IsEntity()) setEntityStatuses(*obj);
    MOR ref = reference(*obj);
    objects_[ref] = obj;
  }
  for (const auto& h : handlerList()) h->PutObject(ctx, *obj);
  return obj;
}

ObjectPtr Registry::PutEntity(const Object* parent, ObjectPtr entity, Context* ctx) {
  if (parent != nullptr) SetRefField(entity->Mo(), "Parent", parent->Reference());
  return Put(std::move(entity), ctx);
}

ObjectPtr Registry::NewEntity(ObjectPtr entity) {
  MOR ref = entity->Reference();
  ref.Value.clear();
  entity->SetReference(ref);
  entity->SetReference(newReference(*entity));
  return entity;
}

void Registry::Remove(Context* ctx, const MOR& ref) {
  for (const auto& h : handlerList()) h->RemoveObject(ctx, ref);
  std::string owner;
  if (ctx != nullptr && ctx->Session) owner = ctx->Session->User.Key;
  std::lock_guard lk(m_);
  objects_.erase(ref);
  handlers_.erase(HandlerKey{"", ref});
  if (!owner.empty()) handlers_.erase(HandlerKey{owner, ref});
  locks_.erase(ref);
}

ObjectPtr Registry::Get(const MOR& ref) const {
  std::lock_guard lk(m_);
  auto it = objects_.find(ref);
  return it == objects_.end() ? nullptr : it->second;
}

ObjectPtr Registry::Any(std::string_view type) const {
  std::lock_guard lk(m_);
  for (const auto& [ref, obj] : objects_) {
    if (ref.Type == type) {
      if (!obj->IsEntity()) throw std::logic_error(fmt::format("{} is not an entity", ref.String()));
      return obj;
    }
  }
  return nullptr;
}

std::vector<ObjectPtr> Registry::All(std::string_view type) const {
  std::vector<ObjectPtr> out;
  std::lock_guard lk(m_);
  for (const auto& [ref, obj] : objects_) {
    if ((type.empty() || ref.Type == type) && obj->IsEntity()) out.push_back(obj);
  }
  return out;
}

std::vector<ObjectPtr> Registry::AllReference(std::string_view type) const {
  std::vector<ObjectPtr> out;
  std::lock_guard lk(m_);
  for (const auto& [ref, obj] : objects_) {
    if (type.empty() || ref.Type == type) out.push_back(obj);
  }
  return out;
}

size_t Registry::Size() const {
  std::lock_guard lk(m_);
  return objects_.size();
}

void Registry::AddHandler(std::shared_ptr<ChangeHandler> h, std::string owner) {
  MOR ref = h->HandlerReference();
  std::lock_guard lk(m_);
  handlers_[HandlerKey{std::move(owner), std::move(ref)}] = std::move(h);
}

void Registry::RemoveHandler(const ChangeHandler& h, std::string owner) {
  std::lock_guard lk(m_);
  handlers_.erase(HandlerKey{std::move(owner), h.HandlerReference()});
}

size_t Registry::HandlerCount() const {
  std::lock_guard lk(m_);
  return handlers_.size();
}

std::vector<std::shared_ptr<ChangeHandler>> Registry::handlerList() const {
  std::vector<std::shared_ptr<ChangeHandler>> out;
  std::lock_guard lk(m_);
  out.reserve(handlers_.size());
  for (const auto& [key, h] : handlers_) out.push_back(h);
  return out;
}

void Registry::Update(Context* ctx, Object& obj, std::vector<types::PropertyChange> changes) {
  for (types::PropertyChange& c : changes) {
    if (c.Op.empty()) c.Op = "assign";
    if (c.Val.IsValid()) c.Val = WrapValue(std::move(c.Val));
  }
  std::vector<xml::Value> records;
  records.reserve(changes.size());
  for (const types::PropertyChange& c : changes) records.push_back(c.ToValue());
  if (auto st = trel25::mo::ApplyPropertyChange(obj.Mo(), records); !st) {
    Logf(fmt::format("{}: property change not applied: {}", obj.Reference().String(), st.error().Message()));
  }
  for (const auto& h : handlerList()) h->UpdateObject(ctx, obj, changes);
}

void Registry::AtomicUpdate(Context& ctx, Object& obj, std::vector<types::PropertyChange> changes) {
  WithLock(ctx, obj, [&] { Update(&ctx, obj, std::move(changes)); });
}

// ---- inventory walks ----

ObjectPtr Registry::ancestor(const Object& entity, const std::function<bool(const MOR&)>& match, bool entities) const {
  const Object* cur = &entity;
  ObjectPtr hold;
  for (;;) {
    std::optional<MOR> p = Parent(*cur);
    if (!p) return nullptr;
    ObjectPtr parent = Get(*p);
    if (!parent || (entities && !parent->IsEntity())) return nullptr;
    if (match(*p)) return parent;
    hold = parent;
    cur = hold.get();
  }
}

ObjectPtr Registry::getEntityParent(const Object& entity, std::string_view type) const {
  return ancestor(entity, [type](const MOR& r) { return r.Type == type; }, true);
}

ObjectPtr Registry::getEntityDatacenter(const Object& entity) const {
  ObjectPtr dc = getEntityParent(entity, "Datacenter");
  return dc && dc->TypeName() == "Datacenter" ? dc : nullptr;
}

ObjectPtr Registry::getEntityFolder(const Object& entity, std::string_view kind) const {
  ObjectPtr dc = getEntityDatacenter(entity);
  if (!dc || kind != "datastore") return nullptr;
  ObjectPtr folder = Get(RefField(dc->Mo(), "DatastoreFolder"));
  if (!folder) return nullptr;
  for (const MOR& child : RefList(folder->Mo(), "ChildEntity")) {
    if (child.Type == "Folder") {
      if (ObjectPtr f = Get(child)) return f;
    }
  }
  return folder;
}

ObjectPtr Registry::getEntityComputeResource(const Object& entity) const {
  return ancestor(
      entity, [](const MOR& r) { return r.Type == "ComputeResource" || r.Type == "ClusterComputeResource"; }, false);
}

std::string Registry::entityName(const Object& entity) {
  std::string name = Text(entity.Mo(), "Name");
  if (!name.empty()) return name;
  std::string_view t = entity.TypeName();
  if (t == "Network" || t == "OpaqueNetwork" || t == "DistributedVirtualPortgroup") {
    return Text(entity.Mo(), "NetworkName");
  }
  if (t == "DistributedVirtualSwitch" || t == "BrannixDistributedVirtualSwitch") return {};
  throw std::logic_error(fmt::format("*simulator.{} object {} does not have a Name", t, entity.Reference().Value));
}

ObjectPtr Registry::FindByName(std::string_view name, const std::vector<MOR>& refs) const {
  for (const MOR& r : refs) {
    ObjectPtr obj = Get(r);
    if (!obj || !obj->IsEntity()) continue;
    if (entityName(*obj) == name) return obj;
  }
  return nullptr;
}

// ---- reference lists ----

std::optional<MOR> Registry::FindReference(const std::vector<MOR>& list, std::span<const MOR> candidates) {
  for (const MOR& r : list) {
    for (const MOR& c : candidates) {
      if (r == c) return r;
    }
  }
  return std::nullopt;
}

void Registry::RemoveReference(std::vector<MOR>& list, const MOR& ref) {
  auto it = std::find(list.begin(), list.end(), ref);
  if (it != list.end()) list.erase(it);
}

void Registry::AppendReference(Context& ctx, Object& obj, std::string_view field, const std::vector<MOR>& refs) {
  WithLock(ctx, obj, [&] {
    std::vector<MOR> list = RefList(obj.Mo(), field);
    list.insert(list.end(), refs.begin(), refs.end());
    SetRefList(obj.Mo(), field, list);
  });
}

void Registry::AddReference(Context& ctx, Object& obj, std::string_view field, const MOR& ref) {
  WithLock(ctx, obj, [&] {
    std::vector<MOR> list = RefList(obj.Mo(), field);
    if (FindReference(list, std::span<const MOR>(&ref, 1))) return;
    list.push_back(ref);
    SetRefList(obj.Mo(), field, list);
  });
}

void Registry::RemoveReference(Context& ctx, Object& obj, std::string_view field, const MOR& ref) {
  WithLock(ctx, obj, [&] {
    std::vector<MOR> list = RefList(obj.Mo(), field);
    RemoveReference(list, ref);
    SetRefList(obj.Mo(), field, list);
  });
}

void Registry::removeString(Context& ctx, Object& obj, std::string_view field, std::string_view text) {
  WithLock(ctx, obj, [&] {
    std::vector<std::string> list = TextList(obj.Mo(), field);
    auto it = std::find(list.begin(), list.end(), text);
    if (it != list.end()) list.erase(it);
    SetTextList(obj.Mo(), field, list);
  });
}

// ---- service content and managers ----

types::ServiceContent Registry::content() const {
  ObjectPtr si = Get(ServiceInstanceRef());
  auto* inst = dynamic_cast<ServiceInstance*>(si.get());
  if (inst == nullptr) throw std::logic_error("simulator: no service instance is registered");
  return inst->Content();
}

bool Registry::IsQuarn() const { return content().About.ApiType == "HostAgent"; }

ObjectPtr Registry::Manager(std::string_view property) const {
  types::ServiceContent c = content();
  xml::Value v = c.ToValue();
  const xml::Value* f = v.FieldByName(property);
  if (f == nullptr) throw std::logic_error(fmt::format("simulator: the service content has no {}", property));
  MOR ref = RefField(v, property);
  if (ref.Value.empty()) throw std::logic_error(fmt::format("simulator: the service content's {} is unset", property));
  ObjectPtr obj = Get(ref);
  if (!obj) throw std::logic_error(fmt::format("simulator: {} {} is not registered", property, ref.String()));
  return obj;
}

std::shared_ptr<simulator::SessionManager> Registry::SessionManager() const {
  auto sm = std::dynamic_pointer_cast<simulator::SessionManager>(Manager("SessionManager"));
  if (!sm) throw std::logic_error("simulator: the session manager is of another kind");
  return sm;
}

std::shared_ptr<simulator::OptionManager> Registry::OptionManager() const {
  auto om = std::dynamic_pointer_cast<simulator::OptionManager>(Manager("Setting"));
  if (!om) throw std::logic_error("simulator: the option manager is of another kind");
  return om;
}

// ---- locks ----

std::shared_ptr<ObjectLock> Registry::lockerLocked(const MOR& ref, Object* obj) {
  if (obj != nullptr) {
    if (Lockable* own = obj->OwnLock()) return std::make_shared<ObjectLock>(*own);
    return obj->KeptLock();
  }
  auto& l = locks_[ref];
  if (!l) l = std::make_shared<ObjectLock>();
  return l;
}

std::shared_ptr<ObjectLock> Registry::locker(const MOR& ref) {
  std::lock_guard lk(m_);
  auto it = objects_.find(ref);
  return lockerLocked(ref, it == objects_.end() ? nullptr : it->second.get());
}

std::shared_ptr<ObjectLock> Registry::locker(Object& obj) {
  std::lock_guard lk(m_);
  return lockerLocked(obj.Reference(), &obj);
}

std::function<void()> Registry::acquire(Context* ctx, std::shared_ptr<ObjectLock> lock, const MOR& ref) {
  if (ctx == nullptr) throw std::logic_error(fmt::format("Attempt to lock {} with nil onBehalfOf", ref.String()));
  // Locks are always taken, also when CRVSIM_LOCKER is "false": concurrent calls on one object
  // must never mutate its record unsynchronised (see EnableLocker).
  LockOwner owner = ctx;
  lock->Acquire(owner);
  return [lock = std::move(lock), owner] { lock->Release(owner); };
}

std::function<void()> Registry::AcquireLock(Context* ctx, const MOR& ref) { return acquire(ctx, locker(ref), ref); }

std::function<void()> Registry::AcquireLock(Context* ctx, Object& obj) {
  return acquire(ctx, locker(obj), obj.Reference());
}

namespace {

// Runs fn, then release, also when fn throws.
void holding(std::function<void()> release, const std::function<void()>& fn) {
  struct Guard {
    std::function<void()>& r;
    ~Guard() { r(); }
  } g{release};
  fn();
}

}  // namespace

void Registry::WithLock(Context& ctx, const MOR& ref, const std::function<void()>& fn) {
  holding(AcquireLock(&ctx, ref), fn);
}

void Registry::WithLock(Context& ctx, Object& obj, const std::function<void()>& fn) {
  holding(AcquireLock(&ctx, obj), fn);
}

std::pair<const xml::TypeDescription*, bool> Registry::typeFunc(std::string_view name) const {
  if (!Namespace.empty() && Namespace != "trel25") {
    auto r = defaultMapType(Namespace + ":" + std::string(name));
    if (r.second) return r;
  }
  return defaultMapType(name);
}

std::string Registry::MarshalJSON() const {
  std::lock_guard lk(m_);
  size_t locks = locks_.size();
  for (const auto& [ref, obj] : objects_) {
    if (obj->HasKeptLock()) ++locks;
  }
  return fmt::format(R"({{"Objects":{},"Locks":{}}})", objects_.size(), locks);
}

}  // namespace zt::trelkit::simulator
