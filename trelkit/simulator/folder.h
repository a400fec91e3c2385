// Folders, the containers of the simulated inventory, with the child bookkeeping through which
// every creator puts an entity into a folder (linking it before it is stored) or takes one out.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

class Folder : public Object {
 public:
  explicit Folder(xml::Value mo) : Object(std::move(mo)) {}
  // A new folder record named name accepting childTypes.
  static std::shared_ptr<Folder> New(std::string_view name, const std::vector<std::string>& childTypes);

  const Operations& Ops() const override { return Table(); }
  // The operations of every folder: its own, then the rows that the libraries above add at their
  // start-up (CreateVM_Task and RegisterVM_Task, InitVMs), before any call.
  static Operations& Table();

  xml::Value CreateFolder(Context& ctx, const xml::Value& req);
  xml::Value MoveIntoFolderTask(Context& ctx, const xml::Value& req);
  xml::Value RenameTask(Context& ctx, const xml::Value& req);
  xml::Value DestroyTask(Context& ctx, const xml::Value& req);
  xml::Value SetCustomValue(Context& ctx, const xml::Value& req);

  bool hasChildType(std::string_view type) const;
  // The not-supported fault body of a method: "<ref> supports types: []string{...}", NotSupported.
  xml::Value typeNotSupported(const xml::TypeDescription& body) const;
};

// The folder record of obj when its mirror record is exactly a Folder record (storage pods and
// other kinds are not).
Folder* asFolderMO(Object* obj);

// Adds child to folder under the folder's lock: the reference completed, appended to the
// folder's childEntity, then the child stored with the folder as parent; the datacenter above
// lists datastores and networks; a network without summary gets one.
void folderPutChild(Context& ctx, Object& folder, ObjectPtr child);
// Takes the child out: it leaves the registry first, then the folder's childEntity and the
// datacenter's lists.
void folderRemoveChild(Context& ctx, Object& folder, const MOR& child);
// Moves the listed entities, in order, out of their folders into dest (a folder or a storage
// pod): an entity that is not registered is ManagedObjectNotFound; one whose parent is no folder,
// or whose type dest's childType lacks, NotSupported; a folder into itself or below itself
// InvalidFolder. The fault of the first failure (entities moved before it stay moved), or no value.
xml::Value folderMoveInto(Context& ctx, Object& dest, const std::vector<MOR>& list);

// The shared rename of entities: a task "rename" that refuses a name a sibling in the parent
// folder has (unless one flag, true, allows duplicates), else sets the name through Update.
xml::Value RenameTask(Context& ctx, Object& entity, const xml::Value& req, const std::vector<bool>& flags = {});

}  // namespace zt::trelkit::simulator
