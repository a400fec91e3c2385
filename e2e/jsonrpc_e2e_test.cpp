// The JSON-RPC API of the running daemon at /zeltor, against the local peers: sessions made from a
// bearer token of the token service, clusters list, the refusals of the authentication filter,
// the protocol errors and introspection.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <future>

#include "e2e/fixture.h"
#include "platform/json/reader.h"
#include "testing/httptest/wire_client.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"

namespace {

using namespace zt::e2e;
namespace json = zt::platform::json;
namespace hc = zt::platform::http::client;

constexpr std::string_view kSessionService = "example.brannix.omnex.session";
constexpr std::string_view kClustersService = "example.brannix.corvel.namespace_management.clusters";
constexpr std::string_view kChangeLogService = "example.brannix.cdc.change_log";
constexpr std::string_view kBearerScheme = "example.brannix.rellum.std.security.saml_bearer_token";
constexpr std::string_view kSessionScheme = "example.brannix.rellum.std.security.session_id";

constexpr std::string_view kServicesService = "example.brannix.rellum.std.introspection.service";
// The reply of the introspection's service list: every registered service.
constexpr std::string_view kServicesReply =
    R"({"id":1,"jsonrpc":"2.0","result":{"output":["example.brannix.cdc.change_log",)"
    R"("example.brannix.corvel.namespace_management.capabilities",)"
    R"("example.brannix.corvel.namespace_management.clusters","example.brannix.omnex.session",)"
    R"("example.brannix.rellum.std.introspection.operation","example.brannix.rellum.std.introspection.provider",)"
    R"("example.brannix.rellum.std.introspection.service"]}})";

std::string Quote(std::string_view s) { return json::Encode(json::Value(std::string(s))); }

// One "invoke" request with the given security context (a JSON object, or empty for none).
std::string Invoke(std::string_view service, std::string_view op, std::string_view securityCtx,
                   std::string_view input = R"({"STRUCTURE":{"operation-input":{}}})") {
  std::string ctx = R"({"appCtx":{})";
  if (!securityCtx.empty()) ctx += R"(,"securityCtx":)" + std::string(securityCtx);
  ctx += "}";
  return R"({"jsonrpc":"2.0","method":"invoke","id":1,"params":{"serviceId":)" + Quote(service) +
         R"(,"operationId":)" + Quote(op) + R"(,"ctx":)" + ctx + R"(,"input":)" + std::string(input) + "}}";
}

std::string BearerCtx(std::string_view token) {
  return R"({"schemeId":)" + Quote(kBearerScheme) + R"(,"samlToken":)" + Quote(token) + "}";
}
std::string SessionCtx(std::string_view id) {
  return R"({"schemeId":)" + Quote(kSessionScheme) + R"(,"sessionId":)" + Quote(id) + "}";
}

// A member path of a decoded reply, or nullptr.
const json::Value* At(const json::Value& v, std::initializer_list<std::string_view> path) {
  const json::Value* cur = &v;
  for (auto k : path) {
    if (!cur->IsObject()) return nullptr;
    cur = cur->Find(std::string(k));
    if (!cur) return nullptr;
  }
  return cur;
}

class JsonRpc : public Daemon {
 protected:
  // Peers, then the daemon; returns once /zeltor answers.
  void StartServing() {
    EnsureServiceDatabase();
    StartPeers();
    ASSERT_TRUE(peers_);
    ASSERT_TRUE(peers_->WriteStateFile((root_ / "var/run/peers.json").string()));
    Start(StandardArgs());
    ASSERT_TRUE(WaitForText(root_ / "out/stderr",
                            "Listening for requests on address 127.0.0.1:" + std::to_string(port_) + "...", 60s))
        << Stderr() << ReadFile(MainLog());
    auto c = hc::Client::Create({});
    ASSERT_TRUE(c) << c.error().Message();
    client_.emplace(std::move(*c));
    // The listener may still be binding right after its line.
    ASSERT_TRUE(zt::test::Eventually([&] { return Raw("GET", "/zeltor/health", "").has_value(); }, 10s));
  }

  zt::Result<hc::Response> Raw(const std::string& method, const std::string& path, std::string body) {
    hc::Request r;
    r.method = method;
    r.url = "http://127.0.0.1:" + std::to_string(port_) + path;
    r.body = std::move(body);
    if (method == "POST") r.headers.Add("Content-Type", "application/json");
    r.timeout = 60s;  // a daemon that never answers fails the test instead of hanging it
    return client_->Do(zt::Context::Background(), r);
  }

