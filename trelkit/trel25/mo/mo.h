// Mirror records of the managed-object types: one generic record value per server-side object,
// holding its reference in `Self` and the properties a property-collector call returned.
//
// The records are descriptions generated from the schema files beside this header
// (schema/*.trel) into trelkit/trel25/mo/desc.h: desc::HostSystem, desc::Folder, ... A record
// that extends another has it as its parent, and fields are stored flattened, parents' first:
// the embedded part of a value (the ManagedEntity part of a host, the ComputeResource part of a
// cluster) is its leading field slots, and `Self` is always slot 0. Every other field's tag
// starts with the property name ("overallStatus,omitempty"); the network's own name
// (NetworkName, property "name") follows the entity part's Name.
//
// The mirror registry maps the 136 managed-object type names to their records. It is filled
// once by Register (called from trelkit/typereg's InitTypeRegistry, before any lookup) and read
// without a lock afterwards. Mirror records are not SOAP data types: the SOAP type registry
// never holds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/errors/errors.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/xml/types.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::trel25::mo {

// ---- the registry --------------------------------------------------------------------------

// Fills the mirror registry from the package's generated registrations. Runs once: a later call
// does nothing and gives the first call's result. Called by trelkit/typereg at start-up.
Status Register();

// The mirror record of a managed-object type name; null when absent (names compare byte for
// byte: no case folding, no namespace prefix) or before Register.
const xml::TypeDescription* Lookup(std::string_view type_name);
// The registered names, sorted (empty before Register).
std::span<const std::string_view> Names();
// A zero record of the named type; error "unknown type: X" when the registry lacks it.
Result<xml::Value> New(std::string_view type_name);

// ---- records -------------------------------------------------------------------------------

// Whether t is one of the entity records: a record that contains ManagedEntity (not
// ManagedEntity itself).
bool IsEntity(const xml::TypeDescription& t);
// Whether t is part or extends it (directly or through a chain).
bool Embeds(const xml::TypeDescription& t, const xml::TypeDescription& part);

// The record's own reference (`Self`, slot 0); an empty reference for a value that is no mirror
// record.
types::ManagedObjectReference Reference(const xml::Value& rec);
// Sets `Self`. The value must be a mirror record (a logic error otherwise).
void SetReference(xml::Value& rec, const types::ManagedObjectReference& ref);

// An embedded part of a record in place: the leading slots of the record that the part's
// description names. Changes made through it change the record. It refers to the record, which
// must outlive it.
class PartView {
 public:
  const xml::TypeDescription& Type() const { return *part_; }
  size_t NumField() const { return part_->fields.size(); }
  // Field i of the part (i < NumField()).
  xml::Value& Field(size_t i) { return rec_->Field(i); }
  const xml::Value& Field(size_t i) const { return std::as_const(*rec_).Field(i); }
  // The slot of the part's field of that native name, or null.
  xml::Value* FieldByName(std::string_view name);
  // A copy of the part as a value of the part's own type (references cloned).
  xml::Value Copy() const;

 private:
  friend std::optional<PartView> Part(xml::Value& rec, const xml::TypeDescription& part);
  PartView(xml::Value& rec, const xml::TypeDescription& part) : rec_(&rec), part_(&part) {}
  xml::Value* rec_;
  const xml::TypeDescription* part_;
};

// The embedded part `part` of rec in place, or none when rec's type does not extend it.
std::optional<PartView> Part(xml::Value& rec, const xml::TypeDescription& part);
// A copy of the embedded part `part` of rec as a value of type part (deep: nothing is shared with
// rec), or none when rec's type does not extend it.
std::optional<xml::Value> CopyPart(const xml::Value& rec, const xml::TypeDescription& part);

// The ManagedEntity part of an entity record, in place; none for other records and for a
// ManagedEntity record itself.
std::optional<PartView> Entity(xml::Value& rec);
// A copy of the ManagedEntity part of an entity record (changing it leaves rec unchanged); none
// for other records and for a ManagedEntity record itself.
std::optional<xml::Value> GetManagedEntity(const xml::Value& rec);

// ---- the property-path index ---------------------------------------------------------------
//
// A field path leads from a record to one field: one field position per level (positions in
// the flattened fields of each record on the way, optional records followed). The index of a
// mirror record type maps every property path ("name", "runtime.connectionState",
// "summary.runtime.powerState") to its field path: the fields of a record and, level by level,
// of the records held in them (directly or as optional records), named by the part of their tag
// before the first ",". Lists, references, polymorphic values, values of any type and
// date-times are leaves; a later field of the same property path replaces an earlier one (the
// network's own name). `Self` has no property path.

// The property name a field carries: the part of its tag before the first ","; empty for a field
// that names none (`Self`, character data).
std::string_view PropertyName(const xml::FieldDescription& f);

struct TypeInfo {
  const xml::TypeDescription* type = nullptr;
  std::vector<uint16_t> self;  // the field path of `Self`

  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::vector<uint16_t>, TextHash, std::equal_to<>> props;

  // The field path of a property path, or none when the type has no such property.
  std::optional<std::span<const uint16_t>> Lookup(std::string_view property_path) const;
};

// Builds the index of a record type (a reference to a record type is followed); error "need
// struct" for anything else.
Result<TypeInfo> BuildTypeInfo(const xml::TypeDescription& type);

// The index of a registered type, built on first use and kept for the process (the pointer stays
// valid); error "unknown type: X" for a name the registry lacks. Safe from any number of tasks.
Result<const TypeInfo*> TypeInfoForType(std::string_view type_name);

// The field at a field path of rec, or null when the path leaves the record's fields or passes an
// absent optional record.
const xml::Value* FieldAt(const xml::Value& rec, std::span<const uint16_t> field_path);

// Stores value in the field at field_path of rec, creating the absent optional records on the
// way (those present stay). value null (or an empty interface value): the field is reset to its
// zero (empty text, 0, false, empty list, absent optional part, no polymorphic value). An
// interface value is unwrapped to what it holds. The value's shape is bridged to the field:
//   - an optional field gets a new part holding the value;
//   - a list field takes a record's member for a list wrapper ArrayOfX (its member X), also
//     through a reference; error "expected ArrayOfX type to have field X" when it lacks one;
//   - a polymorphic field takes a reference to a copy of a record of its family; error
//     "type V doesn't implement F" for others;
//   - a record field takes what a reference to that record refers to;
//   - a text of one text type fills a field of another (an enumeration from a plain text) and a
//     number one of another numeric type.
// Anything else: error "cannot assign "F" (kind) to "V" (kind)". On error rec is unchanged,
// except for optional records created on the way.
Status AssignValue(xml::Value& rec, std::span<const uint16_t> field_path, const xml::Value* value);

// Applies property changes (records of types.PropertyChange) in order through the index of the
// record's type: a change of a property the type lacks is skipped; one with a value stores it,
// one without resets the field, whatever its operation says. Stops at the first failing change
// (the ones before it stay applied).
Status ApplyPropertyChange(xml::Value& rec, std::span<const xml::Value> changes);

}  // namespace zt::trelkit::trel25::mo
