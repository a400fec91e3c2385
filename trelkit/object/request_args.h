// Arguments of wrapper operations written into a method's request record (the one-method-call
// pattern of common.h): references, lists of references and the caller's records, each checked
// against the field it fills.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "trelkit/object/reference.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::object {

// The reference in the field of that native name of a record (a mirror record, an answer): a
// reference field, or an optional one that is present; none otherwise.
std::optional<MOR> FieldRef(const xml::Value& rec, std::string_view field);
// The references of the list field of that native name, in order (empty when absent).
std::vector<MOR> FieldRefs(const xml::Value& rec, std::string_view field);

// Writes ref into the request field of that native name: a reference field takes it as it is, an
// optional one ("*ManagedObjectReference") becomes present.
void SetRefArg(xml::Value& req, std::string_view field, const MOR& ref);
// Writes refs, in their order, into the list field of that native name.
void SetRefListArg(xml::Value& req, std::string_view field, std::span<const MOR> refs);
// The reference of the wrapper w into the optional reference field, or the field left out when
// there is no wrapper.
template <class W>
void SetOptionalRefArg(xml::Value& req, std::string_view field, const W* w) {
  if (w != nullptr) SetRefArg(req, field, w->Reference());
}
// Writes a copy of the caller's record into the request field of that native name: a record
// field takes a record of exactly its type, an optional record field becomes present with it,
// and a handle field (BaseX) takes a record of X's family. An argument without type (xml::Value())
// leaves the field absent. Any other record is the error "<request>.<field>: <record> is not a
// <expected>" and the request is unchanged.
Status SetRecordArg(xml::Value& req, std::string_view field, const xml::Value& arg);
// SetRecordArg for a list field: every argument becomes one element, in order.
Status SetRecordListArg(xml::Value& req, std::string_view field, std::span<const xml::Value> args);

}  // namespace zt::trelkit::object
