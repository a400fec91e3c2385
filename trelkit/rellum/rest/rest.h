// The REST session client of the management server's REST services: JSON over the SOAP client's
// HTTP connection settings (host, TLS settings, thumbprints, cookies). Services live under "/rest"
// (replies wrapped in {"value": ...}) or "/api" (replies as they are).
//
//   auto c = rest::NewClient(*apiClient);                  // the management-API client
//   ZT_CHECK(c->Login(ctx, rest::UserInfo{"user", "secret"}));
//   auto req = c->Resource("/com/brannix/omnex/tagging/tag").WithID(id).Request("GET");
//   ZT_CHECK(c->Do(ctx, std::move(req), tag));              // tag: a record of the JSON form (json.h)
//
// Identifiers that callers pass for URL paths (WithID, Resource::WithSegment) are checked:
// the empty text, ".", ".." and texts holding "/" are refused (the request then fails with
// "invalid identifier %q" before anything is sent); the rest is percent-escaped within its segment.
//
// The session identifier and passwords never reach an error text in the clear, also not through
// the body of a failed reply that echoes them: they are replaced by "********". The JSON form
// seals the session identifier with the SOAP client's cookie sealer.
//
// One client serves any number of tasks; the lock guards only the session identifier and is never
// held while a request is in flight. UnmarshalJSON belongs before the client is shared.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/http/client/client.h"
#include "platform/io/io.h"
#include "platform/sync/mutex.h"
#include "platform/timex/clock.h"
#include "platform/url/url.h"
#include "trelkit/rellum/rest/json.h"
#include "trelkit/trel25/soap/client.h"

namespace zt::trelkit::trel25 {
class Client;
}  // namespace zt::trelkit::trel25

namespace zt::trelkit::rellum::rest {

using platform::context::Context;
namespace soap = ::zt::trelkit::trel25::soap;
using HTTPRequest = platform::http::client::Request;

inline constexpr std::string_view kPath = "/rest";
inline constexpr std::string_view kSessionPath = "/com/brannix/omnex/session";
inline constexpr std::string_view kSessionHeader = "brannix-api-session-id";
inline constexpr std::string_view kUseHeaderAuthn = "brannix-use-header-authn";
inline constexpr std::string_view kJSONMediaType = "application/json";
// What stands in error texts in place of a secret.
inline constexpr std::string_view kRedacted = "********";

// The reply of the session query.
struct Session {
  std::string User{};
  platform::timex::SysTime Created{};
  platform::timex::SysTime LastAccessed{};
  static constexpr auto JSONFields() {
    return json::Fields("rest.Session", json::Field("user", &Session::User),
                        json::Field("created_time", &Session::Created),
                        json::Field("last_accessed_time", &Session::LastAccessed));
  }
};

// A server message; as an error its text is DefaultMessage.
struct LocalizableMessage {
  std::vector<std::string> Args{};
  std::string DefaultMessage{};
  std::string ID{};
  std::string Error() const { return DefaultMessage; }
  static constexpr auto JSONFields() {
    return json::Fields("rest.LocalizableMessage",
                        json::Field("args", &LocalizableMessage::Args, json::kOmitEmpty),
                        json::Field("default_message", &LocalizableMessage::DefaultMessage, json::kOmitEmpty),
                        json::Field("id", &LocalizableMessage::ID, json::kOmitEmpty));
  }
};

// Payload of the error of an unexpected reply status: "<method> <url>: <status text>" ("404 Not
// Found"). Find it with errors::As<rest::statusError>(err).
struct statusError {
  int StatusCode = 0;
  std::string Status{};  // "404 Not Found"
  std::string Method{};
  std::string URL{};  // the request's URL, password masked
};

// The whole reply in HTTP wire form: status line, header lines, blank line, body.
struct RawResponse {
  std::string Bytes{};
};

// A byte writer that receives the body of a successful reply unchanged.
struct BodyWriter {
  std::function<Status(std::string_view bytes)> Write;
};

// Signs a request before it is sent (the token service's holder-of-key signer adds an
// authorization header computed over the request).
class Signer {
 public:
  virtual ~Signer() = default;
  virtual Status SignRequest(HTTPRequest& req) = 0;
};

// The body of a request that could not be built (a value that does not encode, an identifier that
// was refused): every read fails with e.
struct errorReader final : platform::io::Reader {
  explicit errorReader(Error err) : e(std::move(err)) {}
  platform::io::ReadResult Read(std::span<char>) override { return {0, e}; }
  Error e;
};

// A request of the client (what Resource::Request makes); with body_error set, sending it fails
// with that reader's error and sends nothing.
struct RESTRequest : HTTPRequest {
  std::optional<errorReader> body_error{};
};

// Where Do puts a successful reply: nowhere (the body is not read), a RawResponse, a BodyWriter,
// or any value of the JSON form (json.h) that reads the JSON body ("value" member under "/rest").
class Holder {
 public:
  Holder() = default;
  Holder(RawResponse& raw) : raw_(&raw) {}
  Holder(const BodyWriter& w) : writer_(&w) {}
  template <json::Decodable T>
  Holder(T& out) : decode_([&out](const json::Value& v) { return json::Decode(v, out); }) {}

  bool Absent() const { return raw_ == nullptr && writer_ == nullptr && !decode_; }
  RawResponse* Raw() const { return raw_; }
  const BodyWriter* Writer() const { return writer_; }
  Status DecodeValue(const json::Value& v) const { return decode_(v); }

