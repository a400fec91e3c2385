// Requests to a host's API endpoint written from plain records, and the decoding of its JSON-RPC
// replies into the caller's output record.
//
// The request is a JSON-RPC 2.0 "invoke" whose members come in the order method, params, id,
// jsonrpc; params in the order input, serviceId, ctx, operationId; ctx with appCtx before
// securityCtx. The input is the typed JSON of a structure "operation-input" holding the payload.
#pragma once

#include <any>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/http/client/client.h"
#include "platform/json/value.h"
#include "server/pkg/hostJrpcInvoker/securityContext/securityContext.h"

namespace zt::server::pkg::hostJrpcInvoker::reqresphandlers {

namespace json = platform::json;
using securityContext::RellumSecurityContext;

// The solutions to remove from a host (the input of "remove$task").
struct RemoveSpec {
  std::vector<std::string> Solutions;
};
// An input without members, written as {}.
struct EmptyRecord {};

// A record the JSON-RPC layer decodes a reply member into.
class JSONRecord {
 public:
  virtual ~JSONRecord() = default;
  // Fails when the JSON does not fit the record.
  virtual Status FromJSON(const json::Value& v) = 0;
};

// The output record of the host-removal caller: {"output": text}.
struct Response final : JSONRecord {
  std::string output;
  Status FromJSON(const json::Value& v) override;
};

// An API error the host reported inside "result".
struct APIError {
  std::optional<std::string> error_type;
  std::vector<std::string> messages;  // default texts
};

struct HttpConfig {
  std::map<std::string, std::string> Headers;
};
struct JRPCConfig {
  std::string ID;
  std::string JSONRPC;
};
struct RellumJSONRPCConfig {
  std::string CompPrefix;
};

// The payload of "operation-input": {} for an EmptyRecord, the RemoveSpec record's typed form for a
// RemoveSpec, null for an empty input. Any other kind is a programming fault (std::logic_error
// "Unsupported type for creating RELLUM request payload: <type>").
json::Value constructRellumJrpcRequestPayload(const std::any& input);

// "2024-05-06 07:08:09.1234 +0000 UTC"
std::string FormatOpIDTime(std::chrono::system_clock::time_point t);

class HttpRequestBodyCreator {
 public:
  virtual ~HttpRequestBodyCreator() = default;
  // (body, opId)
  virtual std::pair<std::string, std::string> Create(const Context& ctx, const std::string& service_id,
                                                     const std::string& operation_id, const RellumSecurityContext& sc,
                                                     const std::any& input) = 0;
};

class JRPCRequestCreator {
 public:
  explicit JRPCRequestCreator(JRPCConfig c) : jrpcConfig(std::move(c)) {}
  // The request text with the configured id and version; params already written as JSON text.
  std::string Create(const Context& ctx, const std::string& method, const std::optional<std::string>& params) const;

 private:
  JRPCConfig jrpcConfig;
};

class RellumJRPCRequestCreator final : public HttpRequestBodyCreator {
 public:
  RellumJRPCRequestCreator(RellumJSONRPCConfig c, JRPCRequestCreator j) : config_(std::move(c)), jrpc_(std::move(j)) {}
  std::pair<std::string, std::string> Create(const Context& ctx, const std::string& service_id,
                                             const std::string& operation_id, const RellumSecurityContext& sc,
                                             const std::any& input) override;
  // The clock of the opId (tests).
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };

 private:
  RellumJSONRPCConfig config_;
  JRPCRequestCreator jrpc_;
};

class HttpRequestCreator {
 public:
  HttpRequestCreator(HttpConfig c, std::shared_ptr<HttpRequestBodyCreator> body)
      : httpConfig(std::move(c)), httpRequestBodyCreator(std::move(body)) {}
  // The request; "Error while creating http request" is logged for an invalid URL or method.
  Result<platform::http::client::Request> Create(const Context& ctx, const std::string& url,
                                                 const std::string& service_id, const std::string& operation_id,
                                                 const RellumSecurityContext& sc, const std::any& input,
                                                 const std::string& method) const;

 private:
  HttpConfig httpConfig;
  std::shared_ptr<HttpRequestBodyCreator> httpRequestBodyCreator;
};

class HttpResponseBodyProcessor {
 public:
  virtual ~HttpResponseBodyProcessor() = default;
  virtual Status Process(std::string_view body, JSONRecord* output) = 0;
};

// The JSON-RPC layer: an empty body succeeds; text that is not JSON or does not fit fails ("Error
// decoding response" logged); an "error" with a non-zero code fails with "Unable to process the
// jrpc response".
class jrpcResponseProcessor final : public HttpResponseBodyProcessor {
 public:
  Status Process(std::string_view body, JSONRecord* result) override;
};

// The API layer over the JSON-RPC layer: "result"."output" into the caller's record; an API error
// in "result"."error" is a failure naming its error type and messages.
class rellumResponseProcessor final : public HttpResponseBodyProcessor {
 public:
  explicit rellumResponseProcessor(std::shared_ptr<HttpResponseBodyProcessor> jrpc) : jrpcResProcessor(std::move(jrpc)) {}
  Status Process(std::string_view body, JSONRecord* output) override;

 private:
  std::shared_ptr<HttpResponseBodyProcessor> jrpcResProcessor;
};

class HttpResponseProcessor {
 public:
  explicit HttpResponseProcessor(std::shared_ptr<HttpResponseBodyProcessor> p) : responseBodyProcessor(std::move(p)) {}
  Status Process(const platform::http::client::Response& response, JSONRecord* output) const {
    return responseBodyProcessor->Process(response.body, output);
  }

 private:
  std::shared_ptr<HttpResponseBodyProcessor> responseBodyProcessor;
};

}  // namespace zt::server::pkg::hostJrpcInvoker::reqresphandlers
