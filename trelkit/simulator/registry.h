// The object registry of the simulator: every simulated object by reference, new reference
// values from one counter, the change handlers told about puts, updates and removals, the
// inventory walks and reference-list helpers the objects share, the service-wide managers found
// through the service content, and the per-object locks.
//
// The registry's mutex guards only its maps; it is never held while handlers run or while an
// object lock is awaited, so handlers may call back into the registry.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/sync/mutex.h"
#include "trelkit/simulator/object.h"
#include "trelkit/simulator/object_lock.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::trelkit::simulator {

struct Method;
class SessionManager;
class OptionManager;

// The reference of the service instance ("ServiceInstance", "ServiceInstance").
const MOR& ServiceInstanceRef();

class Registry {
 public:
  // An empty registry with counter 0, namespace "trel25" and path "/sdk".
  Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  std::string Namespace = "trel25";
  std::string Path = "/sdk";
  // Called by the dispatch before each call: a fault answers the call, an object replaces the
  // call's target.
  struct HookResult {
    ObjectPtr Target;
    std::optional<xml::Value> Fault;  // a management-API fault record
  };
  std::function<HookResult(Context& ctx, const Method& m)> Handler;

  // ---- objects ----
  // Stores obj under its reference (completed first when type or value is empty); an entity
  // gets the statuses "green" and the effective role -1. Then every handler's PutObject.
  ObjectPtr Put(ObjectPtr obj, Context* ctx = nullptr);
  // Sets the entity's parent to parent's reference (when given), then Put.
  ObjectPtr PutEntity(const Object* parent, ObjectPtr entity, Context* ctx = nullptr);
  // Gives the entity a fresh reference value (type kept when set); does not register it.
  ObjectPtr NewEntity(ObjectPtr entity);
  // Every handler's RemoveObject (the object is still registered), then the reference leaves the
  // objects, handlers (those of ctx's session and the shared ones) and kept locks.
  void Remove(Context* ctx, const MOR& ref);
  ObjectPtr Get(const MOR& ref) const;
  // One object of that reference type (it must be an entity), or null.
  ObjectPtr Any(std::string_view type) const;
  // The entities (All) or objects (AllReference) of that reference type; every one for "".
  std::vector<ObjectPtr> All(std::string_view type) const;
  std::vector<ObjectPtr> AllReference(std::string_view type) const;
  size_t Size() const;

  // ---- change handlers ----
  // Handlers are keyed by their reference and by an owner (a session key, "" for shared ones), so
  // that the private collectors of two sessions under one well-known reference both stay.
  void AddHandler(std::shared_ptr<ChangeHandler> h, std::string owner = {});
  void RemoveHandler(const ChangeHandler& h, std::string owner = {});
  size_t HandlerCount() const;

  // ---- property changes ----
  // Applies the changes to the object's mirror record (empty ops become "assign", list values
  // are wrapped in their array records, names the record lacks are skipped), then tells every
  // handler. Takes no lock.
  void Update(Context* ctx, Object& obj, std::vector<types::PropertyChange> changes);
  void Update(Object& obj, std::vector<types::PropertyChange> changes) { Update(nullptr, obj, std::move(changes)); }
  // Update under the object's lock for ctx.
  void AtomicUpdate(Context& ctx, Object& obj, std::vector<types::PropertyChange> changes);

  // ---- references ----
  // The object's reference, made and stored when incomplete.
  MOR reference(Object& obj);
  // A reference for it (not stored): its type or its record type name; its value or the type's
  // prefix followed by the next counter value.
  MOR newReference(const Object& obj);
  static std::string valuePrefix(std::string_view type);

  // ---- inventory walks ----
  ObjectPtr getEntityParent(const Object& entity, std::string_view type) const;
  ObjectPtr getEntityDatacenter(const Object& entity) const;
  ObjectPtr getEntityFolder(const Object& entity, std::string_view kind) const;
  ObjectPtr getEntityComputeResource(const Object& entity) const;
  // The entity's name (the network name of networks); throws for a nameless entity of another kind.
  static std::string entityName(const Object& entity);
  // The first entity of refs named name (refs that do not resolve to entities are skipped).
  ObjectPtr FindByName(std::string_view name, const std::vector<MOR>& refs) const;

