#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/url/url.h"
#include "rellumrt/bindings/binding_types.h"
#include "rellumrt/bindings/converters.h"
#include "rellumrt/bindings/native.h"
#include "rellumrt/data/values.h"
#include "rellumrt/l10n/error.h"

namespace zt::rellumrt::bindings {
namespace n2dtest {

struct Status {
  static constexpr bool kRellumTextType = true;
  std::string value;
};

struct Inner {
  std::int64_t N = 0;
};
const NativeType& ZtNativeRecordType(const Inner*) {
  static const NativeType t = NativeRecordType<Inner>("Inner", {NativeField::Of<&Inner::N>("N")});
  return t;
}

struct Rec {
  std::int64_t Count = 0;
  std::string Name;
  std::optional<std::string> Note;
  std::vector<std::int64_t> Items;
  std::optional<std::vector<std::int64_t>> Tags;
  std::map<std::string, std::int64_t> Attrs;
  Inner Child;
  std::shared_ptr<Inner> MaybeChild;
  Status State;
  std::optional<data::Bytes> Blob;
  data::StructValuePtr Dyn;
  std::vector<data::DataValuePtr> Values;
  std::map<std::string, std::shared_ptr<Inner>> Children;
  std::map<std::int64_t, bool> Numbers;
  int Small = 0;
};
const NativeType& ZtNativeRecordType(const Rec*) {
  static const NativeType t = NativeRecordType<Rec>(
      "Rec", {NativeField::Of<&Rec::Count>("Count"), NativeField::Of<&Rec::Name>("Name"),
              NativeField::Of<&Rec::Note>("Note"), NativeField::Of<&Rec::Items>("Items"),
              NativeField::Of<&Rec::Tags>("Tags"), NativeField::Of<&Rec::Attrs>("Attrs"),
              NativeField::Of<&Rec::Child>("Child"), NativeField::Of<&Rec::MaybeChild>("MaybeChild"),
              NativeField::Of<&Rec::State>("State"), NativeField::Of<&Rec::Blob>("Blob"),
              NativeField::Of<&Rec::Dyn>("Dyn"), NativeField::Of<&Rec::Values>("Values"),
              NativeField::Of<&Rec::Children>("Children"), NativeField::Of<&Rec::Numbers>("Numbers"),
              NativeField::Of<&Rec::Small>("Small")});
  return t;
}

// A record that contains itself.
struct Node {
  std::string Label;
  std::shared_ptr<Node> Next;
};
const NativeType& ZtNativeRecordType(const Node*) {
  static const NativeType t = NativeRecordType<Node>(
      "Node", {NativeField::Of<&Node::Label>("Label"), NativeField::Of<&Node::Next>("Next")});
  return t;
}

}  // namespace n2dtest

namespace native_to_data_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

using n2dtest::Inner;
using n2dtest::Node;
using n2dtest::Rec;
using n2dtest::Status;

constexpr char kUnexpected[] = "rellum.bindings.typeconverter.unexpected.runtime.value";
constexpr char kFieldInvalid[] = "rellum.bindings.typeconverter.struct.field.invalid";
constexpr char kNilValue[] = "rellum.bindings.typeconverter.value.nil";

std::vector<std::string> Ids(const Errors& errs) {
  std::vector<std::string> ids;
  for (const Error& e : errs) {
    const auto* p = platform::errors::As<l10n::RuntimeError>(e);
    ids.push_back(p == nullptr ? "<plain> " + e.Message() : p->id);
  }
  return ids;
}

std::map<std::string, std::string> Args(const Error& e) {
  const auto* p = platform::errors::As<l10n::RuntimeError>(e);
  return p == nullptr ? std::map<std::string, std::string>{} : p->args;
}

using ArgMap = std::map<std::string, std::string>;

class FailingValidator final : public Validator {
 public:
  Errors Validate(const data::StructValuePtr&) const override {
    return {platform::errors::New("first check"), platform::errors::New("second check")};
  }
};

class StrangeType final : public BindingType {
 public:
  data::DataDefinitionPtr Definition() const override { return nullptr; }
  data::DataType Type() const override { return data::DataType::kVoid; }
  BindingKind Kind() const override { return BindingKind::kOther; }
  std::string TypeName() const override { return "StrangeType"; }
};

BindingTypePtr Inners() {
  return std::make_shared<StructType>("test.inner", BindingFieldMap{{"n", NewIntegerType()}},
                                      &NativeTypeOf<Inner>(), CanonicalFieldMap{{"n", "N"}});
}

// A structure type over Rec with the given fields (wire name -> native name, binding type).
std::shared_ptr<StructType> RecType(std::map<std::string, std::pair<std::string, BindingTypePtr>> fields,
                                    std::vector<ValidatorPtr> validators = {}) {
  BindingFieldMap f;
  CanonicalFieldMap c;
  for (auto& [wire, entry] : fields) {
    f[wire] = entry.second;
    c[wire] = entry.first;
  }
  return std::make_shared<StructType>("test.rec", std::move(f), &NativeTypeOf<Rec>(), std::move(c),
                                      std::move(validators));
}

BindingTypePtr ListOf(BindingTypePtr e) {
  return std::make_shared<ListType>(std::move(e), nullptr);
}
BindingTypePtr DynamicType(ValidatorPtr v = nullptr) {
  return std::make_shared<DynamicStructType>("test.dyn", BindingFieldMap{}, nullptr, std::move(v));
}

data::DataValuePtr Field(const data::DataValuePtr& v, const std::string& name) {
  auto s = std::dynamic_pointer_cast<data::StructValue>(v);
  if (s == nullptr) return nullptr;
  auto it = s->Fields().find(name);
  return it == s->Fields().end() ? nullptr : it->second;
}

std::string StringOf(const data::DataValuePtr& v) {
  auto s = data::As<data::StringValue>(v);
  return s == nullptr ? "<not a string: " + std::string(data::TypeName(v)) + ">" : s->Value();
}

TimePoint At(int y, unsigned mo, unsigned d, int h, int mi, int s, std::chrono::nanoseconds frac) {
  using namespace std::chrono;
  return TimePoint(sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + frac, 0);
}

TEST(NativeToDataScalarTest, ConvertsEachNativeForm) {
  Status running{"RUNNING"};
  data::Bytes bytes{1, 2, 3};
  auto dv = data::NewIntegerValue(7);
  data::DataValuePtr opaque = dv;

  auto i = NativeToDataValue(NativeRef::To(std::int64_t{-42}), NewIntegerType());
  ASSERT_TRUE(i.has_value());
  EXPECT_EQ(data::As<data::IntegerValue>(*i)->Value(), -42);

  auto d = NativeToDataValue(NativeRef::To(2.5), NewDoubleType());
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(data::As<data::DoubleValue>(*d)->Value(), 2.5);

  auto b = NativeToDataValue(NativeRef::To(true), NewBooleanType());
  ASSERT_TRUE(b.has_value());
  EXPECT_TRUE(data::As<data::BooleanValue>(*b)->Value());

  auto s = NativeToDataValue(NativeRef::To(std::string("abc")), NewStringType());
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(StringOf(*s), "abc");

  auto id = NativeToDataValue(NativeRef::To(std::string("domain-c8")), std::make_shared<IdType>());
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(StringOf(*id), "domain-c8");

  auto secret = NativeToDataValue(NativeRef::To(std::string("pw")), NewSecretType());
  ASSERT_TRUE(secret.has_value());
  ASSERT_NE(data::As<data::SecretValue>(*secret), nullptr);
  EXPECT_EQ(data::As<data::SecretValue>(*secret)->Value(), "pw");

  auto blob = NativeToDataValue(NativeRef::To(bytes), NewBlobType());
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(data::As<data::BlobValue>(*blob)->Value(), bytes);

  auto e = NativeToDataValue(NativeRef::To(running), std::make_shared<EnumType>("test.status", nullptr));
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(StringOf(*e), "RUNNING");
  auto es = NativeToDataValue(NativeRef::To(std::string("STOPPED")),
                              std::make_shared<EnumType>("test.status", nullptr));
  ASSERT_TRUE(es.has_value());
  EXPECT_EQ(StringOf(*es), "STOPPED");

  // Void ignores what it is given, even no value.
  auto v = NativeToDataValue(NativeRef{}, NewVoidType());
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)->Type(), data::DataType::kVoid);

  // Opaque passes the same data value through.
  auto o = NativeToDataValue(NativeRef::To(opaque), NewOpaqueType());
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(*o, opaque);
}

