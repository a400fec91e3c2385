#include "rellumrt/bindings/binding_types.h"

#include <gtest/gtest.h>

#include <atomic>

namespace zt::rellumrt::bindings {

namespace errors = ::zt::platform::errors;
namespace {

using data::DataType;

// A binding type outside the 21 kinds.
class AlienType final : public BindingType {
 public:
  data::DataDefinitionPtr Definition() const override { return nullptr; }
  DataType Type() const override { return DataType::kString; }
  BindingKind Kind() const override { return BindingKind::kOther; }
};

// Reports the given number of errors and counts its runs.
class CountingValidator final : public Validator {
 public:
  explicit CountingValidator(int errors) : errors_(errors) {}
  Errors Validate(const data::StructValuePtr&) const override {
    ++runs;
    Errors out;
    for (int i = 0; i < errors_; ++i)
      out.push_back(errors::New("bad " + std::to_string(i)));
    return out;
  }
  mutable std::atomic<int> runs{0};

 private:
  int errors_;
};

std::shared_ptr<const StructType> Struct(std::string name, BindingFieldMap fields,
                                         std::vector<ValidatorPtr> validators = {}) {
  CanonicalFieldMap canonical;
  for (const auto& [wire, bt] : fields)
    canonical[wire] = "N_" + wire;
  return std::make_shared<StructType>(std::move(name), std::move(fields), nullptr, std::move(canonical),
                                      std::move(validators));
}

// A structure "Node" whose field "next" is an optional reference to Node itself.
std::shared_ptr<const StructType> NodeType() {
  return Struct("Node",
                {{"value", NewIntegerType()}, {"next", NewOptionalType(std::make_shared<ReferenceType>([] {
                                                 return BindingTypePtr(NodeType());
                                               }))}});
}

TEST(BindingTypes, ScalarKindsGiveTheirDataTypeAndDefinition) {
  struct Case {
    const char* name;
    BindingTypePtr bt;
    DataType type;
    DataType def_type;
  };
  const Case cases[] = {
      {"void", NewVoidType(), DataType::kVoid, DataType::kVoid},
      {"integer", NewIntegerType(), DataType::kInteger, DataType::kInteger},
      {"double", NewDoubleType(), DataType::kDouble, DataType::kDouble},
      {"boolean", NewBooleanType(), DataType::kBoolean, DataType::kBoolean},
      {"blob", NewBlobType(), DataType::kBlob, DataType::kBlob},
      {"string", NewStringType(), DataType::kString, DataType::kString},
      {"secret", NewSecretType(), DataType::kSecret, DataType::kSecret},
      {"datetime", NewDateTimeType(), DataType::kString, DataType::kString},
      {"uri", NewUriType(), DataType::kString, DataType::kString},
      {"id", std::make_shared<IdType>(std::vector<std::string>{"Cluster"}, "type"), DataType::kString,
       DataType::kString},
      {"enum", std::make_shared<EnumType>("example.color", &StringNativeType()), DataType::kString,
       DataType::kString},
      {"opaque", NewOpaqueType(), DataType::kOpaque, DataType::kOpaque},
      {"anyerror", NewAnyErrorType(), DataType::kAnyError, DataType::kStructure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.bt->Type(), c.type);
    data::DataDefinitionPtr def = c.bt->Definition();
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->Type(), c.def_type);
  }
}

TEST(BindingTypes, AnyErrorDefinitionIsEmptyExceptionStructure) {
  auto def = data::As<data::StructDefinition>(NewAnyErrorType()->Definition());
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->Name(), "Exception");
  EXPECT_TRUE(def->FieldNames().empty());
}

TEST(BindingTypes, FieldAccessorsOfMissingNames) {
  auto st = Struct("S", {{"a", NewStringType()}});
  EXPECT_EQ(st->Field("b"), nullptr);
  EXPECT_EQ(st->CanonicalField("b"), "");
  EXPECT_NE(st->Field("a"), nullptr);
  EXPECT_EQ(st->CanonicalField("a"), "N_a");
  EXPECT_TRUE(Struct("Empty", {})->FieldNames().empty());

  ErrorType et("E", {{"m", NewStringType()}}, nullptr, {{"m", "M"}});
  EXPECT_EQ(et.Field("x"), nullptr);
  EXPECT_EQ(et.CanonicalField("x"), "");
  EXPECT_EQ(et.FieldNames(), std::vector<std::string>{"m"});
  DynamicStructType dt("D", {{"k", NewIntegerType()}}, nullptr, nullptr);
  EXPECT_EQ(dt.Field("x"), nullptr);
  EXPECT_NE(dt.Field("k"), nullptr);
}

TEST(BindingTypes, ContainerDefinitions) {
  MapType map(NewStringType(), NewIntegerType(), nullptr);
  EXPECT_EQ(map.Type(), DataType::kList);
  auto list = data::As<data::ListDefinition>(map.Definition());
  ASSERT_NE(list, nullptr);
  auto entry = data::As<data::StructDefinition>(list->ElementType());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Name(), "map-entry");
  EXPECT_EQ(entry->FieldNames(), (std::vector<std::string>{"key", "value"}));
  EXPECT_EQ(entry->Field("key")->Type(), DataType::kString);
  EXPECT_EQ(entry->Field("value")->Type(), DataType::kInteger);

  auto opt = data::As<data::OptionalDefinition>(NewOptionalType(NewBlobType())->Definition());
  ASSERT_NE(opt, nullptr);
  EXPECT_EQ(opt->ElementType()->Type(), DataType::kBlob);
  auto set = data::As<data::ListDefinition>(SetType(NewDoubleType(), nullptr).Definition());
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->ElementType()->Type(), DataType::kDouble);
  EXPECT_EQ(SetType(NewDoubleType(), nullptr).Type(), DataType::kList);
  EXPECT_EQ(ListType(NewDoubleType(), nullptr).Type(), DataType::kList);

  // Both carry LIST, yet the kinds differ.
  BindingTypePtr as_map = std::make_shared<MapType>(NewStringType(), NewIntegerType(), nullptr);
  EXPECT_NE(as_map->Kind(), ListType(NewStringType(), nullptr).Kind());
  EXPECT_EQ(As<ListType>(as_map), nullptr);
  EXPECT_NE(As<MapType>(as_map), nullptr);
}

