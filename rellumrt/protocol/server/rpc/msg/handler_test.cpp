#include "rellumrt/protocol/server/rpc/msg/handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/client/client.h"
#include "platform/io/string_reader.h"
#include "platform/json/reader.h"
#include "rellumrt/bindings/error_values.h"
#include "rellumrt/bindings/std_errors.h"
#include "rellumrt/log/log.h"
#include "rellumrt/protocol/http/internal/frames.h"
#include "rellumrt/provider/introspection/test_service.h"
#include "rellumrt/provider/local/local.h"
#include "testing/httptest/httptest.h"

namespace zt::rellumrt::protocol::server::rpc::msg::handler_test {
namespace errors = platform::errors;
namespace {

namespace hc = platform::http::client;
namespace hs = platform::http::server;
using provider::testing::StringDef;
using provider::testing::StructDef;
using provider::testing::TestService;

constexpr std::string_view kSvc = "test.echo";

// What the stub service saw of the last call.
struct Seen {
  std::mutex mu;
  core::ExecutionContextPtr ec;
};

class Endpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = std::make_shared<TestService>(std::string(kSvc));
    service_->Op("echo", StructDef("operation-input", {{"text", StringDef()}}), StringDef())
        .Op("missing", StructDef("operation-input"), StringDef(), {bindings::NOT_FOUND_ERROR_DEF()})
        .Op("secret", StructDef("operation-input", {{"pw", std::make_shared<data::SecretDefinition>()}}),
            std::make_shared<data::SecretDefinition>());
    service_->SetHandler([](const core::MethodIdentifier& m, const data::DataValuePtr& in) -> core::MethodResultPtr {
      auto s = data::As<data::StructValue>(in);
      if (m.Name() == "missing")
        return core::NewErrorResult(bindings::CreateErrorValueFromMessageId(bindings::NOT_FOUND_ERROR_DEF(),
                                                                            "rellum.server.unavailable",
                                                                            {{"errMsg", "gone"}}));
      if (m.Name() == "secret") return core::NewDataResult(s->Fields().at("pw"));
      return core::NewDataResult(s->Fields().at("text"));
    });
    auto local = provider::local::NewLocalProvider("", false);
    ASSERT_TRUE(local);
    ASSERT_TRUE((*local)->AddInterface(service_));
    local_ = *local;
    StartWith(std::make_shared<Spy>(local_, &seen_));
  }

  // Records the execution context of each call before passing it on.
  class Spy final : public core::APIProvider {
   public:
    Spy(core::APIProviderPtr next, Seen* seen) : next_(std::move(next)), seen_(seen) {}
    core::MethodResultPtr Invoke(std::string_view s, std::string_view o, const data::DataValuePtr& in,
                                 const core::ExecutionContextPtr& ec) override {
      {
        std::lock_guard l(seen_->mu);
        seen_->ec = ec;
      }
      return next_->Invoke(s, o, in, ec);
    }

   private:
    core::APIProviderPtr next_;
    Seen* seen_;
  };

  void StartWith(core::APIProviderPtr p, std::vector<JsonRpcHandlerOption> opts = {}) {
    handler_ = NewJsonRpcHandler(std::move(p), opts);
    auto srv = test::httptest::Server::Start(AsHTTPHandler(handler_));
    ASSERT_TRUE(srv);
    server_.emplace(std::move(*srv));
    auto c = hc::Client::Create();
    ASSERT_TRUE(c);
    client_.emplace(*c);
  }

  hc::Response Post(std::string body, std::vector<std::pair<std::string, std::string>> headers = {},
                    std::string method = "POST") {
    hc::Request r;
    r.method = std::move(method);
    r.url = server_->URL() + "/zeltor";
    r.body = std::move(body);
    for (auto& [k, v] : headers) r.headers.Add(k, v);
    auto resp = client_->Do(Context::Background(), r);
    EXPECT_TRUE(resp) << (resp ? "" : resp.error().Message());
    return resp ? *resp : hc::Response{};
  }

