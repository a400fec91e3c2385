#include <gtest/gtest.h>

#include <map>
#include <memory>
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
namespace request_body_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace b = bindings;
using data::DataValuePtr;

constexpr std::string_view kJSON = "application/json";
constexpr std::string_view kForm = "application/x-www-form-urlencoded";

using namespace test_support;  // NOLINT

b::BindingTypePtr MapOf(b::BindingTypePtr v) {
  return std::make_shared<b::MapType>(Str(), std::move(v), nullptr);
}
b::BindingTypePtr Struct(std::string name, b::BindingFieldMap fields) {
  return std::make_shared<b::StructType>(std::move(name), std::move(fields), nullptr, b::CanonicalFieldMap{});
}

b::BindingTypePtr SpecType() {
  static const b::BindingTypePtr t = Struct("spec_type", {{"name", Str()}, {"size", Opt(Int())}});
  return t;
}
b::BindingTypePtr SpecRef() {
  return std::make_shared<b::ReferenceType>([] { return SpecType(); });
}

HttpRequest Request(std::string_view content_type, std::string body, std::string method = "POST") {
  HttpRequest req;
  req.method = std::move(method);
  if (!content_type.empty()) req.headers.Add("Content-Type", std::string(content_type));
  req.headers.Add("Content-Length", std::to_string(body.size()));
  req.body = std::move(body);
  return req;
}

// Metadata whose body parameter is "v" of the given binding type.
OperationRestMetadata BodyParam(b::BindingTypePtr binding, std::string name = "v") {
  return OperationRestMetadata(OperationRestMetadata::Init{
      .fields = {{name, binding}},
      .params_type_map = {{name, binding}},
      .body_param_actual_name = name,
  });
}

class RequestBodyTest : public ::testing::Test {
 protected:
  std::shared_ptr<log::MemoryLogger> mem_ = std::make_shared<log::MemoryLogger>();
  log::ScopedLogger guard_{mem_};
};

struct Case {
  std::string name;
  b::BindingTypePtr binding;
  std::string_view content_type;
  std::string body;
  std::string value;   // rendered "v" after success
  std::string errors;  // rendered errors
};

