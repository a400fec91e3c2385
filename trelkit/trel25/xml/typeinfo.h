// XML field mapping of native records and the XML Schema primitive type names.
//
// Each record type is described once per process (getTypeInfo): which of its fields take part,
// under which element or attribute name and namespace, in which mode, behind which chain of parent
// elements and with which options. Fields of embedded records are promoted into the embedding
// record: an own field overrides promoted ones of the same XML name, and two promoted fields at
// equal depth that clash fail with a TagPathError.
//
// Tag grammar (the text of FieldDescription::tag):
//   [namespace " "] name-part {"," flag}     name-part = name {">" name}
//   flags: attr cdata chardata innerxml comment any omitempty typeattr
//   "-" excludes the field.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "trelkit/trel25/xml/tokenizer.h"
#include "trelkit/trel25/xml/types.h"

namespace zt::trelkit::trel25::xml {

// ---- Field descriptions --------------------------------------------------------------------

// Bit set per field. The low seven bits are the mode; after parsing the mode is a single bit,
// element together with any, or attr together with any.
using fieldFlags = unsigned;
inline constexpr fieldFlags fElement = 1u << 0;    // child element (default)
inline constexpr fieldFlags fAttr = 1u << 1;       // "attr": attribute of the record's element
inline constexpr fieldFlags fCDATA = 1u << 2;      // "cdata": character data as CDATA sections
inline constexpr fieldFlags fCharData = 1u << 3;   // "chardata": escaped character data
inline constexpr fieldFlags fInnerXML = 1u << 4;   // "innerxml": raw inner XML, verbatim
inline constexpr fieldFlags fComment = 1u << 5;    // "comment": XML comment
inline constexpr fieldFlags fAny = 1u << 6;        // "any": catch-all (with attr: for attributes)
inline constexpr fieldFlags fOmitEmpty = 1u << 7;  // "omitempty": omit when empty
inline constexpr fieldFlags fTypeAttr = 1u << 8;   // "typeattr": schema type in the type attribute
inline constexpr fieldFlags fMode = fElement | fAttr | fCDATA | fCharData | fInnerXML | fComment | fAny;

// The reserved field name of a record's own element name (its type is Name).
inline constexpr std::string_view kXMLNameField = "XMLName";

// The XML description of one field.
struct fieldInfo {
  // Position of the field in its record, preceded by the positions of the embedded records
  // through which it was promoted (outermost first).
  std::vector<int> idx;
  std::string name;   // local name; for an XMLName field the record's own element name (may be empty)
  std::string xmlns;  // namespace name, empty for none
  fieldFlags flags = 0;
  std::vector<std::string> parents;  // parent element names, outermost first

  bool operator==(const fieldInfo&) const = default;
};

// The XML description of one record type.
struct typeInfo {
  std::optional<fieldInfo> xmlname;  // the record's XMLName field (own, else from an embedded record)
  std::vector<fieldInfo> fields;     // every other taking-part field, own and promoted
};

// Payload of the error for two conflicting fields at the same embedding depth
// (errors::As<TagPathError>).
struct TagPathError {
  const TypeDescription* Struct = nullptr;
  std::string Field1, Tag1;  // the field found first
  std::string Field2, Tag2;  // the new field
  // "<type> field "A" with tag "a" conflicts with field "B" with tag "a"".
  std::string Message() const;
};

// The description of a record type, built on first use and cached for the process (the first
// stored description wins; failures are not cached, so the next call fails the same way). For a
// type that is not a record, or for Name itself, an empty description. The pointer stays valid
// for the process.
Result<const typeInfo*> getTypeInfo(const TypeDescription& typ);

// Parses the tag of typ.fields[index] (index is its position in typ).
Result<fieldInfo> structFieldInfo(const TypeDescription& typ, const FieldDescription& f, int index);

// The named XMLName field of a record type (references followed), or none. A tag error of the
// XMLName field counts as none here; getTypeInfo of the type reports it.
std::optional<fieldInfo> lookupXMLName(const TypeDescription& typ);

// Adds newf to tinfo, resolving conflicts with the fields already there: a shallower conflicting
// field drops newf silently, one at equal depth is a TagPathError, deeper ones are removed and
// newf is appended.
Status addFieldInfo(const TypeDescription& typ, typeInfo& tinfo, fieldInfo newf);

class Value;

// Reaches the field that f describes inside the record value rec, following its index path:
// before every step but the first a reference to a record is followed. An absent reference on the
// way gives null (fieldValue of a const record) or is filled with a new zero record (the mutable
// form, used by the decoder).
const Value* fieldValue(const Value& rec, const fieldInfo& f);
Value* fieldValue(Value& rec, const fieldInfo& f);

// ---- Built-in type descriptions ------------------------------------------------------------

// The token records of the tokenizer.
extern const TypeDescription nameType;  // xml.Name {Space, Local string}
extern const TypeDescription attrType;  // xml.Attr {Name Name, Value string}

extern const TypeDescription boolType;
extern const TypeDescription int8Type;
extern const TypeDescription int16Type;
extern const TypeDescription int32Type;
extern const TypeDescription int64Type;
extern const TypeDescription intType;  // platform width
extern const TypeDescription uint8Type;
extern const TypeDescription uint16Type;
extern const TypeDescription uint32Type;
extern const TypeDescription uint64Type;
extern const TypeDescription uintType;  // platform width
extern const TypeDescription float32Type;
extern const TypeDescription float64Type;
extern const TypeDescription stringType;  // the plain string type
extern const TypeDescription timeType;    // the platform's date-time record (instant with zone)
extern const TypeDescription bytesType;   // list of bytes

// ---- Schema primitive types ----------------------------------------------------------------

// XML Schema primitive type name ("xsd:int") -> native type; the 14 primitive rows. Read-only.
const std::map<std::string_view, const TypeDescription*>& stringToTypeMap();

// The schema type name written in the type attribute for a value of type typ ("xsd:int",
// "TaskInfoState", "ManagedObjectReference"; a record's or named text's key where it differs from
// its name, "ArrayOfplinthlmInfrastructureObjectPolicy", so that the reader resolves it). Throws std::logic_error ("don't know what to do for
// type: <display>") for kinds that have none (maps, references, lists of non-bytes, ...): callers
// pass only types already followed through references and interface values.
std::string typeToString(const TypeDescription& typ);
// The same text as a view into the constant tables, or none for the kinds that have none.
std::optional<std::string_view> schemaTypeText(const TypeDescription& typ);

// The type attribute: {XML Schema instance namespace URI, "type"}.
const Name& xmlSchemaInstance();
// The type attribute with its prefix unresolved: {"xsi", "type"}.
const Name& xsiType();

}  // namespace zt::trelkit::trel25::xml
