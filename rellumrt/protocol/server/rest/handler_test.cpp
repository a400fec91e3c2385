#include "rellumrt/protocol/server/rest/handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "rellumrt/bindings/binding_types.h"
#include "rellumrt/bindings/error_values.h"
#include "rellumrt/bindings/std_errors.h"
#include "rellumrt/log/log.h"

namespace zt::rellumrt::protocol::server::rest {
namespace handler_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

using platform::http::Headers;

constexpr const char* kService = "a.b.svc";
constexpr const char* kUnauthenticated = "example.brannix.rellum.std.errors.unauthenticated";

// A writer that keeps the reply and, like the server, fixes status and headers on the first write
// and refuses a body for 204 and 304.
class Recorder : public HttpResponseWriter {
 public:
  Headers& Header() override { return header_; }
  void WriteHeader(int status) override {
    ++write_headers_;
    if (written_) return;
    written_ = true;
    code_ = status;
    sent_ = header_;
  }
  Status Write(std::string_view data) override {
    if (!written_) WriteHeader(200);
    if (code_ == 204 || code_ == 304)
      return platform::errors::Fail(platform::http::server::ErrBodyNotAllowed());
    body_.append(data);
    return {};
  }
  Status Flush() override { return {}; }

  int code_ = 200;
  int write_headers_ = 0;
  bool written_ = false;
  Headers header_;
  Headers sent_;
  std::string body_;
};

// Records every call and answers with the scripted result (or throws when told to).
class FakeProvider : public core::APIProvider {
 public:
  struct Call {
    std::string service_id;
    std::string operation_id;
    data::DataValuePtr input;
    core::ExecutionContextPtr ec;
  };
  core::MethodResultPtr Invoke(std::string_view service_id, std::string_view operation_id,
                               const data::DataValuePtr& input,
                               const core::ExecutionContextPtr& ec) override {
    std::lock_guard lock(mu);
    calls.push_back({std::string(service_id), std::string(operation_id), input, ec});
    if (throw_on_invoke) throw std::runtime_error("provider fault");
    // A method result belongs to the one call that reads it: a fresh one per call when scripted so.
    if (make_result) return make_result();
    return result ? result : core::NewDataResult(std::make_shared<data::VoidValue>());
  }
  std::vector<Call> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }

  std::mutex mu;
  std::vector<Call> calls;
  core::MethodResultPtr result;
  std::function<core::MethodResultPtr()> make_result;
  bool throw_on_invoke = false;
};

class FakeSecurityBuilder : public contextbuilder::SecurityContextBuilder {
 public:
  FakeSecurityBuilder(bool can_handle, std::string user, bool fail = false)
      : can_handle_(can_handle), user_(std::move(user)), fail_(fail) {}
  Result<std::shared_ptr<core::SecurityContext>> BuildSecurityContext(const HttpRequest&) override {
    ++builds;
    if (fail_) return platform::errors::Fail(platform::errors::New("token expired"));
    auto sc = core::NewSecurityContextImpl();
    sc->SetProperty("user", user_);
    return sc;
  }
  bool CanHandle(const HttpRequest&) override { return can_handle_; }
  std::atomic<int> builds{0};

 private:
  bool can_handle_;
  std::string user_;
  bool fail_;
};

class FakeApplicationBuilder : public contextbuilder::ApplicationContextBuilder {
 public:
  explicit FakeApplicationBuilder(bool fail) : fail_(fail) {}
  Result<std::shared_ptr<core::ApplicationContext>> BuildApplicationContext(const HttpRequest&) override {
    if (fail_) return platform::errors::Fail(platform::errors::New("boom"));
    return core::NewApplicationContext({{"opId", "op-1"}});
  }
  bool CanHandle(const HttpRequest&) override { return true; }

 private:
  bool fail_;
};