TEST(NativeToDataScalarTest, DateTimeIsUtcWithMillisecondsCut) {
  using namespace std::chrono;
  const TimePoint utc = At(2024, 3, 5, 7, 8, 9, nanoseconds{123'900'000});
  auto r = NativeToDataValue(NativeRef::To(utc), NewDateTimeType());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(StringOf(*r), "2024-03-05T07:08:09.123Z");

  // 07:08:09.1239 on a clock two hours east of UTC.
  const TimePoint east = At(2024, 3, 5, 5, 8, 9, nanoseconds{123'900'000});
  auto r2 = NativeToDataValue(NativeRef::To(east), NewDateTimeType());
  ASSERT_TRUE(r2.has_value());
  EXPECT_EQ(StringOf(*r2), "2024-03-05T05:08:09.123Z");

  // Whole seconds still carry three digits; instants before 1970 keep their fields.
  auto r3 = NativeToDataValue(NativeRef::To(At(1969, 12, 31, 23, 59, 59, nanoseconds{999'999'999})),
                              NewDateTimeType());
  ASSERT_TRUE(r3.has_value());
  EXPECT_EQ(StringOf(*r3), "1969-12-31T23:59:59.999Z");
  auto r4 = NativeToDataValue(NativeRef::To(At(2001, 1, 2, 0, 0, 0, nanoseconds{0})), NewDateTimeType());
  ASSERT_TRUE(r4.has_value());
  EXPECT_EQ(StringOf(*r4), "2001-01-02T00:00:00.000Z");
}