TEST_F(RequestBodyTest, BodyParamConversion) {
  const std::string kUnexpected = "rellum.protocol.server.rest.param.body.unexpected";
  const std::string kInvalidValue = "rellum.protocol.server.rest.param.invalid_value";
  const std::string kInvalidType = "rellum.protocol.server.rest.param.invalid_type";
  const std::vector<Case> cases = {
      {"json integer", Int(), kJSON, "42", "42", ""},
      {"json fraction for an integer goes on as a double", Int(), kJSON, "3.5", "d:3.5", ""},
      {"json text for an integer", Int(), kJSON, R"("4")", "",
       kUnexpected + " {required=INTEGER,type=string}"},
      {"json null for an integer", Int(), kJSON, "null", "", kUnexpected + " {required=INTEGER,type=null}"},
      {"json null for a double", b::NewDoubleType(), kJSON, " null ", "",
       kUnexpected + " {required=FLOAT,type=null}"},
      {"json null for a boolean", b::NewBooleanType(), kJSON, "null", "",
       kUnexpected + " {required=BOOLEAN,type=null}"},
      {"json boolean", b::NewBooleanType(), kJSON, "true", "true", ""},
      {"json blob", b::NewBlobType(), kJSON, R"("aGk=")", "blob:aGk=", ""},
      {"json blob without fill", b::NewBlobType(), kJSON, R"("aGk")", "",
       "plain:illegal base64 data at input byte 0"},
      {"json null for a blob", b::NewBlobType(), kJSON, "null", "",
       kUnexpected + " {required=BLOB,type=null}"},
      {"json secret", b::NewSecretType(), kJSON, R"("pw")", "secret:pw", ""},
      {"json number for a secret", b::NewSecretType(), kJSON, "1", "",
       kUnexpected + " {required=SECRET,type=Number}"},
      {"json null for a structure", SpecType(), kJSON, "null", "",
       kUnexpected + " {required=STRUCTURE,type=null}"},
      {"json structure ignores other keys", SpecType(), kJSON, R"({"name":"n","x":1})",
       R"(spec_type{name="n"})", ""},
      {"json structure field error", SpecType(), kJSON, R"({"name":"n","size":"big"})", "",
       kUnexpected + " {required=INTEGER,type=string}"},
      {"json list", ListOf(Int()), kJSON, "[2,1]", "[2,1]", ""},
      {"json object for a list", ListOf(Int()), kJSON, "{}", "", kUnexpected + " {required=LIST,type=}"},
      {"json set", SetOf(Str()), kJSON, R"(["a","b"])", R"(["a","b"])", ""},
      {"json set repeat", SetOf(Str()), kJSON, R"(["a","b","a"])", "",
       "rellum.protocol.server.rest.param.invalid_argument {msg=Invalid SET value passed}"},
      {"json set repeat by text", SetOf(Str()), kJSON, R"([1,"1"])", "",
       "rellum.protocol.server.rest.param.invalid_argument {msg=Invalid SET value passed}"},
      {"json null for a set", SetOf(Str()), kJSON, "null", "", kUnexpected + " {required=SET,type=null}"},
      {"json map", MapOf(Int()), kJSON, R"({"b":2,"a":1})", "{a=1,b=2}", ""},
      {"json map null value", MapOf(Int()), kJSON, R"({"a":null})", "",
       kInvalidValue + " {errMsg=Invalid Map value was provided}"},
      {"json map null optional value", MapOf(Opt(Int())), kJSON, R"({"a":null})", "{a=opt()}", ""},
      {"json array for a map", MapOf(Int()), kJSON, "[]", "",
       kInvalidValue + " {errMsg=Invalid MAP key/value was provided}"},
      {"json null for an opaque", b::NewOpaqueType(), kJSON, "null", "",
       kInvalidValue + " {errMsg=Invalid value was provided}"},
      {"json opaque is decoded generically", b::NewOpaqueType(), kJSON, R"({"k":[true]})", "{k=[true]}", ""},
      {"json optional null", Opt(Int()), kJSON, "null", "opt()", ""},
      {"json optional value", Opt(Int()), kJSON, "5", "opt(5)", ""},
      {"json string is decoded generically", Str(), kJSON, "5", "5", ""},
      {"json syntax error", Int(), kJSON, "{", "",
       "rellum.protocol.server.rest.invalid_json_content {errMsg=json: syntax error at offset 1: unexpected "
       "end of "
       "JSON input}"},
      {"json trailing text", Int(), kJSON, "1 2", "",
       "rellum.protocol.server.rest.invalid_json_content {errMsg=json: syntax error at offset 2: invalid "
       "character "
       "'2' after top-level value}"},
      {"form integer", Int(), kForm, "v=42", "42", ""},
      {"form integer with fraction", Int(), kForm, "v=4.2", "",
       kInvalidType + " {errMsg=json: cannot unmarshal number 4.2 into a value of type "
                      "int64,expectedType=Int,paramName=INTEGER}"},
      {"form boolean upper case", b::NewBooleanType(), kForm, "v=TRUE", "true", ""},
      {"form boolean garbage", b::NewBooleanType(), kForm, "v=yes", "",
       kInvalidType +
           " {errMsg=json: syntax error at offset 0: invalid character 'y' looking for beginning of "
           "value,expectedType=Bool,paramName=BOOLEAN}"},
      {"form double", b::NewDoubleType(), kForm, "v=2.5", "d:2.5", ""},
      {"form double garbage", b::NewDoubleType(), kForm, "v=abc", "",
       kUnexpected + " {required=FLOAT,type=string}"},
      {"form repeated key is a list", ListOf(Str()), kForm, "v=a&v=b+c", R"(["a","b c"])", ""},
      {"form single key for a list", ListOf(Str()), kForm, "v=a", "",
       kUnexpected + " {required=LIST,type=string}"},
      {"form pair without key", Str(), kForm, "v=a&=x", "",
       "rellum.protocol.server.rest.param.body_parse_error {errMsg=Form URL encoded body contained key-value "
       "pair "
       "with no key.}"},
      {"form malformed escape", Str(), kForm, "v=%zz", "",
       R"(rellum.protocol.server.rest.param.body_parse_error {errMsg=invalid URL escape "%zz"})"},
      {"json with a charset", Int(), "application/json; charset=utf-8", "1", "",
       "rellum.protocol.server.rest.unsupported_media_type {}"},
      {"no content type", Int(), "", "1", "", "rellum.protocol.server.rest.unsupported_media_type {}"},
      {"content length 0 for an optional needs no content type", Opt(SpecType()), "", "", "opt()", ""},
      {"content length 0 for a required value", Int(), kJSON, "", "",
       "rellum.protocol.server.rest.invalid_json_content {errMsg=json: syntax error at offset 0: unexpected "
       "end of "
       "JSON input}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A form is an object of texts: its pairs are read as the fields of a structure.
    const bool form = c.content_type == kForm;
    b::BindingTypePtr binding = form ? Struct("form", {{"v", c.binding}}) : c.binding;
    std::string value = form ? "form{v=" + c.value + "}" : c.value;
    HttpRequest req = Request(c.content_type, c.body);
    data::StructValue input(std::string(kOperationInputName), nullptr);
    Errors errs = ParseBodyParams(req, "v", BodyParam(binding), input);
    EXPECT_EQ(RenderErrors(errs), c.errors);
    if (c.errors.empty()) {
      EXPECT_EQ(Render(input), "operation-input{v=" + value + "}");
    }
  }
}

TEST_F(RequestBodyTest, FormModeReadsTheQueryToo) {
  auto metadata = BodyParam(Struct("form", {{"n", Int()}, {"m", ListOf(Str())}}));
  HttpRequest req = Request(kForm, "m=a", "POST");
  req.raw_query = "n=7&m=b";
  data::StructValue input(std::string(kOperationInputName), nullptr);
  // The query pairs come after those of the body.
  EXPECT_EQ(RenderErrors(ParseBodyParams(req, "v", metadata, input)), "");
  EXPECT_EQ(Render(input), R"(operation-input{v=form{m=["a","b"],n=7}})");

  // A GET sees only the query; its body is not read.
  req = Request(kForm, "n=1&n=2", "GET");
  req.raw_query = "n=3";
  EXPECT_EQ(RenderErrors(ParseBodyParams(req, "v", metadata, input)), "");
  EXPECT_EQ(Render(input), "operation-input{v=form{n=3}}");
}

TEST_F(RequestBodyTest, BodySizeLimit) {
  for (std::string_view ct : {kJSON, kForm}) {
    SCOPED_TRACE(ct);
    std::string body = "\"" + std::string((std::size_t{10} << 20) - 1, 'a') + "\"";  // one byte too many
    HttpRequest req = Request(ct, std::move(body));
    data::StructValue input(std::string(kOperationInputName), nullptr);
    EXPECT_EQ(RenderErrors(ParseBodyParams(req, "v", BodyParam(Str()), input)),
              "rellum.protocol.server.rest.param.body_parse_error {errMsg=http: request body too large}");
  }
  HttpRequest req = Request(kJSON, "\"" + std::string((std::size_t{10} << 20) - 2, 'a') + "\"");
  data::StructValue input(std::string(kOperationInputName), nullptr);
  EXPECT_TRUE(ParseBodyParams(req, "v", BodyParam(Str()), input).empty());
}

TEST_F(RequestBodyTest, ReferenceBodyBareOrWrapped) {
  auto metadata = BodyParam(SpecRef(), "spec");
  for (std::string body : {R"({"name":"n","size":3})", R"({"spec":{"name":"n","size":3}})"}) {
    SCOPED_TRACE(body);
    data::StructValue input(std::string(kOperationInputName), nullptr);
    EXPECT_TRUE(ParseBodyParams(Request(kJSON, body), "spec", metadata, input).empty());
    EXPECT_EQ(Render(input), R"(operation-input{spec=spec_type{name="n",size=opt(3)}})");
  }
}

TEST_F(RequestBodyTest, DottedBodyParam) {
  auto c_type = Struct("c_type", {{"c", Int()}});
  auto a_type = Struct("a_type", {{"b", Opt(c_type)}, {"keep", Str()}});
  BindingTypeMap fields = {{"a", a_type}, {"o", Opt(a_type)}};
  auto metadata = [&](std::string name, b::BindingTypePtr binding) {
    return OperationRestMetadata(OperationRestMetadata::Init{
        .fields = fields, .params_type_map = {{name, binding}}, .body_param_actual_name = name});
  };

  // A structure the path parameters made keeps its fields; b is created with c.
  data::StructValue input(std::string(kOperationInputName), nullptr);
  auto a = data::NewStructValue("a_type");
  a->SetStringField("keep", "k");
  input.SetField("a", a);
  EXPECT_TRUE(ParseBodyParams(Request(kJSON, "1"), "a.b.c", metadata("a.b.c", Int()), input).empty());
  EXPECT_EQ(Render(input), R"(operation-input{a=a_type{b=opt(c_type{c=1}),keep="k"}})");

  // The second body for the same path replaces only the last field.
  EXPECT_TRUE(ParseBodyParams(Request(kJSON, "2"), "a.b.c", metadata("a.b.c", Int()), input).empty());
  EXPECT_EQ(Render(input), R"(operation-input{a=a_type{b=opt(c_type{c=2}),keep="k"}})");

  // An optional level with content length 0: nothing is read or placed.
  data::StructValue empty(std::string(kOperationInputName), nullptr);
  EXPECT_TRUE(ParseBodyParams(Request("", ""), "o.keep", metadata("o.keep", Str()), empty).empty());
  EXPECT_TRUE(ParseBodyParams(Request("", ""), "a.b.c", metadata("a.b.c", Int()), empty).empty());
  EXPECT_EQ(Render(empty), "operation-input{}");
  // A required path with content length 0 still reads the (empty) body.
  EXPECT_EQ(RenderErrors(ParseBodyParams(Request("", ""), "a.keep", metadata("a.keep", Str()), empty)),
            "rellum.protocol.server.rest.unsupported_media_type {}");

  // A created optional level.
  EXPECT_TRUE(ParseBodyParams(Request(kJSON, R"("x")"), "o.keep", metadata("o.keep", Str()), empty).empty());
  EXPECT_EQ(Render(empty), R"(operation-input{o=opt(a_type{keep="x"})})");
}

TEST_F(RequestBodyTest, NestedPlacementOfUnhandledBindings) {
  data::StructValue input(std::string(kOperationInputName), nullptr);
  std::vector<std::string> names = {"s", "x"};
  ConvertToDataValueIfNested(input, names, data::NewIntegerValue(1), Str());
  names = {"o", "x"};
  ConvertToDataValueIfNested(input, names, data::NewIntegerValue(1), Opt(Int()));
  names = {"n", "x"};
  ConvertToDataValueIfNested(input, names, nullptr, SpecType());
  EXPECT_EQ(Render(input), "operation-input{o=opt(),s={}}");
  EXPECT_TRUE(mem_->Contains(log::Level::kDebug, "Unhandled case of sub structure binding StringType : "));
  EXPECT_TRUE(mem_->Contains(log::Level::kDebug,
                             "This case should never be reached, Optional's element binding was not handled "
                             "IntegerType : "));

  // Descending into a field that holds an unset optional or a scalar places nothing.
  names = {"o", "x"};
  ConvertToDataValueIfNested(input, names, data::NewIntegerValue(2), Opt(SpecType()));
  input.SetField("t", data::NewIntegerValue(5));
  names = {"t", "name"};
  ConvertToDataValueIfNested(input, names, data::NewStringValue("z"), SpecType());
  EXPECT_EQ(Render(input), "operation-input{o=opt(),s={},t=5}");

  // An existing structure under a binding that is no structure: a debug line, nothing placed.
  names = {"s", "x"};
  ConvertToDataValueIfNested(input, names, data::NewIntegerValue(1), Int());
  EXPECT_EQ(Render(input), "operation-input{o=opt(),s={},t=5}");
  EXPECT_TRUE(
      mem_->Contains(log::Level::kDebug,
                     "This case should never be reached, SubField type case was not handled IntegerType : "));
}

OperationRestMetadata BodyFields(bool all_optional = false) {
  BindingTypeMap fields = {{"node", all_optional ? Opt(Str()) : Str()},
                           {"action", Opt(Str())},
                           {"size", all_optional ? Opt(Int()) : Int()}};
  return OperationRestMetadata(OperationRestMetadata::Init{
      .fields = fields, .body_fields_map = {{"node", "node"}, {"act", "action"}, {"size", "size"}}});
}

TEST_F(RequestBodyTest, BodyFields) {
  const std::string kInvalid = "rellum.protocol.server.rest.param.bodyfield_parse_invalid {}";
  struct FieldCase {
    std::string name;
    std::string_view content_type;
    std::string body;
    std::string query;
    bool all_optional;
    std::string fields;
    std::string errors;
  };
  const std::vector<FieldCase> cases = {
      {"keys fill their fields", kJSON, R"({"node":"n1","act":"go"})", "", false,
       R"(operation-input{action=opt("go"),node="n1"})", ""},
      {"unknown key with a value", kJSON, R"({"node":"n","extra":1})", "", false,
       R"(operation-input{node="n"})", "rellum.protocol.server.rest.unsupported_property {arg=extra}"},
      {"unknown key with null", kJSON, R"({"node":"n","extra":null})", "", false,
       R"(operation-input{node="n"})", ""},
      {"conversion error", kJSON, R"({"act":"go","size":"x","node":"n"})", "", false,
       R"(operation-input{action=opt("go")})",
       "rellum.protocol.server.rest.param.body.unexpected {required=INTEGER,type=string}"},
      {"form integer field", kForm, "size=12", "", false, "operation-input{size=12}", ""},
      {"null with a required field", kJSON, "null", "", false, "operation-input{}", kInvalid},
      {"null with optional fields only", kJSON, "null", "", true, "operation-input{}", ""},
      {"not an object", kJSON, "[1]", "", false, "operation-input{}", kInvalid},
      {"form body", kForm, "node=n&act=go", "", false, R"(operation-input{action=opt("go"),node="n"})", ""},
      {"form query key that is no body field", kForm, "node=n", "extra=1", false,
       R"(operation-input{node="n"})", "rellum.protocol.server.rest.unsupported_property {arg=extra}"},
      {"content length 0 reads nothing", "text/plain", "", "", false, "operation-input{}", ""},
      {"unsupported media type", "text/plain", "x", "", false, "operation-input{}",
       "rellum.protocol.server.rest.unsupported_media_type {}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest req = Request(c.content_type, c.body);
    req.raw_query = c.query;
    data::StructValue input(std::string(kOperationInputName), nullptr);
    EXPECT_EQ(RenderErrors(ParseBodyFieldParams(req, BodyFields(c.all_optional), input)), c.errors);
    EXPECT_EQ(Render(input), c.fields);
  }
}

TEST_F(RequestBodyTest, BodyFieldsNeedABodyFieldsMap) {
  data::StructValue input(std::string(kOperationInputName), nullptr);
  OperationRestMetadata none(OperationRestMetadata::Init{.fields = {{"node", Str()}}});
  EXPECT_TRUE(ParseBodyFieldParams(Request("text/plain", "{"), none, input).empty());
  EXPECT_EQ(Render(input), "operation-input{}");
}

TEST_F(RequestBodyTest, DeclaredLength) {
  // Without Content-Length the body's own length counts; a chunked body has no declared length.
  HttpRequest req;
  req.method = "POST";
  data::StructValue input(std::string(kOperationInputName), nullptr);
  EXPECT_TRUE(ParseBodyParams(req, "v", BodyParam(Opt(Int())), input).empty());
  EXPECT_EQ(Render(input), "operation-input{v=opt()}");

  req.headers.Add("Transfer-Encoding", "chunked");
  EXPECT_EQ(RenderErrors(ParseBodyParams(req, "v", BodyParam(Opt(Int())), input)),
            "rellum.protocol.server.rest.unsupported_media_type {}");

  HttpRequest with_body;
  with_body.method = "POST";
  with_body.headers.Add("Content-Type", "application/json");
  with_body.body = "4";
  EXPECT_TRUE(ParseBodyParams(with_body, "v", BodyParam(Opt(Int())), input).empty());
  EXPECT_EQ(Render(input), "operation-input{v=opt(4)}");
}

}  // namespace
}  // namespace request_body_test
}  // namespace zt::rellumrt::protocol::server::rest