HttpRequest Req(std::string method, std::string_view target, std::string body = "") {
  HttpRequest r;
  r.method = std::move(method);
  EXPECT_TRUE(platform::http::server::ParseRequestTarget(target, r).has_value());
  r.body = std::move(body);
  return r;
}

std::string UserOf(const core::ExecutionContextPtr& ec) {
  const std::any* v = ec->SecurityContext()->Property("user");
  return v ? std::any_cast<std::string>(*v) : "";
}

data::StructValuePtr Struct(data::FieldMap fields) {
  return data::NewStructValue("result", std::make_shared<data::FieldMap>(std::move(fields)));
}

OperationMetadata Metadata(OperationRestMetadata::Init rest = {}) {
  auto def = std::make_shared<core::MethodDefinition>(core::NewMethodDefinition(
      core::MethodIdentifier(core::InterfaceIdentifier(kService), "get"),
      data::NewStructDefinition(std::string(kOperationInputName), std::make_shared<data::DefinitionMap>()),
      std::make_shared<data::VoidDefinition>(), {}));
  if (rest.http_method.empty()) rest.http_method = "GET";
  if (rest.success_code == 0) rest.success_code = 200;
  return OperationMetadata(
      {.method_definition = def, .rest_metadata = OperationRestMetadata(std::move(rest))});
}

class HandlerTest : public ::testing::Test {
 protected:
  // A handler whose one security builder accepts every request as user "u".
  RequestHandler Handler(OperationRestMetadata::Init rest = {},
                         std::vector<RequestHandlerOption> extra = {}) {
    std::vector<RequestHandlerOption> options = {WithSecurityContextBuilders({accepting_})};
    options.insert(options.end(), extra.begin(), extra.end());
    return NewRequestHandler(Metadata(std::move(rest)), provider_, options);
  }

  std::shared_ptr<log::MemoryLogger> logs_ = std::make_shared<log::MemoryLogger>();
  log::ScopedLogger scoped_{logs_};
  std::shared_ptr<FakeProvider> provider_ = std::make_shared<FakeProvider>();
  std::shared_ptr<FakeSecurityBuilder> accepting_ = std::make_shared<FakeSecurityBuilder>(true, "u");
};

TEST_F(HandlerTest, InvokesTheProviderAndWritesTheResult) {
  provider_->result = core::NewDataResult(Struct({{"name", data::NewStringValue("x")}}));
  RequestHandler h = Handler();
  HttpRequest req = Req("GET", "/things/7");
  req.context = WithRouteVars(req.context, {{"id", "7"}});
  Recorder w;
  HttpHandler as_http = h;  // a handler is a server handler
  as_http(req, w);

  EXPECT_EQ(w.code_, 200);
  EXPECT_EQ(w.body_, R"({"name":"x"})");
  EXPECT_EQ(w.sent_.GetAll("Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(w.write_headers_, 1);

  auto calls = provider_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].service_id, kService);
  EXPECT_EQ(calls[0].operation_id, "get");
  auto input = data::As<data::StructValue>(calls[0].input);
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->Name(), "operation-input");
  EXPECT_TRUE(input->Fields().empty());
  EXPECT_EQ(UserOf(calls[0].ec), "u");
  EXPECT_TRUE(calls[0].ec->ApplicationContext()->GetAllProperties().empty());
  // The caller accepts single results only, and the call runs in the tracer's context, a child of
  // the request's.
  EXPECT_EQ(core::AcceptableResponseType(calls[0].ec->GetContext()), core::OnlyMonoResponse());
  EXPECT_NE(tracing::SpanFromContext(calls[0].ec->GetContext()), nullptr);
  EXPECT_TRUE(logs_->Contains(log::Level::kDebug, "Calling a.b.svc.get7"));
}