TEST(NativeToDataScalarTest, UriIsRecomposed) {
  platform::url::URL u;
  u.scheme = "https";
  u.has_authority = true;
  u.host = "example.com:8443";
  u.path = "/a/b";
  u.raw_query = "x=1";
  u.has_query = true;
  auto r = NativeToDataValue(NativeRef::To(u), NewUriType());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(StringOf(*r), "https://example.com:8443/a/b?x=1");
}

TEST(NativeToDataScalarTest, WrongNativeFormIsUnexpectedValue) {
  const int small = 5;
  const std::int64_t big = 5;
  const std::string text = "x";
  const std::optional<data::Bytes> no_bytes;
  data::DataValuePtr null_value;
  data::DataValuePtr integer_value = data::NewIntegerValue(1);
  data::ErrorValuePtr error_value = data::NewErrorValue("test.err");
  data::StructValuePtr struct_value = data::NewStructValue("test.s");
  struct Case {
    const char* name;
    NativeRef in;
    BindingTypePtr type;
    std::string expected;
    std::string actual;
  };
  const Case cases[] = {
      {"32-bit integer", NativeRef::To(small), NewIntegerType(), "int64", NativeTypeOf<int>().name},
      {"text as integer", NativeRef::To(text), NewIntegerType(), "int64", "string"},
      {"integer as double", NativeRef::To(big), NewDoubleType(), "double", "int64"},
      {"integer as boolean", NativeRef::To(big), NewBooleanType(), "bool", "int64"},
      {"no value as text", NativeRef{}, NewStringType(), "string", "nil"},
      {"integer as secret", NativeRef::To(big), NewSecretType(), "string", "int64"},
      {"text as date-time", NativeRef::To(text), NewDateTimeType(), "time_point", "string"},
      {"text as uri", NativeRef::To(text), NewUriType(), "uri", "string"},
      {"text as blob", NativeRef::To(text), NewBlobType(), "bytes", "string"},
      // At the top level a null byte sequence is no value.
      {"null bytes as blob", NativeRef::To(no_bytes), NewBlobType(), "bytes", "nil"},
      {"integer as opaque", NativeRef::To(big), NewOpaqueType(), "DataValue", "int64"},
      {"null data value as opaque", NativeRef::To(null_value), NewOpaqueType(), "DataValue", "nil"},
      {"integer value as dynamic structure", NativeRef::To(integer_value), DynamicType(), "*StructValue",
       "DataValue"},
      {"error value as dynamic structure", NativeRef::To(error_value), DynamicType(), "*StructValue",
       "ErrorValue"},
      {"structure value as any-error", NativeRef::To(struct_value), NewAnyErrorType(), "*ErrorValue",
       "StructValue"},
      {"integer as structure", NativeRef::To(big), Inners(), "record", "int64"},
      {"no value as structure", NativeRef{}, Inners(), "record", "nil"},
      {"text as list", NativeRef::To(text), ListOf(NewIntegerType()), "sequence", "string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = NativeToDataValue(c.in, c.type);
    ASSERT_FALSE(r.has_value());
    ASSERT_THAT(Ids(r.error()), testing::ElementsAre(kUnexpected));
    EXPECT_EQ(Args(r.error()[0]), (ArgMap{{"expectedType", c.expected}, {"actualType", c.actual}}));
  }
}

TEST(NativeToDataScalarTest, BindingTypeOutsideTheKindsIsRefused) {
  auto r = NativeToDataValue(NativeRef::To(std::int64_t{1}), std::make_shared<StrangeType>());
  ASSERT_FALSE(r.has_value());
  ASSERT_THAT(Ids(r.error()), testing::ElementsAre("rellum.bindings.typeconverter.invalid.type"));
  EXPECT_EQ(Args(r.error()[0]), (ArgMap{{"bindingType", "StrangeType"}}));

  auto n = NativeToDataValue(NativeRef::To(std::int64_t{1}), nullptr);
  ASSERT_FALSE(n.has_value());
  EXPECT_THAT(Ids(n.error()), testing::ElementsAre("rellum.bindings.typeconverter.nil.type"));
}

TEST(NativeToDataOptionalTest, TopLevel) {
  const auto opt_string = NewOptionalType(NewStringType());
  std::optional<std::string> none;
  std::optional<std::string> some = "abc";
  std::shared_ptr<std::string> shared = std::make_shared<std::string>("def");
  const std::string plain = "ghi";

  for (NativeRef in : {NativeRef{}, NativeRef::To(none)}) {
    auto r = NativeToDataValue(in, opt_string);
    ASSERT_TRUE(r.has_value());
    auto o = data::As<data::OptionalValue>(*r);
    ASSERT_NE(o, nullptr);
    EXPECT_FALSE(o->IsSet());
  }
  for (auto [in, want] : {std::pair{NativeRef::To(some), "abc"}, std::pair{NativeRef::To(shared), "def"},
                          std::pair{NativeRef::To(plain), "ghi"}}) {
    auto r = NativeToDataValue(in, opt_string);
    ASSERT_TRUE(r.has_value());
    auto o = data::As<data::OptionalValue>(*r);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(StringOf(o->Value()), want);
  }

  // An element failure is returned unchanged, without an error for the optional level.
  std::optional<int> wrong = 3;
  auto bad = NativeToDataValue(NativeRef::To(wrong), NewOptionalType(NewIntegerType()));
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(Ids(bad.error()), testing::ElementsAre(kUnexpected));

  // An optional opaque value takes data values only.
  data::DataValuePtr dv = data::NewStringValue("x");
  auto op = NativeToDataValue(NativeRef::To(dv), NewOptionalType(NewOpaqueType()));
  ASSERT_TRUE(op.has_value());
  EXPECT_EQ(data::As<data::OptionalValue>(*op)->Value(), dv);
  auto op_bad = NativeToDataValue(NativeRef::To(std::string("x")), NewOptionalType(NewOpaqueType()));
  ASSERT_FALSE(op_bad.has_value());
  EXPECT_THAT(Ids(op_bad.error()), testing::ElementsAre(kUnexpected));

  // A null sequence under a list type is the nil-value error, under an optional list unset.
  std::optional<std::vector<std::int64_t>> no_list;
  auto l = NativeToDataValue(NativeRef::To(no_list), ListOf(NewIntegerType()));
  ASSERT_FALSE(l.has_value());
  EXPECT_THAT(Ids(l.error()), testing::ElementsAre(kNilValue));
  auto ol = NativeToDataValue(NativeRef::To(no_list), NewOptionalType(ListOf(NewIntegerType())));
  ASSERT_TRUE(ol.has_value());
  EXPECT_FALSE(data::As<data::OptionalValue>(*ol)->IsSet());
}

TEST(NativeToDataStructTest, ConvertsEveryField) {
  Rec rec;
  rec.Count = 3;
  rec.Name = "n";
  rec.Items = {1, 2};
  rec.Tags = std::vector<std::int64_t>{};
  rec.Attrs = {{"a", 1}, {"b", 2}};
  rec.Child.N = 9;
  rec.State.value = "RUNNING";
  rec.Dyn = data::NewStructValue("test.dyn");
  rec.Numbers = {{5, true}, {6, false}};

  auto bt = RecType({
      {"count", {"Count", NewIntegerType()}},
      {"name", {"Name", NewStringType()}},
      {"note", {"Note", NewOptionalType(NewStringType())}},
      {"items", {"Items", ListOf(NewIntegerType())}},
      {"tags", {"Tags", NewOptionalType(ListOf(NewIntegerType()))}},
      {"attrs", {"Attrs", std::make_shared<MapType>(NewStringType(), NewIntegerType(), nullptr)}},
      {"child", {"Child", Inners()}},
      {"maybe_child", {"MaybeChild", NewOptionalType(Inners())}},
      {"state", {"State", std::make_shared<EnumType>("test.status", &NativeTypeOf<Status>())}},
      {"blob", {"Blob", NewBlobType()}},
      {"dyn", {"Dyn", DynamicType()}},
      {"numbers", {"Numbers", std::make_shared<SetType>(NewIntegerType(), nullptr)}},
  });
  auto r = NativeToDataValue(NativeRef::To(rec), bt);
  ASSERT_TRUE(r.has_value()) << testing::PrintToString(Ids(r.error()));
  auto s = data::As<data::StructValue>(*r);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Name(), "test.rec");
  EXPECT_THAT(s->FieldNames(),
              testing::UnorderedElementsAre("count", "name", "note", "items", "tags", "attrs", "child",
                                            "maybe_child", "state", "blob", "dyn", "numbers"));
  EXPECT_EQ(data::As<data::IntegerValue>(Field(s, "count"))->Value(), 3);
  EXPECT_EQ(StringOf(Field(s, "name")), "n");
  EXPECT_FALSE(data::As<data::OptionalValue>(Field(s, "note"))->IsSet());
  auto items = data::As<data::ListValue>(Field(s, "items"));
  ASSERT_EQ(items->List().size(), 2u);
  EXPECT_FALSE(items->IsMap());
  EXPECT_EQ(data::As<data::IntegerValue>(items->Get(1))->Value(), 2);
  // An empty, non-null sequence under an optional list is set to an empty list.
  auto tags = data::As<data::OptionalValue>(Field(s, "tags"));
  ASSERT_TRUE(tags->IsSet());
  EXPECT_TRUE(data::As<data::ListValue>(tags->Value())->IsEmpty());

  auto attrs = data::As<data::ListValue>(Field(s, "attrs"));
  ASSERT_TRUE(attrs->IsMap());
  ASSERT_EQ(attrs->List().size(), 2u);
  std::map<std::string, std::int64_t> entries;
  for (const auto& e : attrs->List()) {
    auto entry = data::As<data::StructValue>(e);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Name(), "map-entry");
    entries[StringOf(Field(entry, "key"))] = data::As<data::IntegerValue>(Field(entry, "value"))->Value();
  }
  EXPECT_EQ(entries, (std::map<std::string, std::int64_t>{{"a", 1}, {"b", 2}}));

  auto child = data::As<data::StructValue>(Field(s, "child"));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->Name(), "test.inner");
  EXPECT_EQ(data::As<data::IntegerValue>(Field(child, "n"))->Value(), 9);
  EXPECT_FALSE(data::As<data::OptionalValue>(Field(s, "maybe_child"))->IsSet());
  EXPECT_EQ(StringOf(Field(s, "state")), "RUNNING");
  // A null byte sequence inside a record is the empty blob.
  auto blob = data::As<data::BlobValue>(Field(s, "blob"));
  ASSERT_NE(blob, nullptr);
  EXPECT_TRUE(blob->Value().empty());
  // The dynamic structure is the same value, not a copy.
  EXPECT_EQ(Field(s, "dyn"), rec.Dyn);

  auto numbers = data::As<data::ListValue>(Field(s, "numbers"));
  ASSERT_NE(numbers, nullptr);
  EXPECT_FALSE(numbers->IsMap());
  std::vector<std::int64_t> members;
  for (const auto& m : numbers->List())
    members.push_back(data::As<data::IntegerValue>(m)->Value());
  EXPECT_THAT(members, testing::UnorderedElementsAre(5, 6));
}

