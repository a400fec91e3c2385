#include "trelkit/trel25/types/json.h"

#include <gtest/gtest.h>

#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::trel25::types {
namespace {

using xml::FieldDescription;
using xml::Kind;
using xml::TypeDescription;
using xml::Value;

const TypeDescription kInt32Ptr{Kind::kPtr, "", "*int32", &xml::int32Type};
const TypeDescription kStrings{Kind::kSlice, "", "[]string", &xml::stringType};
const TypeDescription kAny{Kind::kInterface, "AnyType", "types.AnyType"};
const FieldDescription kFields[] = {
    {.name = "I", .type = &xml::int32Type, .tag = "i"},
    {.name = "U", .type = &xml::uint16Type, .tag = "u"},
    {.name = "F", .type = &xml::float64Type, .tag = "f"},
    {.name = "B", .type = &xml::boolType, .tag = "b"},
    {.name = "S", .type = &xml::stringType, .tag = "s"},
    {.name = "Raw", .type = &xml::bytesType, .tag = "raw"},
    {.name = "When", .type = &xml::timeType, .tag = "when"},
    {.name = "Opt", .type = &kInt32Ptr, .tag = "opt,omitempty"},
    {.name = "List", .type = &kStrings, .tag = "list,omitempty"},
    {.name = "Val", .type = &kAny, .tag = "val,typeattr"},
    {.name = "Key", .type = &xml::stringType, .tag = "key", .secret = true},
};
const TypeDescription kRec{.kind = Kind::kStruct, .name = "Rec", .display = "types.Rec", .fields = kFields};

TEST(JSONFormTest, RoundTripAndMaskedSecrets) {
  Value v = Value::Zero(kRec);
  v.Field(0).SetInt(-5);
  v.Field(1).SetUint(65535);
  v.Field(2).SetFloat(1.5);
  v.Field(3).SetBool(true);
  v.Field(4).SetStr("x");
  v.Field(5).SetStr(std::string("\x00\xff", 2));
  ASSERT_TRUE(xml::timeHooks.UnmarshalText(v.Field(6), "2024-03-05T14:07:09Z"));
  v.Field(8).AppendZero().SetStr("a");
  v.Field(10).SetStr("s3cret");

  const auto j = ToJSON(v);
  EXPECT_EQ(j.dump(),
            R"({"I":-5,"U":65535,"F":1.5,"B":true,"S":"x","Raw":"AP8=","When":"2024-03-05T14:07:09Z",)"
            R"("Opt":null,"List":["a"],"Val":null,"Key":"s3cret"})");
  EXPECT_EQ(ToJSON(v, {.mask_secrets = true})["Key"], "********");

  auto back = FromJSON(j, kRec);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(ToJSON(*back), j);

  // A present optional comes back present; wrong kinds and values of unknown type are refused.
  auto opt = FromJSON(nlohmann::ordered_json{{"Opt", 0}}, kRec);
  ASSERT_TRUE(opt.has_value());
  ASSERT_FALSE(opt->Field(7).IsNil());
  EXPECT_EQ(opt->Field(7).Elem()->Int(), 0);
  EXPECT_FALSE(FromJSON(nlohmann::ordered_json{{"U", -1}}, kRec).has_value());
  EXPECT_FALSE(FromJSON(nlohmann::ordered_json{{"I", "1"}}, kRec).has_value());
  EXPECT_FALSE(FromJSON(nlohmann::ordered_json{{"Val", 1}}, kRec).has_value());
}

}  // namespace
}  // namespace zt::trelkit::trel25::types
