// The one-operation interface through which every SOAP method stub sends, and the SOAP 1.1 fault
// record that every method body carries.
//
// A method body is a generic record value with three reference fields, in this order: `Req` (the
// request record), `Res` (the response record) and `Fault_` (a reference to a Fault record, the
// element Fault in the SOAP 1.1 envelope namespace). A stub builds the request body with only Req
// set and an empty response body of the same type, which RoundTrip fills.
#pragma once

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::trel25::soap {

using platform::context::Context;

class RoundTripper {
 public:
  virtual ~RoundTripper() = default;
  // One SOAP call: writes req, fills res in place; an error for a fault, a bad status or a
  // transport failure.
  virtual Status RoundTrip(const Context& ctx, const xml::Value& req, xml::Value& res) = 0;
};

// The SOAP 1.1 fault record {XMLName, Code "faultcode", String "faultstring", Detail "detail"}
// and the reference type to it (the type of every body's Fault_ field). Detail holds one member,
// Fault, an any-value field that takes the child element with the type its type attribute names.
// The accessors (FaultCode, FaultString, TrelxFault) and the fault errors are in envelope.h.
extern const xml::TypeDescription FaultType;
extern const xml::TypeDescription FaultPtrType;

// HasFault of a method body: the Fault record its Fault_ field refers to, or null (also for a
// value that is not a method body).
const xml::Value* BodyFault(const xml::Value& body);

}  // namespace zt::trelkit::trel25::soap
