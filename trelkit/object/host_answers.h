// Request and answer pieces shared by the host wrappers: text lists into requests, and the
// texts and records out of an answer's returnval or a mirror record's field.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::object::hostanswers {

namespace xml = ::zt::trelkit::trel25::xml;

// Appends the texts, in order, to a list field of a request.
void SetTexts(xml::Value& field, std::span<const std::string> texts);
// The answer's returnval text ("" when it has none).
std::string ReturnedText(const xml::Value& res);
// The texts of the answer's returnval list.
std::vector<std::string> ReturnedTexts(const xml::Value& res);
// Copies of the records of the answer's returnval list.
std::vector<xml::Value> ReturnedRecords(const xml::Value& res);
// A copy of the record the answer's returnval holds (no value when none).
xml::Value ReturnedRecord(const xml::Value& res);
// The record a field of rec holds, by value or through a reference, or null.
const xml::Value* HeldField(const xml::Value* rec, std::string_view name);
// A copy of it (no value when absent).
xml::Value HeldFieldCopy(const xml::Value& rec, std::string_view name);

}  // namespace zt::trelkit::object::hostanswers
