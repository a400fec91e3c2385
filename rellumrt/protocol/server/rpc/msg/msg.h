// The management API's JSON-RPC 2.0 wire: request and reply envelopes, error objects with their
// codes and texts, the typed JSON of data values, the execution context as it travels, method
// results and the frames of streamed replies (the frame reader is rellumrt/protocol/http/internal).
//
// Everything here is a pure function of its arguments and may run on many tasks at once. Readers
// of caller input return errors; none throws.
//
// Typed JSON of data values (writing; reading accepts the same forms):
//   structure -> {"STRUCTURE": {"<name>": {<field>: <typed>, ...}}}   error -> {"ERROR": {...}}
//   optional  -> {"OPTIONAL": <typed> | null}     list -> [<typed>, ...]    string -> "text"
//   integer   -> 42                               boolean -> true / false   void, absent -> null
//   double    -> fixed-point with at least one fraction digit: 3.0, 0.1, -2.5, 1000000.0
//   secret    -> {"SECRET": "text"} ({"SECRET": "*redacted*"} when redacting)
//   binary    -> {"BINARY": "<standard base64>"}
// Numbers read as integers when their text is a base-10 int64, else as doubles; a number beyond
// the double range reads as no value. Objects without a kind tag read as no value. Object members
// are written in ascending byte order, with the JSON writer's escaping.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/errors/errors.h"
#include "platform/json/value.h"
#include "rellumrt/core/context.h"
#include "rellumrt/core/method_result.h"
#include "rellumrt/data/serializers/method_result_deserializer.h"
#include "rellumrt/data/values.h"

namespace zt::platform::json {
class Writer;
}

namespace zt::rellumrt::protocol::server::rpc::msg {

namespace json = platform::json;

inline constexpr std::int64_t JSONRPC_PARSE_ERROR = -32700;
inline constexpr std::int64_t JSONRPC_INVALID_REQUEST = -32600;
inline constexpr std::int64_t JSONRPC_METHOD_NOT_FOUND = -32601;
inline constexpr std::int64_t JSONRPC_INVALID_PARAMS = -32602;
inline constexpr std::int64_t JSONRPC_INTERNAL_ERROR = -32603;
inline constexpr std::int64_t JSONRPC_TRANSPORT_ERROR = -32300;
inline constexpr std::int64_t JSONRPC_OPERATION_ID_MISMATCH = -31001;
inline constexpr std::int64_t SERVER_ERROR_RANGE_MIN = -32768;
inline constexpr std::int64_t SERVER_ERROR_RANGE_MAX = -32000;

// The standard message of a code ("Parse Error", "Invalid Request", ...); empty for other codes.
std::string_view ErrorMessage(std::int64_t code);

// Content types.
inline constexpr std::string_view kJsonContentType = "application/json";
inline constexpr std::string_view kStreamJsonContentType = "application/vnd.brannix.rellum.stream.json";
inline constexpr std::string_view kCleanStreamJsonContentType = "application/vnd.brannix.rellum.clean.stream.json";

// The text that stands for every secret when redacting.
inline constexpr std::string_view kRedacted = "*redacted*";

// A request or reply id: absent (std::monostate; written as null), a string or an integer.
using Id = std::variant<std::monostate, std::string, std::int64_t>;
// "7", "\"7\"" or "null", as the id would be written.
std::string IdText(const Id& id);

class JsonRpc20Error {
 public:
  JsonRpc20Error() = default;
  // The message is always the standard one of the code.
  explicit JsonRpc20Error(std::int64_t code, std::optional<json::Value> data = std::nullopt)
      : code_(code), message_(ErrorMessage(code)), data_(std::move(data)) {}
  // The same with a message of its own (the -31001 replies and errors read from a peer).
  JsonRpc20Error(std::int64_t code, std::string message, std::optional<json::Value> data)
      : code_(code), message_(std::move(message)), data_(std::move(data)) {}
  std::int64_t Code() const { return code_; }
  const std::string& Message() const { return message_; }
  const std::optional<json::Value>& Data() const { return data_; }
  // The data when it is a text, else empty.
  std::string DataText() const;

 private:
  std::int64_t code_ = 0;
  std::string message_;
  std::optional<json::Value> data_;
};

template <class T>
using RpcResult = std::expected<T, JsonRpc20Error>;

struct JsonRpc20Request {
  std::string version;
  std::string method;
  std::optional<json::Value> params;  // an object when present
  Id id;
  bool notification = false;  // no member "id" at all

