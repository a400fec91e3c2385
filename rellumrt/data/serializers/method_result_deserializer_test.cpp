#include "rellumrt/data/serializers/method_result_deserializer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/json/reader.h"

namespace zt::rellumrt::data::serializers {
namespace {

namespace errors = ::zt::platform::errors;
namespace json = ::zt::platform::json;

// A decoder whose texts "error:<name>" decode to error values of that name, "fail" to a failure
// and other texts to string values; other items fail.
class FakeDecoder final : public MethodResultDeserializerBase {
 public:
  explicit FakeDecoder(const MethodResultDeserializer* impl = nullptr) : MethodResultDeserializerBase(impl) {}

  Result<DataValuePtr> GetDataValue(const json::Value& item) const override {
    ++calls;
    const std::string* s = item.GetString();
    if (s == nullptr || *s == "fail") return errors::Fail(decode_error);
    if (s->starts_with("error:")) return NewErrorValue(s->substr(6));
    return NewStringValue(*s);
  }

  Error decode_error = errors::New("cannot decode");
  mutable int calls = 0;
};

json::Value::Object Object(std::string text) {
  return *json::Parse(text)->GetObject();
}

TEST(MethodResultDeserializerTest, Results) {
  FakeDecoder decoder;

  struct Case {
    std::string text;
    std::string output;  // the output's text, "" for an error result
    std::string error;   // the error value's name
  };
  const std::vector<Case> cases = {
      {R"({"output":"x"})", "x", ""},
      {R"({"error":"error:e1"})", "", "e1"},
      {R"({"error":"error:e1","output":"x"})", "x", ""},  // output wins, whatever the order
      {R"({"output":"x","other":1})", "x", ""},
  };
  for (const auto& c : cases) {
    Result<core::MethodResultPtr> r = decoder.DeserializeMethodResult(Object(c.text));
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().Message();
    if (c.error.empty()) {
      EXPECT_TRUE((*r)->IsSuccess()) << c.text;
      auto s = As<StringValue>((*r)->Output());
      ASSERT_NE(s, nullptr) << c.text;
      EXPECT_EQ(s->Value(), c.output) << c.text;
    } else {
      EXPECT_FALSE((*r)->IsSuccess()) << c.text;
      EXPECT_EQ((*r)->Output(), nullptr) << c.text;
      ASSERT_NE((*r)->Error(), nullptr) << c.text;
      EXPECT_EQ((*r)->Error()->Name(), c.error) << c.text;
    }
  }
}

TEST(MethodResultDeserializerTest, Failures) {
  FakeDecoder decoder;

  // Neither member: the deserialization error itself.
  for (std::string text : {"{}", R"({"result":"x","Output":"y"})"}) {
    Result<core::MethodResultPtr> r = decoder.DeserializeMethodResult(Object(text));
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_TRUE(r.error().SameAs(core::DeserializationError())) << text;
    EXPECT_EQ(r.error().Message(), "error de-serializing method result");
  }

  // A member that fails to decode: its failure unchanged.
  for (std::string text :
       {R"({"output":"fail"})", R"({"error":"fail"})", R"({"output":"fail","error":"error:e"})"}) {
    Result<core::MethodResultPtr> r = decoder.DeserializeMethodResult(Object(text));
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_TRUE(r.error().SameAs(decoder.decode_error)) << text;
  }

  // An "error" member that is not an error value: never a success.
  Result<core::MethodResultPtr> r = decoder.DeserializeMethodResult(Object(R"({"error":"plain"})"));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errors::Is(r.error(), core::DeserializationError()));
  EXPECT_EQ(
      r.error().Message(),
      "error de-serializing method result: the \"error\" member holds a STRING value, not an error value");
}

TEST(MethodResultDeserializerTest, DecodesMembersWithImpl) {
  FakeDecoder impl;
  FakeDecoder front(&impl);
  EXPECT_EQ(&front.Impl(), &impl);
  ASSERT_TRUE(front.DeserializeMethodResult(Object(R"({"output":"x"})")).has_value());
  EXPECT_EQ(impl.calls, 1);
  EXPECT_EQ(front.calls, 0);
}

}  // namespace
}  // namespace zt::rellumrt::data::serializers
