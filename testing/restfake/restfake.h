// A fake of the management server's REST services: one HTTPS server on its own loopback address
// with a certificate of the test CA, in-memory sessions, and the services' handlers plugged in.
//
//   auto srv = restfake::Server::Start({.username = "u", .password = pw}).value();
//   auto tags = std::make_shared<restfake::Tagging>();
//   srv->Install(tags);                       // a service registers its routes
//   ... a REST client against srv->URL(), trusting srv->CAPem() ...
//   srv->Fail("GET", "/rest/com/brannix/omnex/tagging/tag", restfake::Status(500));
//   EXPECT_EQ(srv->Calls().back().path, "/rest/com/brannix/omnex/tagging/tag");
//
// Handler registration (all a service needs):
//   - Handle(Route{method, pattern, action, auth}, handler): pattern is a path of segments; a
//     segment may hold one "{name}" capture ("/rest/x/id:{id}", "/api/zones/{zone}"), matched
//     against the percent-decoded segment; action, when not empty, must equal the query's
//     "~action" (or "action") value, and a route with an action wins over one without. auth (the
//     default) answers 401 unless the request carries a live "brannix-api-session-id".
//   - the handler gets an Exchange (the request, the captures, the caller's session) and returns
//     a Reply; Value() wraps a result in {"value": ...} (the "/rest" form), JSON() sends it as it
//     is (the "/api" form), Status() and Error() answer failures.
//   - a service keeps its own state behind its own lock; handlers run on the server's threads.
//
// Sessions: a password login (basic authentication of Options::username and ::password; none is
// built in, an empty password refuses every password login) or a signed login accepted by
// Options::token_login gives a random session id. Every request is recorded (Calls), failures can
// be switched on per path (Fail), and DropSessions forgets every session. A session ends with
// DELETE or POST "~action=delete" on the session resource.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/http/common/headers.h"
#include "platform/http/server/server.h"
#include "platform/json/value.h"

namespace zt::test::restfake {

namespace json = ::zt::platform::json;
using platform::http::Headers;
using HTTPRequest = platform::http::server::Request;

struct Reply {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  Headers headers{};
};

// {"value": v} with status 200.
Reply Value(const json::Value& v);
// v as it is, status 200.
Reply JSON(const json::Value& v);
// A status without body.
Reply Status(int status);
// A status with a text body.
Reply Error(int status, std::string body);

struct SessionInfo {
  std::string id{};
  std::string user{};
  std::string created{};  // RFC 3339
};

// One request as it arrived.
struct Call {
  std::string method{};
  std::string path{};    // decoded
  std::string target{};  // as sent
  std::string raw_query{};
  Headers headers{};
  std::string body{};
};

struct Exchange {
  const HTTPRequest& request;
  std::map<std::string, std::string> params{};  // captures of the route's pattern
  std::optional<SessionInfo> session{};         // the caller's live session, if any

  // The request body as JSON; an empty body is null.
  Result<json::Value> Body() const;
  // The value of a query parameter (all of them: QueryAll), "" when absent.
  std::string Query(std::string_view name) const;
  std::vector<std::string> QueryAll(std::string_view name) const;
};

using Handler = std::function<Reply(Exchange&)>;

struct Route {
  std::string method{};
  std::string pattern{};
  std::string action{};
  bool auth = true;
};

class Server;

// A set of handlers with its state (tagging, cluster modules, ...).
class Service {
 public:
  virtual ~Service() = default;
  virtual void Register(Server& s) = 0;
};

struct Options {
  std::string address = "127.0.0.8:0";
  std::string username{};
  std::string password{};  // a secret; empty: no password login succeeds
  // Decides a login without password (a signed request); empty: such logins fail with 401.
  std::function<std::optional<std::string>(const HTTPRequest&)> token_login{};
};

class Server {
 public:
  static Result<std::unique_ptr<Server>> Start(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "https://127.0.0.8:41234"
  std::string URL() const;
  const std::string& CAPem() const;
  const std::string& Thumbprint() const;
  // The server's own certificate (PEM).
  const std::string& CertificatePem() const;

  void Handle(Route route, Handler handler);
  void Install(std::shared_ptr<Service> service);
  // Serves every request whose decoded path is prefix or lies below it ("/sdk": "/sdk", "/sdk/x")
  // with a plain HTTP handler (SOAP endpoints, a proxy), before routes and sessions; the longest
  // prefix wins. Requests are recorded and failures apply as for routes.
  void Mount(std::string prefix, platform::http::server::Handler handler);

  // Answers every request of method ("" for any) and exactly this decoded path with reply, for the
  // next times requests (negative: until Clear), before sessions are checked.
  void Fail(std::string method, std::string path, Reply reply, int times = -1);
  void ClearFailures();
  // Asks fn about every request (mounted paths too) once it is recorded, before failures, mounts
  // and routes: a reply to send instead, or nullopt to serve the request. fn gets the decoded
  // path, runs on the server's threads and may take its time (a delay); empty: none.
  using Interceptor = std::function<std::optional<Reply>(const HTTPRequest&, const std::string& path)>;
  void Intercept(Interceptor fn);

  std::vector<Call> Calls() const;
  void ClearCalls();
  // The calls of method and path so far.
  std::vector<Call> CallsTo(std::string_view method, std::string_view path) const;

  // Forgets every session (the server restarted, or they expired).
  void DropSessions();
  std::vector<SessionInfo> Sessions() const;

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Helpers for services: the member of an object or nullptr; the text of a member, "" otherwise.
const json::Value* Find(const json::Value& v, std::string_view key);
std::string Text(const json::Value& v, std::string_view key);
std::vector<std::string> Texts(const json::Value& v, std::string_view key);
// A new random identifier of 32 hexadecimal digits.
std::string RandomID();

}  // namespace zt::test::restfake
