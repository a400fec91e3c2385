// The simulated property collector and property filter objects: the operations of the
// PropertyCollector kind (RetrievePropertiesEx, RetrieveProperties, Fetch, CreateFilter,
// CreatePropertyCollector, DestroyPropertyCollector, WaitForUpdatesEx, WaitForUpdates,
// CancelWaitForUpdates) and of the PropertyFilter kind (DestroyPropertyFilter).
//
// Collectors and filters belong to the caller's session: each session has its own copy of the
// service's collector under the well-known reference, a collector registers as a change handler
// of the endpoint's registry under its session's key, and destroying the well-known reference
// removes only the caller's copy. A collector whose session has ended leaves the registry's
// handlers at the next change it is told about.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/sync/mutex.h"
#include "trelkit/simulator/context.h"
#include "trelkit/simulator/kinds.h"
#include "trelkit/simulator/registry.h"
#include "trelkit/simulator/property_filter.h"
#include "trelkit/simulator/wait_updates.h"

namespace zt::trelkit::simulator {

class CollectorObject;

// A property filter object: its mirror record (Spec, PartialUpdates) and its engine state.
class FilterObject : public Object {
 public:
  explicit FilterObject(xml::Value mo) : Object(std::move(mo)) {}
  const Operations& Ops() const override;

  std::shared_ptr<PropertyFilter> Engine() const;
  void Bind(std::shared_ptr<PropertyFilter> engine, std::weak_ptr<CollectorObject> owner);
  std::shared_ptr<CollectorObject> Owner() const;

  xml::Value DestroyPropertyFilter(Context& ctx, const xml::Value& req);

 private:
  mutable platform::sync::Mutex mu_{"simulator.FilterObject"};
  std::shared_ptr<PropertyFilter> engine_;
  std::weak_ptr<CollectorObject> owner_;
};

class CollectorObject : public PropertyCollector, public ChangeHandler {
 public:
  explicit CollectorObject(xml::Value mo) : PropertyCollector(std::move(mo)) {}

  std::shared_ptr<ChangeHandler> AsChangeHandler() override;
  ObjectPtr NewEmpty() const override;

  // ChangeHandler
  void PutObject(Context* ctx, Object& obj) override;
  MOR HandlerReference() const override;
  void RemoveObject(Context* ctx, const MOR& ref) override;
  void UpdateObject(Context* ctx, Object& obj, const std::vector<types::PropertyChange>& changes) override;

  CollectorState& State();
  // Takes ref out of the filter list (and the mirror record's Filter).
  void DropFilter(const MOR& ref);
  // A copy of the mirror record: readers take this instead of the live record, which the
  // collector's calls change while others read it (the collector's own lock does nothing).
  xml::Value MirrorSnapshot() const;

  xml::Value RetrievePropertiesEx(Context& ctx, const xml::Value& req);
  xml::Value RetrieveProperties(Context& ctx, const xml::Value& req);
  // RetrievePropertiesEx with options.maxObjects answers that many objects and, when more were
  // selected, a token; ContinueRetrievePropertiesEx answers the next page under it (the token
  // again while objects remain), CancelRetrievePropertiesEx forgets it. An unknown token:
  // InvalidArgument "token".
  xml::Value ContinueRetrievePropertiesEx(Context& ctx, const xml::Value& req);
  xml::Value CancelRetrievePropertiesEx(Context& ctx, const xml::Value& req);
  xml::Value Fetch(Context& ctx, const xml::Value& req);
  xml::Value CreatePropertyCollector(Context& ctx, const xml::Value& req);
  xml::Value DestroyPropertyCollector(Context& ctx, const xml::Value& req);
  // CreateFilter refuses a spec that cannot select: a property spec type the API lacks
  // (InvalidType "type"), a missing object or an undefined traversal name (the retrieval's
  // faults), a path that names no member of a selected object (InvalidProperty).
  xml::Value CreateFilter(Context& ctx, const xml::Value& req);
  xml::Value WaitForUpdatesEx(Context& ctx, const xml::Value& req);
  xml::Value WaitForUpdates(Context& ctx, const xml::Value& req);
  xml::Value CancelWaitForUpdates(Context& ctx, const xml::Value& req);
  // CheckForUpdates: WaitForUpdatesEx as a single look.
  xml::Value CheckForUpdates(Context& ctx, const xml::Value& req);

 private:
  // False (and the handler withdrawn) once the session this collector was registered for ended.
  bool registrationLive(Context* ctx);
  void syncMirror();
  std::optional<PcFault> checkSpec(Context& ctx, const xml::Value& spec);

  // The objects of paged retrievals still to come, by token.
  struct Pages {
    std::vector<xml::Value> rest;
    int32_t max = 0;
  };
  mutable platform::sync::Mutex pagesMu_{"simulator.CollectorObject.pages"};
  std::map<std::string, Pages> pages_;
  int64_t nextToken_ = 0;

  mutable platform::sync::Mutex mu_{"simulator.CollectorObject"};
  std::unique_ptr<CollectorState> state_;
  // The registration: the registry told about changes, the owning session's key, its session
  // manager (to see when the session ends).
  Registry* registeredWith_ = nullptr;
  std::string owner_;
  std::weak_ptr<SessionManager> sessions_;
};

// Fills PropertyCollector::Table() with the operations above and makes PropertyCollector::
// Factory() build CollectorObjects. Runs once (the package start-up calls it).
void RegisterPropertyCollector();

// The method bodies of CancelRetrievePropertiesEx and CheckForUpdates (the method stubs have
// none): what the collector answers with, and what a client calls them with.
const xml::TypeDescription& CancelRetrievePropertiesExBodyType();
const xml::TypeDescription& CheckForUpdatesBodyType();

}  // namespace zt::trelkit::simulator
