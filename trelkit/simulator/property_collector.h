// The simulator's property retrieval: the selection engine over filter specifications (object
// specs, traversal specs along reference-valued properties), the reading of properties of mirror
// records by property path, and the answers of RetrievePropertiesEx, RetrieveProperties and Fetch.
//
// Property paths name members of a mirror record: each element of "config.hardware.device" is a
// property name (a member name with its first letter lower-cased, or the name a field's tag
// gives it). Members of embedded records (and of base
// records, whose fields lead the record) count as members of the record. Values are read by
// these rules: a reference yields what it refers to, a list travels wrapped in its array record
// (ArrayOfString, ArrayOfManagedObjectReference, ...), anything else as it is.
//
// The engine reads objects through an ObjectSource, which gives the mirror record of a reference
// as the request sees it (the session's own objects first) while holding that object's lock. It
// never holds two object locks at once: what a traversal needs of an object is read under its
// lock, and the objects it leads to are visited after the lock is released.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::simulator {

namespace xml = ::zt::trelkit::trel25::xml;
using MOR = ::zt::trelkit::trel25::types::ManagedObjectReference;

// A fault answer: the fault record (ManagedObjectNotFound, InvalidArgument, ...) and the fault
// string of the SOAP fault that carries it.
struct PcFault {
  xml::Value fault;
  std::string message;
};

// The fault string of a ManagedObjectNotFound answered by RetrievePropertiesEx.
inline constexpr std::string_view kObjectDeletedText =
    "The object has already been deleted or has not been completely created";

// How the engine reaches objects and the request's session.
class ObjectSource {
 public:
  virtual ~ObjectSource() = default;
  // Whether the request carries a session (without one every property read is refused).
  virtual bool HasSession() const = 0;
  // Calls fn with the mirror record of the object ref names, while holding that object's lock
  // for the request; false (fn not called) when there is no such object.
  virtual bool With(const MOR& ref, const std::function<void(const xml::Value& mo)>& fn) = 0;
  // A trace line (written only when tracing is on).
  virtual void Trace(std::string_view line) { (void)line; }
};

// An object whose properties are read from a view it makes (Get) instead of its mirror record
// as it stands; Get is called while the object's lock is held for the request.
class ObjectView {
 public:
  virtual ~ObjectView() = default;
  virtual xml::Value Get() const = 0;
};

// ---- reading mirror records ----

// Whether a member counts as empty: an absent reference or a text of length zero.
bool IsEmpty(const xml::Value& member);

// The property value of a member: what a reference or interface value holds, a list wrapped in
// its array record (WrapValue), anything else as it is; a deep copy, which the answer owns. No
// value for an absent reference, an interface value holding nothing, and a list without array
// record.
xml::Value PropertyValue(const xml::Value& member);

struct FieldRead {
  enum Kind { kValue, kNone, kEmpty, kMissing };
  Kind kind = kNone;
  xml::Value value;  // kValue only
};

// Reads one property path of a record (rec: a record, or a reference or interface value holding
// one). An element name["k"] is the item of the list member whose "key" is k (kEmpty when none
// is). kMissing: an element names no member; kEmpty: it ends at an empty member; kNone: an
// absent reference or an empty interface value was met before the last element.
FieldRead ReadPath(const xml::Value& rec, std::string_view path);

// Whether record type t is named name or embeds (through its base records or leading embedded
// members, at any depth) a record named name.
bool TypeIsOrEmbeds(const xml::TypeDescription& t, std::string_view name);

// The member name of a property name: its first letter upper-cased.
std::string MemberName(std::string_view property);
// The property name of a field: the element name of its tag, else its member name with the
// first letter lower-cased (a mirror record's field may bear another member name than its
// property, as the network's own name does).
std::string PropertyName(const xml::FieldDescription& f);

// ---- retrieval ----

// Collects what the filter specs of specSet (each a PropertyFilterSpec record) select and reads
// their properties: a RetrieveResult record, or a fault (ManagedObjectNotFound for a missing
// object, InvalidArgument for an undefined traversal name), fault string empty. Empty members
// read by path are properties without value.
using CollectResult = std::pair<std::optional<xml::Value>, std::optional<PcFault>>;
CollectResult Collect(ObjectSource& src, const std::vector<xml::Value>& specSet);

// RetrievePropertiesEx: Collect, properties without value removed; a ManagedObjectNotFound
// carries kObjectDeletedText.
CollectResult RetrievePropertiesEx(ObjectSource& src, const std::vector<xml::Value>& specSet);

// Fetch of one property (steps after the reference's type is settled): the property's value
// (none when the property is unset), or a fault: the retrieval's, or that of the first missing
// entry (its localized message as fault string).
std::pair<xml::Value, std::optional<PcFault>> FetchProperty(ObjectSource& src, const MOR& ref, std::string_view prop);

// ---- fault records ----

xml::Value ManagedObjectNotFoundFault(const MOR& obj);
xml::Value InvalidArgumentFault(std::string_view invalidProperty);
xml::Value InvalidPropertyFault(std::string_view name);
xml::Value NotAuthenticatedFault(const MOR& object, std::string_view privilegeId);
xml::Value RequestCanceledFault();

}  // namespace zt::trelkit::simulator
