// The object reference that REST bodies carry ({"type": ..., "id": ...}) and the association of
// one object.
#pragma once

#include <optional>
#include <string>

#include "trelkit/rellum/rest/json.h"
#include "trelkit/trel25/types/mor.h"

namespace zt::trelkit::rellum::internal {

namespace json = ::zt::platform::json;
using MOR = ::zt::trelkit::trel25::types::ManagedObjectReference;

struct AssociatedObject {
  std::string Type{};   // always written
  std::string Value{};  // "id", always written

  bool operator==(const AssociatedObject&) const = default;
  MOR Reference() const { return MOR{Type, Value}; }

  static constexpr auto JSONFields() {
    return json::Fields("internal.AssociatedObject", json::Field("type", &AssociatedObject::Type),
                        json::Field("id", &AssociatedObject::Value));
  }
};

// The reference converted field by field.
inline AssociatedObject ToAssociatedObject(const MOR& ref) {
  return AssociatedObject{ref.Type, ref.Value};
}

struct Association {
  std::optional<AssociatedObject> ObjectID{};  // left out when absent

  static constexpr auto JSONFields() {
    return json::Fields("internal.Association",
                        json::Field("object_id", &Association::ObjectID, json::kOmitEmpty));
  }
};

// The association of the reference.
Association NewAssociation(const MOR& ref);

}  // namespace zt::trelkit::rellum::internal
