#include <gtest/gtest.h>

#include "rellumrt/bindings/binding_types.h"
#include "rellumrt/bindings/converters.h"

namespace zt::rellumrt::bindings {

namespace errors = ::zt::platform::errors;
namespace to_definition_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

using data::DataType;

class UnknownKindType final : public BindingType {
 public:
  data::DataDefinitionPtr Definition() const override { return nullptr; }
  DataType Type() const override { return DataType::kString; }
  BindingKind Kind() const override { return BindingKind::kOther; }
};

std::shared_ptr<const StructType> Struct(std::string name, BindingFieldMap fields) {
  CanonicalFieldMap canonical;
  for (const auto& [wire, bt] : fields)
    canonical[wire] = wire;
  return std::make_shared<StructType>(std::move(name), std::move(fields), nullptr, std::move(canonical));
}

BindingTypePtr Ref(BindingTypeFunction fn) {
  return std::make_shared<ReferenceType>(std::move(fn));
}

std::shared_ptr<const StructType> SelfOptional() {
  return Struct("example.node",
                {{"next", NewOptionalType(Ref([] { return BindingTypePtr(SelfOptional()); }))},
                 {"value", NewIntegerType()}});
}

data::DataDefinitionPtr Convert(const BindingTypePtr& bt) {
  auto def = BindingTypeToDataDefinition(bt);
  EXPECT_TRUE(def.has_value());
  return def ? *def : nullptr;
}

const l10n::RuntimeError* RuntimeErrorOf(const Errors& errs) {
  if (errs.size() != 1) return nullptr;
  return errors::As<l10n::RuntimeError>(errs[0]);
}

TEST(ToDefinition, ScalarKinds) {
  struct Case {
    const char* name;
    BindingTypePtr bt;
    DataType want;
  };
  const Case cases[] = {
      {"void", NewVoidType(), DataType::kVoid},
      {"integer", NewIntegerType(), DataType::kInteger},
      {"double", NewDoubleType(), DataType::kDouble},
      {"boolean", NewBooleanType(), DataType::kBoolean},
      {"string", NewStringType(), DataType::kString},
      {"id", std::make_shared<IdType>(std::vector<std::string>{"Host"}), DataType::kString},
      {"enum", std::make_shared<EnumType>("example.color", &StringNativeType()), DataType::kString},
      {"datetime", NewDateTimeType(), DataType::kString},
      {"uri", NewUriType(), DataType::kString},
      {"blob", NewBlobType(), DataType::kBlob},
      {"secret", NewSecretType(), DataType::kSecret},
      {"opaque", NewOpaqueType(), DataType::kOpaque},
      // Unlike the binding type's own Definition, which is the empty structure "Exception".
      {"anyerror", NewAnyErrorType(), DataType::kAnyError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    data::DataDefinitionPtr def = Convert(c.bt);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->Type(), c.want);
  }
}

TEST(ToDefinition, DynamicStructAdmitsStructuresOnly) {
  auto def = data::As<data::DynamicStructDefinition>(Convert(
      std::make_shared<DynamicStructType>("d", BindingFieldMap{{"a", NewIntegerType()}}, nullptr, nullptr)));
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->ValidDataTypes(), std::vector<DataType>{DataType::kStructure});
}

TEST(ToDefinition, MapAndSet) {
  auto map = data::As<data::ListDefinition>(
      Convert(std::make_shared<MapType>(NewStringType(), NewIntegerType(), nullptr)));
  ASSERT_NE(map, nullptr);
  auto entry = data::As<data::StructDefinition>(map->ElementType());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Name(), "map-entry");
  EXPECT_EQ(entry->FieldNames(), (std::vector<std::string>{"key", "value"}));
  EXPECT_EQ(entry->Field("key")->Type(), DataType::kString);
  EXPECT_EQ(entry->Field("value")->Type(), DataType::kInteger);

  auto set = data::As<data::ListDefinition>(Convert(
      std::make_shared<SetType>(std::make_shared<EnumType>("example.color", &StringNativeType()), nullptr)));
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->ElementType()->Type(), DataType::kString);
}