TEST(BindingTypes, StructAndErrorDefinitionsUseWireNames) {
  auto st =
      Struct("example.point", {{"x_pos", NewIntegerType()}, {"label", NewOptionalType(NewStringType())}});
  EXPECT_EQ(st->Type(), DataType::kStructure);
  auto def = data::As<data::StructDefinition>(st->Definition());
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->Name(), "example.point");
  EXPECT_EQ(def->FieldNames(), (std::vector<std::string>{"label", "x_pos"}));
  EXPECT_EQ(def->Field("label")->Type(), DataType::kOptional);

  ErrorType et("example.failed", {{"messages", NewStringType()}}, nullptr, {{"messages", "Messages"}});
  EXPECT_EQ(et.Type(), DataType::kError);
  auto edef = data::As<data::ErrorDefinition>(et.Definition());
  ASSERT_NE(edef, nullptr);
  EXPECT_EQ(edef->Name(), "example.failed");
  EXPECT_EQ(edef->FieldNames(), std::vector<std::string>{"messages"});
}

TEST(BindingTypes, DynamicStructDefinitionIgnoresFieldsAndValidator) {
  DynamicStructType bare("", {}, nullptr, nullptr);
  DynamicStructType full("example.dyn", {{"a", NewIntegerType()}}, nullptr,
                         std::make_shared<CountingValidator>(1));
  for (const DynamicStructType* t : {&bare, &full}) {
    EXPECT_EQ(t->Type(), DataType::kDynamicStructure);
    auto def = data::As<data::DynamicStructDefinition>(t->Definition());
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->ValidDataTypes(), std::vector<DataType>{DataType::kStructure});
  }
}

TEST(BindingTypes, ReferenceDefinitionIsTheReferencedStructure) {
  auto target = Struct("example.target", {{"a", NewIntegerType()}, {"b", NewStringType()}});
  ReferenceType ref([target] { return BindingTypePtr(target); });
  EXPECT_EQ(ref.Type(), DataType::kStructureRef);
  EXPECT_EQ(ref.Resolve(), target);
  auto via_ref = data::As<data::StructDefinition>(ref.Definition());
  auto direct = data::As<data::StructDefinition>(target->Definition());
  ASSERT_NE(via_ref, nullptr);
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(via_ref->Name(), direct->Name());
  EXPECT_EQ(via_ref->FieldNames(), direct->FieldNames());
  for (const std::string& f : direct->FieldNames())
    EXPECT_EQ(via_ref->Field(f)->Type(), direct->Field(f)->Type());
}

TEST(BindingTypes, DefinitionOfSelfReachingTypeStops) {
  auto def = data::As<data::StructDefinition>(NodeType()->Definition());
  ASSERT_NE(def, nullptr);
  auto next = data::As<data::OptionalDefinition>(def->Field("next"));
  ASSERT_NE(next, nullptr);
  auto ref = data::As<data::StructRefDefinition>(next->ElementType());
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->Name(), "Node");
  EXPECT_EQ(ref->Target(), nullptr);
  // The guard is released: a second expansion is the same.
  auto again = data::As<data::StructDefinition>(NodeType()->Definition());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Field("next")->Type(), DataType::kOptional);
}

TEST(BindingTypes, StructValidateStopsAtFirstFailingValidator) {
  auto pass = std::make_shared<CountingValidator>(0);
  auto fail = std::make_shared<CountingValidator>(2);
  auto never = std::make_shared<CountingValidator>(1);
  auto st = Struct("V", {}, {pass, fail, never});
  Errors errs = st->Validate(data::NewStructValue("V"));
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(errs[0].Message(), "bad 0");
  EXPECT_EQ(errs[1].Message(), "bad 1");
  EXPECT_EQ(pass->runs, 1);
  EXPECT_EQ(fail->runs, 1);
  EXPECT_EQ(never->runs, 0);

  EXPECT_TRUE(Struct("V", {}, {pass})->Validate(data::NewStructValue("V")).empty());
}

TEST(BindingTypes, DynamicStructValidate) {
  EXPECT_TRUE(DynamicStructType("D", {}, nullptr, nullptr).Validate(data::NewStructValue("x")).empty());
  DynamicStructType with("D", {}, nullptr, std::make_shared<CountingValidator>(3));
  EXPECT_EQ(with.Validate(data::NewStructValue("x")).size(), 3u);
}

TEST(BindingTypes, TypeNames) {
  EXPECT_EQ(IntegerType().TypeName(), "IntegerType");
  EXPECT_EQ(MapType(nullptr, nullptr, nullptr).TypeName(), "MapType");
  EXPECT_EQ(AlienType().TypeName(), "AlienType");
}

}  // namespace
}  // namespace zt::rellumrt::bindings
