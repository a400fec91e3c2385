// The management API's object reference: the type and the server's identifier of one object.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"

namespace zt::trelkit::trel25::xml {
class Value;
}  // namespace zt::trelkit::trel25::xml

namespace zt::trelkit::trel25::types {

struct ManagedObjectReference {
  std::string Type;   // XML: attribute "type"
  std::string Value;  // XML: character data

  bool operator==(const ManagedObjectReference&) const = default;

  // The reference itself, for places that take anything that yields a reference.
  ManagedObjectReference Reference() const { return *this; }
  // The display form "Type:Value" (stored in databases and JSON keys; fixed).
  std::string String() const;
  // Parses the display form at its first ":" (the rest, colons included, is the value); false,
  // and the reference unchanged, for a text without ":".
  bool FromString(std::string_view text);
  // "Type-" followed by the value escaped as a URL query component ("Folder-a+b%2Fc").
  std::string Encode() const;

  // Typed access (generated with the record's description, see typed.h): the reference from a
  // generic value of the record type (or a reference to one), a new generic value, and the
  // fields written into an existing one.
  static Result<ManagedObjectReference> FromValue(const xml::Value& v);
  xml::Value ToValue() const;
  Status AssignTo(xml::Value& v) const;
  static ManagedObjectReference ReadSlots(const xml::Value& rec);
  void WriteSlots(xml::Value& rec) const;
};

}  // namespace zt::trelkit::trel25::types

template <>
struct std::hash<zt::trelkit::trel25::types::ManagedObjectReference> {
  std::size_t operator()(const zt::trelkit::trel25::types::ManagedObjectReference& r) const noexcept {
    std::size_t h = std::hash<std::string>{}(r.Type);
    return h ^ (std::hash<std::string>{}(r.Value) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};
