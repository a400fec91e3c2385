#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/timex/rfc3339.h"
#include "rellumlib/rellum/std/errors/errors.h"
#include "rellumrt/log/log.h"
#include "rellumrt/protocol/server/rpc/msg/msg.h"
#include "rellumrt/provider/introspection/test_service.h"
#include "rellumrt/skeleton/test_support.h"
#include "server/rellum/omnex/session_api.h"

namespace zt::server::rellum::omnex {
namespace {

namespace errors = rellumlib::rellum::std_::errors;
namespace data = rellumrt::data;
using rellumrt::core::MethodIdentifier;
using rellumrt::skeleton::testing::Ctx;
using rellumrt::skeleton::testing::Json;

constexpr const char* kId = "example.brannix.omnex.session";

platform::timex::ZonedTime At(const char* text) {
  return *platform::timex::ParseRFC3339(text);
}

class FakeSession final : public SessionProvider {
 public:
  Result<std::string> Create(const std::shared_ptr<rellumrt::core::ExecutionContext>&) override {
    ++calls;
    if (fail) return platform::errors::Fail(*fail);
    return std::string("s3cr3t-session");
  }
  Status Delete(const std::shared_ptr<rellumrt::core::ExecutionContext>&) override {
    ++calls;
    if (fail) return platform::errors::Fail(*fail);
    return {};
  }
  Result<SessionInfo> Get(const std::shared_ptr<rellumrt::core::ExecutionContext>&) override {
    ++calls;
    if (fail) return platform::errors::Fail(*fail);
    return SessionInfo{"alice@example.test", At("2026-03-01T10:20:30Z"), At("2026-03-01T11:00:00.123456Z")};
  }
  std::optional<Error> fail;
  int calls = 0;
};

struct Fixture {
  std::shared_ptr<FakeSession> impl = std::make_shared<FakeSession>();
  std::shared_ptr<SessionApiInterface> api = NewSessionApiInterface(impl);
  std::shared_ptr<rellumrt::log::MemoryLogger> log = std::make_shared<rellumrt::log::MemoryLogger>();
  rellumrt::log::ScopedLogger scoped{log};