  const std::string& Version() const { return version; }
  const Id& ID() const { return id; }
  bool Notification() const { return notification; }
};

// What a result reply carries: decoded JSON (read from a peer), a method result, one element of a
// stream, or nothing (the terminal frame's empty object).
struct EmptyResult {};
using ReplyResult = std::variant<EmptyResult, json::Value, core::MethodResultPtr, core::MonoResultPtr>;

struct JsonRpc20Response {
  std::string version;
  Id id;
  std::optional<ReplyResult> result;
  std::optional<JsonRpc20Error> error;
};

// An error reply to a request; request is absent when the request could not be read.
struct JsonRpcRequestError {
  JsonRpc20Error error;
  std::optional<JsonRpc20Request> request;

  const JsonRpc20Error& Error() const { return error; }
  const std::optional<JsonRpc20Request>& Request() const { return request; }
};

// ---- reading ----

// Longest request or reply text DeSerializeJson reads by default.
inline constexpr std::size_t kMaxJsonBytes = 64 << 20;

// Decodes the first JSON value of text (anything after it is ignored), numbers kept as text. The
// top level must be an object; a JSON null reads as an empty object. Fails with the reader's error.
Result<json::Value> DeSerializeJson(std::string_view text, std::size_t max_bytes = kMaxJsonBytes);

// The request envelope of a decoded object; failures are -32600 "Invalid Request", with the id
// rule's text "JSON RPC request id must be string or int or nil" as data for a bad id.
RpcResult<JsonRpc20Request> getJsonRpc20Request(const json::Value& object);

// A reply: -32602 "Invalid params" with data "jsonrpc version not present", "Invalid Id",
// "Invalid error type" or "Invalid json rpc parameters".
RpcResult<JsonRpc20Response> GetJsonRpc20Response(const json::Value& object);
// Decodes text first: invalid JSON gives -32700 "Parse Error" with the reader's error as data.
RpcResult<JsonRpc20Response> DeSerializeResponse(std::string_view text);
// Checks a reply against its request (offered; nothing in the service calls it).
std::optional<JsonRpc20Error> ValidateResponse(const JsonRpc20Request& request, const JsonRpc20Response& response);

// The typed-JSON value reader, also the method-result reader over it.
class JsonRpcDecoder : public data::serializers::MethodResultDeserializerBase {
 public:
  JsonRpcDecoder() = default;
  // The data value of a decoded item (null or no tag: no value); errors for a tag of the wrong
  // JSON kind and bad base64 end the read.
  Result<data::DataValuePtr> GetDataValue(const json::Value& item) const override;
  // Decodes text as one JSON object and reads it.
  Result<data::DataValuePtr> DecodeDataValue(std::string_view text) const;
  // The context of "params"."ctx": an error when "appCtx" is neither null nor an object or
  // "securityCtx" is present and not an object. Only the caller keys of core::CallerSecurityKeys
  // are kept from "securityCtx": strings as std::string, other JSON kinds as json::Value.
  Result<core::ExecutionContextPtr> DeSerializeExecutionContext(const json::Value& item) const;
  static std::shared_ptr<core::ApplicationContext> DeSerializeApplicationContext(const json::Value* item);
  static std::shared_ptr<core::SecurityContextImpl> DeSerializeSecurityContext(core::SecurityProperties props);
};

// ---- writing ----

// The typed JSON of one value (any kind; absent and unknown kinds as null), redacting secrets
// when redact is set. Fails only for doubles that are not finite.
Status WriteDataValue(json::Writer& w, const data::DataValuePtr& value, bool redact);
// The fixed-point text of a double as the wire writes it ("3.0", "1234567.50000000000").
Result<std::string> FormatWireDouble(double d);

// The dispatcher: the JSON text of a structure, list, optional or error value ("Could not
// Serialize" for any other kind, the absent value included), a method result, a mono result, an
// execution context, a request envelope, a reply or an error reply. The flag redacts secrets in
// values, results and replies; requests and contexts are written without it.
Result<std::string> dispatcher(const data::DataValuePtr& value, bool redact);
Result<std::string> dispatcher(const core::MethodResultPtr& result, bool redact);
Result<std::string> dispatcher(const core::MonoResultPtr& result, bool redact);
Result<std::string> dispatcher(const core::ExecutionContext& ctx);
Result<std::string> dispatcher(const JsonRpc20Request& request);
Result<std::string> dispatcher(const JsonRpc20Response& response, bool redact);
Result<std::string> dispatcher(const JsonRpcRequestError& error);

// "Could not Serialize"
const Error& ErrCouldNotSerialize();

class JsonRpcEncoder {
 public:
  void SetRedactSecretFields(bool v) { redact_secret_fields_ = v; }
  bool RedactSecretFields() const { return redact_secret_fields_; }
  template <class T>
  Result<std::string> Encode(const T& v) const {
    return dispatcher(v, redact_secret_fields_);
  }

 private:
  bool redact_secret_fields_ = false;
};

}  // namespace zt::rellumrt::protocol::server::rpc::msg