TEST_F(HandlerTest, TaskQueryKeySelectsTheTaskFormOnlyForExactlyTrue) {
  struct Case {
    const char* query;
    const char* want;
  } cases[] = {
      {"brnx-task=true", "get$task"}, {"brnx%2Dtask=tru%65", "get$task"},        {"brnx-task=TRUE", "get"},
      {"brnx-task=1", "get"},         {"brnx-task=false&brnx-task=true", "get"}, {"", "get"},
  };
  RequestHandler h = Handler();
  for (const auto& c : cases) {
    provider_->calls.clear();
    Recorder w;
    h.ServeHTTP(w, Req("GET", std::string("/things?") + c.query));
    auto calls = provider_->Calls();
    ASSERT_EQ(calls.size(), 1u) << c.query << " -> " << w.code_ << " " << w.body_;
    EXPECT_EQ(calls[0].operation_id, c.want) << c.query;
  }
}

TEST_F(HandlerTest, WithoutSecurityBuildersEveryRequestIsRefused) {
  RequestHandler h = NewRequestHandler(Metadata(), provider_);
  Recorder w;
  // Refused before the input is read: the unknown query key is not reported.
  h.ServeHTTP(w, Req("GET", "/things?unknown=1"));
  EXPECT_EQ(w.code_, 401);
  EXPECT_EQ(
      w.body_,
      R"({"error_type":"UNAUTHENTICATED","messages":[{"args":[],"default_message":"Missing Security Context",)"
      R"("id":"rellum.security.authentication.failed.missing_security_context"}]})");
  EXPECT_EQ(w.sent_.GetAll("Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_TRUE(provider_->Calls().empty());

  // Setting the list afterwards lets requests through.
  h.SetSecurityContextBuilders({accepting_});
  Recorder w2;
  h.ServeHTTP(w2, Req("GET", "/things"));
  EXPECT_EQ(w2.code_, 200);
  EXPECT_EQ(provider_->Calls().size(), 1u);
}

TEST_F(HandlerTest, FirstAcceptingSecurityBuilderDecides) {
  auto declining = std::make_shared<FakeSecurityBuilder>(false, "no");
  auto first = std::make_shared<FakeSecurityBuilder>(true, "first");
  auto second = std::make_shared<FakeSecurityBuilder>(true, "second");
  RequestHandler h =
      NewRequestHandler(Metadata(), provider_, {WithSecurityContextBuilders({declining, first, second})});
  Recorder w;
  h.ServeHTTP(w, Req("GET", "/things"));
  auto calls = provider_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(UserOf(calls[0].ec), "first");
  EXPECT_EQ(declining->builds, 0);
  EXPECT_EQ(second->builds, 0);
  EXPECT_FALSE(logs_->Contains(log::Level::kDebug, "No security context builder"));
}

TEST_F(HandlerTest, NoAcceptingBuilderGivesEmptyContexts) {
  auto declining = std::make_shared<FakeSecurityBuilder>(false, "no");
  RequestHandler h = NewRequestHandler(Metadata(), provider_, {WithSecurityContextBuilders({declining})});
  auto ec = h.BuildExecutionContext(Req("GET", "/things"));
  ASSERT_TRUE(ec.has_value());
  EXPECT_TRUE((*ec)->SecurityContext()->GetAllProperties().empty());
  EXPECT_TRUE((*ec)->ApplicationContext()->GetAllProperties().empty());
  EXPECT_TRUE(logs_->Contains(log::Level::kDebug, "No security context builder can handle the request"));

  // An empty list is not "no builder applies": it is refused.
  auto refused = NewRequestHandler(Metadata(), provider_).BuildExecutionContext(Req("GET", "/things"));
  ASSERT_FALSE(refused.has_value());
  ASSERT_EQ(refused.error().size(), 1u);
  EXPECT_EQ(refused.error()[0].Message(), "Missing Security Context");
}

TEST_F(HandlerTest, FailingContextBuilderAnswersInvalidArgument) {
  const std::string want_app =
      R"({"error_type":"INVALID_ARGUMENT","messages":[{"args":["boom"],)"
      R"("default_message":"Security context creation failed, Failure: boom","id":"rellum.security.rest.context.error"}]})";
  const std::string want_sec =
      R"({"error_type":"INVALID_ARGUMENT","messages":[{"args":["token expired"],)"
      R"("default_message":"Security context creation failed, Failure: token expired",)"
      R"("id":"rellum.security.rest.context.error"}]})";
  struct Case {
    const char* name;
    std::vector<RequestHandlerOption> options;
    std::string want;
  } cases[] = {
      {"application builder",
       {WithApplicationContextBuilders({std::make_shared<FakeApplicationBuilder>(true)}),
        WithSecurityContextBuilders({accepting_})},
       want_app},
      {"security builder",
       {WithSecurityContextBuilders({std::make_shared<FakeSecurityBuilder>(true, "x", /*fail=*/true)})},
       want_sec},
  };
  for (const auto& c : cases) {
    logs_->Clear();
    RequestHandler h = NewRequestHandler(Metadata(), provider_, c.options);
    Recorder w;
    h.ServeHTTP(w, Req("GET", "/things"));
    EXPECT_EQ(w.code_, 400) << c.name;
    EXPECT_EQ(w.body_, c.want) << c.name;
    EXPECT_TRUE(logs_->Contains(log::Level::kError, "Error while creation of execution context")) << c.name;
  }
  EXPECT_TRUE(provider_->Calls().empty());
}

TEST_F(HandlerTest, ApplicationContextFromItsBuilderReachesTheProvider) {
  RequestHandler h =
      Handler({}, {WithApplicationContextBuilders({std::make_shared<FakeApplicationBuilder>(false)})});
  Recorder w;
  h.ServeHTTP(w, Req("GET", "/things"));
  auto calls = provider_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].ec->ApplicationContext()->GetProperty("opId"), "op-1");
}

