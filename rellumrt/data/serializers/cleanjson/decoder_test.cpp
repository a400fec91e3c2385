#include "rellumrt/data/serializers/cleanjson/decoder.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/json/reader.h"
#include "rellumrt/core/method_result.h"
#include "rellumrt/data/serializers/cleanjson/encoder.h"
#include "rellumrt/l10n/error.h"
#include "rellumrt/log/log.h"

namespace zt::rellumrt::data::serializers::cleanjson {
namespace {

namespace errors = ::zt::platform::errors;
namespace json = ::zt::platform::json;

// The kind and content of a decoded value, for comparison: INTEGER(2), DOUBLE(2), unset,
// STRUCT(a:unset,b:STRING(x)) (always with an empty name here, checked), LIST[...].
std::string Describe(const DataValuePtr& v) {
  if (v == nullptr) return "absent";
  if (auto i = As<IntegerValue>(v)) return "INTEGER(" + i->String() + ")";
  if (auto d = As<DoubleValue>(v)) return "DOUBLE(" + d->String() + ")";
  if (auto s = As<StringValue>(v)) return "STRING(" + s->Value() + ")";
  if (auto b = As<BooleanValue>(v)) return b->Value() ? "BOOLEAN(true)" : "BOOLEAN(false)";
  if (auto o = As<OptionalValue>(v)) return o->IsSet() ? "OPTIONAL(" + Describe(o->Value()) + ")" : "unset";
  if (auto l = As<ListValue>(v)) {
    std::string out = l->IsMap() ? "MAP[" : "LIST[";
    for (std::size_t i = 0; i < l->List().size(); ++i)
      out += (i ? "," : "") + Describe(l->Get(i));
    return out + "]";
  }
  if (auto s = As<StructValue>(v)) {
    std::string out = "STRUCT" + (s->Name().empty() ? std::string() : "'" + s->Name() + "'") + "(";
    bool first = true;
    for (const auto& [k, f] : s->Fields()) {
      out += (first ? "" : ",") + k + ":" + Describe(f);
      first = false;
    }
    return out + ")";
  }
  return std::string(TypeName(v));
}

class DecoderTest : public ::testing::Test {
 protected:
  std::shared_ptr<log::MemoryLogger> mem_ = std::make_shared<log::MemoryLogger>();
  log::ScopedLogger guard_{mem_};
  JsonToDataValueDecoder decoder_ = NewJsonToDataValueDecoder();
};

TEST_F(DecoderTest, DecodesEachItemKind) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2", "INTEGER(2)"},
      {"-0", "INTEGER(0)"},
      {"9223372036854775807", "INTEGER(9223372036854775807)"},
      {"-9223372036854775808", "INTEGER(-9223372036854775808)"},
      {"2.0", "DOUBLE(2)"},
      {"1.5", "DOUBLE(1.5)"},
      {"1e3", "DOUBLE(1000)"},
      {"9223372036854775808", "DOUBLE(9.223372036854776e+18)"},
      {"-9223372036854775809", "DOUBLE(-9.223372036854776e+18)"},
      {"1e-400", "DOUBLE(0)"},
      {"null", "unset"},
      {"true", "BOOLEAN(true)"},
      {"false", "BOOLEAN(false)"},
      {R"("a\u003cb\u2028")", "STRING(a<b\u2028)"},
      {R"({"a":null})", "STRUCT(a:unset)"},
      {R"({"a":1,"a":"last"})", "STRUCT(a:STRING(last))"},
      {"{}", "STRUCT()"},
      {R"([1,"x",[],{"k":[null]}])", "LIST[INTEGER(1),STRING(x),LIST[],STRUCT(k:LIST[unset])]"},
  };
  for (const auto& [text, want] : cases) {
    Result<DataValuePtr> got = decoder_.DecodeText(text);
    ASSERT_TRUE(got.has_value()) << text << ": " << got.error().Message();
    EXPECT_EQ(Describe(*got), want) << text;
  }
}

