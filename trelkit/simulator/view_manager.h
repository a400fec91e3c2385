// Views of the simulated inventory: the view manager, container views (the objects below a
// container, optionally recursive and filtered by type, following puts and removals of the
// registry) and list views (an explicit list of references changed only by their own calls).
// Views live in the calling session's registry.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

// Calls visit with each direct child reference of obj that a container view descends to, in
// order: a datacenter's four folders; a compute resource's hosts, then its root pool; a host's
// VMs; a folder's child entities; a pool's child pools, then its VMs. Other kinds have none.
void walk(const Object& obj, const std::function<void(const MOR&)>& visit);

// The view manager's reference in the initial inventory.
inline const MOR kViewManagerRef{"ViewManager", "ViewManager"};

class ViewManager : public Object {
 public:
  // Over its mirror record; the entity table holds the entity kinds with their container flags.
  explicit ViewManager(xml::Value mo);
  const Operations& Ops() const override;

  // Entity kind -> container flag.
  std::map<std::string, bool, std::less<>> entities;

  xml::Value CreateContainerView(Context& ctx, const xml::Value& req);
  xml::Value CreateListView(Context& ctx, const xml::Value& req);
};

class ContainerView : public Object, public ChangeHandler {
 public:
  explicit ContainerView(xml::Value mo) : Object(std::move(mo)) {}
  const Operations& Ops() const override;
  std::shared_ptr<ChangeHandler> AsChangeHandler() override;

  // The container object, and the requested types widened by the kinds embedding them (empty:
  // every type).
  ObjectPtr root;
  std::set<std::string, std::less<>> types;

  // Appends to out the matching children of obj (and, recursive, of everything below it) not yet
  // in seen, in walk order.
  void add(const Object& obj, std::unordered_set<MOR>& seen, std::vector<MOR>& out) const;
  // Whether ref lies below obj (directly, or anywhere below when recursive).
  bool find(const Object& obj, const MOR& ref) const;
  // The current content.
  std::vector<MOR> View() const;

  // ChangeHandler
  void PutObject(Context* ctx, Object& obj) override;
  MOR HandlerReference() const override { return Reference(); }
  void RemoveObject(Context* ctx, const MOR& ref) override;
  void UpdateObject(Context*, Object&, const std::vector<types::PropertyChange>&) override {}

  xml::Value DestroyView(Context& ctx, const xml::Value& req);

 private:
  friend class ViewManager;
  bool wanted(const MOR& ref) const { return types.empty() || types.contains(ref.Type); }
  // False (and the handler withdrawn) once the session the view was made in has ended.
  bool registrationLive();

  Registry* registeredWith_ = nullptr;
  std::string owner_;
  std::weak_ptr<SessionManager> sessions_;
};

class ListView : public Object {
 public:
  explicit ListView(xml::Value mo) : Object(std::move(mo)) {}
  const Operations& Ops() const override;

  xml::Value ModifyListView(Context& ctx, const xml::Value& req);
  xml::Value ResetListView(Context& ctx, const xml::Value& req);
  xml::Value DestroyView(Context& ctx, const xml::Value& req);

 private:
  friend class ViewManager;
  // Appends refs in order; the first that is not registered is answered (the ones before it stay).
  std::optional<MOR> append(const Context& ctx, const std::vector<MOR>& refs);
  void announce(Context& ctx);
};

}  // namespace zt::trelkit::simulator
