// The simulated managed objects: one C++ kind per managed-object type, each owning the mirror
// record that clients read (its leading "Self" slot is the object's reference; entities begin
// with the managed-entity slots) and publishing its operations in a table by operation name.
//
// Operation names are the SOAP method names with the first letter (and every letter after a
// character that is not a letter, digit or "_") upper-cased and a trailing "_Task" written "Task":
// "Rename_Task" is served by "RenameTask". An operation answers the method's body record (a
// generated XBody value holding Res, or Fault_ for a fault).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "trelkit/simulator/object_lock.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/types/typed.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::simulator {

namespace xml = ::zt::trelkit::trel25::xml;
namespace types = ::zt::trelkit::trel25::types;
using MOR = types::ManagedObjectReference;

class Context;
class Object;
using ObjectPtr = std::shared_ptr<Object>;

// One operation of a kind: the object it is called on, the request context and the request
// record (the method element's record, e.g. a CreateFolder value); answers the body record.
using Operation = std::function<xml::Value(Object& self, Context& ctx, const xml::Value& req)>;

// A kind's operations by name, in the order the kind lists them.
class Operations {
 public:
  void Add(std::string name, Operation op);
  const Operation* Find(std::string_view name) const;
  const std::vector<std::pair<std::string, Operation>>& List() const { return list_; }

 private:
  std::vector<std::pair<std::string, Operation>> list_;
  std::map<std::string, size_t, std::less<>> index_;
};

// Adapts a member function of kind K to an Operation.
template <class K>
Operation Op(xml::Value (K::*fn)(Context&, const xml::Value&)) {
  return [fn](Object& self, Context& ctx, const xml::Value& req) { return (static_cast<K&>(self).*fn)(ctx, req); };
}

// Told about every put, removal and property change of a registry (property collectors and
// their filters, container views, the task manager).
class ChangeHandler {
 public:
  virtual ~ChangeHandler() = default;
  // After obj was put into the registry.
  virtual void PutObject(Context* ctx, Object& obj) = 0;
  // The handler's own reference, its key among the registry's handlers.
  virtual MOR HandlerReference() const = 0;
  // Before the object of ref leaves the registry (it can still be looked up).
  virtual void RemoveObject(Context* ctx, const MOR& ref) = 0;
  // After changes were applied to the mirror record mo of obj.
  virtual void UpdateObject(Context* ctx, Object& obj, const std::vector<types::PropertyChange>& changes) = 0;
};

class Object : public std::enable_shared_from_this<Object> {
 public:
  // An object over its mirror record (a record whose first field is Self).
  explicit Object(xml::Value mo);
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // The mirror record. Mutated only by a holder of the object's lock (or before it is shared).
  xml::Value& Mo() { return mo_; }
  const xml::Value& Mo() const { return mo_; }

  // The record's Self (type and value may be empty before the object is registered).
  MOR Reference() const;
  void SetReference(const MOR& ref);

  // The mirror record's type name ("Folder"): the reference type of an object without one.
  std::string_view TypeName() const;
  // Whether the mirror record is a managed entity's (has the managed-entity slots).
  bool IsEntity() const;

  // The kind's operations; none by default.
  virtual const Operations& Ops() const;
  // Objects that are their own lock (the property collector and the session manager with a lock
  // that does nothing, the task manager with its own) give it here; others give null and get a
  // kept object lock.
  virtual Lockable* OwnLock() { return nullptr; }
  // The change handler this object is, or null.
  virtual std::shared_ptr<ChangeHandler> AsChangeHandler() { return nullptr; }
  // A new, empty object of the same kind (a session's own copy of a shared object).
  virtual ObjectPtr NewEmpty() const;

  // The kept object lock of this object (made on first use; the registry's mutex guards it).
  std::shared_ptr<ObjectLock> KeptLock();
  bool HasKeptLock() const { return lock_ != nullptr; }

 private:
  xml::Value mo_;
  std::shared_ptr<ObjectLock> lock_;
};

// ---- Mirror-record helpers (fields by native name; absent fields read as empty) ----

// The slot of a field, or null when the record has none.
xml::Value* Field(xml::Value& rec, std::string_view name);
const xml::Value* Field(const xml::Value& rec, std::string_view name);
// A text field ("" when absent).
std::string Text(const xml::Value& rec, std::string_view name);
// A reference field, held by value or through a reference (an empty one when absent or nil).
MOR RefField(const xml::Value& rec, std::string_view name);
// Sets a reference field (filling a reference slot); false when the record has no such field.
bool SetRefField(xml::Value& rec, std::string_view name, const MOR& ref);
// A list of references, and writing one.
std::vector<MOR> RefList(const xml::Value& rec, std::string_view name);
void SetRefList(xml::Value& rec, std::string_view name, const std::vector<MOR>& refs);
// A list of texts.
std::vector<std::string> TextList(const xml::Value& rec, std::string_view name);
void SetTextList(xml::Value& rec, std::string_view name, const std::vector<std::string>& items);

// The managed-object reference as a record value.
xml::Value RefValue(const MOR& ref);
// A reference value (of the record's reference type) to a copy of rec.
xml::Value PtrTo(xml::Value rec);
// The entity's parent reference (none for the root folder).
std::optional<MOR> Parent(const Object& entity);

}  // namespace zt::trelkit::simulator
