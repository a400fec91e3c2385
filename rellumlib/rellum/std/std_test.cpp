#include "rellumlib/rellum/std/std.h"

#include <gtest/gtest.h>

#include <string>

#include "rellumlib/rellum/std/convert.h"
#include "rellumrt/bindings/type_converter.h"
#include "rellumrt/log/log.h"

namespace zt::rellumlib::rellum::std_ {
namespace {

namespace data = ::zt::rellumrt::data;
namespace log = ::zt::rellumrt::log;

data::StructValuePtr AsStruct(const bindings::Converted<data::DataValuePtr>& dv) {
  EXPECT_TRUE(dv.has_value());
  return dv ? data::As<data::StructValue>(*dv) : nullptr;
}

TEST(StdRecordsTest, RecordsAreTheFrameworksOwn) {
  static_assert(std::is_same_v<LocalizableMessage, bindings::LocalizableMessage>);
  static_assert(std::is_same_v<DynamicID, bindings::DynamicID>);
  // The framework's binding types serve: same names, same native forms.
  EXPECT_EQ(LocalizableMessageBindingType()->BindingStruct(), &bindings::NativeTypeOf<LocalizableMessage>());
  EXPECT_EQ(LocalizationParamBindingType()->Name(), kLocalizationParamName);
  EXPECT_EQ(NestedLocalizableMessageBindingType()->Name(), kNestedLocalizableMessageName);
  // A fresh binding type at every call.
  EXPECT_NE(GetType__(DynamicID{}), GetType__(DynamicID{}));
}

TEST(StdRecordsTest, EmptyMessageHasUnsetOptionals) {
  data::StructValuePtr sv = AsStruct(GetDataValue__(LocalizableMessage{"a.b", "text", {}, {}, {}}));
  ASSERT_NE(sv, nullptr);
  EXPECT_EQ(sv->Name(), "example.brannix.rellum.std.localizable_message");
  EXPECT_EQ(sv->FieldNames(),
            (std::vector<std::string>{"args", "default_message", "id", "localized", "params"}));
  for (const char* f : {"params", "localized"}) {
    auto opt = sv->Optional(f);
    ASSERT_TRUE(opt.has_value()) << f;
    EXPECT_FALSE((*opt)->IsSet()) << f;
  }
  EXPECT_TRUE((*sv->List("args"))->IsEmpty());
  EXPECT_EQ(*sv->String("id"), "a.b");
}

TEST(StdRecordsTest, DynamicIDHasTwoStringFields) {
  data::StructValuePtr sv = AsStruct(GetDataValue__(DynamicID{"VirtualMachine", "vm-12"}));
  ASSERT_NE(sv, nullptr);
  EXPECT_EQ(sv->Name(), "example.brannix.rellum.std.dynamic_ID");
  EXPECT_EQ(sv->FieldNames(), (std::vector<std::string>{"id", "type"}));
  EXPECT_EQ(*sv->String("type"), "VirtualMachine");
  EXPECT_EQ(*sv->String("id"), "vm-12");

  auto id = bindings::As<bindings::IdType>(DynamicIDBindingType()->Field("id"));
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->ResourceTypeHolder, "type");
  EXPECT_TRUE(id->ResourceTypes.empty());

  auto back = bindings::TypeConverter{}.ConvertToNativeAs<DynamicID>(sv, DynamicIDBindingType());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, (DynamicID{"VirtualMachine", "vm-12"}));
}

TEST(StdRecordsTest, ParameterConvertsToFullDepth) {
  LocalizationParam leaf;
  leaf.S = "deep";
  NestedLocalizableMessage inner{"inner", std::map<std::string, LocalizationParam>{{"x", leaf}}};
  LocalizationParam mid;
  mid.L = std::make_shared<NestedLocalizableMessage>(inner);
  NestedLocalizableMessage outer{"outer", std::map<std::string, LocalizationParam>{{"y", mid}}};
  LocalizationParam top;
  top.L = std::make_shared<NestedLocalizableMessage>(outer);
  top.Format = "MED_DATE";  // an enumeration value travels as a string

  bindings::Converted<data::DataValuePtr> dv = GetDataValue__(top);
  ASSERT_TRUE(dv.has_value());
  auto back =
      bindings::TypeConverter{}.ConvertToNativeAs<LocalizationParam>(*dv, LocalizationParamBindingType());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->S, top.S);
  EXPECT_EQ(back->Dt, top.Dt);
  EXPECT_EQ(back->I, top.I);
  EXPECT_EQ(back->D, top.D);
  EXPECT_EQ(back->Format, top.Format);
  EXPECT_EQ(back->Precision, top.Precision);
  // L is a shared pointer (records compare it by address): follow it down.
  ASSERT_NE(back->L, nullptr);
  EXPECT_EQ(back->L->Id, "outer");
  ASSERT_NE(back->L->Params->at("y").L, nullptr);
  EXPECT_EQ(back->L->Params->at("y").L->Id, "inner");
  EXPECT_EQ(back->L->Params->at("y").L->Params->at("x").S, "deep");
}

TEST(StdRecordsTest, DateTimeFormatMembership) {
  struct Case {
    const char* value;
    bool member;
  };
  for (const Case& c :
       {Case{"MED_DATE_TIME", true}, Case{"SHORT_DATE", true}, Case{"FULL_TIME", true}, Case{"", false},
        Case{"med_date_time", false}, Case{"MEDIUM_DATE_TIME", false}, Case{"MED_DATE_TIME ", false}}) {
    EXPECT_EQ(IsLocalizationParamDateTimeFormatEnum(c.value), c.member) << c.value;
  }
}

TEST(StdRecordsTest, ConversionFailureIsLoggedAndReturned) {
  auto mem = std::make_shared<log::MemoryLogger>();
  log::ScopedLogger guard(mem);
  // A record converted under a binding type of another record fails.
  auto dv = detail::ConvertSelf(DynamicID{"t", "i"}, LocalizableMessageBindingType(), "DynamicID");
  ASSERT_FALSE(dv.has_value());
  EXPECT_FALSE(dv.error().empty());
  // The converter may log lines of its own; ours is the last.
  auto lines = mem->Texts(log::Level::kError);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Error in ConvertToRellum for DynamicID._GetDataValue method - " +
                              bindings::RELLUMerrorsToError(dv.error()).Message());
}

TEST(StdRecordsTest, StructureWrapperCarriesTheRecord) {
  auto s = std::make_shared<StructureOf<DynamicID>>(DynamicID{"Host", "h-1"});
  EXPECT_EQ(bindings::As<bindings::StructType>(s->GetType__())->Name(), kDynamicIDName);
  data::StructValuePtr sv = AsStruct(s->GetDataValue__());
  ASSERT_NE(sv, nullptr);
  EXPECT_EQ(*sv->String("id"), "h-1");
}

}  // namespace
}  // namespace zt::rellumlib::rellum::std_