  // The reply body of a POST to /zeltor (status 200 and JSON expected).
  std::string Post(std::string body) {
    auto r = Raw("POST", "/zeltor", std::move(body));
    EXPECT_TRUE(r) << (r ? "" : r.error().Message());
    if (!r) return "";
    EXPECT_EQ(r->status, 200) << r->body;
    return r->body;
  }

  json::Value Decode(const std::string& body) {
    auto v = json::Parse(body);
    EXPECT_TRUE(v) << body;
    return v ? *v : json::Value();
  }

  // A bearer token of the peers' token service, as zt-bearer-token prints it.
  std::string BearerToken() {
    std::string cmd = "timeout 60 " + std::string(ZT_BEARER_TOKEN_BINARY) + " -json -state-file " +
                      (root_ / "var/run/peers.json").string();
    FILE* f = ::popen(cmd.c_str(), "r");
    EXPECT_NE(f, nullptr);
    if (!f) return "";
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    EXPECT_EQ(::pclose(f), 0) << out;
    auto v = json::Parse(out);
    EXPECT_TRUE(v && v->GetString()) << out;
    return v && v->GetString() ? *v->GetString() : "";
  }

  std::optional<hc::Client> client_;
};

TEST_F(JsonRpc, SessionFromABearerTokenThenGetListDelete) {
  ASSERT_NO_FATAL_FAILURE(StartServing());
  const std::string token = BearerToken();
  ASSERT_NE(token.find("cm:bearer"), std::string::npos) << token;

  // create: the token exchanged at the management server, the JWT returned as a secret.
  const std::string created = Post(Invoke(kSessionService, "create", BearerCtx(token)));
  json::Value c = Decode(created);
  const json::Value* secret = At(c, {"result", "output", "SECRET"});
  ASSERT_TRUE(secret && secret->GetString()) << created;
  const std::string sessionId = *secret->GetString();
  EXPECT_EQ(std::count(sessionId.begin(), sessionId.end(), '.'), 2) << sessionId;
  EXPECT_EQ(created, R"({"id":1,"jsonrpc":"2.0","result":{"output":{"SECRET":)" + Quote(sessionId) + "}}}");
  auto exchanges = peers_->TokenExchange().Exchanges();
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].subject_token, token);
  EXPECT_EQ(exchanges[0].audience, "brannix-swapt:rellum");

  // get: the user, and the created and last-accessed times.
  const std::string got = Post(Invoke(kSessionService, "get", SessionCtx(sessionId)));
  json::Value g = Decode(got);
  const json::Value* info = At(g, {"result", "output", "STRUCTURE", "example.brannix.omnex.session.info"});
  ASSERT_TRUE(info) << got;
  const json::Value* user = At(*info, {"user"});
  ASSERT_TRUE(user && user->GetString()) << got;
  EXPECT_EQ(*user->GetString(), peers_->State().username);
  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)");
  for (const char* k : {"created_time", "last_accessed_time"}) {
    const json::Value* t = At(*info, {k});
    ASSERT_TRUE(t && t->GetString()) << k << " " << got;
    EXPECT_TRUE(std::regex_match(*t->GetString(), stamp)) << *t->GetString();
  }

  // The introspection answers a caller with a session as it answers an anonymous one, without
  // asking the authorization service.
  peers_->Authz().ClearQueries();
  EXPECT_EQ(Post(Invoke(kServicesService, "list", SessionCtx(sessionId))), kServicesReply);
  EXPECT_EQ(Post(Invoke("example.brannix.rellum.std.introspection.operation", "list", SessionCtx(sessionId),
                        R"({"STRUCTURE":{"operation-input":{"service_id":"example.brannix.omnex.session"}}})")),
            R"({"id":1,"jsonrpc":"2.0","result":{"output":["create","delete","get"]}})");
  EXPECT_TRUE(peers_->Authz().Queries().empty());

  // clusters list with the session: the caller's global "System.Read" asked of the authorization
  // service; no supervisor, an empty list.
  const std::string list = Invoke(kClustersService, "list", SessionCtx(sessionId));
  peers_->Authz().ClearQueries();
  EXPECT_EQ(Post(list), R"({"id":1,"jsonrpc":"2.0","result":{"output":[]}})");
  auto queries = peers_->Authz().Queries();
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].user, "zeltor.test\\peers-admin");
  EXPECT_EQ(queries[0].groups, std::vector<std::string>{"Administrators@zeltor.test"});
  ASSERT_EQ(queries[0].resources.size(), 1u);
  EXPECT_EQ(queries[0].resources[0].type, "PermissionFolder");
  EXPECT_EQ(queries[0].resources[0].id, "global-permission");
  EXPECT_EQ(queries[0].privileges, std::vector<std::string>{"System.Read"});
  // Refused by the service, and the service failing: both an unauthorized reply, never the list.
  const std::string unauthorized =
      R"({"id":1,"jsonrpc":"2.0","result":{"error":{"ERROR":{"example.brannix.rellum.std.errors.unauthorized":{)"
      R"("data":{"OPTIONAL":null},"error_type":{"OPTIONAL":"UNAUTHORIZED"},"messages":[{"STRUCTURE":{)"
      R"("example.brannix.rellum.std.localizable_message":{"args":[],"default_message":"Unable to authorize user",)"
      R"("id":"rellum.security.authorization.invalid","localized":{"OPTIONAL":null},"params":{"OPTIONAL":null}}}}]}}}}})";
  peers_->Authz().SetDecider([](const auto&, const auto&, const auto&) { return false; });
  EXPECT_EQ(Post(list), unauthorized);
  peers_->REST().Fail("POST", std::string(zt::test::restfake::kAuthzPrivilegePath), zt::test::restfake::Status(500));
  EXPECT_EQ(Post(list),
            R"({"id":1,"jsonrpc":"2.0","result":{"error":{"ERROR":{"example.brannix.rellum.std.errors.internal_server_error":{)"
            R"("data":{"OPTIONAL":null},"error_type":{"OPTIONAL":null},"messages":[{"STRUCTURE":{)"
            R"("example.brannix.rellum.std.localizable_message":{"args":[],"default_message":)"
            R"("You are not authorized to perform this operation.","id":"corvel.zeltor.authorization.general",)"
            R"("localized":{"OPTIONAL":null},"params":{"OPTIONAL":null}}}}]}}}}})");
  peers_->REST().ClearFailures();
  peers_->Authz().SetDecider({});
  EXPECT_EQ(Post(list), R"({"id":1,"jsonrpc":"2.0","result":{"output":[]}})");
  // Another clusters operation answers an undeclared error until the supervisors exist.
  EXPECT_EQ(Post(Invoke(kClustersService, "get", SessionCtx(sessionId),
                        R"({"STRUCTURE":{"operation-input":{"cluster":"domain-c8"}}})")),
            R"({"id":1,"jsonrpc":"2.0","result":{"error":{"ERROR":{"example.brannix.rellum.std.errors.internal_server_error":{)"
            R"("data":{"OPTIONAL":null},"error_type":{"OPTIONAL":"INTERNAL_SERVER_ERROR"},"messages":[]}}}}})");

  // The session's refusals: unauthenticated, with the message of the authentication filter.
  const std::string sessionRefused =
      R"({"id":1,"jsonrpc":"2.0","result":{"error":{"ERROR":{"example.brannix.rellum.std.errors.unauthenticated":{)"
      R"("challenge":{"OPTIONAL":null},"data":{"OPTIONAL":null},"error_type":{"OPTIONAL":"UNAUTHENTICATED"},)"
      R"("messages":[{"STRUCTURE":{"example.brannix.rellum.std.localizable_message":{"args":[],"default_message":)"
      R"("The user could not be authenticated.",)"
      R"("id":"corvel.zeltor.authentication.general","localized":{"OPTIONAL":null},"params":{"OPTIONAL":null}}}}]}}}}})";
  EXPECT_EQ(Post(Invoke(kSessionService, "get", SessionCtx("bogus"))), sessionRefused);
  // create with the session scheme: a session has no token claims to make another from.
  EXPECT_EQ(Post(Invoke(kSessionService, "create", SessionCtx(sessionId))),
            R"({"id":1,"jsonrpc":"2.0","result":{"error":{"ERROR":{"example.brannix.rellum.std.errors.service_unavailable":{)"
            R"("data":{"OPTIONAL":null},"error_type":{"OPTIONAL":null},"messages":[{"STRUCTURE":{)"
            R"("example.brannix.rellum.std.localizable_message":{"args":[],"default_message":)"
            R"("The user could not be authenticated.",)"
            R"("id":"corvel.zeltor.authentication.general","localized":{"OPTIONAL":)"
            R"("The user could not be authenticated."},)"
            R"("params":{"OPTIONAL":null}}}}]}}}}})");

  // No credentials at all, for any service.
  const std::string unauthenticated =
      R"({"id":1,"jsonrpc":"2.0","result":{"error":{"ERROR":{"example.brannix.rellum.std.errors.unauthenticated":{)"
      R"("data":{"OPTIONAL":null},"error_type":{"OPTIONAL":"UNAUTHENTICATED"},"messages":[{"STRUCTURE":{)"
      R"("example.brannix.rellum.std.localizable_message":{"args":[],"default_message":"Unable to authenticate user",)"
      R"("id":"rellum.security.authentication.invalid","localized":{"OPTIONAL":null},"params":{"OPTIONAL":null}}}}]}}}}})";
  for (auto [svc, op] : {std::pair{kSessionService, "create"}, {kSessionService, "get"}, {kClustersService, "list"}}) {
    EXPECT_EQ(Post(Invoke(svc, op, "")), unauthenticated) << svc << "." << op;
  }

  // delete, then the session is gone.
  EXPECT_EQ(Post(Invoke(kSessionService, "delete", SessionCtx(sessionId))),
            R"({"id":1,"jsonrpc":"2.0","result":{"output":null}})");
  EXPECT_EQ(Post(Invoke(kSessionService, "get", SessionCtx(sessionId))), sessionRefused);
  EXPECT_EQ(Post(list), sessionRefused);
  // The token and the JWT reach no log.
  for (const fs::path& f : {MainLog(), root_ / "out/stderr", root_ / "var/log/zeltor/audit.log"}) {
    const std::string t = ReadFile(f);
    EXPECT_EQ(t.find(sessionId), std::string::npos) << f;
    EXPECT_EQ(t.find(token.substr(token.size() / 2, 64)), std::string::npos) << f;
  }

  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0) << Stderr();
}

