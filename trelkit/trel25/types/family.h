// Family tests over generic record values, the generic form of the accessor Get*X* of an
// abstract base X, and handle values.
//
// A record of X's family stores X's fields as its leading field slots, in X's order (fields are
// flattened, the parents' first), so X's part of any member is the member itself seen through
// X's description:
//
//   if (auto fault = types::PartOf(v, types::desc::MethodFault)) {
//     xml::Value* cause = fault->FieldByName("FaultCause");  // the fault's own slot
//   }
//
// "Is exactly X" and "is in X's family" are separate tests.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::trel25::types {

// The record that v is or holds: v itself for a record; for a reference or an interface value
// what it refers to, followed through further references and interface values; null when that
// is absent, v has no type, or it is no record (the date-time record counts as none).
const xml::Value* HeldRecord(const xml::Value& v);
xml::Value* HeldRecord(xml::Value& v);

// Whether the record that v is or holds has exactly the type x.
bool IsExactly(const xml::Value& v, const xml::TypeDescription& x);
// Whether that record is of x's family (x itself included).
bool IsInFamily(const xml::Value& v, const xml::TypeDescription& x);

// Whether the record that v is or holds is the fault x: exactly x, or x's fault element twin
// (the record named x's name followed by "Fault" with x's layout). A fault detail names either,
// by its type attribute or, without one, by its element name, so "is fault x" answers the same
// for all of them. A record that extends x, or that x extends, is another fault: faults are told
// apart by their exact record, as IsExactly does.
bool IsFault(const xml::Value& v, const xml::TypeDescription& x);

// X's part of a record of X's family: a view of the record's leading slots, as many as X has
// fields. Changes through the view change the record. Valid while the record lives.
template <class V>
class BasicPart {
 public:
  // X.
  const xml::TypeDescription& Type() const { return *as_; }
  // The whole record.
  V& Record() const { return *rec_; }
  std::size_t NumField() const { return as_->fields.size(); }
  V& Field(std::size_t i) const { return rec_->Field(i); }
  // The slot of X's field of that name, or null.
  V* FieldByName(std::string_view name) const {
    for (std::size_t i = 0; i < as_->fields.size(); ++i) {
      if (as_->fields[i].name == name) return &rec_->Field(i);
    }
    return nullptr;
  }

 private:
  friend std::optional<BasicPart<xml::Value>> PartOf(xml::Value&, const xml::TypeDescription&);
  friend std::optional<BasicPart<const xml::Value>> PartOf(const xml::Value&, const xml::TypeDescription&);
  BasicPart(V* rec, const xml::TypeDescription* as) : rec_(rec), as_(as) {}
  V* rec_;
  const xml::TypeDescription* as_;
};
using Part = BasicPart<xml::Value>;
using ConstPart = BasicPart<const xml::Value>;

// Get*X* of the record that v is or holds: its X part, or none when it is not of X's family.
std::optional<Part> PartOf(xml::Value& v, const xml::TypeDescription& x);
std::optional<ConstPart> PartOf(const xml::Value& v, const xml::TypeDescription& x);

// A value of the interface type iface holding v: for a family handle a reference to the record
// (v a record of the family, or a reference to one, which is then shared); for the any-value
// type v itself. A v without type gives the empty handle. A record outside the family is a
// programming fault (std::invalid_argument).
xml::Value MakeHandle(const xml::TypeDescription& iface, xml::Value v);

}  // namespace zt::trelkit::trel25::types
