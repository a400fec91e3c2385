#include "rellumrt/protocol/client/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http/server/server.h"
#include "platform/json/reader.h"
#include "rellumrt/bindings/error_values.h"
#include "rellumrt/bindings/std_errors.h"
#include "rellumrt/protocol/http/internal/frames.h"
#include "rellumrt/protocol/server/rpc/msg/handler.h"
#include "rellumrt/provider/introspection/test_service.h"
#include "rellumrt/provider/local/local.h"
#include "testing/httptest/httptest.h"

namespace zt::rellumrt::protocol::client {
namespace {

namespace hs = platform::http::server;
namespace msg = server::rpc::msg;
using provider::testing::MessageIds;
using provider::testing::StringDef;
using provider::testing::StructDef;
using provider::testing::TestService;

// The text of the first message's errMsg argument ("args" holds the argument values).
std::string FirstArg(const data::ErrorValuePtr& e) {
  if (e == nullptr) return "<no error>";
  auto list = e->List("messages");
  if (!list || (*list)->IsEmpty()) return "<no messages>";
  auto m = data::As<data::StructValue>((*list)->Get(0));
  auto args = m ? m->List("args") : Result<data::ListValuePtr>(std::unexpected(platform::errors::New("x")));
  if (!args || (*args)->IsEmpty()) return "";
  auto s = data::As<data::StringValue>((*args)->Get(0));
  return s ? s->Value() : "<not a string>";
}

// What the endpoint saw of each request.
struct Seen {
  std::mutex mu;
  std::vector<hs::Request> requests;
  std::vector<core::ExecutionContextPtr> contexts;
};

class Spy final : public core::APIProvider {
 public:
  Spy(core::APIProviderPtr next, Seen* seen) : next_(std::move(next)), seen_(seen) {}
  core::MethodResultPtr Invoke(std::string_view s, std::string_view o, const data::DataValuePtr& in,
                               const core::ExecutionContextPtr& ec) override {
    {
      std::lock_guard l(seen_->mu);
      seen_->contexts.push_back(ec);
    }
    if (o == "stream") {
      auto stream = std::make_shared<core::ResultStream>(core::ResultStream::kUnbounded);
      (void)stream->Push(Context::Background(), core::NewMonoResult(data::NewStringValue("one"), nullptr));
      (void)stream->Push(Context::Background(), core::NewMonoResult(data::NewIntegerValue(2), nullptr));
      stream->Close();
      return core::NewStreamMethodResult(stream, [] {});
    }
    return next_->Invoke(s, o, in, ec);
  }

 private:
  core::APIProviderPtr next_;
  Seen* seen_;
};

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = std::make_shared<TestService>("test.echo");
    service_->Op("echo", StructDef("operation-input", {{"text", StringDef()}}), StringDef())
        .Op("missing", StructDef("operation-input"), StringDef(), {bindings::NOT_FOUND_ERROR_DEF()});
    service_->SetHandler([](const core::MethodIdentifier& m, const data::DataValuePtr& in) -> core::MethodResultPtr {
      if (m.Name() == "missing")
        return core::NewErrorResult(bindings::CreateErrorValueFromMessageId(bindings::NOT_FOUND_ERROR_DEF(),
                                                                            "rellum.server.unavailable", {{"errMsg", "gone"}}));
      return core::NewDataResult(data::As<data::StructValue>(in)->Fields().at("text"));
    });
    auto local = provider::local::NewLocalProvider("", false);
    ASSERT_TRUE(local);
    ASSERT_TRUE((*local)->AddInterface(service_));
    auto endpoint = msg::AsHTTPHandler(msg::NewJsonRpcHandler(std::make_shared<Spy>(*local, &seen_)));
    auto srv = test::httptest::Server::Start([this, endpoint](const hs::Request& r, hs::ResponseWriter& w) {
      {
        std::lock_guard l(seen_.mu);
        seen_.requests.push_back(r);
      }
      if (raw_) return raw_(r, w);
      endpoint(r, w);
    });
    ASSERT_TRUE(srv);
    server_.emplace(std::move(*srv));
    auto c = hc::Client::Create();
    ASSERT_TRUE(c);
    client_.emplace(*c);
    conn_ = NewJsonRpcConnector(server_->URL() + "/zeltor", *client_);
  }

