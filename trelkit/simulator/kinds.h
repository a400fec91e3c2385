// Kinds of simulated objects of the service core: the service instance, the property collector
// (whose operations the property-collector code registers), and a generic kind for managers that
// have no operations of their own yet.
#pragma once

#include <memory>
#include <string_view>

#include "platform/sync/mutex.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

// The service instance: RetrieveServiceContent, CurrentTime, RetrieveInternalContent.
class ServiceInstance : public Object {
 public:
  explicit ServiceInstance(xml::Value mo);
  const Operations& Ops() const override;

  // The content as the model built it.
  types::ServiceContent Content() const;

  xml::Value RetrieveServiceContent(Context& ctx, const xml::Value& req);
  xml::Value CurrentTime(Context& ctx, const xml::Value& req);
  xml::Value RetrieveInternalContent(Context& ctx, const xml::Value& req);
};

// The property collector. It is its own lock, which does nothing. Its operations live in one
// table that the property-collector code fills at start-up (PropertyCollector::Table()), so this
// kind serves whatever is registered there; a subclass may add state and override NewEmpty.
class PropertyCollector : public Object {
 public:
  explicit PropertyCollector(xml::Value mo) : Object(std::move(mo)) {}
  const Operations& Ops() const override { return Table(); }
  Lockable* OwnLock() override { return &nop_; }
  ObjectPtr NewEmpty() const override;

  // The operations of every property collector.
  static Operations& Table();
  // Makes the property collectors (the service's and each session's own copy); replaceable by the
  // property-collector code before a service is built.
  static std::function<ObjectPtr(xml::Value mo)>& Factory();

 private:
  NopLock nop_;
};

// A new property collector object over mo through PropertyCollector::Factory().
ObjectPtr NewPropertyCollector(xml::Value mo);

}  // namespace zt::trelkit::simulator
