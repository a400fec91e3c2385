#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/encoding/base64.h"
#include "rellumrt/bindings/binding_types.h"
#include "rellumrt/data/values.h"
#include "rellumrt/l10n/error.h"
#include "rellumrt/log/log.h"
#include "rellumrt/protocol/operation_metadata.h"
#include "rellumrt/protocol/server/rest/request.h"
#include "rellumrt/protocol/server/rest/test_support.h"

namespace zt::rellumrt::protocol::server::rest {
namespace {

namespace b = bindings;
using data::DataValuePtr;

using namespace test_support;  // NOLINT

b::BindingTypePtr FilterType() {
  static const b::BindingTypePtr t = std::make_shared<b::StructType>(
      "filter_spec", b::BindingFieldMap{{"compatible", Opt(b::NewBooleanType())}, {"other", Str()}}, nullptr,
      b::CanonicalFieldMap{});
  return t;
}

OperationRestMetadata Metadata(std::string dispatch = "action=enable") {
  auto kind = std::make_shared<b::EnumType>("mode", nullptr);
  BindingTypeMap fields = {
      {"supervisor_service", Str()},
      {"path_flag", b::NewBooleanType()},
      {"query_flag", b::NewBooleanType()},
      {"header_flag", b::NewBooleanType()},
      {"count", b::NewIntegerType()},
      {"ratio", b::NewDoubleType()},
      {"tags", ListOf(Str())},
      {"ids", SetOf(b::NewIntegerType())},
      {"name", Str()},
      {"note", Opt(Str())},
      {"data", b::NewBlobType()},
      {"header_blob", b::NewBlobType()},
      {"x_a", ListOf(Str())},
      {"token", b::NewSecretType()},
      {"mode", Opt(kind)},
      {"link", b::NewUriType()},
      {"filter", Opt(FilterType())},
  };
  BindingTypeMap params = fields;
  params["supervisorService"] = Str();
  params["filter.compatible"] = Opt(b::NewBooleanType());
  params.erase("orphan");
  return OperationRestMetadata(OperationRestMetadata::Init{
      .fields = fields,
      .params_type_map = params,
      .path_params_name_map = {{"supervisor_service", "supervisorService"}, {"path_flag", "pathFlag"}},
      .query_params_name_map = {{"query_flag", "flag"},
                                {"count", "count"},
                                {"ratio", "ratio"},
                                {"tags", "tag"},
                                {"ids", "id"},
                                {"name", "name"},
                                {"note", "note"},
                                {"data", "data"},
                                {"link", "link"},
                                {"orphan", "orphan"},
                                {"filter.compatible", "compatible"}},
      .header_params_name_map = {{"x_a", "x-a"},
                                 {"header_blob", "X-BLOB"},
                                 {"token", "x-token"},
                                 {"mode", "X-Mode"},
                                 {"header_flag", "X-Flag"}},
      .dispatch_param = std::move(dispatch),
      .http_method = "POST",
      .url_template = "/corvel/namespace-management/supervisor-services/{supervisorService}",
  });
}

class RequestParamsTest : public ::testing::Test {
 protected:
  std::shared_ptr<log::MemoryLogger> mem_ = std::make_shared<log::MemoryLogger>();
  log::ScopedLogger guard_{mem_};
  data::StructValue input_{std::string(kOperationInputName), nullptr};
};

struct Case {
  std::string name;
  std::string in;      // raw query, route variables "k=v;k=v" or header lines "K: v;K: v"
  std::string fields;  // rendered input after success
  std::string errors;  // rendered errors
};

TEST_F(RequestParamsTest, PathParams) {
  const std::vector<Case> cases = {
      {"template variable fills the field", "supervisorService=svc-1",
       R"(operation-input{supervisor_service="svc-1"})", ""},
      {"plus sign stays", "supervisorService=a+b", R"(operation-input{supervisor_service="a+b"})", ""},
      {"percent blank decoded", "supervisorService=a%20b", R"(operation-input{supervisor_service="a b"})",
       ""},
      {"malformed escape", "supervisorService=50%zz", "operation-input{}",
       R"(rellum.protocol.server.rest.param.invalid_value {errMsg=invalid URL escape "%zz"})"},
      {"truncated escape", "supervisorService=ab%4", "operation-input{}",
       R"(rellum.protocol.server.rest.param.invalid_value {errMsg=invalid URL escape "%4"})"},
      {"boolean not lower-cased in path", "pathFlag=TRUE", "operation-input{}",
       "rellum.protocol.server.rest.param.invalid_type {errMsg=json: syntax error at offset 0: invalid "
       "character 'T' "
       "looking for beginning of value,expectedType=Bool,paramName=pathFlag}"},
      {"boolean", "pathFlag=false", "operation-input{path_flag=false}", ""},
      {"variables that are no parameter are ignored", "id=7", "operation-input{}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RouteVars vars;
    auto eq = c.in.find('=');
    vars[c.in.substr(0, eq)] = c.in.substr(eq + 1);
    HttpRequest req;
    req.context = WithRouteVars(Context::Background(), vars);
    data::StructValue input(std::string(kOperationInputName), nullptr);
    Errors errs = ParsePathParams(req, Metadata(), input);
    EXPECT_EQ(RenderErrors(errs), c.errors);
    EXPECT_EQ(Render(input), c.fields);
  }
}

TEST_F(RequestParamsTest, PathParamsWithoutRouteVars) {
  HttpRequest req;
  EXPECT_TRUE(ParsePathParams(req, Metadata(), input_).empty());
  EXPECT_EQ(Render(input_), "operation-input{}");
}

TEST_F(RequestParamsTest, QueryParams) {
  const std::string kUnsupported = "rellum.protocol.server.rest.unsupported_property";
  const std::string kInvalid = "rellum.protocol.server.rest.param.invalid_value";
  const std::string kType = "rellum.protocol.server.rest.param.invalid_type";
  const std::vector<Case> cases = {
      {"empty query", "", "operation-input{}", ""},
      {"boolean lower-cased", "flag=TRUE", "operation-input{query_flag=true}", ""},
      {"boolean garbage", "flag=yes", "operation-input{}",
       kType + " {errMsg=json: syntax error at offset 0: invalid character 'y' looking for beginning of "
               "value,expectedType=Bool,paramName=flag}"},
      {"integer", "count=42", "operation-input{count=42}", ""},
      {"integer with blanks and null", "count=%2012%20&ratio=null", "operation-input{count=12,ratio=d:0}",
       ""},
      {"integer given twice", "count=1&count=2", "operation-input{}",
       kInvalid + " {errMsg=Expected type different from 'LIST'}"},
      {"integer with fraction", "count=4.2", "operation-input{}",
       kType + " {errMsg=json: cannot unmarshal number 4.2 into a value of type "
               "int64,expectedType=Int,paramName=count}"},
      {"integer with plus sign is not a blank", "count=+1", "operation-input{}",
       kType + " {errMsg=json: syntax error at offset 0: invalid character '+' looking for beginning of "
               "value,expectedType=Int,paramName=count}"},
      {"integer out of range", "count=9223372036854775808", "operation-input{}",
       kType + " {errMsg=json: cannot unmarshal number 9223372036854775808 into a value of type "
               "int64,expectedType=Int,paramName=count}"},
      {"double", "ratio=2.5e1", "operation-input{ratio=d:25}", ""},
      {"double quoted", "ratio=%222%22", "operation-input{}",
       kType + " {errMsg=json: cannot unmarshal string into a value of type "
               "float64,expectedType=Float,paramName=ratio}"},
      {"list in query order", "tag=b&tag=a", R"(operation-input{tags=["b","a"]})", ""},
      {"set of integers", "id=3&id=1", "operation-input{ids=[3,1]}", ""},
      {"set element error", "id=3&id=x", "operation-input{}",
       kType + " {errMsg=json: syntax error at offset 0: invalid character 'x' looking for beginning of "
               "value,expectedType=Int,paramName=id}"},
      {"key without = for a string", "name", "operation-input{}",
       kInvalid + " {errMsg=Expected type different from 'nil'}"},
      {"empty value for a string", "name=", R"(operation-input{name=""})", ""},
      {"key without = for an optional", "note", "operation-input{note=opt()}", ""},
      {"optional with value", "note=hi", R"(operation-input{note=opt("hi")})", ""},
      {"unknown key", "bogus=1", "operation-input{}", kUnsupported + " {arg=bogus}"},
      {"unknown keys joined", "zzz=1&flag=true&bogus", "operation-input{}",
       kUnsupported + " {arg=bogus,zzz}"},
      {"task key and dispatch key allowed", "brnx-task=true&action=enable", "operation-input{}", ""},
      {"dispatch value is not compared", "action=other", "operation-input{}", ""},
      {"repeated dispatch key", "action=enable&action=enable", "operation-input{}", ""},
      {"blob standard base64", "data=aGk%3D", "operation-input{data=blob:aGk=}", ""},
      {"blob URL-safe base64", "data=-_8%3D", "operation-input{data=blob:+/8=}", ""},
      {"blob without fill refused", "data=aGk", "operation-input{}",
       kInvalid + " {errMsg=illegal base64 data at input byte 0}"},
      {"blob with a bad byte refused", "data=aGk*aGk%3D", "operation-input{}",
       kInvalid + " {errMsg=illegal base64 data at input byte 3}"},
      {"blob mixing alphabets refused", "data=-%2B8%3D", "operation-input{}",
       kInvalid + " {errMsg=illegal base64 data at input byte 1}"},
      {"malformed escape in a value", "name=%zz", "operation-input{}",
       kInvalid + R"( {errMsg=invalid URL escape "%zz"})"},
      {"malformed escape in a key", "na%zme=x", "operation-input{}",
       kInvalid + R"( {errMsg=invalid URL escape "%zm"})"},
      {"field path creates the structure", "compatible=true",
       "operation-input{filter=opt(filter_spec{compatible=opt(true)})}", ""},
      {"unsupported binding type", "link=x", "operation-input{}",
       "rellum.protocol.server.rest.param.unsupport_type {dataType=UriType}"},
      {"field without binding type", "orphan=1", "operation-input{}",
       "rellum.protocol.server.rest.param.name_type_map_not_found {paramName=orphan}"},
      {"failing kind places nothing", "tag=a&count=x&name=n", "operation-input{}",
       kType + " {errMsg=json: syntax error at offset 0: invalid character 'x' looking for beginning of "
               "value,expectedType=Int,paramName=count}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest req;
    req.raw_query = c.in;
    data::StructValue input(std::string(kOperationInputName), nullptr);
    Errors errs = ParseQueryParams(req, Metadata(), input);
    EXPECT_EQ(RenderErrors(errs), c.errors);
    EXPECT_EQ(Render(input), c.fields);
  }
}

TEST_F(RequestParamsTest, QueryFieldPathKeepsExistingStructure) {
  auto filter = data::NewStructValue("filter_spec");
  filter->SetStringField("other", "keep");
  input_.SetField("filter", data::NewOptionalValue(filter));
  input_.SetStringField("name", "from-path");
  HttpRequest req;
  req.raw_query = "compatible=false";
  EXPECT_TRUE(ParseQueryParams(req, Metadata(), input_).empty());
  EXPECT_EQ(
      Render(input_),
      R"(operation-input{filter=opt(filter_spec{compatible=opt(false),other="keep"}),name="from-path"})");
}

TEST_F(RequestParamsTest, QueryDispatchTextErrors) {
  for (const auto& [dispatch, piece] : std::vector<std::pair<std::string, std::string>>{
           {"=x", "=x"}, {"action=a&&b=c", ""}, {"action=a&", ""}}) {
    SCOPED_TRACE(dispatch);
    HttpRequest req;
    data::StructValue input(std::string(kOperationInputName), nullptr);
    EXPECT_EQ(RenderErrors(ParseQueryParams(req, Metadata(dispatch), input)),
              "rellum.protocol.server.rest.param.invalid_value {errMsg=default query had invalid key value "
              "pair i.e " +
                  piece + "}");
  }
  // A dispatch piece without "=" and one whose value holds "=" are allowed keys.
  HttpRequest req;
  req.raw_query = "check&mode=a=b&flag=true";
  EXPECT_TRUE(ParseQueryParams(req, Metadata("check&mode=a=b"), input_).empty());
  EXPECT_EQ(Render(input_), "operation-input{query_flag=true}");
}

TEST_F(RequestParamsTest, QueryLimits) {
  HttpRequest req;
  for (std::size_t i = 0; i <= kMaxParamTexts; ++i)
    req.raw_query += "tag=a&";
  EXPECT_EQ(RenderErrors(ParseQueryParams(req, Metadata(), input_)),
            "rellum.protocol.server.rest.param.invalid_value {errMsg=more than 1000 values for request "
            "parameter 'tag'}");
  req.raw_query.clear();
  for (std::size_t i = 0; i <= kMaxQueryPieces; ++i)
    req.raw_query += "x&";
  EXPECT_EQ(RenderErrors(ParseQueryParams(req, Metadata(), input_)),
            "rellum.protocol.server.rest.param.invalid_value {errMsg=query has more than 10000 parameters}");
  EXPECT_EQ(Render(input_), "operation-input{}");
}

TEST_F(RequestParamsTest, HeaderParams) {
  const std::string kInvalid = "rellum.protocol.server.rest.param.invalid_value";
  const std::vector<Case> cases = {
      {"lines of a list header merged into one element", "X-A: 1;x-a: 2", R"(operation-input{x_a=["1,2"]})",
       ""},
      {"commas are not split", "X-A: 1, 2", R"(operation-input{x_a=["1, 2"]})", ""},
      {"name matched in canonical form", "X-TOKEN: s3", "operation-input{token=secret:s3}", ""},
      {"boolean lower-cased", "x-flag: TRUE", "operation-input{header_flag=true}", ""},
      {"two lines of a scalar header merge", "X-Flag: true;X-Flag: false", "operation-input{}",
       "rellum.protocol.server.rest.param.invalid_type {errMsg=json: syntax error at offset 4: invalid "
       "character ',' "
       "after top-level value,expectedType=Bool,paramName=X-Flag}"},
      {"blob header", "X-Blob: aGk=", "operation-input{header_blob=blob:aGk=}", ""},
      {"invalid blob header refused, not cut to a prefix", "X-Blob: aGk*", "operation-input{}",
       kInvalid + " {errMsg=illegal base64 data at input byte 3}"},
      {"empty enumeration inside an optional", "X-Mode: ", "operation-input{mode=opt()}", ""},
      {"enumeration text", "X-Mode: FAST", R"(operation-input{mode=opt("FAST")})", ""},
      {"other headers ignored", "Content-Type: text/plain;Accept: */*", "operation-input{}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest req;
    std::string_view rest = c.in;
    while (!rest.empty()) {
      auto semi = rest.find(';');
      std::string_view line = rest.substr(0, semi);
      auto colon = line.find(": ");
      req.headers.Add(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    }
    data::StructValue input(std::string(kOperationInputName), nullptr);
    Errors errs = ParseHeaderParams(req, Metadata(), input);
    EXPECT_EQ(RenderErrors(errs), c.errors);
    EXPECT_EQ(Render(input), c.fields);
  }
}

TEST(ParseRELLUMQueryTest, Pieces) {
  using V = std::vector<std::optional<std::string>>;
  auto q = ParseRELLUMQuery("a=1+2&b&c=&a=x%20y");
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(*q, (QueryValues{{"a", V{"1+2", "x y"}}, {"b", V{std::nullopt}}, {"c", V{""}}}));

  q = ParseRELLUMQuery("&&&");
  ASSERT_TRUE(q.has_value());
  EXPECT_TRUE(q->empty());

  // ";" is an ordinary character; only the first "=" separates.
  q = ParseRELLUMQuery("a;b=1=2&%61=z");
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(*q, (QueryValues{{"a", V{"z"}}, {"a;b", V{"1=2"}}}));

  for (std::string bad : {"a=%zz", "%=1", "a=1&b=%2"}) {
    SCOPED_TRACE(bad);
    auto r = ParseRELLUMQuery(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Message().starts_with("invalid URL escape ")) << r.error().Message();
  }
}

}  // namespace
}  // namespace zt::rellumrt::protocol::server::rest
