// What the JSON-RPC endpoint shares with its collaborators: the request pre-processor interface,
// the copy of request headers into a call's contexts and the endpoint's span starter.
#pragma once

#include <memory>

#include "platform/errors/errors.h"
#include "platform/http/server/server.h"
#include "platform/json/value.h"
#include "rellumrt/core/context.h"
#include "rellumrt/protocol/server/tracing/tracing.h"

namespace zt::rellumrt::protocol::server {

// What the pre-processors establish about one request. The endpoint copies it into the typed
// members of the call's security context (SecurityContext::authenticated), where nothing a
// request carries can put it: a "requestAuthenticated" sent in "securityCtx" is dropped.
struct RequestFindings {
  // The token verifier checked the request's signature (holder-of-key) or bearer token.
  bool authenticated = false;
};

// Runs on the decoded request object before the call is dispatched; it may change the object
// (what it changes inside "params" is seen by the later steps) and records what it established in
// findings. Must be safe for concurrent calls.
class RequestPreProcessor {
 public:
  virtual ~RequestPreProcessor() = default;
  virtual Status Process(platform::json::Value& request, RequestFindings& findings) = 0;
};
using RequestPreProcessorPtr = std::shared_ptr<RequestPreProcessor>;

// Copies request headers into the contexts, overriding what the body put there:
//  - a header whose lower-cased name contains "rellum-ctx-" sets the application-context entry
//    named by what follows (up to a second "rellum-ctx-"), mapped as "opid" -> "opId", "actid" ->
//    "actId", "$showunreleasedapis", "$useragent", "$donotroute", "brannixsessionid",
//    "activationid" -> "ActivationId"; other names lower-cased;
//  - "accept-language" sets the entry "accept-language";
//  - "brannix-api-session-id" sets the security properties "sessionId" and "schemeId" (the
//    session-id scheme), making an empty security context when the call has none;
//  - last, "User-Agent" sets "$userAgent".
void CopyHeadersToContexts(core::ExecutionContext& ec, const platform::http::server::Request& request);

// The span starter every new endpoint handler starts with: server spans over the process-wide
// tracer (a no-op one unless a tracing backend is installed).
tracing::StartSpan DefaultTracer();

}  // namespace zt::rellumrt::protocol::server