 private:
  RawResponse* raw_ = nullptr;
  const BodyWriter* writer_ = nullptr;
  std::function<Status(const json::Value&)> decode_;
};

// The JSON text of body followed by one newline, "<", ">" and "&" escaped; on an encoding failure
// the error instead.
template <class T>
Result<std::string> encode(const T& body) {
  ZT_TRY(std::string text, EncodeText(body));
  text += '\n';
  return text;
}

// "invalid identifier %q" for the empty text, ".", ".." and texts holding "/"; success otherwise.
Status CheckSegment(std::string_view id);

// Whether the path belongs to the "/api" root (a plain prefix test).
bool isAPI(std::string_view path);

// The URL of one resource, built in place; the builders return the same resource so calls chain.
class Resource {
 public:
  explicit Resource(platform::url::URL u) : u_(std::move(u)) {}

  // The URL text.
  std::string String() const;
  // The path followed by "/id:" and the identifier.
  Resource& WithID(std::string_view id);
  // The path followed by "/" and the identifier as one segment.
  Resource& WithSegment(std::string_view id);
  // WithParam("~action", action).
  Resource& WithAction(std::string_view action);
  // Adds name=value to the query, keeping the earlier pairs; names in ascending order.
  Resource& WithParam(std::string_view name, std::string_view value);

  // A request without body.
  RESTRequest Request(std::string method) const;
  // A request whose body is the JSON text of body (nullptr: "null") and a newline.
  template <class T>
  RESTRequest Request(std::string method, const T& body) const {
    RESTRequest r = Request(std::move(method));
    auto text = encode(body);
    if (text) {
      r.body = std::move(*text);
    } else if (!r.body_error) {
      r.body_error.emplace(text.error());
    }
    return r;
  }

  const platform::url::URL& URL() const { return u_; }
  // The failure of a builder (an identifier that was refused), if any.
  const std::optional<Error>& Err() const { return err_; }

 protected:
  platform::url::URL& MutableURL() { return u_; }

 private:
  platform::url::URL u_;
  std::optional<Error> err_;
};

struct UserInfo {
  std::string Username{};
  std::optional<std::string> Password{};  // a secret
};

class Client;
using ClientPtr = std::shared_ptr<Client>;

// A REST client over a service client of apiClient's SOAP client for "/rest".
Result<ClientPtr> NewClient(const trel25::Client& apiClient);
// The same over a SOAP client.
Result<ClientPtr> NewClient(const soap::Client& soapClient);

// Derived contexts carrying a signer for the requests of Do, and a header map added to them.
Context WithSigner(const Context& ctx, std::shared_ptr<Signer> s);
using HeaderMap = std::map<std::string, std::vector<std::string>>;
Context WithHeader(const Context& ctx, HeaderMap h);

class Client {
 public:
  explicit Client(soap::ClientPtr c);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The SOAP client of the endpoint "/rest" (URL, TLS settings, thumbprints, cookies, transfers).
  const soap::ClientPtr& SoapClient() const { return soap_; }

  // The current session identifier; with an argument, stores it first (the empty text too).
  std::string SessionID() const;
  std::string SessionID(std::string id);

  // A resource of path: under "/api" as it is, otherwise "/rest" followed by the path.
  rest::Resource Resource(std::string_view path) const;

  // Sends the request (headers, session, signer, header map) and hands a successful reply to
  // into: 200, 201 and 204 succeed; 400 fails with "<status>: <trimmed body>"; any other status
  // with a statusError.
  Status Do(const Context& ctx, RESTRequest req, const Holder& into = {});

  // Logs in: POST of the session resource with "brannix-use-header-authn: true", basic
  // authentication when user holds a password, signed when ctx holds a signer. Stores the new
  // session identifier; a failure keeps the old one.
  Status Login(const Context& ctx, const std::optional<UserInfo>& user);
  // Login authenticated by the signer of ctx alone.
  Status LoginByToken(const Context& ctx);
  // The session; none (and no error) when the server answers 401.
  Result<std::optional<rest::Session>> Session(const Context& ctx);
  // Ends the session on the server; the stored identifier stays.
  Status Logout(const Context& ctx);

  bool Valid() const { return soap_ != nullptr; }
  std::string Path() const { return std::string(kPath); }

  // The SOAP client's transfers with the session header added (see authHeaders).
  Result<soap::DownloadStream> Download(const Context& ctx, const soap::URL& u, const soap::Download& param);
  Status DownloadFile(const Context& ctx, std::string_view file, const soap::URL& u,
                      const soap::Download& param);
  Status Upload(const Context& ctx, platform::io::Reader& source, const soap::URL& u,
                const soap::Upload& param);
  // The map with the session header set to the current identifier unless it names it already.
  std::map<std::string, std::string> authHeaders(std::map<std::string, std::string> h) const;

  // {"SoapClient": <the SOAP client's JSON form>, "SessionID": <the sealed identifier>}.
  Result<std::string> MarshalJSON() const;
  // Replaces the SOAP client and the identifier by the saved ones; on an error nothing changes.
  Status UnmarshalJSON(std::string_view json);

 private:
  mutable platform::sync::Mutex mu_{"rest.Client"};
  soap::ClientPtr soap_;
  std::string sessionID_;
};

// The text with every occurrence of the non-empty secrets replaced by kRedacted.
std::string Redact(std::string text, const std::vector<std::string>& secrets);

}  // namespace zt::trelkit::rellum::rest