// SIGTERM while callers keep the daemon busy: every call answered before the daemon ended wrote its
// lines before its reply, and they are all in the audit log (which gathers entries in memory and is
// written out on the way out), whole and in each caller's order; the main log ends with the last
// line the process wrote before main returned.
TEST_F(JsonRpc, SigtermUnderLoadLosesNoWrittenLine) {
  ASSERT_NO_FATAL_FAILURE(StartServing());
  const json::Value created = Decode(Post(Invoke(kSessionService, "create", BearerCtx(BearerToken()))));
  const json::Value* secret = At(created, {"result", "output", "SECRET"});
  ASSERT_TRUE(secret && secret->GetString());
  const std::string session = SessionCtx(*secret->GetString());

  constexpr int kCallers = 4;
  constexpr int kAnsweredBeforeSigterm = 150;
  constexpr int kMaxCallsEach = 5000;
  std::atomic<int> answered{0};
  std::vector<std::vector<std::string>> done(kCallers);
  {
    std::vector<std::jthread> callers;
    for (int t = 0; t < kCallers; ++t) {
      callers.emplace_back([&, t] {
        auto c = hc::Client::Create({});
        if (!c) return;
        const auto until = std::chrono::steady_clock::now() + 60s;
        for (int i = 0; i < kMaxCallsEach && std::chrono::steady_clock::now() < until; ++i) {
          const std::string op = "load-" + std::to_string(t) + "-" + std::to_string(i);
          hc::Request r;
          r.method = "POST";
          r.url = "http://127.0.0.1:" + std::to_string(port_) + "/zeltor";
          r.headers.Add("Content-Type", "application/json");
          r.body = R"({"jsonrpc":"2.0","method":"invoke","id":1,"params":{"serviceId":)" + Quote(kSessionService) +
                   R"(,"operationId":"get","ctx":{"appCtx":{"opId":")" + op + R"("},"securityCtx":)" + session +
                   R"(},"input":{"STRUCTURE":{"operation-input":{}}}}})";
          r.timeout = 20s;
          auto reply = c->Do(zt::Context::Background(), r);
          // Refused or cut off once the servers stop: this caller is done.
          if (!reply || reply->status != 200 || reply->body.find("session.info") == std::string::npos) return;
          done[t].push_back(op);
          if (++answered == kAnsweredBeforeSigterm) ::kill(pid_, SIGTERM);
        }
      });
    }
  }
  ASSERT_GE(answered.load(), kAnsweredBeforeSigterm);
  ASSERT_EQ(WaitExit(), 0) << Stderr();

  // Every line whole: a time, a level and the module, one entry per line.
  const std::string audit = ReadFile(root_ / "var/log/zeltor/audit.log");
  ASSERT_TRUE(audit.ends_with('\n'));
  const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,3})?Z (debug|info|warning|error) zeltor \[.*)");
  const std::regex processing(R"(.*\] Processing operation with opId load-(\d+)-(\d+))");
  std::vector<int> next(kCallers, 0);
  std::istringstream lines(audit);
  for (std::string l; std::getline(lines, l);) {
    ASSERT_TRUE(std::regex_match(l, shape)) << l;
    std::smatch m;
    if (!std::regex_match(l, m, processing)) continue;
    const int t = std::stoi(m[1]);
    ASSERT_TRUE(t >= 0 && t < kCallers) << l;
    EXPECT_EQ(std::stoi(m[2]), next[t]) << "out of order: " << l;
    next[t] = std::stoi(m[2]) + 1;
  }
  for (int t = 0; t < kCallers; ++t) {
    EXPECT_GE(next[t], static_cast<int>(done[t].size()))
        << "caller " << t << " was answered " << done[t].size() << " times, the audit log has " << next[t];
  }
  const std::string main_log = ReadFile(MainLog());
  ASSERT_TRUE(main_log.ends_with('\n'));
  const std::string last = main_log.substr(main_log.rfind('\n', main_log.size() - 2) + 1);
  EXPECT_NE(last.find("[ END ] [cmd::Daemon::Run:"), std::string::npos) << last;
}