  static data::DataValuePtr Input(std::string text) {
    auto s = data::NewStructValue("operation-input");
    s->SetStringField("text", std::move(text));
    return s;
  }

  std::shared_ptr<TestService> service_;
  Seen seen_;
  std::function<void(const hs::Request&, hs::ResponseWriter&)> raw_;
  std::optional<test::httptest::Server> server_;
  std::optional<hc::Client> client_;
  ConnectorPtr conn_;
};

TEST_F(ClientTest, MonoCallCarriesOneOpIdAndTheSession) {
  auto app = core::NewApplicationContext({{"opId", "template-op"}, {"actId", "a1"}, {"User-Agent", "tool/1"}});
  auto sec = core::NewSecurityContextImpl();
  sec->SetProperty("schemeId", std::string("example.brannix.rellum.std.security.session_id"));
  sec->SetProperty("sessionId", std::string("sess-1"));
  conn_->SetApplicationContext(app);
  conn_->SetSecurityContext(sec);
  auto ec1 = conn_->NewExecutionContext();
  auto ec2 = conn_->NewExecutionContext();
  const std::string op = ec1->ApplicationContext()->GetProperty("opId").value();
  EXPECT_EQ(op.size(), 36u);
  EXPECT_NE(op, ec2->ApplicationContext()->GetProperty("opId").value());
  EXPECT_EQ(app->GetProperty("opId"), "template-op");  // the template is untouched

  auto r = conn_->GetApiProvider()->Invoke("test.echo", "echo", Input("hi"), ec1);
  ASSERT_TRUE(r->IsSuccess()) << MessageIds(r->Error()).size();
  EXPECT_EQ(data::As<data::StringValue>(r->Output())->Value(), "hi");

  std::lock_guard l(seen_.mu);
  ASSERT_EQ(seen_.requests.size(), 1u);
  const auto& req = seen_.requests[0];
  EXPECT_EQ(req.headers.GetOr("Rellum-Ctx-Opid", ""), op);
  EXPECT_EQ(req.headers.GetOr("Rellum-Ctx-Actid", ""), "a1");
  EXPECT_EQ(req.headers.GetOr("Rellum-Service", ""), "test.echo");
  EXPECT_EQ(req.headers.GetOr("Rellum-Operation", ""), "echo");
  EXPECT_EQ(req.headers.GetOr("User-Agent", ""), "tool/1 " + FrameworkUserAgent());
  EXPECT_EQ(req.headers.GetAll("Accept"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(req.headers.GetOr("brannix-api-session-id", ""), "sess-1");
  auto body = platform::json::Parse(req.body);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body->Find("id")->GetString(), op);
  EXPECT_EQ(*body->Find("method")->GetString(), "invoke");
  EXPECT_EQ(*body->Find("params")->Find("ctx")->Find("appCtx")->Find("opId")->GetString(), op);
  EXPECT_EQ(*body->Find("params")->Find("input"),
            *platform::json::Parse(R"({"STRUCTURE":{"operation-input":{"text":"hi"}}})"));
  // The server saw the session through the header and the body.
  const auto& sctx = *seen_.contexts[0]->SecurityContext();
  EXPECT_EQ(std::any_cast<std::string>(*sctx.Property("sessionId")), "sess-1");
}

TEST_F(ClientTest, OperationErrorAndFailuresComeBackAsErrorResults) {
  auto r = conn_->GetApiProvider()->Invoke("test.echo", "missing", data::NewStructValue("operation-input"),
                                           conn_->NewExecutionContext());
  ASSERT_FALSE(r->IsSuccess());
  EXPECT_EQ(r->Error()->Name(), "example.brannix.rellum.std.errors.not_found");

  struct Case {
    std::string name;
    std::function<void(const hs::Request&, hs::ResponseWriter&)> reply;
    std::string error;
    std::string message_id;
    std::string arg;
  };
  auto body = [](std::string type, std::string text, int status = 200) {
    return [type, text, status](const hs::Request&, hs::ResponseWriter& w) {
      if (!type.empty()) w.Header().Set("Content-Type", type);
      w.WriteHeader(status);
      (void)w.Write(text);
    };
  };
  const std::string internal = "example.brannix.rellum.std.errors.internal_server_error";
  const std::vector<Case> cases = {
      {"no content type", body("", "{}"), internal, "rellum.protocol.client.response.error.missingContentType", ""},
      {"json with a charset", body("application/json; charset=utf-8", "{}"), internal,
       "rellum.protocol.client.response.error.unknownContentType", "application/json; charset=utf-8"},
      {"not json", body("application/json", "<html>"), internal, "rellum.protocol.client.response.error", "Parse Error"},
      {"json-rpc error object", body("application/json", R"({"jsonrpc":"2.0","id":"x","error":{"code":-32600,"message":"Invalid Request"}})"),
       internal, "rellum.protocol.client.response.error", "error de-serializing method result"},
      {"no result, no error", body("application/json", R"({"jsonrpc":"2.0","id":"x"})"), internal,
       "rellum.protocol.client.response.error", "Invalid params"},
      {"result not an object", body("application/json", R"({"jsonrpc":"2.0","id":"x","result":"s"})"), internal,
       "rellum.protocol.client.response.error", "Invalid response received"},
  };
  for (const auto& c : cases) {
    raw_ = c.reply;
    auto res = conn_->GetApiProvider()->Invoke("test.echo", "echo", Input("x"), conn_->NewExecutionContext());
    ASSERT_FALSE(res->IsSuccess()) << c.name;
    EXPECT_EQ(res->Error()->Name(), c.error) << c.name;
    EXPECT_EQ(MessageIds(res->Error()), std::vector<std::string>{c.message_id}) << c.name;
    EXPECT_EQ(FirstArg(res->Error()), c.arg) << c.name;
  }

  // A reply beyond the limit is refused.
  conn_->Protocol()->SetMaxReplyBytes(64);
  raw_ = body("application/json", R"({"jsonrpc":"2.0","id":"x","result":{"output":")" + std::string(100, 'a') + R"("}})");
  auto big = conn_->GetApiProvider()->Invoke("test.echo", "echo", Input("x"), conn_->NewExecutionContext());
  ASSERT_FALSE(big->IsSuccess());
  EXPECT_EQ(FirstArg(big->Error()), "response body larger than 64 bytes");
  conn_->Protocol()->SetMaxReplyBytes(kMaxReplyBytes);

  // Status 500 with a valid body is read like 200.
  raw_ = body("application/json", R"({"jsonrpc":"2.0","id":"x","result":{"output":"fine"}})", 500);
  auto ok = conn_->GetApiProvider()->Invoke("test.echo", "echo", Input("x"), conn_->NewExecutionContext());
  ASSERT_TRUE(ok->IsSuccess());
  EXPECT_EQ(data::As<data::StringValue>(ok->Output())->Value(), "fine");

  // A stream-only call refuses a single reply.
  auto ec = conn_->NewExecutionContext();
  ec->SetConnectionMetadata(core::kResponseTypeMetadata, core::OnlyStreamResponse());
  auto refused = conn_->GetApiProvider()->Invoke("test.echo", "echo", Input("x"), ec);
  ASSERT_FALSE(refused->IsSuccess());
  EXPECT_EQ(refused->Error()->Name(), "example.brannix.rellum.std.errors.service_unavailable");
  EXPECT_EQ(FirstArg(refused->Error()), "response content type doesn't match any of the acceptable types");

  // Nobody listening.
  auto dead = NewJsonRpcConnector("http://127.0.0.1:1/zeltor", *client_);
  auto down = dead->GetApiProvider()->Invoke("s", "o", Input("x"), dead->NewExecutionContext());
  ASSERT_FALSE(down->IsSuccess());
  EXPECT_EQ(down->Error()->Name(), "example.brannix.rellum.std.errors.service_unavailable");
  EXPECT_EQ(MessageIds(down->Error()), std::vector<std::string>{"rellum.protocol.client.request.error"});
}

std::vector<std::string> Drain(const core::MethodResultPtr& r, std::vector<std::string>* errors = nullptr) {
  std::vector<std::string> out;
  auto stream = r->ResponseStream();
  while (true) {
    auto next = stream->Pop(Context::Background());
    if (!next) return out;
    if ((*next)->IsSuccess()) {
      auto s = data::As<data::StringValue>((*next)->Output());
      auto i = data::As<data::IntegerValue>((*next)->Output());
      out.push_back(s ? s->Value() : i ? i->String() : "?");
    } else {
      out.push_back("error");
      if (errors) errors->push_back(FirstArg((*next)->Error()));
    }
  }
}

TEST_F(ClientTest, StreamedRepliesThroughTheEndpoint) {
  auto ec = conn_->NewExecutionContext();
  ec->SetConnectionMetadata(core::kResponseTypeMetadata, core::MonoAndStreamRespose());
  auto r = conn_->GetApiProvider()->Invoke("test.echo", "stream", Input("x"), ec);
  ASSERT_TRUE(r->IsResponseStream());
  EXPECT_EQ(Drain(r), (std::vector<std::string>{"one", "2"}));
  // Read once as a single result: the first result, then the closer ends the stream's tasks.
  auto ec2 = conn_->NewExecutionContext();
  ec2->SetConnectionMetadata(core::kResponseTypeMetadata, core::MonoAndStreamRespose());
  auto mono = conn_->GetApiProvider()->Invoke("test.echo", "stream", Input("x"), ec2);
  ASSERT_TRUE(mono->IsSuccess());
  EXPECT_EQ(data::As<data::StringValue>(mono->Output())->Value(), "one");
  std::lock_guard l(seen_.mu);
  EXPECT_EQ(seen_.requests.back().headers.GetAll("Accept"),
            (std::vector<std::string>{"application/json", "application/vnd.brannix.rellum.stream.json"}));
}

TEST_F(ClientTest, BrokenStreamsEndWithOneErrorResult) {
  auto frames = [](std::vector<std::string> payloads, std::string type = std::string(msg::kStreamJsonContentType)) {
    return [payloads, type](const hs::Request&, hs::ResponseWriter& w) {
      w.Header().Set("Content-Type", type);
      for (const auto& p : payloads) {
        (void)http::internal::WriteFrame([&](std::string_view s) { return w.Write(s); }, p);
        (void)w.Flush();
      }
    };
  };
  const std::string one = R"({"jsonrpc":"2.0","id":"x","result":{"output":"one"}})";
  const std::string terminal = R"({"jsonrpc":"2.0","id":"x","result":{}})";
  struct Case {
    std::string name;
    std::function<void(const hs::Request&, hs::ResponseWriter&)> reply;
    std::vector<std::string> results;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {"no terminal frame", frames({one, one}), {"one", "one", "error"}, {"EOF"}},
      {"terminal first", frames({terminal, one}), {}, {}},
      {"result a string", frames({R"({"jsonrpc":"2.0","id":"x","result":"s"})", one}), {"error"},
       {"Invalid frame received"}},
      {"not json", frames({one, "{", one, terminal}), {"one", "error"}, {}},
      {"clean json frames", frames({R"({"jsonrpc":"2.0","id":"x","result":{"output":{"a":[1]}}})", terminal},
                                   std::string(msg::kCleanStreamJsonContentType)),
       {"?"}, {}},
      {"cut inside a frame", [](const hs::Request&, hs::ResponseWriter& w) {
         w.Header().Set("Content-Type", std::string(msg::kStreamJsonContentType));
         (void)w.Write("ff\r\n{\"jsonrpc\"");
       }, {"error"}, {}},
  };
  for (const auto& c : cases) {
    raw_ = c.reply;
    auto ec = conn_->NewExecutionContext();
    ec->SetConnectionMetadata(core::kResponseTypeMetadata, core::OnlyStreamResponse());
    auto r = conn_->GetApiProvider()->Invoke("s", "o", Input("x"), ec);
    ASSERT_TRUE(r->IsResponseStream()) << c.name;
    std::vector<std::string> errs;
    EXPECT_EQ(Drain(r, &errs), c.results) << c.name;
    if (!c.errors.empty()) {
      EXPECT_EQ(errs, c.errors) << c.name;
    }
  }
}

TEST_F(ClientTest, DroppingTheResultEndsTheStreamAndTheExchange) {
  // The handler reports whether its connection went away before a generous deadline.
  auto saw_close = std::make_shared<std::promise<bool>>();
  raw_ = [saw_close](const hs::Request& req, hs::ResponseWriter& w) {
    w.Header().Set("Content-Type", std::string(msg::kStreamJsonContentType));
    (void)http::internal::WriteFrame([&](std::string_view s) { return w.Write(s); },
                                     R"({"jsonrpc":"2.0","id":"x","result":{"output":"one"}})");
    (void)w.Flush();
    saw_close->set_value(req.context.Done().WaitFor(std::chrono::seconds(20)));
  };
  auto closed = saw_close->get_future();
  auto ec = conn_->NewExecutionContext();
  ec->SetConnectionMetadata(core::kResponseTypeMetadata, core::OnlyStreamResponse());
  {
    auto r = conn_->GetApiProvider()->Invoke("s", "o", Input("x"), ec);
    auto stream = r->ResponseStream();
    auto first = stream->Pop(Context::Background());
    ASSERT_TRUE(first);
    EXPECT_TRUE((*first)->IsSuccess());
  }  // the result goes: both tasks end and the body is closed, which ends the exchange
  EXPECT_TRUE(closed.get());
}

// Answers every frame sequence with one fixed result.
class FixedDeserializer final : public ClientFrameDeserializer {
 public:
  Result<FrameResults> DeserializeFrames(const core::ErrorContext&, std::shared_ptr<FrameQueue>) override {
    auto s = std::make_shared<core::ResultStream>(1);
    (void)s->Push(Context::Background(), core::NewMonoResult(data::NewStringValue("fixed"), nullptr));
    s->Close();
    return FrameResults{s, std::jthread()};
  }
};

TEST_F(ClientTest, ReplacedFrameDeserializerServesBothFrameForms) {
  conn_->Protocol()->SetClientFrameDeserializer(std::make_shared<FixedDeserializer>());
  for (auto type : {msg::kStreamJsonContentType, msg::kCleanStreamJsonContentType}) {
    raw_ = [type](const hs::Request&, hs::ResponseWriter& w) {
      w.Header().Set("Content-Type", std::string(type));
      (void)w.Write("0\r\n\r\n");
    };
    auto ec = conn_->NewExecutionContext();
    ec->SetConnectionMetadata(core::kResponseTypeMetadata, core::OnlyStreamResponse());
    EXPECT_EQ(Drain(conn_->GetApiProvider()->Invoke("s", "o", Input("x"), ec)), std::vector<std::string>{"fixed"}) << type;
  }
}

TEST_F(ClientTest, DecoratorsWrapInOrderAndProcessorsReplace) {
  std::vector<std::string> order;
  struct Tag final : core::APIProvider {
    Tag(core::APIProviderPtr next, std::string name, std::vector<std::string>* order)
        : next_(std::move(next)), name_(std::move(name)), order_(order) {}
    core::MethodResultPtr Invoke(std::string_view s, std::string_view o, const data::DataValuePtr& in,
                                 const core::ExecutionContextPtr& ec) override {
      order_->push_back(name_);
      return next_->Invoke(s, o, in, ec);
    }
    core::APIProviderPtr next_;
    std::string name_;
    std::vector<std::string>* order_;
  };
  auto deco = [&](std::string name) {
    return WithDecorator([&order, name](core::APIProviderPtr p) { return std::make_shared<Tag>(p, name, &order); });
  };
  auto conn = NewJsonRpcConnector(server_->URL() + "/zeltor", *client_, {deco("A"), deco("B")});
  int first = 0;
  int second = 0;
  conn->Protocol()->WithRequestProcessors({[&](hc::Request&) -> Status { ++first; return {}; }});
  conn->Protocol()->WithRequestProcessors({[&](hc::Request& r) -> Status {
    ++second;
    r.headers.Set("X-Seen", "1");
    return {};
  }});
  ASSERT_TRUE(conn->GetApiProvider()->Invoke("test.echo", "echo", Input("x"), conn->NewExecutionContext())->IsSuccess());
  EXPECT_EQ(order, (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  ASSERT_TRUE(conn->Invoke("test.echo", "echo", Input("x"), conn->NewExecutionContext())->IsSuccess());
  EXPECT_EQ(order.size(), 2u);  // the connector's own Invoke bypasses the decorators

  conn->Protocol()->WithRequestProcessors({[](hc::Request&) -> Status { return platform::errors::Fail(platform::errors::New("no")); }});
  auto refused = conn->GetApiProvider()->Invoke("test.echo", "echo", Input("x"), conn->NewExecutionContext());
  ASSERT_FALSE(refused->IsSuccess());
  EXPECT_EQ(refused->Error()->Name(), "example.brannix.rellum.std.errors.service_unavailable");
  EXPECT_EQ(FirstArg(refused->Error()), "no");
}

}  // namespace
}  // namespace zt::rellumrt::protocol::client
