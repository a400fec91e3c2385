// Turning a method result into an HTTP reply: headers taken from fields of the result or of the
// error, the status from the operation's REST metadata or the standard error table, and the clean
// JSON body. The handler calls SetResponseHeader, CreateResponseStatus and CreateResponseBody in
// this order and answers with an error reply as soon as one of them reports errors.
//
// Nothing here keeps state; the metadata is only read.
#pragma once

#include <string>
#include <string_view>

#include "platform/http/common/headers.h"
#include "rellumrt/core/method_result.h"
#include "rellumrt/data/values.h"
#include "rellumrt/l10n/error.h"
#include "rellumrt/protocol/operation_metadata.h"

namespace zt::rellumrt::protocol::server::rest {

// Sets the headers that result_headers (for a successful result) or the entry of error_headers
// under the error's name (for a failed one) maps fields to, then makes sure "Content-Type" names
// application/json (adding that value when the joined values do not contain it), also after errors.
Errors SetResponseHeader(const core::MethodResultPtr& result, const StringMap& result_headers,
                         const HeaderNamesByError& error_headers, platform::http::Headers& headers);

// Adds one header per mapped field of a structure or error value; a field holding a structure is
// searched with the same map. An empty map sets nothing, whatever the value.
Errors setResponseHeader(const data::DataValuePtr& value, const StringMap& field_to_header,
                         platform::http::Headers& headers);

// Adds the header values of one scalar (a list gives one value per element, an unset optional none)
// under the canonical form of the header name. A text holding CR, LF or NUL is refused, so that a
// result can never split the reply's header block.
Errors convertDVToHeaderValue(std::string_view header_name, const data::DataValuePtr& value,
                              platform::http::Headers& headers);

struct ResponseStatus {
  int code = 0;
  std::string text;  // only for the handler's debug line; the reply carries the code alone
  Errors errors;
};
ResponseStatus CreateResponseStatus(const core::MethodResultPtr& result,
                                    const OperationRestMetadata& metadata);

struct ResponseBody {
  std::string body;
  Errors errors;
};
ResponseBody CreateResponseBody(const core::MethodResultPtr& result, const OperationRestMetadata& metadata);
ResponseBody getResponseBodyFromStructValue(const data::StructValuePtr& value,
                                            const OperationRestMetadata& metadata);
ResponseBody getResponseBodyFromErrorValue(const data::ErrorValuePtr& value,
                                           const OperationRestMetadata& metadata);
// The clean JSON text of the value.
ResponseBody getResponseBody(const data::DataValuePtr& value);

// "Content-Type" -> "Content-Type", "www-authenticate" -> "Www-Authenticate"; a name holding a byte
// not allowed in header names stays as it is.
std::string CanonicalHeaderName(std::string_view name);

}  // namespace zt::rellumrt::protocol::server::rest
