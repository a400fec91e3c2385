#include "rellumrt/data/serializers/cleanjson/encoder.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "rellumrt/l10n/error.h"
#include "rellumrt/log/log.h"

namespace zt::rellumrt::data::serializers::cleanjson {
namespace {

namespace errors = ::zt::platform::errors;

DataValuePtr Str(std::string s) {
  return NewStringValue(std::move(s));
}
DataValuePtr Int(std::int64_t i) {
  return NewIntegerValue(i);
}
DataValuePtr Unset() {
  return NewOptionalValue(nullptr);
}

DataValuePtr Struct(std::string name, std::vector<std::pair<std::string, DataValuePtr>> fields) {
  StructValuePtr s = NewStructValue(std::move(name));
  for (auto& [k, v] : fields)
    s->SetField(k, v);
  return s;
}

DataValuePtr List(std::vector<DataValuePtr> elements) {
  ListValuePtr l = NewListValue();
  for (auto& e : elements)
    l->Add(e);
  return l;
}

DataValuePtr Entry(DataValuePtr key, DataValuePtr value) {
  return Struct("map-entry", {{"key", key}, {"value", value}});
}

DataValuePtr MapList(std::vector<DataValuePtr> entries) {
  DataValuePtr l = List(std::move(entries));
  As<ListValue>(l)->MarkAsMap();
  return l;
}

// A value of a class the encoder has no serializer for.
class ForeignValue final : public DataValue {
 public:
  DataType Type() const override { return DataType::kString; }
};

// A class derived from a kind is not that kind.
class DerivedStruct final : public StructValue {
 public:
  DerivedStruct() : StructValue("x", nullptr) {}
};

// Nested n deep: n lists around an integer.
DataValuePtr NestedLists(std::size_t n) {
  DataValuePtr v = Int(1);
  for (std::size_t i = 0; i < n; ++i)
    v = List({v});
  return v;
}

class EncoderTest : public ::testing::Test {
 protected:
  std::shared_ptr<log::MemoryLogger> mem_ = std::make_shared<log::MemoryLogger>();
  log::ScopedLogger guard_{mem_};
  DataValueToJsonEncoder encoder_ = NewDataValueToJsonEncoder();
};

struct EncodeCase {
  std::string name;
  std::function<DataValuePtr()> value;
  std::string want;
};

TEST_F(EncoderTest, WritesEachKindByteForByte) {
  const std::vector<EncodeCase> cases = {
      {"void", [] { return DataValuePtr(std::make_shared<VoidValue>()); }, "null"},
      {"true", [] { return DataValuePtr(NewBooleanValue(true)); }, "true"},
      {"false", [] { return DataValuePtr(NewBooleanValue(false)); }, "false"},
      {"integer", [] { return Int(-42); }, "-42"},
      {"smallest integer", [] { return Int(std::numeric_limits<std::int64_t>::min()); },
       "-9223372036854775808"},
      {"double 1e21", [] { return DataValuePtr(NewDoubleValue(1e21)); }, "1e+21"},
      {"double 0.000001", [] { return DataValuePtr(NewDoubleValue(0.000001)); }, "0.000001"},
      {"double 1e-7", [] { return DataValuePtr(NewDoubleValue(1e-7)); }, "1e-7"},
      {"double 2.0", [] { return DataValuePtr(NewDoubleValue(2.0)); }, "2"},
      {"double 1.5e300", [] { return DataValuePtr(NewDoubleValue(1.5e300)); }, "1.5e+300"},
      {"double 1.5e-10", [] { return DataValuePtr(NewDoubleValue(1.5e-10)); }, "1.5e-10"},
      {"double 1e20", [] { return DataValuePtr(NewDoubleValue(1e20)); }, "100000000000000000000"},
      {"double 0.1", [] { return DataValuePtr(NewDoubleValue(0.1)); }, "0.1"},
      {"double -0", [] { return DataValuePtr(NewDoubleValue(-0.0)); }, "-0"},
      {"top-level string unescaped", [] { return Str("a<b&c>"); }, "\"a<b&c>\""},
      {"string escapes", [] { return Str("q\"b\\\n\t\x01"); }, R"("q\"b\\\n\t\u0001")"},
      {"string U+2028/9", [] { return Str("a\u2028b\u2029"); }, R"("a\u2028b\u2029")"},
      {"string invalid UTF-8", [] { return Str("a\xff\xc3"); }, R"("a\ufffd\ufffd")"},
      {"secret in clear, escaped", [] { return DataValuePtr(NewSecretValue("p<w&")); },
       R"("p\u003cw\u0026")"},
      {"blob abc",
       [] {
         return DataValuePtr(NewBlobValue({'a', 'b', 'c'}));
       },
       R"("YWJj")"},
      {"blob padded once",
       [] {
         return DataValuePtr(NewBlobValue({'a', 'b'}));
       },
       R"("YWI=")"},
      {"blob padded twice", [] { return DataValuePtr(NewBlobValue({'a'})); }, R"("YQ==")"},
      {"blob high bytes",
       [] {
         return DataValuePtr(NewBlobValue({0xfb, 0xff, 0xbf}));
       },
       R"("+/+/")"},
      {"blob empty", [] { return DataValuePtr(NewBlobValue({})); }, R"("")"},
      {"unset optional", [] { return Unset(); }, "null"},
      {"optional of 5", [] { return DataValuePtr(NewOptionalValue(Int(5))); }, "5"},
      {"optional of text escaped", [] { return DataValuePtr(NewOptionalValue(Str("a<b"))); },
       R"("a\u003cb")"},
      {"optional of unset optional", [] { return DataValuePtr(NewOptionalValue(Unset())); }, "null"},
      {"struct field escaped",
       [] {
         return Struct("x", {{"s", Str("a<b&c")}});
       },
       R"({"s":"a\u003cb\u0026c"})"},
      {"struct sorted, unset left out",
       [] {
         return Struct("x", {{"b", Int(1)}, {"a", Str("t")}, {"c", Unset()}});
       },
       R"({"a":"t","b":1})"},
      {"map-entry keeps unset",
       [] {
         return Struct("map-entry", {{"b", Int(1)}, {"a", Str("t")}, {"c", Unset()}});
       },
       R"({"a":"t","b":1,"c":null})"},
      {"map-struct keeps unset",
       [] {
         return Struct("map-struct", {{"k", Unset()}});
       },
       R"({"k":null})"},
      {"struct of only unset",
       [] {
         return Struct("x", {{"c", Unset()}});
       },
       "{}"},
      {"member names by bytes, escaped",
       [] {
         return Struct("", {{"b", Int(1)}, {"B", Int(2)}, {"\xc3\xa9", Int(3)}, {"<a>", Int(4)}});
       },
       R"({"\u003ca\u003e":4,"B":2,"b":1,"é":3})"},
      {"error value as object, name not written",
       [] {
         ErrorValuePtr e = NewErrorValue("example.err");
         e->SetField("messages", List({}));
         e->SetField("data", Unset());
         return DataValuePtr(e);
       },
       R"({"messages":[]})"},
      {"list in order",
       [] {
         return List({Int(2), Str("&"), Unset(), NewBooleanValue(false)});
       },
       R"([2,"\u0026",null,false])"},
      {"empty list", [] { return List({}); }, "[]"},
      {"map list keys integer and text",
       [] {
         return MapList({Entry(Str("a"), Int(1)), Entry(Int(2), Str("two"))});
       },
       R"({"2":"two","a":1})"},
      {"map list later key wins",
       [] {
         return MapList({Entry(Str("k"), Int(1)), Entry(Str("j"), Int(0)), Entry(Str("k"), Int(2))});
       },
       R"({"j":0,"k":2})"},
      {"map list integer and text key collide",
       [] {
         return MapList({Entry(Int(7), Int(1)), Entry(Str("7"), Int(2))});
       },
       R"({"7":2})"},
      {"map list unset value written as null", [] { return MapList({Entry(Str("k"), Unset())}); },
       R"({"k":null})"},
      {"map list key escaped", [] { return MapList({Entry(Str("<"), Int(1))}); }, R"({"\u003c":1})"},
      {"empty map list", [] { return MapList({}); }, "{}"},
      {"nested",
       [] {
         return Struct("s", {{"l", List({Struct("t", {{"o", NewOptionalValue(Int(1))}})})}});
       },
       R"({"l":[{"o":1}]})"},
      {"deepest value accepted", [] { return NestedLists(kMaxDepth); },
       std::string(kMaxDepth, '[') + "1" + std::string(kMaxDepth, ']')},
  };
  for (const auto& c : cases) {
    Result<std::string> got = encoder_.Encode(c.value());
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

struct FailCase {
  std::string name;
  std::function<DataValuePtr()> value;
  std::string id;      // runtime error id of the returned error
  std::string arg;     // its one argument's name
  std::string value_;  // and value
  std::string cause;   // text of the wrapped failure, "" when none
};

TEST_F(EncoderTest, Failures) {
  const std::string nil_error = "Error serializing DataValue of type 'nil'";
  const std::string marshall = "rellum.data.serializers.json.marshall.error";
  const std::string datavalue = "rellum.data.serializers.rest.datavalue.error";
  const std::string bad_entry = "invalid map entry in ListValue";
  const std::string bad_key = "invalid type of key field in map dataValue representation";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<FailCase> cases = {
      // The top-level value's serializer: its error comes back unchanged.
      {"absent value", [] { return DataValuePtr(); }, datavalue, "type", "nil", ""},
      // Failures while writing come back inside the marshall error.
      {"absent field",
       [] {
         return Struct("x", {{"f", nullptr}});
       },
       marshall, "errorMessage", nil_error, nil_error},
      {"absent list element",
       [] {
         return List({Int(1), nullptr});
       },
       marshall, "errorMessage", nil_error, nil_error},
      {"map entry without value",
       [] {
         return MapList({Struct("map-entry", {{"key", Str("k")}})});
       },
       marshall, "errorMessage", nil_error, nil_error},
      {"NaN", [nan] { return DataValuePtr(NewDoubleValue(nan)); }, marshall, "errorMessage",
       "json: unsupported value: NaN", "json: unsupported value: NaN"},
      {"+Inf nested", [inf] { return List({NewDoubleValue(inf)}); }, marshall, "errorMessage",
       "json: unsupported value: +Inf", "json: unsupported value: +Inf"},
      {"-Inf in field",
       [inf] {
         return Struct("x", {{"d", NewDoubleValue(-inf)}});
       },
       marshall, "errorMessage", "json: unsupported value: -Inf", "json: unsupported value: -Inf"},
      {"integer map element",
       [] {
         return MapList({Entry(Str("a"), Int(1)), Int(3)});
       },
       marshall, "errorMessage", bad_entry, bad_entry},
      {"error value map element",
       [] {
         ErrorValuePtr e = NewErrorValue("map-entry");
         e->SetField("key", Str("k"));
         e->SetField("value", Int(1));
         return MapList({e});
       },
       marshall, "errorMessage", bad_entry, bad_entry},
      {"double key", [] { return MapList({Entry(NewDoubleValue(1), Int(1))}); }, marshall, "errorMessage",
       bad_key, bad_key},
      {"optional key", [] { return MapList({Entry(NewOptionalValue(Str("k")), Int(1))}); }, marshall,
       "errorMessage", bad_key, bad_key},
      {"missing key",
       [] {
         return MapList({Struct("map-entry", {{"value", Int(1)}})});
       },
       marshall, "errorMessage", bad_key, bad_key},
      {"bad entry after a replaced one",
       [] {
         return MapList({Entry(Str("k"), nullptr), Entry(Str("k"), Int(1))});
       },
       marshall, "errorMessage", nil_error, nil_error},
      {"too deep", [] { return NestedLists(kMaxDepth + 1); }, marshall, "errorMessage",
       "value nested deeper than 1000 levels", "value nested deeper than 1000 levels"},
      {"too deep through optionals",
       [] {
         DataValuePtr v = Int(1);
         for (std::size_t i = 0; i <= kMaxDepth; ++i)
           v = NewOptionalValue(v);
         return v;
       },
       marshall, "errorMessage", "value nested deeper than 1000 levels",
       "value nested deeper than 1000 levels"},
  };
  for (const auto& c : cases) {
    Result<std::string> got = encoder_.Encode(c.value());
    ASSERT_FALSE(got.has_value()) << c.name << " gave " << *got;
    const auto* rt = errors::As<l10n::RuntimeError>(got.error());
    ASSERT_NE(rt, nullptr) << c.name << ": " << got.error().Message();
    EXPECT_EQ(rt->id, c.id) << c.name;
    EXPECT_EQ(rt->args, (std::map<std::string, std::string>{{c.arg, c.value_}})) << c.name;
    EXPECT_EQ(got.error().Message(), rt->default_message) << c.name;
    if (c.cause.empty()) {
      EXPECT_EQ(got.error().Cause(), nullptr) << c.name;
    } else {
      EXPECT_EQ(got.error().Message(), "Error converting the object to byte stream: '" + c.cause + "'")
          << c.name;
      ASSERT_NE(got.error().Cause(), nullptr) << c.name;
      EXPECT_EQ(got.error().Cause()->Message(), c.cause) << c.name;
    }
  }
}

TEST_F(EncoderTest, ChoosesSerializerByExactClass) {
  // A value of another class, even one claiming a known type or derived from a kind, has no
  // serializer; its class name is the error's argument.
  for (DataValuePtr v :
       {DataValuePtr(std::make_shared<ForeignValue>()), DataValuePtr(std::make_shared<DerivedStruct>())}) {
    Result<std::string> got = encoder_.Encode(v);
    ASSERT_FALSE(got.has_value());
    const auto* rt = errors::As<l10n::RuntimeError>(got.error());
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(rt->id, "rellum.data.serializers.rest.datavalue.error");
    const std::string type = rt->args.at("type");
    EXPECT_TRUE(type.ends_with("ForeignValue") || type.ends_with("DerivedStruct")) << type;
    EXPECT_EQ(got.error().Message(), "Error serializing DataValue of type '" + type + "'");
  }
  // Nested, the same failure is wrapped.
  Result<std::string> nested = encoder_.Encode(Struct("x", {{"f", std::make_shared<DerivedStruct>()}}));
  ASSERT_FALSE(nested.has_value());
  EXPECT_EQ(errors::As<l10n::RuntimeError>(nested.error())->id,
            "rellum.data.serializers.json.marshall.error");
}

}  // namespace
}  // namespace zt::rellumrt::data::serializers::cleanjson