TEST(NativeToDataStructTest, PointersAndHoldersInFields) {
  Rec rec;
  rec.Note = "abc";
  rec.MaybeChild = std::make_shared<Inner>(Inner{4});
  rec.Blob = data::Bytes{7};
  auto bt = RecType({
      {"note", {"Note", NewOptionalType(NewStringType())}},
      {"maybe_child", {"MaybeChild", NewOptionalType(Inners())}},
      {"child_required", {"MaybeChild", Inners()}},
      {"blob", {"Blob", NewBlobType()}},
      {"dyn", {"Dyn", NewOptionalType(DynamicType())}},
  });
  auto r = NativeToDataValue(NativeRef::To(rec), bt);
  ASSERT_TRUE(r.has_value()) << testing::PrintToString(Ids(r.error()));
  EXPECT_EQ(StringOf(data::As<data::OptionalValue>(Field(*r, "note"))->Value()), "abc");
  auto child = data::As<data::OptionalValue>(Field(*r, "maybe_child"))->Value();
  EXPECT_EQ(data::As<data::IntegerValue>(Field(child, "n"))->Value(), 4);
  EXPECT_EQ(data::As<data::IntegerValue>(Field(Field(*r, "child_required"), "n"))->Value(), 4);
  EXPECT_EQ(data::As<data::BlobValue>(Field(*r, "blob"))->Value(), data::Bytes{7});
  // A null structure value pointer is no value.
  EXPECT_FALSE(data::As<data::OptionalValue>(Field(*r, "dyn"))->IsSet());

  // The record itself may be held by pointer.
  auto held = std::make_shared<Rec>(rec);
  auto r2 = NativeToDataValue(NativeRef::To(held), bt);
  ASSERT_TRUE(r2.has_value());
  EXPECT_EQ(StringOf(data::As<data::OptionalValue>(Field(*r2, "note"))->Value()), "abc");
}