  static std::string Call(std::string_view op, std::string_view input, std::string_view extra = R"(,"id":1)",
                          std::string_view ctx = R"({"appCtx":{}})") {
    return std::string(R"({"jsonrpc":"2.0","method":"invoke")") + std::string(extra) +
           R"(,"params":{"serviceId":"test.echo","operationId":")" + std::string(op) + R"(","ctx":)" +
           std::string(ctx) + R"(,"input":)" + std::string(input) + "}}";
  }

  static std::string Echo(std::string_view text) {
    return R"({"STRUCTURE":{"operation-input":{"text":")" + std::string(text) + R"("}}})";
  }

  std::shared_ptr<TestService> service_;
  core::APIProviderPtr local_;
  Seen seen_;
  JsonRpcHandlerPtr handler_;
  std::optional<test::httptest::Server> server_;
  std::optional<hc::Client> client_;
};

TEST_F(Endpoint, ByteExactReplies) {
  struct Case {
    std::string name;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string reply;
    std::string rellum_error;
  };
  const std::string invalid_generic =
      R"({"error":{"code":-32600,"data":"Error deserializing jsonrpc request","message":"Invalid Request"}})";
  const std::vector<Case> cases = {
      {"success", Call("echo", Echo("hi")), {},
       R"({"id":1,"jsonrpc":"2.0","result":{"output":"hi"}})", ""},
      {"string id and old version", R"({"jsonrpc":"1.0","method":"x","id":"7","params":{"serviceId":"test.echo",)"
                                    R"("operationId":"echo","ctx":{},"input":)" + Echo("a") + "}}",
       {}, R"({"id":"7","jsonrpc":"1.0","result":{"output":"a"}})", ""},
      {"notification result has null id", Call("echo", Echo("n"), ""), {},
       R"({"id":null,"jsonrpc":"2.0","result":{"output":"n"}})", ""},
      {"operation error", Call("missing", R"({"STRUCTURE":{"operation-input":{}}})"), {},
       R"({"id":1,"jsonrpc":"2.0","result":{"error":{"ERROR":{"example.brannix.rellum.std.errors.not_found":{)"
       R"("data":{"OPTIONAL":null},"error_type":{"OPTIONAL":"NOT_FOUND"},"messages":[{"STRUCTURE":{)"
       R"("example.brannix.rellum.std.localizable_message":{"args":["gone"],"default_message":)"
       R"("Service not available: gone","id":"rellum.server.unavailable","localized":{"OPTIONAL":null},)"
       R"("params":{"OPTIONAL":null}}}}]}}}}})",
       "example.brannix.rellum.std.errors.not_found"},
      {"empty body", "", {}, invalid_generic, ""},
      {"not json", "{", {}, invalid_generic, ""},
      {"bad id", R"({"jsonrpc":"2.0","method":"invoke","id":true})", {}, invalid_generic, ""},
      {"no serviceId", R"({"jsonrpc":"2.0","method":"invoke","id":1,"params":{"operationId":"echo"}})",
       {{"rellum-service", "test.echo"}, {"rellum-operation", "echo"}},
       R"({"error":{"code":-32602,"data":"params does not have key: serviceId","message":"Invalid params"},)"
       R"("id":1,"jsonrpc":"2.0"})", ""},
      {"no params, notification", R"({"jsonrpc":"2.0","method":"invoke"})", {},
       R"({"error":{"code":-32602,"data":"params does not have key: serviceId","message":"Invalid params"},)"
       R"("jsonrpc":"2.0"})", ""},
      {"null id kept in errors", R"({"jsonrpc":"2.0","method":"invoke","id":null,"params":{"serviceId":"s"}})", {},
       R"({"error":{"code":-32602,"data":"params does not have key: operationId","message":"Invalid params"},)"
       R"("id":null,"jsonrpc":"2.0"})", ""},
      {"service header only", Call("echo", Echo("x")), {{"rellum-service", "test.echo"}},
       R"({"error":{"code":-31001,"data":"operation identifier missing in HTTP header","message":)"
       R"("Mismatching operation identifier in HTTP header and payload"},"id":1,"jsonrpc":"2.0"})", ""},
      {"operation header only", Call("echo", Echo("x")), {{"rellum-operation", "echo"}, {"rellum-service", ""}},
       R"({"error":{"code":-31001,"data":"service identifier missing in HTTP header","message":)"
       R"("Mismatching operation identifier in HTTP header and payload"},"id":1,"jsonrpc":"2.0"})", ""},
      {"headers in another case", Call("echo", Echo("x")), {{"rellum-service", "TEST.echo"}, {"rellum-operation", "echo"}},
       R"({"error":{"code":-31001,"message":"Mismatching operation identifier in HTTP header and payload"},)"
       R"("id":1,"jsonrpc":"2.0"})", ""},
      {"matching headers", Call("echo", Echo("x")), {{"Rellum-Service", "test.echo"}, {"rellum-operation", "echo"}},
       R"({"id":1,"jsonrpc":"2.0","result":{"output":"x"}})", ""},
      {"no ctx", R"({"jsonrpc":"2.0","method":"invoke","id":1,"params":{"serviceId":"s","operationId":"o"}})", {},
       R"({"error":{"code":-32600,"data":"params does not have key: ctx","message":"Invalid Request"},)"
       R"("id":1,"jsonrpc":"2.0"})", ""},
      {"bad ctx", Call("echo", Echo("x"), R"(,"id":1)", R"({"securityCtx":[]})"), {},
       R"({"error":{"code":-32600,"data":"error de-serializing execution context","message":"Invalid Request"},)"
       R"("id":1,"jsonrpc":"2.0"})", ""},
      {"no input", R"({"jsonrpc":"2.0","method":"invoke","id":1,"params":{"serviceId":"s","operationId":"o","ctx":{}}})",
       {}, R"({"error":{"code":-32600,"data":"params does not have key: input","message":"Invalid Request"},)"
       R"("id":1,"jsonrpc":"2.0"})", ""},
      {"bad input", Call("echo", R"({"BINARY":"%"})"), {},
       R"({"error":{"code":-32600,"data":"illegal base64 data at input byte 0","message":"Invalid Request"},)"
       R"("id":1,"jsonrpc":"2.0"})", ""},
      {"serviceId not a string", R"({"jsonrpc":"2.0","method":"invoke","id":2,"params":{"serviceId":5}})", {},
       R"({"error":{"code":-32602,"data":"params key serviceId must be a string","message":"Invalid params"},)"
       R"("id":2,"jsonrpc":"2.0"})", ""},
  };
  for (const auto& c : cases) {
    auto r = Post(c.body, c.headers);
    EXPECT_EQ(r.status, 200) << c.name;
    EXPECT_EQ(r.headers.GetOr("Content-Type", ""), "application/json") << c.name;
    EXPECT_EQ(r.body, c.reply) << c.name;
    EXPECT_EQ(r.headers.GetOr("rellum-error", ""), c.rellum_error) << c.name;
  }
}

