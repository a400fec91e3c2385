#include "rellumrt/protocol/operation_metadata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace zt::rellumrt::protocol {
namespace {

using bindings::BindingTypePtr;

BindingTypePtr Str() {
  return std::make_shared<bindings::StringType>();
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

OperationRestMetadata WithTemplate(std::string url) {
  return OperationRestMetadata({.http_method = "GET", .url_template = std::move(url), .success_code = 200});
}

TEST(GetUrlPath, ExpandsPathAndQuery) {
  struct Case {
    const char* name;
    std::string url_template;
    ParamTexts path;
    ParamTexts query;
    std::string dispatch;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"plain variable",
       "/corvel/namespace-management/clusters/{cluster}",
       {{"cluster", {"domain-c8"}}},
       {},
       "",
       "/corvel/namespace-management/clusters/domain-c8"},
      {"slash and blank escaped", "/v/{x}", {{"x", {"a/b c"}}}, {}, "", "/v/a%2Fb%20c"},
      {"texts joined without separator", "/v/{x}", {{"x", {"ab", "cd"}}}, {}, "", "/v/abcd"},
      {"only first occurrence replaced",
       "/c/{cluster}/d/{cluster}",
       {{"cluster", {"c1"}}},
       {},
       "",
       "/c/c1/d/{cluster}"},
      {"absent variable changes nothing", "/c/{cluster}", {{"other", {"x"}}}, {}, "", "/c/{cluster}"},
      {"path keeps reserved marks", "/v/{x}", {{"x", {"a-_.~$&+:=@b"}}}, {}, "", "/v/a-_.~$&+:=@b"},
      {"path escapes ; , ? % and high bytes",
       "/v/{x}",
       {{"x", {";,?%\xc3\xa9"}}},
       {},
       "",
       "/v/%3B%2C%3F%25%C3%A9"},
      {"dispatch then query",
       "/s/{id}",
       {{"id", {"7"}}},
       {{"compatible", {"true"}}},
       "action=check",
       "/s/7?action=check&compatible=true"},
      {"dispatch alone", "/s", {}, {}, "action=enable", "/s?action=enable"},
      {"no dispatch, no query", "/s/{id}", {{"id", {"7"}}}, {{"k", {}}}, "", "/s/7"},
      {"repeated texts in order", "/s", {}, {{"k", {"2", "1"}}}, "", "/s?k=2&k=1"},
      {"empty text keeps the key", "/s", {}, {{"k", {""}}}, "", "/s?k="},
      {"template with query uses &", "/s?a=1", {}, {{"k", {"v"}}}, "", "/s?a=1&k=v"},
      // A query value or key stays one component: "&", "=", "+" and blanks are escaped.
      {"query value with & and =", "/s", {}, {{"k", {"v&x=y"}}}, "", "/s?k=v%26x%3Dy"},
      {"query value with plus and blank", "/s", {}, {{"k", {"a+b c"}}}, "", "/s?k=a%2Bb+c"},
      {"query key escaped", "/s", {}, {{"a&b=c", {"1"}}}, "", "/s?a%26b%3Dc=1"},
      {"dispatch is not escaped", "/s", {}, {}, "action=a b", "/s?action=a b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithTemplate(c.url_template).GetUrlPath(c.path, c.query, c.dispatch), c.want) << c.name;
  }
}

TEST(OperationRestMetadata, NameListsAreTheMapKeys) {
  OperationRestMetadata md({
      .path_params_name_map = {{"supervisor_service", "supervisorService"}},
      .query_params_name_map = {{"filter.compatible", "compatible"},
                                {"config.pod.namespace", "pod-namespace"}},
      .header_params_name_map = {{"token", "X-Token"}},
      .dispatch_header_params = {{"dh", "DH-Value"}},
      .body_fields_map = {{"node-key", "node"}},
  });
  EXPECT_EQ(md.PathVariableFieldNames(), std::vector<std::string>{"supervisor_service"});
  EXPECT_EQ(Sorted(md.QueryParamFieldNames()),
            (std::vector<std::string>{"config.pod.namespace", "filter.compatible"}));
  EXPECT_EQ(md.HeaderFieldNames(), std::vector<std::string>{"token"});
  EXPECT_EQ(md.DispatchHeaderNames(), std::vector<std::string>{"dh"});
  EXPECT_EQ(md.BodyFieldsNames(), std::vector<std::string>{"node-key"});
  EXPECT_TRUE(OperationRestMetadata().PathVariableFieldNames().empty());
}

TEST(OperationRestMetadata, AccessorsReturnWhatWasBuiltAndCopiesShareMaps) {
  auto str = Str();
  OperationRestMetadata md({
      .fields = {{"config", str}},
      .field_name_map = {{"config", "Config"}},
      .params_type_map = {{"config", str}},
      .dispatch_param = "action=enable_on_zones",
      .body_param_actual_name = "config",
      .http_method = "POST",
      .url_template = "/corvel/namespace-management/supervisors",
      .operation_consumes = "",
      .success_code = 200,
      .response_body_name = "",
      .error_code_map = {{"example.brannix.rellum.std.errors.not_found", 404}},
      .error_headers_name_map = {{"example.brannix.rellum.std.errors.unauthenticated",
                                  {{"challenge", "WWW-Authenticate"}}}},
  });
  EXPECT_EQ(md.Fields().at("config"), str);
  EXPECT_EQ(md.FieldNameMap().at("config"), "Config");
  EXPECT_EQ(md.DispatchParam(), "action=enable_on_zones");
  EXPECT_EQ(md.BodyParamActualName(), "config");
  EXPECT_EQ(md.HttpMethod(), "POST");
  EXPECT_EQ(md.UrlTemplate(), "/corvel/namespace-management/supervisors");
  EXPECT_EQ(md.SuccessCode(), 200);
  EXPECT_EQ(md.ErrorCodeMap().at("example.brannix.rellum.std.errors.not_found"), 404);
  EXPECT_EQ(md.ErrorHeadersNameMap().at("example.brannix.rellum.std.errors.unauthenticated").at("challenge"),
            "WWW-Authenticate");
  EXPECT_TRUE(md.ResultHeadersNameMap().empty());

  OperationMetadata op({.rest_metadata = md});
  OperationRestMetadata copy = op.RestMetadata();
  EXPECT_EQ(&copy.Fields(), &md.Fields());
  EXPECT_EQ(&copy.ErrorHeadersNameMap(), &md.ErrorHeadersNameMap());
  EXPECT_EQ(&op.RestMetadata().ParamsTypeMap(), &op.RestMetadata().ParamsTypeMap());
}

TEST(DeclaredErrorCodeMap, SameStatusInEveryOperation) {
  const std::vector<std::pair<std::string, int>> want = {
      {"error", 500},
      {"already_exists", 400},
      {"already_in_desired_state", 400},
      {"invalid_argument", 400},
      {"invalid_element_configuration", 400},
      {"not_allowed_in_current_state", 400},
      {"resource_in_use", 400},
      {"unsupported", 400},
      {"not_found", 404},
      {"unauthenticated", 401},
      {"unauthorized", 403},
      {"service_unavailable", 503},
      {"timed_out", 500},
      {"unable_to_allocate_resource", 500},
  };
  const auto& table = DeclaredErrorCodeMap();
  EXPECT_EQ(table.size(), want.size());
  for (const auto& [name, status] : want) {
    auto it = table.find("example.brannix.rellum.std.errors." + name);
    ASSERT_NE(it, table.end()) << name;
    EXPECT_EQ(it->second, status) << name;
  }
}

}  // namespace
}  // namespace zt::rellumrt::protocol
