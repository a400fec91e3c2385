// Calls of a hypervisor host's own API endpoint (its lifecycle API): one JSON-RPC request written
// from plain records, POSTed with the caller's HTTP client (which verifies the host's certificate
// and bounds the call's time), sent up to three times in a row when sending fails, and the reply
// decoded into the caller's output record. An API error inside the reply's result is a failure.
// The request body carries the host ticket and is never logged.
#pragma once

#include <any>
#include <memory>
#include <string>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/http/client/client.h"
#include "server/pkg/hostJrpcInvoker/reqresphandlers/reqresphandlers.h"
#include "server/pkg/hostJrpcInvoker/securityContext/securityContext.h"

namespace zt::server::pkg::hostJrpcInvoker {

class Invoker {
 public:
  virtual ~Invoker() = default;
  // input: an empty std::any, a reqresphandlers::RemoveSpec or reqresphandlers::EmptyRecord.
  virtual Status Invoke(const Context& ctx, const securityContext::RellumSecurityContext& sc, const std::string& url,
                        const std::string& service_id, const std::string& operation_id, const std::any& input,
                        reqresphandlers::JSONRecord* output) = 0;
};

inline constexpr int kSendAttempts = 3;

// Headers "Content-Type" = "application/json" and "Accept" = "application/vnd.brannix.rellum.cleanjson";
// opIds prefixed "zeltorsvc"; request id "zeltorsvc", version "2.0". Safe for concurrent calls.
std::shared_ptr<Invoker> NewHttpRellumInvoker(platform::http::client::Client client);

}  // namespace zt::server::pkg::hostJrpcInvoker