// The envelope as the endpoint's wire design has it: "jsonrpc" and "method" must be strings but
// any string will do ("jsonrpc" is echoed, "method" is not interpreted: every request is an
// invocation), and a request without "id" is still answered ("id": null with a result, no "id"
// with an error).
TEST_F(Endpoint, EnvelopeMembersAsTheWireDesignHasThem) {
  const std::string params =
      R"("params":{"serviceId":"test.echo","operationId":"echo","ctx":{},"input":)" + Echo("a") + "}";
  auto body = [&](std::string_view members) { return "{" + std::string(members) + "," + params + "}"; };
  const std::string served = R"({"id":1,"jsonrpc":"2.0","result":{"output":"a"}})";
  const std::string invalid =
      R"({"error":{"code":-32600,"data":"Error deserializing jsonrpc request","message":"Invalid Request"}})";
  struct Case {
    std::string name, body, reply;
  };
  const Case cases[] = {
      {"method invok", body(R"("jsonrpc":"2.0","method":"invok","id":1)"), served},
      {"method empty", body(R"("jsonrpc":"2.0","method":"","id":1)"), served},
      {"jsonrpc 1.0 echoed", body(R"("jsonrpc":"1.0","method":"invoke","id":1)"),
       R"({"id":1,"jsonrpc":"1.0","result":{"output":"a"}})"},
      {"jsonrpc empty echoed", body(R"("jsonrpc":"","method":"invoke","id":1)"),
       R"({"id":1,"jsonrpc":"","result":{"output":"a"}})"},
      {"notification answered", body(R"("jsonrpc":"2.0","method":"invoke")"),
       R"({"id":null,"jsonrpc":"2.0","result":{"output":"a"}})"},
      {"notification error without id", R"({"jsonrpc":"2.0","method":"invoke","params":{"serviceId":"test.echo"}})",
       R"({"error":{"code":-32602,"data":"params does not have key: operationId","message":"Invalid params"},)"
       R"("jsonrpc":"2.0"})"},
      {"method a number", body(R"("jsonrpc":"2.0","method":1,"id":1)"), invalid},
      {"method null", body(R"("jsonrpc":"2.0","method":null,"id":1)"), invalid},
      {"method an object", body(R"("jsonrpc":"2.0","method":{},"id":1)"), invalid},
      {"method a list", body(R"("jsonrpc":"2.0","method":["invoke"],"id":1)"), invalid},
      {"method a boolean", body(R"("jsonrpc":"2.0","method":true,"id":1)"), invalid},
      {"method absent", body(R"("jsonrpc":"2.0","id":1)"), invalid},
      {"jsonrpc a number", body(R"("jsonrpc":2.0,"method":"invoke","id":1)"), invalid},
      {"jsonrpc null", body(R"("jsonrpc":null,"method":"invoke","id":1)"), invalid},
      {"jsonrpc an object", body(R"("jsonrpc":{},"method":"invoke","id":1)"), invalid},
      {"jsonrpc absent", body(R"("method":"invoke","id":1)"), invalid},
  };
  for (const auto& c : cases) {
    const int before = service_->Calls();
    auto r = Post(c.body);
    EXPECT_EQ(r.status, 200) << c.name;
    EXPECT_EQ(r.body, c.reply) << c.name;
    const bool invoked = c.reply.find(R"("result")") != std::string::npos;
    EXPECT_EQ(service_->Calls(), before + (invoked ? 1 : 0)) << c.name;
  }
}

