// Helpers of the tests of generated SOAP call functions: the detail record of a fault answer and
// the checks every side service's registrations and call table pass. Target
// zt::testsupport_soapcalls.
//
//   const Value* detail = soapcalls::FaultDetail(GetSiteId(ctx, *client_, req));
//   ASSERT_NE(detail, nullptr);
#pragma once

#include <cstddef>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/errors/errors.h"
#include "trelkit/trel25/methods/call.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/registry.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::test::soapcalls {

namespace soap = ::zt::trelkit::trel25::soap;
namespace types = ::zt::trelkit::trel25::types;
using ::zt::trelkit::trel25::xml::Value;

// The detail record of the SOAP fault a call failed with; null, and a failure of the test, when
// the call succeeded, failed otherwise, or the fault has no detail record. R is the call's result
// (a record, or an optional record for the side services' calls).
template <class R>
const Value* FaultDetail(const R& r, std::source_location loc = std::source_location::current()) {
  const char* file = loc.file_name();
  const int line = static_cast<int>(loc.line());
  if (r.has_value()) {
    ADD_FAILURE_AT(file, line) << "the call succeeded; a fault was expected";
    return nullptr;
  }
  if (!soap::IsSoapFault(r.error())) {
    ADD_FAILURE_AT(file, line) << "not a SOAP fault: " << r.error().Message();
    return nullptr;
  }
  const Value* detail = soap::TrelxFault(*soap::ToSoapFault(r.error()));
  if (detail == nullptr) ADD_FAILURE_AT(file, line) << "the fault has no detail record: " << r.error().Message();
  return detail;
}

// Checks a side service's registrations: each is found under its key, and each key is the
// service's prefixed name ("lookup:...") or the "Base" key of one of its families, named after
// the family's head. Gives the number of "Base" keys.
inline std::size_t ExpectServiceKeys(std::span<const types::Registration> regs, std::string_view prefix) {
  std::size_t family_keys = 0;
  for (const types::Registration& r : regs) {
    SCOPED_TRACE(std::string(r.key));
    const std::string_view key = r.key;
    if (key.starts_with("Base")) {
      ++family_keys;
      EXPECT_EQ(r.type->name, key.substr(4));
    } else {
      EXPECT_TRUE(key.starts_with(prefix));
    }
    EXPECT_EQ(types::Lookup(key).first, r.type);
  }
  return family_keys;
}

// Checks a side service's call table: each request record is named after its method, and the
// body's request and response elements are in the service's namespace ns ("urn:lookup").
template <class Entry>
void ExpectCallTable(std::span<const Entry> table, std::string_view ns) {
  for (const Entry& c : table) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(c.request->name, c.name);
    EXPECT_EQ(c.body->fields[0].tag, std::string(ns) + " " + std::string(c.name) + ",omitempty");
    EXPECT_EQ(c.body->fields[1].tag, std::string(ns) + " " + std::string(c.name) + "Response,omitempty");
  }
}

}  // namespace zt::test::soapcalls
