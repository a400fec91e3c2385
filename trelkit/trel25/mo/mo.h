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
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/xml/types.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::trel25::soap {
class RoundTripper;
}  // namespace zt::trelkit::trel25::soap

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

// ---- loading property-collector answers ----------------------------------------------------
//
// An answer's ObjectContent records (obj, propSet of name and value pairs, missingSet) become
// mirror records: a zero record of the type the reference names, `Self` set to the reference,
// every returned property stored through the index above in the order received (a property the
// index lacks is ignored; one without a value resets its field).

// Where LoadObjectContent puts what it loads. It refers to the caller's variable, which must
// outlive it. A default-made destination refers to nothing ("cannot set dst").
class Destination {
 public:
  enum class Form { kNone, kRecord, kList, kContents };

  Destination() = default;
  // One record: rec holds a record of the destination's type (a zero record of it, or one loaded
  // before). It takes the converted record when that is of its type, else the record's embedded
  // part of its type.
  static Destination Record(xml::Value& rec) { return Destination(Form::kRecord, &rec, nullptr, nullptr); }
  // A list that gets one element per object, appended in answer order. elem is the list's element
  // record type: each converted record of that type is appended as it is, one that embeds it with
  // that part (hosts, VMs and folders into a list of ManagedEntity give their entity parts). elem
  // null stands for a list of interface values (any value, references, entities): the records
  // themselves.
  static Destination List(std::vector<xml::Value>& list, const xml::TypeDescription* elem = nullptr) {
    return Destination(Form::kList, nullptr, &list, elem);
  }
  // The answer's ObjectContent records as they came (server order, missing properties included),
  // replacing what the list held; nothing is converted.
  static Destination Contents(std::vector<xml::Value>& contents) {
    return Destination(Form::kContents, nullptr, &contents, nullptr);
  }

  Form form() const { return form_; }
  xml::Value* record() const { return rec_; }
  std::vector<xml::Value>* list() const { return list_; }
  const xml::TypeDescription* elem() const { return elem_; }

 private:
  Destination(Form f, xml::Value* rec, std::vector<xml::Value>* list, const xml::TypeDescription* elem)
      : form_(f), rec_(rec), list_(list), elem_(elem) {}
  Form form_ = Form::kNone;
  xml::Value* rec_ = nullptr;
  std::vector<xml::Value>* list_ = nullptr;
  const xml::TypeDescription* elem_ = nullptr;
};

// Converts one ObjectContent record. A missing property ends the call with the management-API
// fault error of its fault (its text is the fault record's type name; soap::ToTrelxFault gives the
// fault), except "environmentBrowser" and "alarmActionsEnabled" of a "VirtualMachine", which are
// ignored. Gives the record itself (the value form), or a reference to it (the pointer form: a
// value of the record's reference type) when exactly one flag is given and it is true. Errors:
// "unknown type: X" for a type the registry lacks, and the assignment errors of AssignValue.
Result<xml::Value> ObjectContentToType(const xml::Value& content, std::initializer_list<bool> ptr = {});

// Loads ObjectContent records into dst:
//   - a list: each content converted (value form) and appended in order; the first failing one
//     ends the call (the elements appended before it stay);
//   - one record: no content leaves it as it was; one content is converted and stored (on an
//     error it stays as it was); more than one is the error "more than 1 result";
//   - contents: the records as they are, in place of the list's old elements.
// Errors for a destination that does not fit: "cannot set dst" (none), "unexpected type" (a record
// destination that holds no record), and "cannot load X into Y" for a converted record that is
// neither of the destination's type nor embeds it.
Status LoadObjectContent(std::span<const xml::Value> contents, const Destination& dst);

// Sends req (a RetrieveProperties request record, sent as it is) once through rt and loads the
// answer's returnval into dst. The call's error comes back unchanged, dst untouched.
Status RetrievePropertiesForRequest(const platform::context::Context& ctx, soap::RoundTripper& rt,
                                    const xml::Value& req, const Destination& dst);

}  // namespace zt::trelkit::trel25::mo