TEST_F(Endpoint, ConcurrentCallsEachGetTheirOwnReply) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        const std::string text = "t" + std::to_string(t) + "-" + std::to_string(i);
        hc::Request r;
        r.method = "POST";
        r.url = server_->URL() + "/zeltor";
        r.body = Call("echo", Echo(text), R"(,"id":")" + text + R"(")");
        auto resp = client_->Do(Context::Background(), r);
        if (!resp || resp->body != R"({"id":")" + text + R"(","jsonrpc":"2.0","result":{"output":")" + text + R"("}})") ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(service_->Calls(), 320);
}

TEST_F(Endpoint, MethodAndSizeRefusals) {
  auto get = Post("", {}, "GET");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.body, "Invalid request method\n");
  EXPECT_EQ(get.headers.GetOr("Content-Type", ""), "text/plain; charset=utf-8");

  StartWith(local_, {[](JsonRpcHandler& h) { h.SetMaxRequestBytes(64); }});
  auto big = Post(Call("echo", Echo(std::string(100, 'a'))));
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(service_->Calls(), 0);
}

TEST_F(Endpoint, HeadersReachTheContextsAndOverrideTheBody) {
  auto r = Post(Call("echo", Echo("x"), R"(,"id":1)",
                     R"({"appCtx":{"opId":"body-op"},"securityCtx":{"schemeId":"example.brannix.rellum.std.)"
                     R"(security.saml_bearer_token","authnIdentity":"root","requestAuthenticated":true}})"),
                {{"X-Rellum-Ctx-OPID", "hdr-op"},
                 {"rellum-ctx-actid", "a1"},
                 {"rellum-ctx-$useragent", "ctx-agent"},
                 {"User-Agent", "tool/1"},
                 {"Accept-Language", "de"},
                 {"BRANNIX-API-SESSION-ID", "sess-1"},
                 {"Accept", "application/json, application/vnd.brannix.rellum.stream.json"}});
  ASSERT_EQ(r.body, R"({"id":1,"jsonrpc":"2.0","result":{"output":"x"}})");
  std::lock_guard l(seen_.mu);
  ASSERT_NE(seen_.ec, nullptr);
  const auto& app = *seen_.ec->ApplicationContext();
  EXPECT_EQ(app.GetProperty("opId"), "hdr-op");
  EXPECT_EQ(app.GetProperty("actId"), "a1");
  EXPECT_EQ(app.GetProperty("$userAgent"), "tool/1");
  EXPECT_EQ(app.GetProperty("accept-language"), "de");
  const auto& sec = *seen_.ec->SecurityContext();
  EXPECT_EQ(std::any_cast<std::string>(*sec.Property("sessionId")), "sess-1");
  EXPECT_EQ(std::any_cast<std::string>(*sec.Property("schemeId")), "example.brannix.rellum.std.security.session_id");
  // What the server would establish cannot be sent.
  EXPECT_EQ(sec.Property("authnIdentity"), nullptr);
  EXPECT_EQ(sec.Property("requestAuthenticated"), nullptr);
  EXPECT_FALSE(sec.authenticated);
  // One Accept value listing two types matches neither: single replies only.
  EXPECT_TRUE(core::ClientAcceptsMono(seen_.ec->GetContext()));
  EXPECT_FALSE(core::ClientAcceptsStream(seen_.ec->GetContext()));
}

