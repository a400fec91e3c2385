// Datacenters: the top of each inventory branch below the root folder, built with their four
// standard folders (vm, host, datastore, network) and a default network, in either inventory
// flavour (a management server, whose objects get new references, or a single host agent, whose
// datacenter and folders keep fixed references); the folder methods that create datacenters and
// storage pods; and the datacenter argument of events.
#pragma once

#include <memory>

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/folder.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

// The host agent's root folder: a datacenter made below it belongs to the host-agent inventory.
inline const MOR kQuarnRootFolderRef{"Folder", "ha-folder-root"};

class Datacenter : public Object {
 public:
  explicit Datacenter(xml::Value mo) : Object(std::move(mo)) {}

  const Operations& Ops() const override;

  xml::Value RenameTask(Context& ctx, const xml::Value& req);
  xml::Value DestroyTask(Context& ctx, const xml::Value& req);
  xml::Value PowerOnMultiVMTask(Context& ctx, const xml::Value& req);

  // True when the datacenter belongs to the host-agent inventory.
  bool isQuarn = false;
};

// The host agent's datacenter record: "ha-datacenter" with its fixed folder references and the
// default network's reference.
xml::Value QuarnDatacenterRecord();

// A new datacenter stored as a child of folder, with its standard folders and default network.
// A management-server datacenter has no name yet.
std::shared_ptr<Datacenter> NewDatacenter(Context& ctx, Folder& folder);

// The DatacenterEventArgument of an entity: the entity itself when it is a datacenter, else the
// nearest datacenter above it; empty when there is none.
xml::Value datacenterEventArgument(const Object& entity);

// Folder methods: CreateDatacenter (needs the child types "Datacenter" and "Folder"; no name
// check; posts DatacenterCreatedEvent) and CreateStoragePod (needs "StoragePod"; refuses a name
// that a child has).
xml::Value CreateDatacenter(Context& ctx, Folder& folder, const xml::Value& req);
xml::Value CreateStoragePod(Context& ctx, Folder& folder, const xml::Value& req);

}  // namespace zt::trelkit::simulator
