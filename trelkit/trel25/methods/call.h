// The one pattern of every generated method call: the request in the method's body, one round
// trip, the response record out of the answer's body.
#pragma once

#include <optional>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::trel25::soap {
class RoundTripper;
}  // namespace zt::trelkit::trel25::soap

namespace zt::trelkit::trel25::methods {

// Payload of the error for an answer that holds no response element (errors::As<NoResponseError>).
struct NoResponseError {
  const xml::TypeDescription* Body = nullptr;
};

// Builds a request body of type body (a method body record: Req, Res, Fault_) with Req referring
// to a copy of req and an empty response body of the same type, makes exactly one RoundTrip and
// gives the response record that fills Res. The round trip's error comes back unchanged; an
// answer without a response element is an error (NoResponseError), and so is a request whose
// type is not the body's request record. The management API's call functions.
Result<xml::Value> CallMethod(const platform::context::Context& ctx, soap::RoundTripper& rt,
                              const xml::TypeDescription& body, const xml::Value& req);

// CallMethod for the side services' call functions: an answer that decodes but holds neither a
// fault nor the response element gives no record (nullopt) and no error.
Result<std::optional<xml::Value>> CallMethodOptional(const platform::context::Context& ctx, soap::RoundTripper& rt,
                                                     const xml::TypeDescription& body, const xml::Value& req);

}  // namespace zt::trelkit::trel25::methods