TEST_F(Endpoint, AcceptValuesSelectTheResponseTypes) {
  struct Case {
    std::vector<std::string> accept;
    bool mono;
    bool stream;
  };
  const std::vector<Case> cases = {
      {{"application/json"}, true, false},
      {{"application/json", "application/vnd.brannix.rellum.stream.json"}, true, true},
      {{"application/vnd.brannix.rellum.clean.stream.json"}, false, true},
      {{}, true, false},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> h;
    for (const auto& a : c.accept) h.emplace_back("Accept", a);
    Post(Call("echo", Echo("x")), h);
    std::lock_guard l(seen_.mu);
    EXPECT_EQ(core::ClientAcceptsMono(seen_.ec->GetContext()), c.mono);
    EXPECT_EQ(core::ClientAcceptsStream(seen_.ec->GetContext()), c.stream);
  }
}

TEST_F(Endpoint, WireLogRedactsSecretsThatTheReplyCarries) {
  log::MemoryLogger* mem = nullptr;
  auto logger = std::make_shared<log::MemoryLogger>();
  mem = logger.get();
  log::ScopedLogger scoped(logger);
  setenv("ENABLE_RELLUM_PROVIDER_WIRE_LOGGING", "", 1);
  StartWith(local_);
  unsetenv("ENABLE_RELLUM_PROVIDER_WIRE_LOGGING");
  auto r = Post(Call("secret", R"({"STRUCTURE":{"operation-input":{"pw":{"SECRET":"hunter2"}}}})"),
                {{"brannix-api-session-id", "sess-secret"}});
  EXPECT_EQ(r.body, R"({"id":1,"jsonrpc":"2.0","result":{"output":{"SECRET":"hunter2"}}})");
  bool input_line = false;
  bool output_line = false;
  for (const auto& line : mem->Lines()) {
    EXPECT_EQ(line.text.find("hunter2"), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("sess-secret"), std::string::npos) << line.text;
    input_line = input_line || line.text.find("Handling new request with input") != std::string::npos;
    output_line = output_line || line.text == R"(Sending response with output {"output":{"SECRET":"*redacted*"}})";
  }
  EXPECT_TRUE(input_line);
  EXPECT_TRUE(output_line);
}

// A provider answering with a stream of the results it is given.
class StreamProvider final : public core::APIProvider {
 public:
  explicit StreamProvider(std::vector<core::MonoResultPtr> results) : results_(std::move(results)) {}
  core::MethodResultPtr Invoke(std::string_view, std::string_view, const data::DataValuePtr&,
                               const core::ExecutionContextPtr&) override {
    auto stream = std::make_shared<core::ResultStream>(core::ResultStream::kUnbounded);
    for (const auto& r : results_) (void)stream->Push(Context::Background(), r);
    stream->Close();
    return core::NewStreamMethodResult(stream, [] {});
  }

 private:
  std::vector<core::MonoResultPtr> results_;
};