TEST_F(DecoderTest, InvalidNumberFailsWherever) {
  for (std::string text : {"1e400", "-1e400", "[1,1e400]", R"({"a":{"b":1e400}})"}) {
    Result<DataValuePtr> got = decoder_.DecodeText(text);
    ASSERT_FALSE(got.has_value()) << text;
    const auto* rt = errors::As<l10n::RuntimeError>(got.error());
    ASSERT_NE(rt, nullptr) << text;
    EXPECT_EQ(rt->id, "rellum.data.invalid.json.number") << text;
    EXPECT_TRUE(rt->args.empty()) << text;
    EXPECT_EQ(got.error().Message(), "Invalid JSON number") << text;
  }
}

TEST_F(DecoderTest, TextLimits) {
  const std::string deepest = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_TRUE(decoder_.DecodeText(deepest).has_value());
  Result<DataValuePtr> too_deep = decoder_.DecodeText("[" + deepest + "]");
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_NE(too_deep.error().Message().find("exceeded max depth 1000"), std::string::npos)
      << too_deep.error().Message();

  EXPECT_TRUE(decoder_.DecodeText("[1]", 3).has_value());
  EXPECT_FALSE(decoder_.DecodeText("[1]", 2).has_value());

  Result<DataValuePtr> bad = decoder_.DecodeText("[1,");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message().rfind("json: syntax error", 0), 0u) << bad.error().Message();
}

TEST_F(DecoderTest, RefusesBuiltTreeDeeperThanLimit) {
  json::Value v = 1;
  for (std::size_t i = 0; i < kMaxDepth; ++i)
    v = json::Value(json::Value::Array{std::move(v)});
  EXPECT_TRUE(decoder_.Decode(v).has_value());
  v = json::Value(json::Value::Object{{"k", std::move(v)}});
  Result<DataValuePtr> got = decoder_.Decode(v);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "json value nested deeper than 1000 levels");
}

TEST_F(DecoderTest, DecodedValuesEncodeBackToCleanJson) {
  DataValueToJsonEncoder encoder;
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Unset optionals of a decoded structure are left out; <, > and & come back escaped.
      {R"({"b":[1,2.5,"x<",null],"a":null,"c":{"d":1e21}})",
       R"({"b":[1,2.5,"x\u003c",null],"c":{"d":1e+21}})"},
      {R"("a<b")", R"("a<b")"},
      {"2.0", "2"},
      {"12345678901234567890", "12345678901234567000"},
  };
  for (const auto& [text, want] : cases) {
    Result<DataValuePtr> v = decoder_.DecodeText(text);
    ASSERT_TRUE(v.has_value()) << text;
    Result<std::string> got = encoder.Encode(*v);
    ASSERT_TRUE(got.has_value()) << text << ": " << got.error().Message();
    EXPECT_EQ(*got, want) << text;
  }
}

TEST_F(DecoderTest, MethodResults) {
  auto object = [](std::string text) { return *json::Parse(text)->GetObject(); };

  Result<core::MethodResultPtr> out =
      decoder_.DeserializeMethodResult(object(R"({"output":{"a":1},"error":{}})"));
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  EXPECT_TRUE((*out)->IsSuccess());
  EXPECT_EQ(Describe((*out)->Output()), "STRUCT(a:INTEGER(1))");

  Result<core::MethodResultPtr> bad_output =
      decoder_.DeserializeMethodResult(object(R"({"output":[1e400]})"));
  ASSERT_FALSE(bad_output.has_value());
  EXPECT_EQ(bad_output.error().Message(), "Invalid JSON number");

  Result<core::MethodResultPtr> none = decoder_.DeserializeMethodResult(object(R"({"result":1})"));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "error de-serializing method result");
  EXPECT_TRUE(errors::Is(none.error(), core::DeserializationError()));

  // Clean JSON never decodes to an error value, so an "error" member cannot make a result.
  for (std::string text : {R"({"error":{"messages":[]}})", R"({"error":null})"}) {
    Result<core::MethodResultPtr> err = decoder_.DeserializeMethodResult(object(text));
    ASSERT_FALSE(err.has_value()) << text;
    EXPECT_TRUE(errors::Is(err.error(), core::DeserializationError())) << text;
    EXPECT_EQ(err.error().Message().rfind("error de-serializing method result: ", 0), 0u)
        << err.error().Message();
  }

  EXPECT_EQ(&decoder_.Impl(), &decoder_);
  JsonToDataValueDecoder copy = decoder_;
  EXPECT_EQ(&copy.Impl(), &copy);
}

}  // namespace
}  // namespace zt::rellumrt::data::serializers::cleanjson
