#include "rellumrt/data/definitions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rellumrt/log/log.h"

namespace zt::rellumrt::data {

namespace errors = ::zt::platform::errors;
namespace {

using Args = std::map<std::string, std::string>;

// A runtime error reduced to what the tests compare: its id and its arguments.
struct Msg {
  std::string id;
  Args args;
  friend bool operator==(const Msg&, const Msg&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Msg& m) {
    os << m.id << " {";
    for (const auto& [k, v] : m.args)
      os << k << "=" << v << " ";
    return os << "}";
  }
};
using Msgs = std::vector<Msg>;

Msgs Ids(const Errors& errs) {
  Msgs out;
  for (const auto& e : errs) {
    const auto* p = errors::As<l10n::RuntimeError>(e);
    if (p == nullptr) {
      out.push_back({"not a runtime error: " + e.Message(), {}});
      continue;
    }
    EXPECT_EQ(p->default_message, e.Message());
    out.push_back({p->id, p->args});
  }
  return out;
}

Msg Mismatch(std::string expected, std::string actual) {
  return {"rellum.data.validate.mismatch", {{"expectedType", expected}, {"actualType", actual}}};
}
Msg Missing(std::string s, std::string f) {
  return {"rellum.data.structure.field.missing", {{"structName", s}, {"fieldName", f}}};
}
Msg Invalid(std::string s, std::string f) {
  return {"rellum.data.structure.field.invalid", {{"structName", s}, {"fieldName", f}}};
}
Msg Entry(std::string value, std::string index) {
  return {"rellum.data.list.invalid.entry", {{"value", value}, {"index", index}}};
}
Msg NameMismatch(std::string expected, std::string actual) {
  return {"rellum.data.structure.name.mismatch", {{"expectedName", expected}, {"actualName", actual}}};
}

const DataDefinitionPtr kString = std::make_shared<StringDefinition>();
const DataDefinitionPtr kInteger = std::make_shared<IntegerDefinition>();

DefinitionMapPtr Fields(std::initializer_list<std::pair<const std::string, DataDefinitionPtr>> f) {
  return std::make_shared<DefinitionMap>(f);
}
StructValuePtr StructOf(std::string name,
                        std::initializer_list<std::pair<const std::string, DataValuePtr>> f) {
  return NewStructValue(std::move(name), std::make_shared<FieldMap>(f));
}
ErrorValuePtr ErrorOf(std::string name, std::initializer_list<std::pair<const std::string, DataValuePtr>> f) {
  return NewErrorValue(std::move(name), std::make_shared<FieldMap>(f));
}

TEST(DefinitionTest, TextAndTypeOfEveryKind) {
  const struct {
    DataDefinitionPtr def;
    DataType type;
    std::string text;
  } cases[] = {
      {std::make_shared<VoidDefinition>(), DataType::kVoid, "VOID"},
      {std::make_shared<BooleanDefinition>(), DataType::kBoolean, "BOOLEAN"},
      {kInteger, DataType::kInteger, "INTEGER"},
      {std::make_shared<DoubleDefinition>(), DataType::kDouble, "DOUBLE"},
      {kString, DataType::kString, "STRING"},
      {std::make_shared<SecretDefinition>(), DataType::kSecret, "SECRET"},
      {std::make_shared<BlobDefinition>(), DataType::kBlob, "BLOB"},
      {std::make_shared<OpaqueDefinition>(), DataType::kOpaque, "OPAQUE"},
      {std::make_shared<OptionalDefinition>(kString), DataType::kOptional, ""},
      {std::make_shared<ListDefinition>(kString), DataType::kList, "LIST"},
      {std::make_shared<StructDefinition>(), DataType::kStructure, "STRUCTURE"},
      {std::make_shared<StructRefDefinition>("A"), DataType::kStructureRef, "STRUCTURE_REF"},
      {std::make_shared<ErrorDefinition>(), DataType::kError, "ERROR"},
      {NewDynamicStructDefinition({DataType::kStructure}), DataType::kDynamicStructure, "DYNAMIC_STRUCTURE"},
      {std::make_shared<AnyErrorDefinition>(), DataType::kAnyError, "ANY_ERROR"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.def->Type(), c.type);
    EXPECT_EQ(c.def->String(), c.text);
  }
}

TEST(DefinitionTest, KindChecks) {
  const DataValuePtr unset = NewOptionalValue(nullptr);
  const struct {
    std::string label;
    DataDefinitionPtr def;
    DataValuePtr value;
    Msgs want;
  } cases[] = {
      {"void ok", std::make_shared<VoidDefinition>(), std::make_shared<VoidValue>(), {}},
      {"void nil", std::make_shared<VoidDefinition>(), nullptr, {Mismatch("VOID", "nil")}},
      {"boolean", std::make_shared<BooleanDefinition>(), NewBooleanValue(false), {}},
      {"integer from double", kInteger, NewDoubleValue(1), {Mismatch("INTEGER", "DOUBLE")}},
      {"double", std::make_shared<DoubleDefinition>(), NewDoubleValue(1), {}},
      {"string", kString, NewStringValue("x"), {}},
      {"string from secret", kString, NewSecretValue("x"), {Mismatch("STRING", "SECRET")}},
      {"secret", std::make_shared<SecretDefinition>(), NewSecretValue("x"), {}},
      {"blob from string",
       std::make_shared<BlobDefinition>(),
       NewStringValue("x"),
       {Mismatch("BLOB", "STRING")}},
      {"opaque takes anything", std::make_shared<OpaqueDefinition>(), NewBlobValue({}), {}},
      {"opaque nil",
       std::make_shared<OpaqueDefinition>(),
       nullptr,
       {{"rellum.data.opaque.definition.null.value", {}}}},
      {"dynamic structure", NewDynamicStructDefinition({}), NewStructValue("any"), {}},
      {"dynamic from error",
       NewDynamicStructDefinition({DataType::kStructure}),
       NewErrorValue("e"),
       {Mismatch("DYNAMIC_STRUCTURE", "ERROR")}},
      {"dynamic nil", NewDynamicStructDefinition({}), nullptr, {Mismatch("DYNAMIC_STRUCTURE", "nil")}},
      {"any error", std::make_shared<AnyErrorDefinition>(), NewErrorValue("e"), {}},
      {"any error from structure",
       std::make_shared<AnyErrorDefinition>(),
       NewStructValue("e"),
       {Mismatch("ANY_ERROR", "STRUCTURE")}},
      {"optional nil", std::make_shared<OptionalDefinition>(kString), nullptr, {Mismatch("OPTIONAL", "nil")}},
      {"optional unset of any element kind", std::make_shared<OptionalDefinition>(kInteger), unset, {}},
      {"optional set",
       std::make_shared<OptionalDefinition>(kString),
       NewOptionalValue(NewStringValue("x")),
       {}},
      {"optional content fails: element errors only",
       std::make_shared<OptionalDefinition>(kString),
       NewOptionalValue(NewIntegerValue(1)),
       {Mismatch("STRING", "INTEGER")}},
      {"optional from bare content",
       std::make_shared<OptionalDefinition>(kString),
       NewStringValue("x"),
       {Mismatch("OPTIONAL", "STRING")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ids(c.def->Validate(c.value)), c.want) << c.label;
  }
}

TEST(DefinitionTest, MismatchTextNamesBothTypes) {
  Errors errs = Validate(DataType::kVoid, nullptr);
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].Message(), "Type mismatch - expected an object of type 'VOID', but got 'nil'");
}

TEST(ListDefinitionTest, VisitsEveryElementAndTagsEachFailure) {
  ListDefinition def(kString);
  auto list = NewListValue();
  list->Add(NewStringValue("a"));
  list->Add(NewIntegerValue(1));
  list->Add(NewStringValue("b"));
  list->Add(NewBooleanValue(true));
  EXPECT_EQ(Ids(def.Validate(list)), (Msgs{Mismatch("STRING", "INTEGER"), Entry("INTEGER", "1"),
                                           Mismatch("STRING", "BOOLEAN"), Entry("BOOLEAN", "3")}));
}

TEST(ListDefinitionTest, KindCheckAndTheStructureShortcut) {
  ListDefinition def(kString);
  // A structure passes whatever its fields: maps travel as structures keyed by field name.
  EXPECT_THAT(def.Validate(StructOf("map-struct", {{"k", NewIntegerValue(1)}})), testing::IsEmpty());
  EXPECT_EQ(Ids(def.Validate(NewErrorValue("e"))), (Msgs{Mismatch("LIST", "ERROR")}));
  EXPECT_EQ(Ids(def.Validate(nullptr)), (Msgs{Mismatch("LIST", "nil")}));
  EXPECT_THAT(def.Validate(NewListValue()), testing::IsEmpty());
}

TEST(StructDefinitionTest, Validation) {
  auto opt = std::make_shared<OptionalDefinition>(kString);
  auto inner = std::make_shared<StructDefinition>("inner", Fields({{"n", kInteger}}));
  const struct {
    std::string label;
    std::string def_name;
    DataValuePtr value;
    Msgs want;
  } cases[] = {
      {"all fields", "S", StructOf("S", {{"a", NewStringValue("x")}, {"o", NewOptionalValue(nullptr)}}), {}},
      {"missing optional accepted", "S", StructOf("S", {{"a", NewStringValue("x")}}), {}},
      {"extra field ignored",
       "S",
       StructOf("S", {{"a", NewStringValue("x")}, {"z", NewIntegerValue(1)}}),
       {}},
      {"missing required", "S", StructOf("S", {{"o", NewOptionalValue(nullptr)}}), {Missing("S", "a")}},
      {"invalid field",
       "S",
       StructOf("S", {{"a", NewIntegerValue(1)}}),
       {Mismatch("STRING", "INTEGER"), Invalid("S", "a")}},
      {"name mismatch", "y", StructOf("x", {{"a", NewStringValue("x")}}), {NameMismatch("y", "x")}},
      {"operation-input takes any name", "operation-input", StructOf("x", {{"a", NewStringValue("x")}}), {}},
      {"map-struct takes any name", "map-struct", StructOf("x", {{"a", NewStringValue("x")}}), {}},
      {"map-entry takes any name", "map-entry", StructOf("x", {{"a", NewStringValue("x")}}), {}},
      {"error value is not a structure",
       "S",
       ErrorOf("S", {{"a", NewStringValue("x")}}),
       {Mismatch("STRUCTURE", "ERROR")}},
      {"absent value", "S", nullptr, {Mismatch("STRUCTURE", "nil")}},
  };
  for (const auto& c : cases) {
    StructDefinition def(c.def_name, Fields({{"a", kString}, {"o", opt}}));
    EXPECT_EQ(Ids(def.Validate(c.value)), c.want) << c.label;
  }

  // Nested failures keep the innermost error first.
  StructDefinition outer("outer", Fields({{"in", inner}}));
  EXPECT_EQ(Ids(outer.Validate(StructOf("outer", {{"in", StructOf("inner", {{"n", NewStringValue("1")}})}}))),
            (Msgs{Mismatch("INTEGER", "STRING"), Invalid("inner", "n"), Invalid("outer", "in")}));
}

TEST(StructDefinitionTest, StopsAtTheFirstFailingField) {
  StructDefinition def("S", Fields({{"a", kString}, {"b", kString}}));
  Errors errs = def.Validate(StructOf("S", {{"a", NewIntegerValue(1)}, {"b", NewIntegerValue(2)}}));
  // Exactly one failing field is reported, with its own error first.
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(Ids(errs)[1].id, "rellum.data.structure.field.invalid");
  EXPECT_EQ(errs[1].Message().rfind("Invalid field '", 0), 0u) << errs[1].Message();
}

TEST(ErrorDefinitionTest, Validation) {
  auto opt = std::make_shared<OptionalDefinition>(kString);
  const struct {
    std::string label;
    std::string def_name;
    DataValuePtr value;
    Msgs want;
  } cases[] = {
      {"all fields", "E", ErrorOf("E", {{"a", NewStringValue("x")}, {"o", NewOptionalValue(nullptr)}}), {}},
      {"optional field must be present",
       "E",
       ErrorOf("E", {{"a", NewStringValue("x")}}),
       {Missing("E", "o")}},
      {"invalid field",
       "E",
       ErrorOf("E", {{"a", NewBooleanValue(true)}, {"o", NewOptionalValue(nullptr)}}),
       {Mismatch("STRING", "BOOLEAN"), Invalid("E", "a")}},
      {"structure is not an error", "E", StructOf("E", {}), {Mismatch("ERROR", "STRUCTURE")}},
      {"no exempt names", "map-struct", ErrorOf("x", {}), {NameMismatch("map-struct", "x")}},
  };
  for (const auto& c : cases) {
    ErrorDefinition def(c.def_name, Fields({{"a", kString}, {"o", opt}}));
    EXPECT_EQ(Ids(def.Validate(c.value)), c.want) << c.label;
  }
}

TEST(StructDefinitionTest, AccessorsAndEquals) {
  auto def = std::make_shared<StructDefinition>("S", Fields({{"a", kString}, {"b", kInteger}}));
  EXPECT_EQ(def->Name(), "S");
  EXPECT_EQ(def->FieldNames(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(def->Field("a"), kString);
  EXPECT_EQ(def->Field("zz"), nullptr);
  EXPECT_TRUE(def->HasField("b"));
  EXPECT_FALSE(def->HasField("c"));
  auto v = def->NewValue();
  EXPECT_EQ(v->Name(), "S");
  EXPECT_TRUE(v->Fields().empty());

  const struct {
    std::string label;
    DataDefinitionPtr other;
    bool equal;
  } cases[] = {
      {"same fields", std::make_shared<StructDefinition>("S", Fields({{"a", kInteger}, {"b", kString}})),
       true},
      {"superset",
       std::make_shared<StructDefinition>("S", Fields({{"a", kString}, {"b", kString}, {"c", kString}})),
       true},
      {"missing field", std::make_shared<StructDefinition>("S", Fields({{"a", kString}})), false},
      {"other name", std::make_shared<StructDefinition>("T", Fields({{"a", kString}, {"b", kString}})),
       false},
      {"error definition", std::make_shared<ErrorDefinition>("S", Fields({{"a", kString}, {"b", kString}})),
       false},
      {"absent", nullptr, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(def->Equals(c.other), c.equal) << c.label;

  BooleanDefinition b;
  EXPECT_TRUE(b.Equals(std::make_shared<BooleanDefinition>()));
  EXPECT_FALSE(b.Equals(kString));
  EXPECT_FALSE(b.Equals(nullptr));
}

TEST(StructDefinitionTest, NewValuesOfTheOtherKinds) {
  auto e = ErrorDefinition("E", nullptr).NewValue();
  EXPECT_EQ(e->Type(), DataType::kError);
  EXPECT_EQ(e->Name(), "E");
  EXPECT_EQ(std::make_shared<VoidDefinition>()->NewValue()->Type(), DataType::kVoid);
  EXPECT_EQ(OptionalDefinition(kString).NewValue(nullptr)->IsSet(), false);
  auto l = ListDefinition(kString).NewValue();
  EXPECT_TRUE(l->IsEmpty());
  EXPECT_FALSE(l->IsMap());
  EXPECT_EQ(StringDefinition().NewValue("t")->Value(), "t");
  EXPECT_EQ(SecretDefinition().NewValue("t")->Value(), "t");
  EXPECT_EQ(BlobDefinition().NewValue({7})->Value(), Bytes{7});
}

TEST(StructRefDefinitionTest, SetTargetAndValidation) {
  auto a = std::make_shared<const StructDefinition>("A", Fields({{"n", kInteger}}));
  auto ref = NewStructRefDefinition("A");
  const Msgs not_resolved = {{"rellum.data.structref.not.resolved", {{"referenceType", "A"}}}};
  EXPECT_EQ(Ids(ref->CheckResolved()), not_resolved);
  EXPECT_EQ(Ids(ref->Validate(StructOf("A", {{"n", NewIntegerValue(1)}}))), not_resolved);

  auto nil = ref->SetTarget(nullptr);
  ASSERT_FALSE(nil);
  EXPECT_EQ(nil.error().Message(), "StructDefinition may not be nil");
  auto other = ref->SetTarget(std::make_shared<const StructDefinition>("B", nullptr));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Message(), "type mismatch");
  EXPECT_EQ(ref->Target(), nullptr);

  ASSERT_TRUE(ref->SetTarget(a));
  EXPECT_EQ(ref->Target(), a);
  EXPECT_THAT(ref->CheckResolved(), testing::IsEmpty());
  auto again = ref->SetTarget(a);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "structref already resolved");

  // Resolved, it validates exactly as its target does.
  EXPECT_THAT(ref->Validate(StructOf("A", {{"n", NewIntegerValue(1)}})), testing::IsEmpty());
  EXPECT_EQ(Ids(ref->Validate(StructOf("A", {}))), (Msgs{Missing("A", "n")}));
}

TEST(ReferenceResolverTest, ResolvesEveryReferenceToTheStoredDefinition) {
  auto resolver = NewReferenceResolver();
  auto fields = Fields({{"n", kInteger}});
  resolver->AddDefinition(std::make_shared<const StructDefinition>("A", Fields({})));
  resolver->AddDefinition(std::make_shared<const StructDefinition>("A", fields));  // replaces
  auto r1 = NewStructRefDefinition("A");
  auto r2 = NewStructRefDefinition("A");
  resolver->AddReference(r1);
  resolver->AddReference(r2);
  resolver->AddReference(r1);
  EXPECT_TRUE(resolver->IsDefined("A"));
  EXPECT_FALSE(resolver->IsDefined("B"));

  EXPECT_THAT(resolver->ResolveReferences(), testing::IsEmpty());
  for (const auto& r : {r1, r2}) {
    ASSERT_NE(r->Target(), nullptr);
    EXPECT_EQ(r->Target()->Name(), "A");
    EXPECT_EQ(r->Target()->FieldsPtr(), fields);
  }
  fields->emplace("m", kString);
  EXPECT_TRUE(r2->Target()->HasField("m"));

  auto none = resolver->Definition("B");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->Name(), "");
  EXPECT_TRUE(none->FieldNames().empty());
}

TEST(ReferenceResolverTest, StopsAtTheFirstUndefinedName) {
  auto resolver = NewReferenceResolver();
  resolver->AddDefinition(std::make_shared<const StructDefinition>("A", nullptr));
  auto a1 = NewStructRefDefinition("A");
  auto b = NewStructRefDefinition("B");
  auto a2 = NewStructRefDefinition("A");
  for (const auto& r : {a1, b, a2})
    resolver->AddReference(r);

  Errors errs = resolver->ResolveReferences();
  EXPECT_EQ(Ids(errs), (Msgs{{"rellum.data.structref.structure.not.defined", {{"referenceType", "B"}}}}));
  EXPECT_NE(a1->Target(), nullptr);
  EXPECT_EQ(b->Target(), nullptr);
  EXPECT_EQ(a2->Target(), nullptr);  // not reached

  // A later run skips what is resolved and finishes once B exists.
  resolver->AddDefinition(std::make_shared<const StructDefinition>("B", nullptr));
  auto a1_target = a1->Target();
  EXPECT_THAT(resolver->ResolveReferences(), testing::IsEmpty());
  EXPECT_EQ(a1->Target(), a1_target);
  EXPECT_NE(b->Target(), nullptr);
  EXPECT_NE(a2->Target(), nullptr);
}

TEST(BuilderTest, LogMisuseAndShapeTheResult) {
  auto mem = std::make_shared<log::MemoryLogger>();
  log::ScopedLogger guard(mem);

  auto ok = NewStructDefinition("S", Fields({{"a", kString}}));
  EXPECT_EQ(ok->Name(), "S");
  EXPECT_TRUE(mem->Lines().empty());

  auto s = NewStructDefinition("S", Fields({{"a", kString}, {"b", nullptr}}));
  EXPECT_EQ(s->Name(), "");
  EXPECT_TRUE(s->FieldNames().empty());
  EXPECT_EQ(mem->Texts(log::Level::kError), (std::vector<std::string>{"Missing value for field b"}));
  mem->Clear();

  auto e = NewErrorDefinition("E", Fields({{"a", nullptr}, {"b", nullptr}, {"c", kString}}));
  EXPECT_EQ(e->Name(), "E");
  EXPECT_EQ(e->FieldNames(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(mem->Texts(log::Level::kError),
            (std::vector<std::string>{"Missing value for field a", "Missing value for field b"}));
  // A field without definition need only be present.
  EXPECT_THAT(e->Validate(ErrorOf(
                  "E", {{"a", NewIntegerValue(1)}, {"b", NewIntegerValue(1)}, {"c", NewStringValue("x")}})),
              testing::IsEmpty());
  mem->Clear();

  auto empty_s = NewStructDefinition("", nullptr);
  auto empty_e = NewErrorDefinition("", nullptr);
  auto ref = NewStructRefDefinition("");
  EXPECT_EQ(mem->Texts(log::Level::kError),
            (std::vector<std::string>{"StructDefinition name missing", "Missing fields for StructDefinition",
                                      "ErrorDefinition name missing", "Missing fields for ErrorDefinition",
                                      "StructRef name missing"}));
  EXPECT_TRUE(empty_s->FieldNames().empty());
  EXPECT_TRUE(empty_e->FieldNames().empty());
  EXPECT_EQ(ref->Target(), nullptr);

  auto dyn = NewDynamicStructDefinition({DataType::kStructure});
  EXPECT_EQ(dyn->ValidDataTypes(), (std::vector<DataType>{DataType::kStructure}));
}

}  // namespace
}  // namespace zt::rellumrt::data