TEST_F(HandlerTest, PathParameterErrorStopsBeforeHeadersAreRead) {
  auto integer = bindings::NewIntegerType();
  RequestHandler h = Handler({
      .fields = {{"count", integer}, {"size", integer}},
      .params_type_map = {{"count", integer}, {"size", integer}},
      .path_params_name_map = {{"count", "count"}},
      .header_params_name_map = {{"size", "X-Size"}},
      .url_template = "/things/{count}",
  });
  HttpRequest req = Req("GET", "/things/abc");
  req.context = WithRouteVars(req.context, {{"count", "abc"}});
  req.headers.Add("X-Size", "not-a-number");
  Recorder w;
  h.ServeHTTP(w, req);
  EXPECT_EQ(w.code_, 400);
  EXPECT_NE(w.body_.find(R"("error_type":"INVALID_ARGUMENT")"), std::string::npos) << w.body_;
  EXPECT_NE(w.body_.find(R"("id":"rellum.protocol.server.rest.param.invalid_type")"), std::string::npos);
  EXPECT_NE(w.body_.find("request parameter 'count'"), std::string::npos) << w.body_;
  EXPECT_EQ(w.body_.find("X-Size"), std::string::npos) << w.body_;
  EXPECT_TRUE(logs_->Contains(log::Level::kError, "Error while processing path params: "));
  EXPECT_FALSE(logs_->Contains(log::Level::kError, "Error while processing header params"));
  EXPECT_TRUE(provider_->Calls().empty());
}

