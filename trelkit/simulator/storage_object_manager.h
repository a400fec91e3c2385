// The storage object manager: a catalogue of disks that live on a datastore on their own, each with
// an id, a backing disk file (made by the virtual disk manager in the datastore's "solodisk"
// directory unless a path is given), a capacity, snapshots and tags. The catalogue lives in memory
// only; reconciliation drops the objects whose backing file is gone.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/errors/errors.h"
#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

// Tag associations of objects (a reference and a tag entry: tag name and category name).
class TagManager {
 public:
  struct Tag {
    std::string Name, Category;
    auto operator<=>(const Tag&) const = default;
  };
  virtual ~TagManager() = default;
  // A fault record, or an invalid value on success.
  virtual xml::Value AttachTag(const MOR& ref, const Tag& tag) = 0;
  virtual std::vector<MOR> AttachedObjects(const Tag& tag) const = 0;
  virtual std::vector<Tag> AttachedTags(const MOR& ref) const = 0;
  virtual xml::Value DetachTag(const MOR& ref, const Tag& tag) = 0;
};

// Tags kept in memory: attaching twice keeps one association; detaching one that is not there is
// NotFound.
std::shared_ptr<TagManager> NewMemoryTagManager();

class CorvelPlinthObjectManager : public Object {
 public:
  explicit CorvelPlinthObjectManager(xml::Value mo) : Object(std::move(mo)) {}
  // A new, unregistered manager ("CorvelPlinthObjectManager", "PlinthObjectManager") with tags in
  // memory.
  static std::shared_ptr<CorvelPlinthObjectManager> New();

  const Operations& Ops() const override;

  xml::Value ListPlinthObject(Context& ctx, const xml::Value& req);
  xml::Value RetrievePlinthObject(Context& ctx, const xml::Value& req);
  xml::Value ReconcileDatastoreInventoryTask(Context& ctx, const xml::Value& req);
  xml::Value RegisterDisk(Context& ctx, const xml::Value& req);
  xml::Value CreateDiskTask(Context& ctx, const xml::Value& req);
  xml::Value DeletePlinthObjectTask(Context& ctx, const xml::Value& req);
  xml::Value RetrieveSnapshotInfo(Context& ctx, const xml::Value& req);
  xml::Value PlinthObjectCreateSnapshotTask(Context& ctx, const xml::Value& req);
  xml::Value ExtendDiskTask(Context& ctx, const xml::Value& req);
  xml::Value DeleteSnapshotTask(Context& ctx, const xml::Value& req);
  xml::Value AttachTagToPlinthObject(Context& ctx, const xml::Value& req);
  xml::Value DetachTagFromPlinthObject(Context& ctx, const xml::Value& req);
  xml::Value ListPlinthObjectsAttachedToTag(Context& ctx, const xml::Value& req);
  xml::Value ListTagsAttachedToPlinthObject(Context& ctx, const xml::Value& req);

  // One catalogued object: the PlinthObject record and its PlinthObjectSnapshotInfo.
  struct Entry {
    xml::Value Object;
    xml::Value Snapshots;
  };
  // Datastore -> object id -> entry.
  std::unordered_map<MOR, std::map<std::string, Entry>> objects;
  std::shared_ptr<TagManager> tags;

  // Creates (or, registering, only catalogues) the object of a PlinthlmCreateSpec.
  std::expected<xml::Value, xml::Value> createObject(const xml::Value& spec, bool registering);
  // For each catalogued object of ds (or only id): its id and the failure reading its backing file
  // (none when the file is there; a path that does not resolve counts as a missing file).
  struct StatError {
    int Errno;
    std::string Text;
  };
  std::map<std::string, std::optional<StatError>> statDatastoreBacking(const MOR& ds, std::optional<std::string> id);

 private:
  Entry* find(const MOR& ds, const std::string& id);
};

inline const MOR kPlinthObjectManagerRef{"CorvelPlinthObjectManager", "PlinthObjectManager"};

}  // namespace zt::trelkit::simulator