TEST(NativeToDataStructTest, FieldFailuresNameTheFieldInnermostFirst) {
  Rec rec;
  rec.Values = {data::NewStructValue("a"), data::NewStructValue("b"), data::NewIntegerValue(3)};
  rec.Children = {{"a", nullptr}};
  struct Case {
    const char* name;
    std::string wire;
    std::string native;
    BindingTypePtr type;
    std::vector<std::string> ids;
    std::vector<ArgMap> args;  // of the errors before the field error
  };
  const Case cases[] = {
      {"wrong third list element",
       "items",
       "Values",
       ListOf(DynamicType()),
       {kUnexpected, "rellum.bindings.typeconverter.list.entry.invalid"},
       {{{"expectedType", "*StructValue"}, {"actualType", "DataValue"}}, {{"index", "2"}}}},
      {"required list held by a null sequence", "tags", "Tags", ListOf(NewIntegerType()), {kNilValue}, {{}}},
      {"map value that cannot be converted",
       "children",
       "Children",
       std::make_shared<MapType>(NewStringType(), Inners(), nullptr),
       {kUnexpected, "rellum.bindings.typeconverter.dict.value.invalid"},
       {{{"expectedType", "record"}, {"actualType", "nil"}}, {{"key", "a"}}}},
      {"map key that cannot be converted",
       "children",
       "Children",
       std::make_shared<MapType>(NewIntegerType(), Inners(), nullptr),
       {kUnexpected, "rellum.bindings.typeconverter.dict.key.invalid"},
       {{{"expectedType", "int64"}, {"actualType", "string"}}, {}}},
      {"set member that cannot be converted",
       "numbers",
       "Numbers",
       std::make_shared<SetType>(NewStringType(), nullptr),
       {kUnexpected, "rellum.bindings.typeconverter.set.invalid"},
       {{{"expectedType", "string"}, {"actualType", "int64"}}, {}}},
      {"32-bit field",
       "small",
       "Small",
       NewIntegerType(),
       {kUnexpected},
       {{{"expectedType", "int64"}, {"actualType", NativeTypeOf<int>().name}}}},
      {"missing native field",
       "gone",
       "Gone",
       NewStringType(),
       {kUnexpected},
       {{{"expectedType", "string"}, {"actualType", "nil"}}}},
      {"null binding type", "count", "Count", nullptr, {"rellum.bindings.typeconverter.nil.type"}, {{}}},
  };
  rec.Numbers = {{1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = NativeToDataValue(NativeRef::To(rec), RecType({{c.wire, {c.native, c.type}}}));
    ASSERT_FALSE(r.has_value());
    std::vector<std::string> want = c.ids;
    want.push_back(kFieldInvalid);
    ASSERT_EQ(Ids(r.error()), want);
    for (std::size_t i = 0; i < c.args.size(); ++i)
      EXPECT_EQ(Args(r.error()[i]), c.args[i]) << i;
    EXPECT_EQ(Args(r.error().back()), (ArgMap{{"fieldName", c.wire}, {"structName", "test.rec"}}));
  }
}

TEST(NativeToDataStructTest, MissingNativeFieldUnderOptionalIsUnset) {
  Rec rec;
  auto r =
      NativeToDataValue(NativeRef::To(rec), RecType({{"gone", {"Gone", NewOptionalType(NewStringType())}}}));
  ASSERT_TRUE(r.has_value());
  auto o = data::As<data::OptionalValue>(Field(*r, "gone"));
  ASSERT_NE(o, nullptr);
  EXPECT_FALSE(o->IsSet());
}

TEST(NativeToDataStructTest, EmptyCollections) {
  Rec rec;
  auto r = NativeToDataValue(
      NativeRef::To(rec),
      RecType({{"items", {"Items", ListOf(NewIntegerType())}},
               {"attrs", {"Attrs", std::make_shared<MapType>(NewStringType(), NewIntegerType(), nullptr)}},
               {"numbers", {"Numbers", std::make_shared<SetType>(NewIntegerType(), nullptr)}}}));
  ASSERT_TRUE(r.has_value());
  auto items = data::As<data::ListValue>(Field(*r, "items"));
  ASSERT_NE(items, nullptr);
  EXPECT_TRUE(items->IsEmpty());
  EXPECT_FALSE(items->IsMap());
  auto attrs = data::As<data::ListValue>(Field(*r, "attrs"));
  ASSERT_NE(attrs, nullptr);
  EXPECT_TRUE(attrs->IsEmpty());
  EXPECT_TRUE(attrs->IsMap());
  auto numbers = data::As<data::ListValue>(Field(*r, "numbers"));
  ASSERT_NE(numbers, nullptr);
  EXPECT_TRUE(numbers->IsEmpty());
  EXPECT_FALSE(numbers->IsMap());
}

TEST(NativeToDataStructTest, ValidatorsRunAfterAllFields) {
  Rec rec;
  auto r = NativeToDataValue(NativeRef::To(rec), RecType({{"count", {"Count", NewIntegerType()}}},
                                                         {std::make_shared<FailingValidator>()}));
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(Ids(r.error()), testing::ElementsAre("<plain> first check", "<plain> second check"));

  // A failing field stops before the validators.
  auto f = NativeToDataValue(NativeRef::To(rec), RecType({{"small", {"Small", NewIntegerType()}}},
                                                         {std::make_shared<FailingValidator>()}));
  ASSERT_FALSE(f.has_value());
  EXPECT_THAT(Ids(f.error()), testing::ElementsAre(kUnexpected, kFieldInvalid));
}

TEST(NativeToDataStructTest, SelfReferenceThroughReferenceType) {
  std::function<BindingTypePtr()> node_type = [&node_type]() -> BindingTypePtr {
    return std::make_shared<StructType>(
        "test.node",
        BindingFieldMap{{"label", NewStringType()},
                        {"next", NewOptionalType(std::make_shared<ReferenceType>(node_type))}},
        &NativeTypeOf<Node>(), CanonicalFieldMap{{"label", "Label"}, {"next", "Next"}});
  };
  Node head{"a", std::make_shared<Node>(Node{"b", nullptr})};
  auto r = NativeToDataValue(NativeRef::To(head), std::make_shared<ReferenceType>(node_type));
  ASSERT_TRUE(r.has_value()) << testing::PrintToString(Ids(r.error()));
  EXPECT_EQ(data::As<data::StructValue>(*r)->Name(), "test.node");
  EXPECT_EQ(StringOf(Field(*r, "label")), "a");
  auto next = data::As<data::OptionalValue>(Field(*r, "next"))->Value();
  EXPECT_EQ(StringOf(Field(next, "label")), "b");
  EXPECT_FALSE(data::As<data::OptionalValue>(Field(next, "next"))->IsSet());
}

TEST(NativeToDataErrorTest, ErrorRecordPassesDynamicStructureThrough) {
  Rec rec;
  rec.Name = "boom";
  rec.Dyn = data::NewStructValue("test.payload");
  auto bt = std::make_shared<ErrorType>(
      "test.failure", BindingFieldMap{{"message", NewStringType()}, {"data", NewOptionalType(DynamicType())}},
      &NativeTypeOf<Rec>(), CanonicalFieldMap{{"message", "Name"}, {"data", "Dyn"}});
  auto r = NativeToDataValue(NativeRef::To(rec), bt);
  ASSERT_TRUE(r.has_value()) << testing::PrintToString(Ids(r.error()));
  auto e = data::As<data::ErrorValue>(*r);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Name(), "test.failure");
  EXPECT_EQ(StringOf(Field(e, "message")), "boom");
  EXPECT_EQ(data::As<data::OptionalValue>(Field(e, "data"))->Value(), rec.Dyn);

  // A failing field names the error type.
  auto bad = std::make_shared<ErrorType>("test.failure", BindingFieldMap{{"small", NewIntegerType()}},
                                         &NativeTypeOf<Rec>(), CanonicalFieldMap{{"small", "Small"}});
  auto f = NativeToDataValue(NativeRef::To(rec), bad);
  ASSERT_FALSE(f.has_value());
  ASSERT_THAT(Ids(f.error()), testing::ElementsAre(kUnexpected, kFieldInvalid));
  EXPECT_EQ(Args(f.error()[1]), (ArgMap{{"fieldName", "small"}, {"structName", "test.failure"}}));
}

TEST(NativeToDataDynamicTest, SharedValuesAndValidator) {
  data::StructValuePtr sv = data::NewStructValue("test.s");
  auto r = NativeToDataValue(NativeRef::To(sv), DynamicType());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, sv);

  auto v = NativeToDataValue(NativeRef::To(sv), DynamicType(std::make_shared<FailingValidator>()));
  ASSERT_FALSE(v.has_value());
  EXPECT_THAT(Ids(v.error()), testing::ElementsAre("<plain> first check", "<plain> second check"));

  data::ErrorValuePtr ev = data::NewErrorValue("test.e");
  auto a = NativeToDataValue(NativeRef::To(ev), NewAnyErrorType());
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, ev);
}

}  // namespace
}  // namespace native_to_data_test
}  // namespace zt::rellumrt::bindings