  rellumrt::core::MethodResultPtr Call(const std::string& op) {
    return api->Invoke(Ctx(), MethodIdentifier(rellumrt::core::InterfaceIdentifier(kId), op),
                       data::NewStructValue("operation-input"));
  }
};

TEST(SessionBindings, SessionInfoCleanJsonIsExact) {
  SessionInfo info{"alice@example.test", At("2026-03-01T10:20:30Z"), At("2026-03-01T11:00:00.123456Z")};
  auto dv = GetDataValue__(info);
  ASSERT_TRUE(dv.has_value());
  EXPECT_EQ(Json(*dv),
            R"({"created_time":"2026-03-01T10:20:30.000Z","last_accessed_time":"2026-03-01T11:00:00.123Z",)"
            R"("user":"alice@example.test"})");
  EXPECT_EQ(data::As<data::StructValue>(*dv)->Name(), "example.brannix.omnex.session.info");
}

TEST(SessionBindings, OperationsAnswerTheirOutputForms) {
  Fixture f;
  auto created = f.Call("create");
  ASSERT_TRUE(created->IsSuccess());
  auto secret = data::As<data::SecretValue>(created->Output());
  ASSERT_NE(secret, nullptr) << "the session id leaves as a secret";
  EXPECT_EQ(secret->Value(), "s3cr3t-session");

  auto deleted = f.Call("delete");
  ASSERT_TRUE(deleted->IsSuccess());
  EXPECT_EQ(deleted->Output()->Type(), data::DataType::kVoid);

  auto got = f.Call("get");
  ASSERT_TRUE(got->IsSuccess());
  auto st = data::As<data::StructValue>(got->Output());
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->Fields().size(), 3u);
  EXPECT_EQ(st->Fields().at("created_time")->Type(), data::DataType::kString);
}

TEST(SessionBindings, ErrorsDeclaredOrNot) {
  struct Case {
    const char* op;
    Error err;
    const char* want;  // the error value's name
  };
  auto unauth = errors::NewUnauthenticated();
  unauth->Challenge = "Bearer realm=x";
  Case cases[] = {
      {"create", errors::ToError(errors::ServiceUnavailable{}), "example.brannix.rellum.std.errors.service_unavailable"},
      {"get", errors::ToError(*unauth), "example.brannix.rellum.std.errors.unauthenticated"},
      {"create", errors::ToError(*errors::NewNotFound()), "example.brannix.rellum.std.errors.internal_server_error"},
      {"delete", platform::errors::New("plain"), "example.brannix.rellum.std.errors.internal_server_error"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.impl->fail = c.err;
    auto r = f.Call(c.op);
    ASSERT_FALSE(r->IsSuccess()) << c.op;
    EXPECT_EQ(r->Error()->Name(), c.want) << c.op << " " << c.err.Message();
    bool undeclared = std::string(c.want).ends_with("internal_server_error");
    EXPECT_EQ(f.log->Contains(rellumrt::log::Level::kError, "Invalid error returned by server"), undeclared);
    if (undeclared) {
      EXPECT_TRUE(rellumrt::provider::testing::MessageIds(r->Error()).empty());
    }
  }
  Fixture f;
  f.impl->fail = errors::ToError(*unauth);
  auto r = f.Call("create");
  auto challenge = r->Error()->Optional("challenge");
  ASSERT_TRUE(challenge.has_value());
  EXPECT_EQ(Json(*challenge), "\"Bearer realm=x\"");
}

// The typed JSON of the session service's results as the JSON-RPC endpoint writes them, byte for
// byte: the regression base of the endpoint's codec over generated bindings.
TEST(SessionBindings, TypedJsonOfTheResultsIsExact) {
  rellumrt::protocol::server::rpc::msg::JsonRpcEncoder plain;
  rellumrt::protocol::server::rpc::msg::JsonRpcEncoder redacting;
  redacting.SetRedactSecretFields(true);
  auto encode = [](const auto& encoder, const rellumrt::core::MethodResultPtr& r) {
    auto text = encoder.Encode(r);
    return text ? *text : "<" + text.error().Message() + ">";
  };
  Fixture f;
  const std::string info =
      R"({"output":{"STRUCTURE":{"example.brannix.omnex.session.info":{"created_time":"2026-03-01T10:20:30.000Z",)"
      R"("last_accessed_time":"2026-03-01T11:00:00.123Z","user":"alice@example.test"}}}})";
  EXPECT_EQ(encode(plain, f.Call("get")), info);
  EXPECT_EQ(encode(redacting, f.Call("get")), info);
  EXPECT_EQ(encode(plain, f.Call("create")), R"({"output":{"SECRET":"s3cr3t-session"}})");
  EXPECT_EQ(encode(redacting, f.Call("create")), R"({"output":{"SECRET":"*redacted*"}})");
  EXPECT_EQ(encode(plain, f.Call("delete")), R"({"output":null})");

  // A declared error: optional members set and unset, a structure as its data (with a secret, a
  // double and an unset optional), a message with typed parameters (text, integer, doubles,
  // date-time) and one without.
  auto unauth = errors::NewUnauthenticated();
  unauth->Challenge = "Bearer realm=\"zeltor\"";
  unauth->Data = data::NewStructValue("zeltor.test.detail");
  unauth->Data->SetField("token", data::NewSecretValue("t0k3n"));
  unauth->Data->SetField("weight", data::NewDoubleValue(0.1));
  unauth->Data->SetField("note", data::NewOptionalValue(nullptr));
  rellumrt::bindings::LocalizationParam text, number, ratio, size, when;
  text.S = "domain-c8";
  number.I = -7;
  ratio.D = 2.5;
  size.D = 1e6;
  when.Dt = At("2026-03-01T10:20:30.5Z");
  unauth->Messages = {
      {"corvel.zeltor.session.notFound", "The session does not exist or has expired.", {"a", "b"},
       std::map<std::string, rellumrt::bindings::LocalizationParam>{
           {"when", when}, {"cluster", text}, {"count", number}, {"ratio", ratio}, {"size", size}},
       std::string("Die Sitzung ist abgelaufen.")},
      {"corvel.zeltor.authentication.general", "The user could not be authenticated.", {}, std::nullopt, std::nullopt},
  };
  f.impl->fail = errors::ToError(*unauth);
  auto error = [](std::string_view token) {
    const std::string unset = R"({"OPTIONAL":null})";
    // A localization_param whose one set member is given.
    auto param = [&](std::string_view member, std::string_view value) {
      std::string out = R"({"STRUCTURE":{"example.brannix.rellum.std.localization_param":{)";
      bool first = true;
      for (const char* m : {"d", "dt", "format", "i", "l", "precision", "s"}) {
        out += std::string(first ? "" : ",") + "\"" + m + "\":" +
               (m == member ? R"({"OPTIONAL":)" + std::string(value) + "}" : unset);
        first = false;
      }
      return out + "}}}";
    };
    auto entry = [&](std::string_view key, const std::string& value) {
      return R"({"STRUCTURE":{"map-entry":{"key":")" + std::string(key) + R"(","value":)" + value + "}}}";
    };
    return R"({"error":{"ERROR":{"example.brannix.rellum.std.errors.unauthenticated":{)"
           R"("challenge":{"OPTIONAL":"Bearer realm=\"zeltor\""},)"
           R"("data":{"OPTIONAL":{"STRUCTURE":{"zeltor.test.detail":{"note":{"OPTIONAL":null},)"
           R"("token":{"SECRET":")" + std::string(token) + R"("},"weight":0.1}}}},)"
           R"("error_type":{"OPTIONAL":"UNAUTHENTICATED"},"messages":[)"
           R"({"STRUCTURE":{"example.brannix.rellum.std.localizable_message":{"args":["a","b"],)"
           R"("default_message":"The session does not exist or has expired.","id":"corvel.zeltor.session.notFound",)"
           R"("localized":{"OPTIONAL":"Die Sitzung ist abgelaufen."},"params":{"OPTIONAL":[)" +
           entry("cluster", param("s", R"("domain-c8")")) + "," + entry("count", param("i", "-7")) + "," +
           entry("ratio", param("d", "2.5")) + "," + entry("size", param("d", "1000000.0")) + "," +
           entry("when", param("dt", R"("2026-03-01T10:20:30.500Z")")) +
           R"(]}}}},{"STRUCTURE":{"example.brannix.rellum.std.localizable_message":{"args":[],)"
           R"("default_message":"The user could not be authenticated.","id":"corvel.zeltor.authentication.general",)"
           R"("localized":{"OPTIONAL":null},"params":{"OPTIONAL":null}}}}]}}}})";
  };
  EXPECT_EQ(encode(plain, f.Call("get")), error("t0k3n"));
  EXPECT_EQ(encode(redacting, f.Call("get")), error("*redacted*"));
}

