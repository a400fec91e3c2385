#include "rellumrt/bindings/type_converter.h"

#include <gtest/gtest.h>

namespace zt::rellumrt::bindings {

namespace errors = ::zt::platform::errors;
namespace tc_test {

using data::DataType;

struct Device {
  std::string Name;
  std::int64_t Count = 0;
  std::optional<std::string> Note;
  std::vector<std::string> Tags;
  bool operator==(const Device&) const = default;
};

const NativeType& ZtNativeRecordType(const Device*) {
  static const NativeType t = NativeRecordType<Device>(
      "Device", {NativeField::Of<&Device::Name>("Name"), NativeField::Of<&Device::Count>("Count"),
                 NativeField::Of<&Device::Note>("Note"), NativeField::Of<&Device::Tags>("Tags")});
  return t;
}

// Reports one error for a structure whose "name" field is the text "bad".
class NoBadNames final : public Validator {
 public:
  Errors Validate(const data::StructValuePtr& value) const override {
    auto name = value->String("name");
    if (name && *name == "bad") return {errors::New("bad name")};
    return {};
  }
};

std::shared_ptr<const StructType> DeviceType(std::vector<ValidatorPtr> validators = {}) {
  return std::make_shared<StructType>(
      "example.device",
      BindingFieldMap{
          {"name", NewStringType()},
          {"count", NewIntegerType()},
          {"note", NewOptionalType(NewStringType())},
          {"tags", std::make_shared<ListType>(NewStringType(), &NativeTypeOf<std::vector<std::string>>())}},
      &NativeTypeOf<Device>(),
      CanonicalFieldMap{{"name", "Name"}, {"count", "Count"}, {"note", "Note"}, {"tags", "Tags"}},
      std::move(validators));
}

std::string IdOf(const Errors& errs) {
  if (errs.size() != 1) return "<" + std::to_string(errs.size()) + " errors>";
  const auto* e = errors::As<l10n::RuntimeError>(errs[0]);
  return e == nullptr ? "<plain: " + errs[0].Message() + ">" : e->id;
}

constexpr const char* kNilType = "rellum.bindings.typeconverter.nil.type";

TEST(TypeConverterFacade, NullBindingTypeFailsEveryDirection) {
  TypeConverter tc;
  auto r = tc.ConvertToRellum(std::int64_t{5}, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(IdOf(r.error()), kNilType);
  EXPECT_EQ(r.error()[0].Message(), "Binding type cannot be nil");
  auto n = tc.ConvertToNative(data::NewIntegerValue(5), nullptr);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(IdOf(n.error()), kNilType);
  auto typed = tc.ConvertToNativeAs<std::int64_t>(data::NewIntegerValue(5), nullptr);
  ASSERT_FALSE(typed.has_value());
  EXPECT_EQ(IdOf(typed.error()), kNilType);
  auto d = tc.ConvertToDataDefinition(nullptr);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(IdOf(d.error()), kNilType);
}

TEST(TypeConverterFacade, DefinitionOfStructureContainingListOfItself) {
  std::function<BindingTypePtr()> tree = [&tree]() -> BindingTypePtr {
    return std::make_shared<StructType>(
        "example.tree",
        BindingFieldMap{
            {"children", std::make_shared<ListType>(std::make_shared<ReferenceType>(tree), nullptr)}},
        nullptr, CanonicalFieldMap{{"children", "Children"}});
  };
  auto def = TypeConverter{}.ConvertToDataDefinition(tree());
  ASSERT_TRUE(def.has_value());
  auto st = data::As<data::StructDefinition>(*def);
  ASSERT_NE(st, nullptr);
  auto list = data::As<data::ListDefinition>(st->Field("children"));
  ASSERT_NE(list, nullptr);
  auto ref = data::As<data::StructRefDefinition>(list->ElementType());
  ASSERT_NE(ref, nullptr);
  ASSERT_NE(ref->Target(), nullptr);
  EXPECT_EQ(ref->Target()->Name(), "example.tree");
  EXPECT_EQ(ref->Target()->FieldsPtr(), st->FieldsPtr());
}

TEST(TypeConverterFacade, TopLevelEmptyHolderIsNoValue) {
  TypeConverter tc;
  std::optional<std::string> none;
  auto unset = tc.ConvertToRellum(none, NewOptionalType(NewStringType()));
  ASSERT_TRUE(unset.has_value()) << IdOf(unset.error());
  auto opt = data::As<data::OptionalValue>(*unset);
  ASSERT_NE(opt, nullptr);
  EXPECT_FALSE(opt->IsSet());

  std::shared_ptr<Device> no_device;
  auto unset_rec = tc.ConvertToRellum(no_device, NewOptionalType(DeviceType()));
  ASSERT_TRUE(unset_rec.has_value()) << IdOf(unset_rec.error());
  ASSERT_NE(data::As<data::OptionalValue>(*unset_rec), nullptr);
  EXPECT_FALSE(data::As<data::OptionalValue>(*unset_rec)->IsSet());

  // No value under a list type is refused.
  auto no_list = tc.ConvertToRellum(NativeRef{}, std::make_shared<ListType>(NewStringType(), nullptr));
  ASSERT_FALSE(no_list.has_value());
  EXPECT_EQ(IdOf(no_list.error()), "rellum.bindings.typeconverter.value.nil");
}

TEST(TypeConverterFacade, RecordRoundTrip) {
  TypeConverter tc;
  Device d{"disk", 3, "spare", {"a", "b"}};
  auto dv = tc.ConvertToRellum(d, DeviceType());
  ASSERT_TRUE(dv.has_value()) << IdOf(dv.error());
  auto sv = data::As<data::StructValue>(*dv);
  ASSERT_NE(sv, nullptr);
  EXPECT_EQ(sv->Name(), "example.device");
  EXPECT_EQ(sv->FieldNames(), (std::vector<std::string>{"count", "name", "note", "tags"}));

  auto back = tc.ConvertToNativeAs<Device>(*dv, DeviceType());
  ASSERT_TRUE(back.has_value()) << IdOf(back.error());
  EXPECT_EQ(*back, d);
  auto untyped = tc.ConvertToNative(*dv, DeviceType());
  ASSERT_TRUE(untyped.has_value()) << IdOf(untyped.error());
  ASSERT_NE(untyped->Get<Device>(), nullptr);
  EXPECT_EQ(*untyped->Get<Device>(), d);
}

TEST(TypeConverterBuilder, FieldsByNativeNameUnderWireNames) {
  StructValueBuilder b(DeviceType());
  b.AddStructField("Name", "first");
  b.AddStructField("Name", std::string("second"));  // replaces
  b.AddStructField("Count", std::int64_t{7});
  b.AddStructField("Tags", std::vector<std::string>{"x"});
  auto sv = b.GetStructValue();
  ASSERT_TRUE(sv.has_value()) << IdOf(sv.error());
  EXPECT_EQ((*sv)->Name(), "example.device");
  EXPECT_EQ((*sv)->String("name").value_or(""), "second");
  auto count = data::As<data::IntegerValue>((*sv)->Field("count").value_or(nullptr));
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->Value(), 7);
  // The optional never added is an unset optional.
  auto note = (*sv)->Optional("note");
  ASSERT_TRUE(note.has_value());
  EXPECT_FALSE((*note)->IsSet());
}

TEST(TypeConverterBuilder, MissingRequiredListFailsAlone) {
  StructValueBuilder b(DeviceType());
  b.AddStructField("Name", "n");
  b.AddStructField("Count", std::int64_t{1});
  auto sv = b.GetStructValue();
  ASSERT_FALSE(sv.has_value());
  EXPECT_EQ(IdOf(sv.error()), "rellum.bindings.typeconverter.value.nil");
}

TEST(TypeConverterBuilder, ValidatorsRunOnFinishedValue) {
  StructValueBuilder b(DeviceType({std::make_shared<NoBadNames>()}));
  b.AddStructField("Name", "bad");
  b.AddStructField("Count", std::int64_t{1});
  b.AddStructField("Tags", std::vector<std::string>{});
  auto sv = b.GetStructValue();
  ASSERT_FALSE(sv.has_value());
  EXPECT_EQ(IdOf(sv.error()), "<plain: bad name>");
}

TEST(TypeConverterExtractor, Fields) {
  data::StructValuePtr in = data::NewStructValue("example.device");
  in->SetField("name", data::NewStringValue("disk"));
  StructValueExtractor x(DeviceType(), in);

  auto name = x.ExtractValueAs<std::string>("name");
  ASSERT_TRUE(name.has_value()) << IdOf(name.error());
  EXPECT_EQ(*name, "disk");
  auto untyped = x.ExtractValue("name");
  ASSERT_TRUE(untyped.has_value());
  ASSERT_NE(untyped->Get<std::string>(), nullptr);
  EXPECT_EQ(*untyped->Get<std::string>(), "disk");

  // An optional field the value lacks is no value, not an error.
  auto note = x.ExtractValue("note");
  ASSERT_TRUE(note.has_value()) << IdOf(note.error());
  EXPECT_FALSE(note->HasValue());

  auto typed_note = x.ExtractValueAs<std::optional<std::string>>("note");
  ASSERT_TRUE(typed_note.has_value()) << IdOf(typed_note.error());
  EXPECT_EQ(*typed_note, std::nullopt);
  in->SetField("note", data::NewOptionalValue(data::NewStringValue("spare")));
  auto set_note = x.ExtractValueAs<std::optional<std::string>>("note");
  ASSERT_TRUE(set_note.has_value()) << IdOf(set_note.error());
  EXPECT_EQ(*set_note, "spare");

  auto undeclared = x.ExtractValue("colour");
  ASSERT_FALSE(undeclared.has_value());
  EXPECT_EQ(IdOf(undeclared.error()), kNilType);
  auto undeclared_typed = x.ExtractValueAs<std::string>("colour");
  ASSERT_FALSE(undeclared_typed.has_value());
  EXPECT_EQ(IdOf(undeclared_typed.error()), kNilType);
}

}  // namespace tc_test
}  // namespace zt::rellumrt::bindings
