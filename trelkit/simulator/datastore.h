// Datastores: a simulated datastore is a local directory below the simulator's datastore root
// (DatastoreRoot); everything the inventory keeps on it (VM files, disks, uploads) lives below
// that directory. This header has the Datastore kind (RefreshDatastore, Destroy_Task), the
// confined resolution of datastore-relative paths that every file user goes through, and the
// searches for a datastore by name.
//
// Confinement: a datastore-relative path is cleaned as a path rooted at the datastore's directory
// (".." never climbs above it, a leading "/" is a path from the datastore's top), then the existing
// part of the result is resolved through its symbolic links and must still lie inside the
// datastore's directory; otherwise the path is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"
#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

// Capacity, free space and file size limits of a new datastore: 10 TiB.
inline constexpr int64_t kDatastoreCapacity = int64_t{10} << 40;

class Datastore : public Object {
 public:
  explicit Datastore(xml::Value mo) : Object(std::move(mo)) {}
  // A new, unregistered datastore record named name.
  static std::shared_ptr<Datastore> New(std::string_view name);

  const Operations& Ops() const override;

  xml::Value RefreshDatastore(Context& ctx, const xml::Value& req);
  xml::Value DestroyTask(Context& ctx, const xml::Value& req);

  // The datastore's local directory (info.url).
  std::string Url() const;
  // The creation key: the local path of a local datastore, "remoteHost:remotePath" of a NAS one.
  // Set by the creator before the datastore is wired into a host.
  std::string Key;
};

// A reference field of a request record, none when absent or empty.
std::optional<MOR> optionalRef(const xml::Value& req, std::string_view name);

// The datastore kind of obj when its mirror record is a Datastore record, else null.
Datastore* asDatastore(Object* obj);
const Datastore* asDatastore(const Object* obj);

// The local path of relPath (decoded already) inside the datastore ds: its info.url joined with
// relPath, cleaned; relPath "" is the datastore's directory itself. Refused: an absolute relPath, one
// holding a NUL byte, one whose clean form climbs out of the directory ("..", "a/../../b"), and one
// that, its symbolic links resolved, would lie outside the datastore's directory ("... leaves the
// datastore ...").
Result<std::string> datastoreFilePath(const Object& ds, std::string_view relPath);

// The local path of a datastore directory given to a create method: an absolute path, or a path
// relative to the datastore root; cleaned. Refused when it (symbolic links resolved) lies outside
// DatastoreRoot().
Result<std::string> datastoreRootPath(std::string_view path);

// Whether localPath is the directory of a registered datastore or contains one (such a path is
// never removed or moved away by file operations).
bool holdsDatastoreRoot(std::string_view localPath);

// The datastore named name (exactly, case counts) among the children of a folder or storage pod,
// depth first: a storage pod or folder child is searched before the next sibling. Null when none.
std::shared_ptr<Datastore> findDatastoreIn(const Object& folderOrPod, std::string_view name);

// The datastore named name in the datastore folder of the datacenter dc (a VM's datacenter), or
// null.
std::shared_ptr<Datastore> datacenterDatastore(const Object& dc, std::string_view name);

}  // namespace zt::trelkit::simulator