TEST_F(HandlerTest, UnsupportedMediaTypeAnswersInvalidRequest) {
  RequestHandler h = Handler({
      .fields = {{"name", bindings::NewStringType()}},
      .params_type_map = {{"name", bindings::NewStringType()}},
      .body_fields_map = {{"name", "name"}},
      .http_method = "POST",
  });
  const std::string body = R"({"name":"x"})";
  HttpRequest req = Req("POST", "/things", body);
  req.headers.Add("Content-Type", "text/plain");
  req.headers.Add("Content-Length", std::to_string(body.size()));
  Recorder w;
  w.Header().Add("Content-Type", "text/html");
  w.Header().Add("Content-Type", "text/plain");
  h.ServeHTTP(w, req);
  EXPECT_EQ(w.code_, 400);
  EXPECT_EQ(
      w.body_,
      R"({"error_type":"INVALID_REQUEST","messages":[{"args":[],"default_message":"Unsupported media type.",)"
      R"("id":"rellum.protocol.server.rest.unsupported_media_type"}]})");
  // An error reply has exactly one content type, whatever was set before.
  EXPECT_EQ(w.sent_.GetAll("Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_TRUE(provider_->Calls().empty());
}

TEST_F(HandlerTest, OperationErrorsAreResultsWithTheirHeaders) {
  auto err = bindings::CreateErrorValueFromMessages(bindings::UNAUTHENTICATED_ERROR_DEF(), {});
  err->SetField("challenge", data::NewStringValue("Basic realm=\"zt\""));
  provider_->result = core::NewErrorResult(err);
  RequestHandler h = Handler({
      .error_code_map = {{kUnauthenticated, 401}},
      .error_headers_name_map = {{kUnauthenticated, {{"challenge", "WWW-Authenticate"}}}},
  });
  Recorder w;
  h.ServeHTTP(w, Req("GET", "/things"));
  EXPECT_EQ(w.code_, 401);
  EXPECT_EQ(w.sent_.GetAll("WWW-Authenticate"), std::vector<std::string>{"Basic realm=\"zt\""});
  EXPECT_EQ(w.body_, R"({"error_type":"UNAUTHENTICATED","messages":[]})");
}

TEST_F(HandlerTest, ResponseFaultsBecomeErrorReplies) {
  struct Case {
    const char* name;
    core::MethodResultPtr result;
    OperationRestMetadata::Init rest;
    int want_code;
    std::string want_body;
  } cases[] = {
      {"string output with result headers",
       core::NewDataResult(data::NewStringValue("x")),
       {.result_headers_name_map = {{"etag", "ETag"}}},
       500,
       R"({"error_type":"INTERNAL_SERVER_ERROR","messages":[{"args":[],)"
       R"("default_message":"Response result is not a structure type",)"
       R"("id":"rellum.protocol.server.rest.response.not_structure"}]})"},
      {"error missing from a non-empty error code map",
       core::NewErrorResult(bindings::CreateErrorValueFromMessages(bindings::NOT_FOUND_ERROR_DEF(), {})),
       {.error_code_map = {{kUnauthenticated, 401}}},
       400,
       R"({"error_type":"INVALID_ARGUMENT","messages":[{"args":["example.brannix.rellum.std.errors.not_found"],)"
       R"("default_message":"Http status 'example.brannix.rellum.std.errors.not_found' not supported",)"
       R"("id":"rellum.protocol.server.rest.error.not_supported"}]})"},
      {"absent output",
       core::NewDataResult(nullptr),
       {},
       400,
       R"({"error_type":"INVALID_ARGUMENT","messages":[{"args":[],"default_message":"Response result is nil",)"
       R"("id":"rellum.protocol.server.rest.response.invalid"}]})"},
  };
  for (const auto& c : cases) {
    provider_->result = c.result;
    RequestHandler h = Handler(c.rest);
    Recorder w;
    h.ServeHTTP(w, Req("GET", "/things"));
    EXPECT_EQ(w.code_, c.want_code) << c.name;
    EXPECT_EQ(w.body_, c.want_body) << c.name;
    EXPECT_EQ(w.write_headers_, 1) << c.name;
  }
}

TEST_F(HandlerTest, HeaderInjectionIsRefusedAndEarlierResultHeadersAreDropped) {
  provider_->result = core::NewDataResult(Struct({
      {"etag", data::NewStringValue("v1")},                      // set first (field order)
      {"loc", data::NewStringValue("/x\r\nSet-Cookie: sid=1")},  // refused
  }));
  RequestHandler h = Handler({.result_headers_name_map = {{"etag", "ETag"}, {"loc", "Location"}}});
  Recorder w;
  w.Header().Add("X-Outer", "kept");
  h.ServeHTTP(w, Req("GET", "/things"));
  EXPECT_EQ(w.code_, 500);
  EXPECT_NE(w.body_.find(R"("error_type":"INTERNAL_SERVER_ERROR")"), std::string::npos) << w.body_;
  EXPECT_NE(w.body_.find("rellum.protocol.server.rest.response.result_failed"), std::string::npos);
  EXPECT_EQ(w.body_.find("Set-Cookie"), std::string::npos) << w.body_;
  EXPECT_FALSE(w.sent_.Has("ETag"));
  EXPECT_FALSE(w.sent_.Has("Location"));
  EXPECT_FALSE(w.sent_.Has("Set-Cookie"));
  EXPECT_EQ(w.sent_.GetAll("X-Outer"), std::vector<std::string>{"kept"});
  EXPECT_EQ(w.sent_.GetAll("Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_TRUE(logs_->Contains(log::Level::kDebug, " header errs : "));
}

TEST_F(HandlerTest, NoContentAnswerIgnoresTheRefusedBody) {
  provider_->result = core::NewDataResult(std::make_shared<data::VoidValue>());
  RequestHandler h = Handler({.http_method = "DELETE", .success_code = 204});
  Recorder w;
  h.ServeHTTP(w, Req("DELETE", "/things/1"));
  EXPECT_EQ(w.code_, 204);
  EXPECT_EQ(w.body_, "");
  EXPECT_TRUE(logs_->Contains(log::Level::kDebug, "Error writing rest response: "));

  // A VOID output with a status that allows a body is the text null.
  RequestHandler h200 = Handler({.http_method = "POST", .success_code = 201});
  Recorder w2;
  h200.ServeHTTP(w2, Req("POST", "/things"));
  EXPECT_EQ(w2.code_, 201);
  EXPECT_EQ(w2.body_, "null");
}

TEST_F(HandlerTest, SpanIsFinishedOnEveryWayOutAfterItStarted) {
  struct Recorded {
    std::mutex mu;
    std::vector<std::string> names;
    std::vector<std::shared_ptr<tracing::DefaultServerSpan>> spans;
  };
  auto rec = std::make_shared<Recorded>();
  tracing::StartSpan tracer = [rec](std::string_view service, std::string_view op, const HttpRequest& r) {
    auto [ctx, span] = tracing::DefaultTracer()(service, op, r);
    std::lock_guard lock(rec->mu);
    rec->names.push_back(std::string(service) + "." + std::string(op));
    rec->spans.push_back(std::dynamic_pointer_cast<tracing::DefaultServerSpan>(span));
    return std::pair{ctx, span};
  };
  RequestHandler h = Handler({}, {WithTracer(tracer)});

  Recorder ok;
  h.ServeHTTP(ok, Req("GET", "/things?brnx-task=true"));
  ASSERT_EQ(rec->spans.size(), 1u);
  EXPECT_EQ(rec->names[0], "a.b.svc.get$task");
  EXPECT_TRUE(rec->spans[0]->Finished());

  provider_->throw_on_invoke = true;
  Recorder thrown;
  EXPECT_THROW(h.ServeHTTP(thrown, Req("GET", "/things")), std::runtime_error);
  ASSERT_EQ(rec->spans.size(), 2u);
  EXPECT_TRUE(rec->spans[1]->Finished());
  EXPECT_FALSE(thrown.written_);  // the server answers an escaped exception itself

  // A request refused before the invocation starts no span.
  RequestHandler refused = NewRequestHandler(Metadata(), provider_, {WithTracer(tracer)});
  Recorder w;
  refused.ServeHTTP(w, Req("GET", "/things"));
  EXPECT_EQ(rec->spans.size(), 2u);
}

TEST_F(HandlerTest, ServesConcurrentRequests) {
  provider_->make_result = [] { return core::NewDataResult(Struct({{"n", data::NewIntegerValue(1)}})); };
  const RequestHandler h = Handler();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 25;
  std::atomic<int> good{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          Recorder w;
          h.ServeHTTP(w, Req("GET", t % 2 ? "/things?brnx-task=true" : "/things"));
          if (w.code_ == 200 && w.body_ == R"({"n":1})") ++good;
        }
      });
    }
  }
  EXPECT_EQ(good, kThreads * kPerThread);
  int tasks = 0;
  for (const auto& c : provider_->Calls())
    tasks += c.operation_id == "get$task";
  EXPECT_EQ(tasks, kThreads / 2 * kPerThread);
}

