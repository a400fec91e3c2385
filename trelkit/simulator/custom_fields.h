// The simulated custom fields manager: field definitions published in the availableField list of
// the entities of their managed-object type, and field values stored on entities. Also the
// entities' SetCustomValue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sync/mutex.h"
#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

class CustomFieldsManager : public Object {
 public:
  explicit CustomFieldsManager(xml::Value mo) : Object(std::move(mo)) {}
  // An empty manager under ref (no definitions, first key 1).
  static std::shared_ptr<CustomFieldsManager> New(const MOR& ref);

  const Operations& Ops() const override;

  xml::Value AddCustomFieldDef(Context& ctx, const xml::Value& req);
  xml::Value RemoveCustomFieldDef(Context& ctx, const xml::Value& req);
  xml::Value RenameCustomFieldDef(Context& ctx, const xml::Value& req);
  xml::Value SetField(Context& ctx, const xml::Value& req);

  // Copies of the first definition (a CustomFieldDef record) named name whose managed-object type
  // is empty, or type is empty, or the two are equal; and of the first with that key.
  std::optional<xml::Value> findByNameType(std::string_view name, std::string_view type) const;
  std::optional<xml::Value> findByKey(int64_t key) const;

  int32_t nextKey = 1;

 private:
  // Stores the value under key on the entity (customValue and value); the fault record of a key
  // that names no definition or an entity that is not registered.
  std::optional<xml::Value> setField(Context& ctx, const MOR& entity, int64_t key, std::string value);
  friend xml::Value SetCustomValue(Context& ctx, Object& entity, const xml::Value& req);

  // Guards the definition list against the readers that run without the manager's object lock
  // (SetCustomValue runs under the entity's lock only). Never held while an entity lock is taken.
  mutable platform::sync::Mutex defs_{"simulator.CustomFieldsManager.defs"};
};

// SetCustomValue of every entity kind: the field named key that applies to the entity's type,
// set through the custom fields manager's SetField. InvalidArgument ("key") when none applies.
xml::Value SetCustomValue(Context& ctx, Object& entity, const xml::Value& req);

}  // namespace zt::trelkit::simulator
