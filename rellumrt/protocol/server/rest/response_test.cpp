#include "rellumrt/protocol/server/rest/response.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "rellumrt/bindings/error_values.h"
#include "rellumrt/bindings/std_errors.h"
#include "rellumrt/core/method_result.h"

namespace zt::rellumrt::protocol::server::rest {
namespace response_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

using platform::http::Headers;

constexpr const char* kUnauthenticated = "example.brannix.rellum.std.errors.unauthenticated";
constexpr const char* kNotFound = "example.brannix.rellum.std.errors.not_found";
constexpr const char* kStdError = "example.brannix.rellum.std.errors.error";

// The message id of each runtime error, in order ("<plain>" for other errors).
std::vector<std::string> Ids(const Errors& errs) {
  std::vector<std::string> ids;
  for (const auto& e : errs) {
    const auto* rt = platform::errors::As<l10n::RuntimeError>(e);
    ids.push_back(rt ? rt->id : "<plain>");
  }
  return ids;
}

data::StructValuePtr Struct(data::FieldMap fields, std::string name = "result") {
  return data::NewStructValue(std::move(name), std::make_shared<data::FieldMap>(std::move(fields)));
}

data::ErrorValuePtr StdError(const data::ErrorDefinitionPtr& def) {
  return bindings::CreateErrorValueFromMessages(def, {});
}

data::ErrorValuePtr UnauthenticatedWithChallenge(std::string challenge) {
  auto err = StdError(bindings::UNAUTHENTICATED_ERROR_DEF());
  err->SetField("challenge", data::NewStringValue(std::move(challenge)));
  return err;
}

data::ListValuePtr List(std::vector<data::DataValuePtr> elements) {
  auto l = data::NewListValue();
  for (auto& e : elements)
    l->Add(std::move(e));
  return l;
}

TEST(CreateResponseStatus, SuccessUsesDeclaredCodeOnlyWhenItIsASuccessCode) {
  struct Case {
    int success_code;
    int want;
    const char* text;
  } cases[] = {{204, 204, "No Content"}, {201, 201, "Created"}, {304, 304, "Not Modified"},
               {203, 200, "OK"},         {0, 200, "OK"},        {500, 200, "OK"}};
  for (const auto& c : cases) {
    OperationRestMetadata md({.success_code = c.success_code});
    ResponseStatus st = CreateResponseStatus(core::NewDataResult(data::NewStringValue("x")), md);
    EXPECT_EQ(st.code, c.want) << c.success_code;
    EXPECT_EQ(st.text, c.text) << c.success_code;
    EXPECT_TRUE(st.errors.empty());
  }
}

TEST(CreateResponseStatus, FailedResults) {
  const StatusByError own = {{kUnauthenticated, 401}, {"example.brannix.rellum.std.errors.timed_out", 500}};
  struct Case {
    const char* name;
    data::ErrorDefinitionPtr def;
    StatusByError error_code_map;
    int want_code;
    std::string want_text;
    std::vector<std::string> want_errors;
  } cases[] = {
      {"standard table", bindings::NOT_FOUND_ERROR_DEF(), {}, 404, "Not Found", {}},
      {"standard table, 504", bindings::TIMEDOUT_ERROR_DEF(), {}, 504, "Gateway Timeout", {}},
      {"absent from the standard table",
       bindings::STANDARD_ERROR_DEF(),
       {},
       500,
       "Internal Server Error",
       {"rellum.protocol.server.rest.error.not_supported"}},
      {"own map, below 500: the error name",
       bindings::UNAUTHENTICATED_ERROR_DEF(),
       own,
       401,
       kUnauthenticated,
       {}},
      {"own map overrides the standard 504",
       bindings::TIMEDOUT_ERROR_DEF(),
       own,
       500,
       "Internal Server Error",
       {}},
      {"own map without the error, though the standard table knows it",
       bindings::NOT_FOUND_ERROR_DEF(),
       own,
       500,
       "Internal Server Error",
       {"rellum.protocol.server.rest.error.not_supported"}},
  };
  for (const auto& c : cases) {
    OperationRestMetadata md({.success_code = 200, .error_code_map = c.error_code_map});
    ResponseStatus st = CreateResponseStatus(core::NewErrorResult(StdError(c.def)), md);
    EXPECT_EQ(st.code, c.want_code) << c.name;
    EXPECT_EQ(st.text, c.want_text) << c.name;
    EXPECT_EQ(Ids(st.errors), c.want_errors) << c.name;
  }
  // The not_supported error names the error.
  ResponseStatus st = CreateResponseStatus(core::NewErrorResult(StdError(bindings::STANDARD_ERROR_DEF())),
                                           OperationRestMetadata());
  ASSERT_EQ(st.errors.size(), 1u);
  EXPECT_EQ(st.errors[0].Message(), std::string("Http status '") + kStdError + "' not supported");
}

TEST(ConvertDVToHeaderValue, WritesEachKindAsHeaderTexts) {
  struct Case {
    const char* name;
    data::DataValuePtr value;
    std::vector<std::string> want;
  } cases[] = {
      {"negative integer", data::NewIntegerValue(-42), {"-42"}},
      {"int64 min", data::NewIntegerValue(std::numeric_limits<int64_t>::min()), {"-9223372036854775808"}},
      {"double half", data::NewDoubleValue(0.5), {"0.5"}},
      {"double 1e21 without exponent", data::NewDoubleValue(1e21), {"1000000000000000000000"}},
      {"double shortest digits", data::NewDoubleValue(0.1), {"0.1"}},
      {"double whole", data::NewDoubleValue(3), {"3"}},
      {"boolean", data::NewBooleanValue(false), {"false"}},
      {"string", data::NewStringValue("a b,c"), {"a b,c"}},
      {"secret in clear", data::NewSecretValue("s3cr3t"), {"s3cr3t"}},
      {"blob as padded base64", data::NewBlobValue({'h', 'i'}), {"aGk="}},
      {"unset optional adds nothing", data::NewOptionalValue(nullptr), {}},
      {"set optional", data::NewOptionalValue(data::NewIntegerValue(7)), {"7"}},
      {"list in order",
       List({data::NewIntegerValue(3), data::NewIntegerValue(1), data::NewIntegerValue(2)}),
       {"3", "1", "2"}},
      {"empty list", List({}), {}},
  };
  for (const auto& c : cases) {
    Headers h;
    h.Add("X-Value", "earlier");
    Errors errs = convertDVToHeaderValue("x-value", c.value, h);
    EXPECT_TRUE(errs.empty()) << c.name << ": " << (errs.empty() ? "" : errs[0].Message());
    std::vector<std::string> want = {"earlier"};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(h.GetAll("X-Value"), want) << c.name;
    for (const auto& [name, value] : h.Entries())
      EXPECT_EQ(name, "X-Value") << c.name;
  }
}

TEST(ConvertDVToHeaderValue, RefusesKindsWithoutHeaderForm) {
  struct Case {
    const char* name;
    data::DataValuePtr value;
    std::string want_text;
  } cases[] = {
      {"structure", Struct({}), "Response data type 'STRUCTURE' not supported for field 'X-V'"},
      {"error", StdError(bindings::NOT_FOUND_ERROR_DEF()),
       "Response data type 'ERROR' not supported for field 'X-V'"},
      {"void", std::make_shared<data::VoidValue>(),
       "Response data type 'VOID' not supported for field 'X-V'"},
      {"optional inside a list",
       List({data::NewIntegerValue(1), data::NewOptionalValue(data::NewIntegerValue(2))}),
       "Response data type 'LIST<OPTIONAL>' not supported for field 'X-V'"},
      {"structure inside an optional", data::NewOptionalValue(Struct({})),
       "Response data type 'STRUCTURE' not supported for field 'X-V'"},
  };
  for (const auto& c : cases) {
    Headers h;
    Errors errs = convertDVToHeaderValue("X-V", c.value, h);
    ASSERT_EQ(Ids(errs), std::vector<std::string>{"rellum.protocol.server.rest.response.unsupport_type"})
        << c.name;
    EXPECT_EQ(errs[0].Message(), c.want_text) << c.name;
  }
}

TEST(ConvertDVToHeaderValue, RefusesTextsThatWouldSplitTheHeaderBlock) {
  const std::string nul_text("a\0b", 3);
  struct Case {
    const char* name;
    data::DataValuePtr value;
  } cases[] = {
      {"CR LF", data::NewStringValue("v\r\nSet-Cookie: sid=1")},
      {"bare LF", data::NewStringValue("v\nx")},
      {"bare CR", data::NewStringValue("v\rx")},
      {"NUL", data::NewStringValue(nul_text)},
      {"secret with LF", data::NewSecretValue("pw\nX: y")},
      {"second list element", List({data::NewStringValue("ok"), data::NewStringValue("bad\n")})},
  };
  for (const auto& c : cases) {
    Headers h;
    Errors errs = convertDVToHeaderValue("X-V", c.value, h);
    ASSERT_EQ(Ids(errs), std::vector<std::string>{"rellum.protocol.server.rest.response.result_failed"})
        << c.name;
    // The refused text itself never appears in the error (it may be a secret).
    EXPECT_EQ(errs[0].Message().find("Set-Cookie"), std::string::npos) << c.name;
    EXPECT_EQ(errs[0].Message().find("pw"), std::string::npos) << c.name;
    for (const auto& [name, value] : h.Entries())
      EXPECT_TRUE(platform::http::ValidHeaderValue(value)) << c.name;
  }
}

TEST(CanonicalHeaderName, UpperCasesWordStarts) {
  EXPECT_EQ(CanonicalHeaderName("www-authenticate"), "Www-Authenticate");
  EXPECT_EQ(CanonicalHeaderName("X-REQUEST-ID"), "X-Request-Id");
  EXPECT_EQ(CanonicalHeaderName("etag"), "Etag");
  EXPECT_EQ(CanonicalHeaderName("bad name"), "bad name");
}

TEST(SetResponseHeader, SuccessfulResultFieldsBecomeHeaders) {
  const StringMap map = {{"etag", "ETag"},   {"count", "X-Count"},   {"missing", "X-Missing"},
                         {"note", "X-Note"}, {"inner", "X-Ignored"}, {"tag", "X-Tag"}};
  auto output = Struct({
      {"etag", data::NewStringValue("v1")},
      {"count", List({data::NewIntegerValue(1), data::NewIntegerValue(2), data::NewIntegerValue(3)})},
      {"note", data::NewOptionalValue(nullptr)},
      {"body", data::NewStringValue("not a header")},
      // A structure field is searched with the same map.
      {"inner", Struct({{"tag", data::NewStringValue("t")}})},
  });
  Headers h;
  Errors errs = SetResponseHeader(core::NewDataResult(output), map, {}, h);
  EXPECT_TRUE(errs.empty());
  EXPECT_EQ(h.GetAll("ETag"), std::vector<std::string>{"v1"});
  EXPECT_EQ(h.GetAll("X-Count"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_FALSE(h.Has("X-Note"));
  EXPECT_FALSE(h.Has("X-Missing"));
  EXPECT_FALSE(h.Has("X-Ignored"));
  EXPECT_EQ(h.GetAll("X-Tag"), std::vector<std::string>{"t"});
  EXPECT_EQ(h.GetAll("Content-Type"), std::vector<std::string>{"application/json"});
}

TEST(SetResponseHeader, ErrorFieldsUseTheEntryOfTheErrorsName) {
  const HeaderNamesByError error_map = {{kUnauthenticated, {{"challenge", "WWW-Authenticate"}}}};
  Headers h;
  EXPECT_TRUE(SetResponseHeader(core::NewErrorResult(UnauthenticatedWithChallenge("Basic realm=\"x\"")), {},
                                error_map, h)
                  .empty());
  EXPECT_EQ(h.GetAll("WWW-Authenticate"), std::vector<std::string>{"Basic realm=\"x\""});

  // Another error has no entry: nothing is set, not even from a field of the same name.
  auto other = StdError(bindings::NOT_FOUND_ERROR_DEF());
  other->SetField("challenge", data::NewStringValue("c"));
  Headers h2;
  EXPECT_TRUE(SetResponseHeader(core::NewErrorResult(other), {}, error_map, h2).empty());
  EXPECT_FALSE(h2.Has("WWW-Authenticate"));
}

TEST(SetResponseHeader, ContentTypeIsAddedOnlyWhenNoValueNamesJSON) {
  struct Case {
    std::vector<std::string> before;
    std::vector<std::string> want;
  } cases[] = {
      {{}, {"application/json"}},
      {{"application/json; charset=utf-8"}, {"application/json; charset=utf-8"}},
      {{"text/plain", "application/json"}, {"text/plain", "application/json"}},
      {{"text/plain"}, {"text/plain", "application/json"}},
  };
  for (const auto& c : cases) {
    Headers h;
    for (const auto& v : c.before)
      h.Add("Content-Type", v);
    EXPECT_TRUE(SetResponseHeader(core::NewDataResult(data::NewStringValue("x")), {}, {}, h).empty());
    EXPECT_EQ(h.GetAll("Content-Type"), c.want);
  }
}

TEST(SetResponseHeader, ReportsValuesThatAreNotStructures) {
  const StringMap map = {{"a", "X-A"}};
  struct Case {
    const char* name;
    core::MethodResultPtr result;
    const char* want;
  } cases[] = {
      {"string output", core::NewDataResult(data::NewStringValue("x")),
       "rellum.protocol.server.rest.response.not_structure"},
      {"absent output", core::NewDataResult(nullptr), "rellum.protocol.server.rest.response.not_structure"},
  };
  for (const auto& c : cases) {
    Headers h;
    Errors errs = SetResponseHeader(c.result, map, {}, h);
    EXPECT_EQ(Ids(errs), std::vector<std::string>{c.want}) << c.name;
    // Content-Type is still made JSON.
    EXPECT_EQ(h.GetAll("Content-Type"), std::vector<std::string>{"application/json"}) << c.name;
  }
  // An empty map sets nothing and reports nothing, whatever the value.
  Headers h;
  EXPECT_TRUE(setResponseHeader(data::NewStringValue("x"), {}, h).empty());
}

TEST(CreateResponseBody, BodiesByKindAndMetadata) {
  auto result_struct = Struct({{"id", data::NewStringValue("7")},
                               {"etag", data::NewStringValue("v1")},
                               {"opt", data::NewOptionalValue(nullptr)}});
  struct Case {
    const char* name;
    core::MethodResultPtr result;
    OperationRestMetadata md;
    std::string want;
  } cases[] = {
      {"void", core::NewDataResult(std::make_shared<data::VoidValue>()), {}, "null"},
      {"string is not escaped for HTML", core::NewDataResult(data::NewStringValue("a<b&c")), {}, "\"a<b&c\""},
      {"integer", core::NewDataResult(data::NewIntegerValue(5)), {}, "5"},
      {"structure, unset optional left out",
       core::NewDataResult(result_struct),
       {},
       R"({"etag":"v1","id":"7"})"},
      {"header fields dropped", core::NewDataResult(result_struct),
       OperationRestMetadata({.result_headers_name_map = {{"etag", "ETag"}}}), R"({"id":"7"})"},
      {"body name picks one field", core::NewDataResult(result_struct),
       OperationRestMetadata({.response_body_name = "id"}), R"("7")"},
      {"body name mapped to a header: the rest is the body", core::NewDataResult(result_struct),
       OperationRestMetadata({.response_body_name = "etag", .result_headers_name_map = {{"etag", "ETag"}}}),
       R"({"id":"7"})"},
      {"body name absent: the whole structure", core::NewDataResult(result_struct),
       OperationRestMetadata({.response_body_name = "nope"}), R"({"etag":"v1","id":"7"})"},
      {"error without header entry keeps its fields", core::NewErrorResult(UnauthenticatedWithChallenge("c")),
       OperationRestMetadata({.error_headers_name_map = {{kNotFound, {{"challenge", "X"}}}}}),
       R"({"challenge":"c","error_type":"UNAUTHENTICATED","messages":[]})"},
      {"error header field dropped", core::NewErrorResult(UnauthenticatedWithChallenge("c")),
       OperationRestMetadata(
           {.error_headers_name_map = {{kUnauthenticated, {{"challenge", "WWW-Authenticate"}}}}}),
       R"({"error_type":"UNAUTHENTICATED","messages":[]})"},
  };
  for (const auto& c : cases) {
    ResponseBody b = CreateResponseBody(c.result, c.md);
    EXPECT_TRUE(b.errors.empty()) << c.name;
    EXPECT_EQ(b.body, c.want) << c.name;
  }
}

TEST(CreateResponseBody, Failures) {
  // A value that claims a type its class does not have.
  class FakeStruct final : public data::DataValue {
   public:
    explicit FakeStruct(data::DataType t) : t_(t) {}
    data::DataType Type() const override { return t_; }

   private:
    data::DataType t_;
  };
  struct Case {
    const char* name;
    core::MethodResultPtr result;
    const char* want;
  } cases[] = {
      {"absent output", core::NewDataResult(nullptr), "rellum.protocol.server.rest.response.invalid"},
      {"absent result", nullptr, "rellum.protocol.server.rest.response.invalid"},
      {"claims STRUCTURE", core::NewDataResult(std::make_shared<FakeStruct>(data::DataType::kStructure)),
       "rellum.protocol.server.rest.response.not_structure"},
      {"NaN cannot be encoded", core::NewDataResult(data::NewDoubleValue(std::nan(""))),
       "rellum.protocol.server.rest.response.body_parse_error"},
  };
  for (const auto& c : cases) {
    ResponseBody b = CreateResponseBody(c.result, OperationRestMetadata());
    EXPECT_EQ(Ids(b.errors), std::vector<std::string>{c.want}) << c.name;
    EXPECT_EQ(b.body, "") << c.name;
  }
}

}  // namespace
}  // namespace response_test
}  // namespace zt::rellumrt::protocol::server::rest