TEST_F(JsonRpc, ProtocolErrorsAndIntrospection) {
  ASSERT_NO_FATAL_FAILURE(StartServing());
  const std::string unreadable =
      R"({"error":{"code":-32600,"data":"Error deserializing jsonrpc request","message":"Invalid Request"}})";
  const std::string services(kServicesReply);
  const std::string listServices = Invoke(kServicesService, "list", "");
  struct Case {
    std::string name, body, reply;
  };
  const Case cases[] = {
      // The endpoint answers text that is not JSON as an unreadable request (-32700 is a client's code).
      {"not JSON", "{", unreadable},
      {"empty body", "", unreadable},
      {"id of the wrong type", R"({"jsonrpc":"2.0","method":"invoke","id":true})", unreadable},
      {"no serviceId", R"({"jsonrpc":"2.0","method":"invoke","id":1,"params":{"operationId":"list"}})",
       R"({"error":{"code":-32602,"data":"params does not have key: serviceId","message":"Invalid params"},)"
       R"("id":1,"jsonrpc":"2.0"})"},
      {"no operationId", R"({"jsonrpc":"2.0","method":"invoke","id":1,"params":{"serviceId":"x"}})",
       R"({"error":{"code":-32602,"data":"params does not have key: operationId","message":"Invalid params"},)"
       R"("id":1,"jsonrpc":"2.0"})"},
      {"no ctx", R"({"jsonrpc":"2.0","method":"invoke","id":1,"params":{"serviceId":"x","operationId":"y"}})",
       R"({"error":{"code":-32600,"data":"params does not have key: ctx","message":"Invalid Request"},)"
       R"("id":1,"jsonrpc":"2.0"})"},
      // The method name is not read: any name is served as "invoke".
      {"unknown method", std::string(listServices).replace(listServices.find("invoke"), 6, "frobnicate"), services},
      // Introspection needs no credentials and lists every registered service.
      {"introspection", listServices, services},
  };
  for (const auto& c : cases) EXPECT_EQ(Post(c.body), c.reply) << c.name;
  auto get = Raw("GET", "/zeltor", "");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);

  ASSERT_EQ(::kill(pid_, SIGINT), 0);
  EXPECT_EQ(WaitExit(), 0) << Stderr();
  EXPECT_TRUE(WaitForText(MainLog(), "Exiting the process", 1s));
}

