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
  std::string Type{};   // "type", always written
  std::string Value{};  // "id", always written

  bool operator==(const AssociatedObject&) const = default;
  MOR Reference() const { return MOR{Type, Value}; }
};

// The reference converted field by field.
inline AssociatedObject ToAssociatedObject(const MOR& ref) {
  return AssociatedObject{ref.Type, ref.Value};
}

Status Decode(const json::Value& v, AssociatedObject& out);
void Encode(json::Writer& w, const AssociatedObject& o);

struct Association {
  std::optional<AssociatedObject> ObjectID{};  // "object_id", left out when absent
};

// The association of the reference.
Association NewAssociation(const MOR& ref);

Status Decode(const json::Value& v, Association& out);
void Encode(json::Writer& w, const Association& a);

}  // namespace zt::trelkit::rellum::internal
