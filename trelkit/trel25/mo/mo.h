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
#include <optional>
#include <span>
#include <string_view>
#include <utility>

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
  PartView(xml::Value& rec, const xml::TypeDescription& part) : rec_(&rec), part_(&part) {}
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

}  // namespace zt::trelkit::trel25::mo