// The change log's long polls: one whose client drops its connection ends in the daemon at once;
// one still open when SIGTERM comes is answered (the empty list with its token) and the daemon
// exits with status 0 within the shutdown's 25 seconds.
TEST_F(JsonRpc, LongPollsEndWithTheirClientAndWithTheShutdown) {
  ASSERT_NO_FATAL_FAILURE(StartServing());
  const std::string created = Post(Invoke(kSessionService, "create", BearerCtx(BearerToken())));
  const json::Value c = Decode(created);
  const json::Value* secret = At(c, {"result", "output", "SECRET"});
  ASSERT_TRUE(secret && secret->GetString()) << created;
  const std::string session = SessionCtx(*secret->GetString());
  const std::string current = Post(Invoke(kChangeLogService, "get_current_sequence", session));
  const json::Value cur = Decode(current);
  const json::Value* token = At(cur, {"result", "output"});
  ASSERT_TRUE(token && token->GetString()) << current;
  const std::string poll = Invoke(kChangeLogService, "get_changes", session,
                                  R"({"STRUCTURE":{"operation-input":{"sequence_token":)" + Quote(*token->GetString()) + "}}}");
  auto polls_begun = [&] {
    const std::string log = ReadFile(MainLog());
    // The line a poll begins with; its error line ("] Error - GetChanges ...") does not count.
    const std::string begun = "] GetChanges for sequence token: ";
    std::size_t n = 0;
    for (auto at = log.find(begun); at != std::string::npos; at = log.find(begun, at + 1)) n++;
    return n;
  };

  // Dropped: the poll's wait ends as soon as the client is gone.
  {
    auto dropped = zt::test::httptest::WireClient::Connect("127.0.0.1:" + std::to_string(port_));
    ASSERT_TRUE(dropped.Send("POST /zeltor HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(poll.size()) + "\r\n\r\n" + poll));
    ASSERT_TRUE(zt::test::Eventually([&] { return polls_begun() == 1; }, 10s)) << ReadFile(MainLog());
  }
  EXPECT_TRUE(WaitForText(MainLog(), "The caller has gone; the wait for notifications ends", 10s)) << ReadFile(MainLog());

  // Open at the SIGTERM: answered, and the daemon stops.
  auto answer = std::async(std::launch::async, [&] { return Raw("POST", "/zeltor", poll); });
  ASSERT_TRUE(zt::test::Eventually([&] { return polls_begun() == 2; }, 10s)) << ReadFile(MainLog());
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_EQ(WaitExit(25s), 0) << Stderr();
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  auto r = answer.get();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"id":1,"jsonrpc":"2.0","result":{"output":{"STRUCTURE":{"example.brannix.cdc.change_log.change_list":)"
                     R"({"changes":{"OPTIONAL":[]},"sequence":)" +
                         Quote(*token->GetString()) + "}}}}}");
  EXPECT_TRUE(WaitForText(MainLog(), "Service is stopping. Sending back an empty notifications list.", 1s));
}

// Fatal start-ups: the text of each, status 1, and no listener opened.
TEST_F(JsonRpc, FatalStartUps) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::vector<std::string> texts;
  };
  const fs::path gone = fs::path("etc/brannix/zeltor/metadata/zeltorsvc-provider/example.brannix.omnex_metadata.json");
  const Case cases[] = {
      {"a missing metadata file", [&] { ASSERT_TRUE(fs::remove(root_ / gone)); },
       {"Failed to load RELLUM metadata; files: [", (root_ / gone).string(), "Failed to create authorization filter: open " +
                                                                               (root_ / gone).string() +
                                                                               ": no such file or directory"}},
      {"no database server", [&] { extra_env_.push_back("PGPORT=" + std::to_string(FreePort())); },
       {"Failed to connect to the database: "}},
      {"no storage account file", [&] { ASSERT_TRUE(fs::remove(root_ / "etc/brannix/zeltor/.storageUser")); },
       {"Failed to load storage service account from "}},
      {"single sign-on administration failing",
       [&] { peers_->REST().Fail("", "/sso-adminserver/sdk/zeltor.test", zt::test::restfake::Status(500)); },
       {"Failed to retrieve system domain"}},
      {"the OpenID Connect configuration failing",
       [&] {
         peers_->REST().Fail("GET", "/openidconnect/.well-known/openid-configuration", zt::test::restfake::Status(500));
       },
       {"Unable to get CRV public key configuration : "}},
      {"the OpenID Connect configuration failing, set through the peers' control file",
       [&] {
         SetPeerRules(
             R"({"rules": [{"path": "/openidconnect/.well-known/openid-configuration", "method": "GET", "status": 500}]})");
       },
       {"Unable to get CRV public key configuration : "}},
  };
  for (const auto& c : cases) {
    SetUp();
    extra_env_.clear();
    EnsureServiceDatabase();
    StartPeers();
    c.arrange();
    Start(StandardArgs());
    EXPECT_EQ(WaitExit(60s), 1) << c.name << "\n" << Stderr();
    const std::string out = Stderr() + ReadFile(MainLog());
    for (const auto& t : c.texts) EXPECT_NE(out.find(t), std::string::npos) << c.name << ": " << t << "\n" << out;
    EXPECT_EQ(out.find("Listening for requests"), std::string::npos) << c.name;
    peers_.reset();
  }
}

}  // namespace
