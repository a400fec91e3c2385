// Storage pods and the storage resource manager. A pod is a folder of datastores with a storage
// scheduler entry; it offers only MoveIntoFolder_Task. The manager switches a pod's scheduler on
// or off (ConfigureStorageLoadwiseForPod_Task) and answers placement requests with one fixed
// recommendation per datastore of every pod the request names (RecommendDatastores); it computes
// no space or load and keeps no state.
#pragma once

#include <memory>
#include <string_view>

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

class StoragePod : public Object {
 public:
  explicit StoragePod(xml::Value mo) : Object(std::move(mo)) {}
  // A new, unregistered pod of that name: child type "Datastore" only, an empty summary and a
  // scheduler entry whose pod configuration is enabled.
  static std::shared_ptr<StoragePod> New(std::string_view name);

  const Operations& Ops() const override;

  // Moves the listed datastores out of their folders into the pod, in request order: an entity
  // that is not registered is ManagedObjectNotFound, one whose parent is no folder (a datastore in
  // a pod already) or that is no datastore is NotSupported. The first failure ends the task; the
  // entities moved before it stay moved.
  xml::Value MoveIntoFolderTask(Context& ctx, const xml::Value& req);
};

inline const MOR kStorageResourceManagerRef{"StorageResourceManager", "StorageResourceManager"};

class StorageResourceManager : public Object {
 public:
  explicit StorageResourceManager(xml::Value mo) : Object(std::move(mo)) {}
  // A new, unregistered manager (kStorageResourceManagerRef).
  static std::shared_ptr<StorageResourceManager> New();

  const Operations& Ops() const override;

  xml::Value ConfigureStorageLoadwiseForPodTask(Context& ctx, const xml::Value& req);
  xml::Value RecommendDatastores(Context& ctx, const xml::Value& req);

  // The pod a reference names when it is usable: a registered storage pod whose scheduler is
  // enabled and that holds a datastore; null otherwise (no reference, another kind, no scheduler
  // entry).
  static ObjectPtr UsablePod(const MOR& ref);
};

}  // namespace zt::trelkit::simulator
