#include "rellumrt/data/values.h"

#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "rellumrt/log/log.h"

namespace zt::rellumrt::data {
namespace {

TEST(ScalarValueTest, IntegerText) {
  const struct {
    std::int64_t v;
    std::string text;
  } cases[] = {
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {0, "0"},
      {42, "42"},
      {-7, "-7"},
  };
  for (const auto& c : cases) {
    IntegerValue v(c.v);
    EXPECT_EQ(v.String(), c.text);
    EXPECT_EQ(v.MarshalJSON(), c.text);
  }
}

TEST(ScalarValueTest, DoubleTextIsShortestDigitsInPercentGLayout) {
  const struct {
    double v;
    std::string text;
  } cases[] = {
      {2.5, "2.5"},
      {3.0, "3"},
      {123456.0, "123456"},
      {1000000.0, "1e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1e21, "1e+21"},
      {100000.0, "100000"},
      {1234567.0, "1.234567e+06"},
      {123456.7, "123456.7"},
      {0.1, "0.1"},
      {0.000123, "0.000123"},
      {-2.5e-7, "-2.5e-07"},
      {1e100, "1e+100"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {0.0, "0"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DoubleValue(c.v).String(), c.text) << c.text;
  }
}

TEST(ValueTest, TypesAndTypeNames) {
  const struct {
    DataValuePtr v;
    std::string_view name;
  } cases[] = {
      {nullptr, "nil"},
      {std::make_shared<VoidValue>(), "VOID"},
      {NewBooleanValue(true), "BOOLEAN"},
      {NewIntegerValue(1), "INTEGER"},
      {NewDoubleValue(1), "DOUBLE"},
      {NewStringValue("s"), "STRING"},
      {NewSecretValue("s"), "SECRET"},
      {NewBlobValue({1, 2}), "BLOB"},
      {NewOptionalValue(nullptr), "OPTIONAL"},
      {NewListValue(), "LIST"},
      {NewStructValue("s"), "STRUCTURE"},
      {NewErrorValue("e"), "ERROR"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TypeName(c.v), c.name);
}

TEST(ValueTest, AsTestsTheExactType) {
  DataValuePtr err = NewErrorValue("e");
  DataValuePtr st = NewStructValue("s");
  EXPECT_EQ(As<StructValue>(err), nullptr);
  EXPECT_NE(As<ErrorValue>(err), nullptr);
  EXPECT_NE(As<StructValue>(st), nullptr);
  EXPECT_EQ(As<ErrorValue>(st), nullptr);
  EXPECT_EQ(As<StringValue>(DataValuePtr{}), nullptr);
  EXPECT_EQ(std::make_shared<VoidValue>()->Value(), nullptr);
}

TEST(OptionalValueTest, GettersOfUnsetMismatchedAndMatchingContents) {
  // Each row: content, String() result (text or error), Struct() succeeds or its error.
  auto st = NewStructValue("s");
  const struct {
    std::string label;
    DataValuePtr content;
    std::string string_result;
    std::string struct_error;  // empty = success
  } cases[] = {
      {"unset", nullptr, "error:rellum.data.optional.getvalue.unset", "rellum.data.optional.getvalue.unset"},
      {"integer", NewIntegerValue(3), "error:rellum.data.optional.getvalue.mismatch",
       "rellum.data.optional.getvalue.mismatch"},
      {"string", NewStringValue("abc"), "abc", "rellum.data.optional.getvalue.mismatch"},
      {"structure", st, "error:rellum.data.optional.getvalue.mismatch", ""},
      {"error value", NewErrorValue("e"), "error:rellum.data.optional.getvalue.mismatch",
       "rellum.data.optional.getvalue.mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto opt = NewOptionalValue(c.content);
    EXPECT_EQ(opt->IsSet(), c.content != nullptr);
    EXPECT_EQ(opt->Value(), c.content);
    auto s = opt->String();
    EXPECT_EQ(s ? *s : "error:" + s.error().Message(), c.string_result);
    auto v = opt->Struct();
    if (c.struct_error.empty()) {
      ASSERT_TRUE(v.has_value());
      EXPECT_EQ(*v, st);
    } else {
      ASSERT_FALSE(v.has_value());
      EXPECT_EQ(v.error().Message(), c.struct_error);
    }
  }
}

// One structure value holding a field of every kind the getters look at.
StructValuePtr Sample() {
  auto s = NewStructValue("sample");
  s->SetField("int", NewIntegerValue(1));
  s->SetField("str", NewStringValue("text"));
  s->SetField("err", NewErrorValue("e"));
  s->SetField("st", NewStructValue("inner"));
  auto map = NewListValue();
  map->MarkAsMap();
  s->SetField("map", map);
  s->SetField("opt", NewOptionalValue(nullptr));
  s->SetField("tags", NewStringValue("a"));
  return s;
}

// The result of a getter as text: "ok:<type name>" or "error:<message>".
template <class T>
std::string Outcome(const Result<T>& r) {
  if (!r) return "error:" + r.error().Message();
  if constexpr (std::is_same_v<T, std::string>) {
    return "ok:" + *r;
  } else {
    return "ok:" + std::string(TypeName(*r));
  }
}

TEST(StructValueTest, TypedGettersAcceptOnlyTheExactKind) {
  auto s = Sample();
  log::ScopedLogger quiet(std::make_shared<log::MemoryLogger>());
  const struct {
    std::string getter;
    std::string field;
    std::string outcome;
  } cases[] = {
      {"Field", "int", "ok:INTEGER"},
      {"Field", "id", "error:rellum.data.structure.getfield.unknown id"},
      {"List", "map", "ok:LIST"},
      {"List", "str", "error:rellum.data.structure.getfield.mismatch str"},
      {"List", "nope", "error:rellum.data.structure.getfield.unknown nope"},
      {"Struct", "st", "ok:STRUCTURE"},
      {"Struct", "err", "error:rellum.data.structure.getfield.mismatch err"},
      {"Struct", "nope", "error:rellum.data.structure.getfield.unknown nope"},
      {"String", "str", "ok:text"},
      {"String", "int", "error:rellum.data.structure.getfield.mismatch. Expected string but got INTEGER"},
      {"String", "nope", "error:rellum.data.structure.getfield.unknown nope"},
      {"Error", "err", "ok:ERROR"},
      {"Error", "st", "error:rellum.data.structure.getfield.mismatch. Expected Error but got STRUCTURE"},
      {"Error", "nope", "error:rellum.data.structure.getfield.unknown nope"},
      {"Optional", "opt", "ok:OPTIONAL"},
      {"Optional", "tags", "error:rellum.data.structure.getfield.mismatch tagsOptionalSTRING"},
      {"Optional", "nope", "error:rellum.data.structure.getfield.unknown nope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.getter + " " + c.field);
    std::string got;
    if (c.getter == "Field") got = Outcome(s->Field(c.field));
    if (c.getter == "List") got = Outcome(s->List(c.field));
    if (c.getter == "Struct") got = Outcome(s->Struct(c.field));
    if (c.getter == "String") got = Outcome(s->String(c.field));
    if (c.getter == "Error") got = Outcome(s->Error(c.field));
    if (c.getter == "Optional") got = Outcome(s->Optional(c.field));
    EXPECT_EQ(got, c.outcome);
  }
}

TEST(StructValueTest, OnlyListAndStructLogAMissingField) {
  auto s = Sample();
  auto mem = std::make_shared<log::MemoryLogger>();
  {
    log::ScopedLogger guard(mem);
    (void)s->List("a");
    (void)s->Struct("b");
    (void)s->String("c");
    (void)s->Error("d");
    (void)s->Optional("e");
    (void)s->Field("f");
    (void)s->List("str");  // present but of another kind: nothing logged
  }
  ASSERT_EQ(mem->Lines().size(), 2u);
  EXPECT_EQ(mem->Lines()[0].level, log::Level::kError);
  EXPECT_EQ(mem->Lines()[0].text, "Error getting list for a");
  EXPECT_EQ(mem->Lines()[1].level, log::Level::kError);
  EXPECT_EQ(mem->Lines()[1].text, "Error getting struct for b");
}

TEST(StructValueTest, FieldsAreTheValuesOwnMap) {
  auto s = NewStructValue("s");
  s->SetField("a", NewIntegerValue(1));
  s->SetStringField("a", "now text");  // replaces whatever kind the field held
  EXPECT_EQ(s->String("a").value(), "now text");

  s->Fields()["b"] = NewBooleanValue(true);  // a change through the map changes the value
  EXPECT_TRUE(s->HasField("b"));
  EXPECT_FALSE(s->HasField("c"));
  EXPECT_EQ(s->FieldNames(), (std::vector<std::string>{"a", "b"}));

  auto shared = std::make_shared<FieldMap>();
  auto t = NewStructValue("t", shared);
  t->SetStringField("x", "1");
  EXPECT_EQ(shared->size(), 1u);
  EXPECT_EQ(t->FieldsPtr(), shared);
}

TEST(ErrorValueTest, ActsOnItsEmbeddedStructure) {
  auto e = NewErrorValue("example.not_found");
  EXPECT_EQ(e->Type(), DataType::kError);
  EXPECT_EQ(e->Name(), "example.not_found");
  e->SetField("messages", NewListValue());
  ASSERT_TRUE(e->Field("messages").has_value());
  EXPECT_EQ(TypeName(*e->Field("messages")), "LIST");
  EXPECT_NE(e->List("messages").value(), nullptr);
}

TEST(ListValueTest, MarkingAsMapKeepsTheElements) {
  auto l = NewListValue();
  EXPECT_TRUE(l->IsEmpty());
  EXPECT_FALSE(l->IsMap());
  auto a = NewStringValue("a");
  l->Add(a);
  l->Add(NewIntegerValue(2));
  l->MarkAsMap();
  EXPECT_TRUE(l->IsMap());
  EXPECT_FALSE(l->IsEmpty());
  ASSERT_EQ(l->List().size(), 2u);
  EXPECT_EQ(l->Get(0), a);
  l->List().pop_back();  // the element list itself, not a copy
  EXPECT_EQ(l->List().size(), 1u);
}

}  // namespace
}  // namespace zt::rellumrt::data
