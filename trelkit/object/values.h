// Reading the generic values that property retrievals and method answers give: what references
// and interface values hold, a mirror record's field at a property path, a response's returnval.
// None of them throws on data of an unexpected shape: they give null (or the empty text).
#pragma once

#include <string>
#include <string_view>

#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::object {

namespace xml = ::zt::trelkit::trel25::xml;

// What v holds, followed through references and interface values: v itself when it is neither;
// null when one of them holds nothing (or v has no type).
const xml::Value* HeldValue(const xml::Value& v);
// The field of a mirror record at a property path ("summary.runtime.powerState"), as the
// retrieval stored it; null when the record's type has no such property or an optional record
// on the way is absent.
const xml::Value* PropertyAt(const xml::Value& rec, std::string_view path);
// HeldValue of that field (null when absent).
const xml::Value* HeldPropertyAt(const xml::Value& rec, std::string_view path);
// The text held there ("" when absent).
std::string TextAt(const xml::Value& rec, std::string_view path);
// HeldValue of a response record's `Returnval` (null when absent).
const xml::Value* ReturnedValue(const xml::Value& res);

}  // namespace zt::trelkit::object
