// The host datastore system: each host's manager that creates local and NAS datastores on
// directories below the datastore root and wires them into the host, the host's compute
// resource, the datacenter's datastore folder and a datastore browser of their own.
#pragma once

#include <memory>

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/datastore.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

class HostDatastoreSystem : public Object {
 public:
  HostDatastoreSystem(xml::Value mo, std::weak_ptr<Object> host) : Object(std::move(mo)), Host(std::move(host)) {}

  const Operations& Ops() const override;

  xml::Value CreateLocalDatastore(Context& ctx, const xml::Value& req);
  xml::Value CreateNasDatastore(Context& ctx, const xml::Value& req);

  // Checks and wires a new datastore (name, info and Key set): no value, or the fault record with
  // its fault string. When the same datastore is already registered, the host names that one and
  // ds stays unregistered; `wired` tells which object the host now names.
  struct AddResult {
    xml::Value Fault;
    std::string FaultString;
    ObjectPtr Wired;
  };
  AddResult add(Context& ctx, std::shared_ptr<Datastore> ds);

  // The owning host (its reference is read when needed).
  std::weak_ptr<Object> Host;
};

// A host's datastore system (unregistered; the caller puts it), with an empty datastore list.
ObjectPtr NewHostDatastoreSystem(const std::shared_ptr<Object>& host);

}  // namespace zt::trelkit::simulator