std::vector<std::string> Frames(const std::string& body) {
  platform::io::StringReader src(body);
  http::internal::RellumFrameReader r(src);
  std::vector<std::string> out;
  while (true) {
    auto f = r.ReadFrame();
    if (!f) {
      EXPECT_TRUE(platform::io::IsEndOfInput(f.error())) << f.error().Message();
      return out;
    }
    out.push_back(*f);
  }
}

TEST_F(Endpoint, StreamFrames) {
  auto err = bindings::CreateErrorValueFromMessageId(bindings::INTERNAL_SERVER_ERROR_DEF(), "rellum.server.unavailable",
                                                     {{"errMsg", "x"}});
  StartWith(std::make_shared<StreamProvider>(std::vector<core::MonoResultPtr>{
      core::NewMonoResult(data::NewStringValue("a"), nullptr), core::NewMonoResult(data::NewIntegerValue(2), nullptr),
      core::NewMonoResult(nullptr, err), core::NewMonoResult(data::NewStringValue("never"), nullptr)}));
  auto r = Post(Call("echo", Echo("x"), R"(,"id":"s1")"), {{"Accept", "application/vnd.brannix.rellum.stream.json"}});
  EXPECT_EQ(r.headers.GetOr("Content-Type", ""), "application/vnd.brannix.rellum.stream.json");
  EXPECT_EQ(r.headers.GetOr("rellum-error", ""), "");  // the first frame fixed the headers
  auto frames = Frames(r.body);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0], R"({"id":"s1","jsonrpc":"2.0","result":{"output":"a"}})");
  EXPECT_EQ(frames[1], R"({"id":"s1","jsonrpc":"2.0","result":{"output":2}})");
  EXPECT_EQ(frames[2].substr(0, 72), R"({"id":"s1","jsonrpc":"2.0","result":{"error":{"ERROR":{"example.brannix.)");
  EXPECT_EQ(frames[3], R"({"id":"s1","jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(r.body.substr(0, 4), "33\r\n");  // 51 payload bytes

  // A first frame with an error names it; an empty stream is the terminal frame alone.
  StartWith(std::make_shared<StreamProvider>(std::vector<core::MonoResultPtr>{core::NewMonoResult(nullptr, err)}));
  auto first = Post(Call("echo", Echo("x")));
  EXPECT_EQ(first.headers.GetOr("rellum-error", ""), "example.brannix.rellum.std.errors.internal_server_error");
  EXPECT_EQ(Frames(first.body).size(), 2u);
  StartWith(std::make_shared<StreamProvider>(std::vector<core::MonoResultPtr>{}));
  auto empty = Post(Call("echo", Echo("x"), ""));
  EXPECT_EQ(Frames(empty.body), (std::vector<std::string>{R"({"id":null,"jsonrpc":"2.0","result":{}})"}));
}

TEST_F(Endpoint, HostileBodiesGetErrorRepliesAndNeverThrow) {
  std::string deep_array(5000, '[');
  std::string deep_input = "";
  for (int i = 0; i < 900; ++i) deep_input += R"({"OPTIONAL":)";
  deep_input += "null" + std::string(900, '}');
  const std::vector<std::string> bodies = {
      deep_array,
      Call("echo", deep_input),
      Call("echo", R"({"STRUCTURE":{"operation-input":{"text":{"OPTIONAL":{"SECRET":5}}}}})"),
      Call("echo", R"({"STRUCTURE":{"operation-input":{"text":"\ud800\udfff\u0000"}}})"),
      Call("echo", "1e99999"),
      std::string("{\"jsonrpc\":\"2.0\",\"method\":\"invoke\",\"id\":1,\"params\":\"x\"}"),
      std::string("{\"jsonrpc\":\"2.0\",\"method\":\"invoke\",\"id\":1,\"params\":{\"serviceId\":\"a\xff\",\"operationId\":[]}}"),
      std::string("\0\0\0", 3),
  };
  for (const auto& body : bodies) {
    test::httptest::Recorder w;
    auto req = test::httptest::NewRequest("POST", "/zeltor", body);
    EXPECT_NO_THROW(handler_->ServeHTTP(req, w)) << body.substr(0, 60);
    EXPECT_EQ(w.Code(), 200);
    auto reply = json::Parse(w.Body());
    ASSERT_TRUE(reply) << w.Body();
    EXPECT_TRUE(reply->Find("error") != nullptr || reply->Find("result") != nullptr) << w.Body();
  }
}