TEST(ErrorReplies, StandardErrorIsChosenByTheFirstMessageId) {
  log::ScopedLogger quiet(std::make_shared<log::MemoryLogger>());
  EXPECT_EQ(runtimePropertiesToRellumErrorMap().size(), 4u);
  struct Case {
    Errors errs;
    const char* want;
  } cases[] = {
      {{l10n::NewRuntimeError("rellum.protocol.server.rest.invalid_json_content", {{"errMsg", "x"}})},
       "example.brannix.rellum.std.errors.invalid_argument"},
      {{l10n::NewRuntimeErrorNoParam("rellum.protocol.server.rest.unsupported_media_type")},
       "example.brannix.rellum.std.errors.invalid_request"},
      {{l10n::NewRuntimeError("rellum.protocol.server.rest.param.invalid_argument", {{"msg", "x"}})},
       "example.brannix.rellum.std.errors.invalid_argument"},
      {{l10n::NewRuntimeErrorNoParam("rellum.protocol.server.rest.response.not_structure"),
        l10n::NewRuntimeErrorNoParam("rellum.protocol.server.rest.unsupported_media_type")},
       "example.brannix.rellum.std.errors.internal_server_error"},
      // Only the first error counts.
      {{l10n::NewRuntimeErrorNoParam("rellum.protocol.server.rest.response.invalid"),
        l10n::NewRuntimeErrorNoParam("rellum.protocol.server.rest.unsupported_media_type")},
       "example.brannix.rellum.std.errors.invalid_argument"},
      {{platform::errors::New("plain")}, "example.brannix.rellum.std.errors.invalid_argument"},
      {{}, "example.brannix.rellum.std.errors.invalid_argument"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ErrorNameOf(c.errs), c.want);
}

TEST(ErrorReplies, EveryRuntimeErrorBecomesAMessageInOrder) {
  auto mem = std::make_shared<log::MemoryLogger>();
  log::ScopedLogger scoped(mem);
  Recorder w;
  returnBadRequest("example.brannix.rellum.std.errors.not_found", w,
                   {l10n::NewRuntimeErrorNoParam("rellum.protocol.server.rest.response.invalid"),
                    platform::errors::New("plain"),
                    l10n::NewRuntimeErrorNoParam("rellum.protocol.server.rest.unsupported_media_type")});
  EXPECT_EQ(w.code_, 404);
  EXPECT_EQ(
      w.body_,
      R"({"error_type":"NOT_FOUND","messages":[)"
      R"({"args":[],"default_message":"Response result is nil","id":"rellum.protocol.server.rest.response.invalid"},)"
      R"({"args":[],"default_message":"Unsupported media type.",)"
      R"("id":"rellum.protocol.server.rest.unsupported_media_type"}]})");
  EXPECT_TRUE(mem->Contains(log::Level::kError, "Expected msg of type"));
}

}  // namespace
}  // namespace handler_test
}  // namespace zt::rellumrt::protocol::server::rest
