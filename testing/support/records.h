// Helpers of the tests of the generated SOAP records: a record's XML text, a record read from
// XML text, field slots by native name, object references and time stamps, what one schema file
// registers, and layout comparison. Target zt::testsupport_records.
//
//   EXPECT_EQ(records::Xml(ref), R"(<ManagedObjectReference type="Folder">group-d1</ManagedObjectReference>)");
//   auto info = test::Must(records::Decode(desc::TaskInfo, "<x><state>queued</state></x>"));
//   EXPECT_EQ(records::F(info, "State").Str(), "queued");
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "platform/errors/errors.h"
#include "platform/timex/rfc3339.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/types/registry.h"
#include "trelkit/trel25/xml/encode.h"
#include "trelkit/trel25/xml/tokenizer.h"
#include "trelkit/trel25/xml/types.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::test::records {

namespace xml = ::zt::trelkit::trel25::xml;
namespace types = ::zt::trelkit::trel25::types;

// The declaration of the schema-instance namespace as the encoder writes it on the first typed
// element that needs it (with the blank after it), and the type attribute in that namespace.
inline const std::string kXsiDecl = R"(xmlns:XMLSchema-instance="http://www.w3.org/2001/XMLSchema-instance" )";
inline std::string TypeAttr(std::string_view type) { return "XMLSchema-instance:type=\"" + std::string(type) + "\""; }
// Both, on an element where the namespace is not declared yet.
inline std::string XsiTyped(std::string_view type) { return kXsiDecl + TypeAttr(type); }

// The XML text of v; an encoding error fails the test and gives "error: <message>".
inline std::string Xml(const xml::Value& v, std::source_location loc = std::source_location::current()) {
  auto r = xml::Marshal(v);
  if (!r) {
    ADD_FAILURE_AT(loc.file_name(), static_cast<int>(loc.line())) << "encoding failed: " << r.error().Message();
    return "error: " + r.error().Message();
  }
  return *std::move(r);
}

// Reads the first element of text into a new record of type t (a record, or a reference to one),
// resolving type attributes with lookup: by default through the registry, as the SOAP client does.
inline Result<xml::Value> Decode(const xml::TypeDescription& t, std::string_view text,
                                 xml::TypeLookupFn lookup = types::TypeFunc()) {
  const xml::TypeDescription* ptr = t.kind == xml::Kind::kPtr ? &t : t.pointer;
  if (ptr == nullptr) {
    return std::unexpected(platform::errors::New("records::Decode: " + std::string(t.name) + " has no reference type"));
  }
  xml::Decoder d(text);
  d.TypeFunc = std::move(lookup);
  xml::Value ref = xml::Value::NewPtr(*ptr);
  ZT_CHECK(d.Decode(ref));
  return *ref.Elem();
}

// The slot of a record's field by its native name; a missing field fails the test that asks for
// it (by an exception).
inline xml::Value& F(xml::Value& rec, std::string_view name) {
  xml::Value* f = rec.FieldByName(name);
  if (f == nullptr) {
    throw std::out_of_range(std::string(rec.Type() ? rec.Type()->name : "?") + " has no field " + std::string(name));
  }
  return *f;
}
inline const xml::Value& F(const xml::Value& rec, std::string_view name) { return F(const_cast<xml::Value&>(rec), name); }

// The type registered under key; null when there is none.
inline const xml::TypeDescription* Found(std::string_view key) {
  auto [t, ok] = types::Lookup(key);
  return ok ? t : nullptr;
}

// An object reference as a generic value.
inline xml::Value Mor(std::string type, std::string value) {
  return types::ManagedObjectReference{std::move(type), std::move(value)}.ToValue();
}

// The time of an RFC 3339 text the test knows to be valid.
inline platform::timex::ZonedTime At(const char* text) { return platform::timex::ParseRFC3339(text).value(); }

// The keys the schema file (its path below the source root) registers, with their types.
inline std::map<std::string_view, const xml::TypeDescription*> KeysOf(std::string_view file) {
  std::map<std::string_view, const xml::TypeDescription*> out;
  for (const types::Registration& r : types::Registrations()) {
    if (r.file == file) out.emplace(r.key, r.type);
  }
  return out;
}

// Whether two records have the same parent and the same fields (names, types, tags, in order).
inline bool SameLayout(const xml::TypeDescription& a, const xml::TypeDescription& b) {
  if (a.base != b.base || a.fields.size() != b.fields.size()) return false;
  for (std::size_t i = 0; i < a.fields.size(); ++i) {
    if (a.fields[i].name != b.fields[i].name || a.fields[i].tag != b.fields[i].tag ||
        a.fields[i].type != b.fields[i].type) {
      return false;
    }
  }
  return true;
}

}  // namespace zt::test::records