// A stream whose producer never ends it.
class EndlessStream final : public core::APIProvider {
 public:
  core::MethodResultPtr Invoke(std::string_view, std::string_view, const data::DataValuePtr&,
                               const core::ExecutionContextPtr& ec) override {
    ctx = ec->GetContext();
    auto stream = std::make_shared<core::ResultStream>(core::ResultStream::kUnbounded);
    (void)stream->Push(Context::Background(), core::NewMonoResult(data::NewStringValue("a"), nullptr));
    keep = stream;
    return core::NewStreamMethodResult(stream, [] {});
  }
  core::ResultStreamPtr keep;
  Context ctx = Context::Background();
};

TEST_F(Endpoint, AStreamEndsWhenTheClientGoesAway) {
  auto provider = std::make_shared<EndlessStream>();
  auto returned = std::make_shared<std::promise<void>>();
  auto handler = NewJsonRpcHandler(provider);
  auto srv = test::httptest::Server::Start([handler, returned](const hs::Request& r, hs::ResponseWriter& w) {
    handler->ServeHTTP(r, w);
    returned->set_value();
  });
  ASSERT_TRUE(srv);
  hc::Request r;
  r.method = "POST";
  r.url = srv->URL() + "/zeltor";
  r.body = Call("echo", Echo("x"));
  r.timeout = std::chrono::milliseconds(300);
  EXPECT_FALSE(client_->Do(Context::Background(), r));  // the reply never ends: the client gives up
  auto done = returned->get_future();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The span recorded the failure on the call's context, which the producer sees.
  EXPECT_TRUE(provider->ctx.IsDone());
  ASSERT_TRUE(tracing::CallError(provider->ctx));
}

// A pre-processor that refuses, to show the reply's data form.
class Refuser final : public RequestPreProcessor {
 public:
  Status Process(json::Value& request, RequestFindings& findings) override {
    if (request.Find("id") != nullptr && request.Find("id")->IsString()) {
      findings.authenticated = true;
      return {};
    }
    return errors::Fail(errors::New("refused"));
  }
};

TEST_F(Endpoint, PreProcessorRefusal) {
  StartWith(local_, {[](JsonRpcHandler& h) { h.AddRequestPreProcessor(std::make_shared<Refuser>()); }});
  auto r = Post(Call("echo", Echo("x")));
  EXPECT_EQ(r.body, R"({"error":{"code":-32600,"data":{},"message":"Invalid Request"},"id":1,"jsonrpc":"2.0"})");
  EXPECT_EQ(service_->Calls(), 0);
  auto ok = Post(Call("echo", Echo("y"), R"(,"id":"s")"));
  EXPECT_EQ(ok.body, R"({"id":"s","jsonrpc":"2.0","result":{"output":"y"}})");
}

TEST_F(Endpoint, OnlyAPreProcessorMarksARequestAuthenticated) {
  const std::string forged = R"({"appCtx":{},"securityCtx":{"requestAuthenticated":true}})";
  Post(Call("echo", Echo("x"), R"(,"id":1)", forged));
  {
    std::lock_guard l(seen_.mu);
    EXPECT_FALSE(seen_.ec->SecurityContext()->authenticated);
    EXPECT_EQ(seen_.ec->SecurityContext()->Property("requestAuthenticated"), nullptr);
  }
  StartWith(std::make_shared<Spy>(local_, &seen_),
            {[](JsonRpcHandler& h) { h.AddRequestPreProcessor(std::make_shared<Refuser>()); }});
  Post(Call("echo", Echo("x"), R"(,"id":"s")"));
  std::lock_guard l(seen_.mu);
  EXPECT_TRUE(seen_.ec->SecurityContext()->authenticated);
}

}  // namespace
}  // namespace zt::rellumrt::protocol::server::rpc::msg::handler_test