  // ---- reference lists (a list slot of obj's record) ----
  static std::optional<MOR> FindReference(const std::vector<MOR>& list, std::span<const MOR> candidates);
  static void RemoveReference(std::vector<MOR>& list, const MOR& ref);
  void AppendReference(Context& ctx, Object& obj, std::string_view field, const std::vector<MOR>& refs);
  void AddReference(Context& ctx, Object& obj, std::string_view field, const MOR& ref);
  void RemoveReference(Context& ctx, Object& obj, std::string_view field, const MOR& ref);
  void removeString(Context& ctx, Object& obj, std::string_view field, std::string_view text);

  // ---- service content and managers ----
  // The content of the service instance registered under its fixed reference (throws when there
  // is none).
  types::ServiceContent content() const;
  bool IsQuarn() const;
  bool IsCorx() const { return !IsQuarn(); }
  // The manager named by the content property (throws when unset or not registered).
  ObjectPtr Manager(std::string_view property) const;
  std::shared_ptr<simulator::SessionManager> SessionManager() const;
  std::shared_ptr<simulator::OptionManager> OptionManager() const;
  ObjectPtr SearchIndex() const { return Manager("SearchIndex"); }
  ObjectPtr EventManager() const { return Manager("EventManager"); }
  ObjectPtr FileManager() const { return Manager("FileManager"); }
  ObjectPtr VirtualDiskManager() const { return Manager("VirtualDiskManager"); }
  ObjectPtr ViewManager() const { return Manager("ViewManager"); }
  ObjectPtr UserDirectory() const { return Manager("UserDirectory"); }
  ObjectPtr CustomFieldsManager() const { return Manager("CustomFieldsManager"); }

  // ---- locks ----
  // The lock of an object or reference: a fresh one around an object that is its own lock, else
  // the kept one (made on first use).
  std::shared_ptr<ObjectLock> locker(const MOR& ref);
  std::shared_ptr<ObjectLock> locker(Object& obj);
  // Holds the lock for ctx until the returned release function is called. Throws
  // "Attempt to lock <ref> with nil onBehalfOf" without a context.
  std::function<void()> AcquireLock(Context* ctx, const MOR& ref);
  std::function<void()> AcquireLock(Context* ctx, Object& obj);
  void WithLock(Context& ctx, const MOR& ref, const std::function<void()>& fn);
  void WithLock(Context& ctx, Object& obj, const std::function<void()>& fn);

  // The dispatch's type lookup: the namespace-qualified name first for another namespace.
  std::pair<const xml::TypeDescription*, bool> typeFunc(std::string_view name) const;

  // {"Objects":N,"Locks":M}
  std::string MarshalJSON() const;

 private:
  struct HandlerKey {
    std::string owner;
    MOR ref;
    auto operator<=>(const HandlerKey& o) const {
      if (auto c = owner <=> o.owner; c != 0) return c;
      if (auto c = ref.Type <=> o.ref.Type; c != 0) return c;
      return ref.Value <=> o.ref.Value;
    }
    bool operator==(const HandlerKey&) const = default;
  };
  std::vector<std::shared_ptr<ChangeHandler>> handlerList() const;
  // The nearest ancestor whose reference matches (through entities only, when entities is set).
  ObjectPtr ancestor(const Object& entity, const std::function<bool(const MOR&)>& match, bool entities) const;
  std::shared_ptr<ObjectLock> lockerLocked(const MOR& ref, Object* obj);
  std::function<void()> acquire(Context* ctx, std::shared_ptr<ObjectLock> lock, const MOR& ref);
  MOR newReferenceLocked(const Object& obj);

  std::atomic<int64_t> counter_{0};
  mutable platform::sync::Mutex m_{"simulator.Registry"};
  std::unordered_map<MOR, ObjectPtr> objects_;
  std::map<HandlerKey, std::shared_ptr<ChangeHandler>> handlers_;
  std::unordered_map<MOR, std::shared_ptr<ObjectLock>> locks_;
};

}  // namespace zt::trelkit::simulator
