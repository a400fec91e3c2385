// Values of simulated objects as property changes and property reads carry them.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "trelkit/trel25/types/typed.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::simulator {

namespace xml = ::zt::trelkit::trel25::xml;
namespace types = ::zt::trelkit::trel25::types;

// A value as it travels in an any-value place: a list wrapped in its array record
// ("ArrayOfString" member String, "ArrayOfManagedObjectReference" member ManagedObjectReference,
// "ArrayOfOptionValue" for the option-value family, ...), a reference followed to what it refers
// to; other values unchanged.
xml::Value WrapValue(xml::Value v);

// What v holds with references and any values followed (v itself for other values); null for an
// absent reference, an any value holding nothing, or no value.
const xml::Value* Held(const xml::Value& v);
xml::Value* Held(xml::Value& v);
// What the field name of the record rec holds (Held of the field); null when rec has no such
// field or the field holds nothing (an absent optional member).
const xml::Value* HeldField(const xml::Value& rec, std::string_view name);
xml::Value* HeldField(xml::Value& rec, std::string_view name);

// Stores v into slot, converting between the forms a value may take (a record and a reference to
// one, an array record and its list, an any value and what it holds). False when they do not fit.
bool AssignValue(xml::Value& slot, const xml::Value& v);

// Records along a path of native field names below rec, references and any values followed.
// valueAt: the value at the end, null where a step is absent or nil; textAt: its text, "" when
// absent. recordAt: the record at the end, absent references on the way (and at the end) made
// with a zero record of their type; a step that names no field, or an empty any value (whose
// type is unknown), is a programming fault (std::logic_error).
const xml::Value* valueAt(const xml::Value& rec, std::initializer_list<std::string_view> path);
std::string textAt(const xml::Value& rec, std::initializer_list<std::string_view> path);
xml::Value& recordAt(xml::Value& rec, std::initializer_list<std::string_view> path);

}  // namespace zt::trelkit::simulator