TEST(SessionBindings, InvokeMatchesNamesExactly) {
  for (const char* name : {"Create", "list", "get$task", "GET"}) {
    Fixture f;
    auto r = f.Call(name);
    ASSERT_FALSE(r->IsSuccess()) << name;
    EXPECT_EQ(r->Error()->Name(), "example.brannix.rellum.std.errors.internal_server_error");
    EXPECT_TRUE(rellumrt::provider::testing::MessageIds(r->Error()).empty());
    EXPECT_TRUE(f.log->Contains(rellumrt::log::Level::kError, "Invalid method call"));
    EXPECT_EQ(f.impl->calls, 0);
    EXPECT_EQ(f.api->GetMethodDefinition(MethodIdentifier(rellumrt::core::InterfaceIdentifier(kId), name)), nullptr);
  }
}

TEST(SessionBindings, RestFormAndRoutes) {
  Fixture f;
  struct Want {
    const char* op;
    const char* method;
    int success;
  };
  for (const Want& w : {Want{"create", "POST", 201}, Want{"delete", "DELETE", 204}, Want{"get", "GET", 200}}) {
    const auto* m = f.api->Metadata(w.op);
    ASSERT_NE(m, nullptr);
    auto rest = m->RestMetadata();
    EXPECT_EQ(rest.HttpMethod(), w.method);
    EXPECT_EQ(rest.UrlTemplate(), "/session");
    EXPECT_EQ(rest.SuccessCode(), w.success);
    EXPECT_EQ(rest.ErrorCodeMap().at("example.brannix.rellum.std.errors.unauthenticated"), 401);
    EXPECT_EQ(rest.ErrorCodeMap().at("example.brannix.rellum.std.errors.service_unavailable"), 503);
    EXPECT_EQ(rest.ErrorHeadersNameMap().at("example.brannix.rellum.std.errors.unauthenticated").at("challenge"),
              "WWW-Authenticate");
    EXPECT_TRUE(rest.Fields().empty());
    ASSERT_NE(m->MethodDefinition(), nullptr);
    EXPECT_TRUE(m->MethodDefinition()->HasErrorDefinition("example.brannix.rellum.std.errors.service_unavailable"));
  }
  rellumrt::skeleton::testing::RecordingRouter router;
  f.api->RegisterRoutesHandlers(router, nullptr, {}, {}, {});
  EXPECT_EQ(router.Summary(), (std::vector<std::string>{"POST /session", "DELETE /session", "GET /session"}));
  EXPECT_TRUE(router.not_found && router.method_not_allowed);
}

}  // namespace
}  // namespace zt::server::rellum::omnex