TEST(ToDefinition, SelfContainingStructureEndsInResolvedReference) {
  auto def = data::As<data::StructDefinition>(Convert(SelfOptional()));
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->Name(), "example.node");
  auto next = data::As<data::OptionalDefinition>(def->Field("next"));
  ASSERT_NE(next, nullptr);
  auto ref = data::As<data::StructRefDefinition>(next->ElementType());
  ASSERT_NE(ref, nullptr);
  ASSERT_NE(ref->Target(), nullptr);
  EXPECT_EQ(ref->Target()->Name(), "example.node");
  EXPECT_EQ(ref->Target()->FieldsPtr(), def->FieldsPtr());
}

TEST(ToDefinition, SelfContainingDefinitionsAreFreed) {
  // The reference back to the enclosing structure must not keep the tree alive.
  std::weak_ptr<const data::DataDefinition> weak;
  {
    auto def = Convert(SelfOptional());
    ASSERT_NE(def, nullptr);
    weak = def;
    auto v = data::NewStructValue("example.node");
    auto inner = data::NewStructValue("example.node");
    inner->SetField("value", data::NewIntegerValue(2));
    v->SetField("next", data::NewOptionalValue(inner));
    v->SetField("value", data::NewIntegerValue(1));
    EXPECT_TRUE(def->Validate(v).empty());
  }
  EXPECT_TRUE(weak.expired());
}

TEST(ToDefinition, StructureUsedTwiceSharesOneFieldMap) {
  auto inner = Struct("example.inner", {{"a", NewIntegerType()}});
  auto outer = Struct("example.outer", {{"first", inner}, {"second", inner}});
  auto def = data::As<data::StructDefinition>(Convert(outer));
  ASSERT_NE(def, nullptr);
  auto first = data::As<data::StructDefinition>(def->Field("first"));
  auto second = data::As<data::StructDefinition>(def->Field("second"));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->Name(), "example.inner");
  EXPECT_EQ(first->FieldsPtr(), second->FieldsPtr());
}

TEST(ToDefinition, ErrorTypeGivesErrorDefinition) {
  auto et = std::make_shared<ErrorType>(
      "example.errors.boom",
      BindingFieldMap{{"messages", std::make_shared<ListType>(NewStringType(), nullptr)},
                      {"detail", Struct("example.detail", {{"x", NewDoubleType()}})}},
      nullptr, CanonicalFieldMap{{"messages", "Messages"}, {"detail", "Detail"}});
  auto def = data::As<data::ErrorDefinition>(Convert(et));
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->Name(), "example.errors.boom");
  EXPECT_EQ(def->FieldNames(), (std::vector<std::string>{"detail", "messages"}));
  EXPECT_EQ(def->Field("messages")->Type(), DataType::kList);
  EXPECT_EQ(def->Field("detail")->Type(), DataType::kStructure);
}

TEST(ToDefinition, UnknownKindFailsThroughEveryEnclosingStep) {
  BindingTypePtr alien = std::make_shared<UnknownKindType>();
  const std::pair<const char*, BindingTypePtr> cases[] = {
      {"top", alien},
      {"list", std::make_shared<ListType>(alien, nullptr)},
      {"optional", NewOptionalType(alien)},
      {"map value", std::make_shared<MapType>(NewStringType(), alien, nullptr)},
      {"struct field", Struct("example.s", {{"ok", NewIntegerType()}, {"bad", alien}})},
      {"reference", Ref([alien] {
         return BindingTypePtr(Struct("example.r", {{"bad", alien}}));
       })},
  };
  for (const auto& [name, bt] : cases) {
    SCOPED_TRACE(name);
    auto def = BindingTypeToDataDefinition(bt);
    ASSERT_FALSE(def.has_value());
    const l10n::RuntimeError* e = RuntimeErrorOf(def.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->id, "rellum.bindings.typeconverter.invalid.type");
    EXPECT_EQ(e->args.at("bindingType"), "UnknownKindType");
  }
}

}  // namespace
}  // namespace to_definition_test
}  // namespace zt::rellumrt::bindings
