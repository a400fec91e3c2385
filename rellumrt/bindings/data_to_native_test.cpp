#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rellumrt/bindings/binding_types.h"
#include "rellumrt/bindings/converters.h"
#include "rellumrt/bindings/native.h"
#include "platform/timex/rfc3339.h"
#include "rellumrt/data/serializers/cleanjson/decoder.h"
#include "rellumrt/data/serializers/cleanjson/encoder.h"
#include "rellumrt/data/values.h"
#include "rellumrt/l10n/error.h"
#include "rellumrt/log/log.h"

namespace d2ntest {

namespace b = zt::rellumrt::bindings;

struct Shade {
  static constexpr bool kRellumTextType = true;
  std::string value;
  bool operator==(const Shade&) const = default;
};

struct Inner {
  std::int64_t N = 0;
};
const b::NativeType& ZtNativeRecordType(const Inner*) {
  static const b::NativeType t = b::NativeRecordType<Inner>("Inner", {b::NativeField::Of<&Inner::N>("N")});
  return t;
}

struct Rec {
  std::int64_t Count = 0;
  std::string Name;
  std::optional<std::string> Nick;
  std::vector<std::int64_t> Items;
  std::map<std::string, std::int64_t> Tags;
  std::optional<Inner> Child;
  Shade Color;
  std::string Fixed = "kept";
};
const b::NativeType& ZtNativeRecordType(const Rec*) {
  static const b::NativeType t = b::NativeRecordType<Rec>(
      "Rec", {b::NativeField::Of<&Rec::Count>("Count"), b::NativeField::Of<&Rec::Name>("Name"),
              b::NativeField::Of<&Rec::Nick>("Nick"), b::NativeField::Of<&Rec::Items>("Items"),
              b::NativeField::Of<&Rec::Tags>("Tags"), b::NativeField::Of<&Rec::Child>("Child"),
              b::NativeField::Of<&Rec::Color>("Color"), b::NativeField::Of<&Rec::Fixed>("Fixed", false)});
  return t;
}

// A record that contains itself.
struct Node {
  std::string Name;
  std::shared_ptr<Node> Next;
};
const b::NativeType& ZtNativeRecordType(const Node*) {
  static const b::NativeType t = b::NativeRecordType<Node>(
      "Node", {b::NativeField::Of<&Node::Name>("Name"), b::NativeField::Of<&Node::Next>("Next")});
  return t;
}

// A record described by field offsets, as the generated records are; the map member keeps it from
// being standard-layout, and the padding before Count from offset 0 of a field.
struct Placed {
  bool Flag = false;
  std::int64_t Count = 0;
  std::map<std::string, std::int64_t> Tags;
  std::optional<Inner> Child;
  std::string Name;
};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
const b::NativeType& ZtNativeRecordType(const Placed*) {
  static const b::NativeType t = b::NativeRecordType<Placed>(
      "Placed", {b::NativeField::At("Flag", &b::NativeTypeOf<bool>, offsetof(Placed, Flag)),
                 b::NativeField::At("Count", &b::NativeTypeOf<std::int64_t>, offsetof(Placed, Count)),
                 b::NativeField::At("Tags", &b::NativeTypeOf<std::map<std::string, std::int64_t>>,
                                    offsetof(Placed, Tags)),
                 b::NativeField::At("Child", &b::NativeTypeOf<std::optional<Inner>>, offsetof(Placed, Child)),
                 b::NativeField::At("Name", &b::NativeTypeOf<std::string>, offsetof(Placed, Name))});
  return t;
}
#pragma GCC diagnostic pop

}  // namespace d2ntest

namespace zt::rellumrt::bindings {
namespace {

using d2ntest::Inner;
using d2ntest::Node;
using d2ntest::Placed;
using d2ntest::Rec;
using d2ntest::Shade;
namespace dv = data;

constexpr const char* kUnexpected = "rellum.bindings.typeconverter.unexpected.runtime.value";

struct WantError {
  std::string id;
  std::map<std::string, std::string> args;
};

void ExpectErrors(const Errors& got, const std::vector<WantError>& want, const std::string& where = "") {
  ASSERT_EQ(got.size(), want.size()) << where;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto* re = platform::errors::As<l10n::RuntimeError>(got[i]);
    ASSERT_NE(re, nullptr) << where << " #" << i << ": " << got[i].Message();
    EXPECT_EQ(re->id, want[i].id) << where << " #" << i;
    EXPECT_EQ(re->args, want[i].args) << where << " #" << i;
  }
}

WantError Mismatch(std::string expected, std::string actual) {
  return {kUnexpected, {{"expectedType", std::move(expected)}, {"actualType", std::move(actual)}}};
}

template <class T>
Converted<T> Into(const dv::DataValuePtr& in, const BindingTypePtr& bt) {
  T out{};
  Errors errs = DataValueToNativeInto(in, bt, &out, NativeTypeOf<T>());
  if (!errs.empty()) return std::unexpected(std::move(errs));
  return out;
}

dv::StructValuePtr Struct(std::string name, std::map<std::string, dv::DataValuePtr> fields) {
  auto sv = dv::NewStructValue(std::move(name));
  for (auto& [k, v] : fields)
    sv->SetField(k, v);
  return sv;
}

dv::ListValuePtr List(std::vector<dv::DataValuePtr> elements) {
  auto lv = dv::NewListValue();
  for (auto& e : elements)
    lv->Add(e);
  return lv;
}

dv::DataValuePtr Str(std::string s) {
  return dv::NewStringValue(std::move(s));
}
dv::DataValuePtr Int(std::int64_t v) {
  return dv::NewIntegerValue(v);
}

TimePoint Utc(int y, unsigned m, unsigned d, int h, int mi, int s, int ms) {
  using namespace std::chrono;
  return TimePoint(sys_days(year{y} / month{m} / day{d}) + hours(h) + minutes(mi) + seconds(s) +
                       milliseconds(ms),
                   0);
}

class Recording : public Validator {
 public:
  explicit Recording(Errors result) : result_(std::move(result)) {}
  Errors Validate(const dv::StructValuePtr& value) const override {
    ++calls;
    seen = value;
    return result_;
  }
  mutable int calls = 0;
  mutable dv::StructValuePtr seen;

 private:
  Errors result_;
};

const BindingTypePtr& IntList() {
  static const BindingTypePtr t =
      std::make_shared<ListType>(NewIntegerType(), &NativeTypeOf<std::vector<std::int64_t>>());
  return t;
}

std::shared_ptr<const StructType> RecType(std::vector<ValidatorPtr> validators = {}) {
  auto inner = std::make_shared<StructType>("test.inner", BindingFieldMap{{"n", NewIntegerType()}},
                                            &NativeTypeOf<Inner>(), CanonicalFieldMap{{"n", "N"}});
  return std::make_shared<StructType>(
      "test.rec",
      BindingFieldMap{
          {"count", NewIntegerType()},
          {"name", NewStringType()},
          {"nick", NewOptionalType(NewStringType())},
          {"items", NewOptionalType(IntList())},
          {"tags",
           NewOptionalType(std::make_shared<MapType>(NewStringType(), NewIntegerType(),
                                                     &NativeTypeOf<std::map<std::string, std::int64_t>>()))},
          {"child", NewOptionalType(inner)},
          {"color", NewOptionalType(std::make_shared<EnumType>("test.shade", &NativeTypeOf<Shade>()))},
          {"fixed", NewOptionalType(NewStringType())},
      },
      &NativeTypeOf<Rec>(),
      CanonicalFieldMap{{"count", "Count"},
                        {"name", "Name"},
                        {"nick", "Nick"},
                        {"items", "Items"},
                        {"tags", "Tags"},
                        {"child", "Child"},
                        {"color", "Color"},
                        {"fixed", "Fixed"}},
      std::move(validators));
}

// Runtime errors log their text when made: the lines go to memory instead of standard error.
class DataToNativeTest : public ::testing::Test {
 protected:
  std::shared_ptr<log::MemoryLogger> quiet_ = std::make_shared<log::MemoryLogger>();
  log::ScopedLogger guard_{quiet_};
};

// ---- Dispatch, optionals and the forms of a missing value ---------------------------------------

TEST_F(DataToNativeTest, MissingValueFailsUnlessOptional) {
  ExpectErrors(DataValueToNative(nullptr, NewStringType()).error(), {Mismatch("STRING", "nil")});
  ExpectErrors(DataValueToNative(nullptr, NewDateTimeType()).error(), {Mismatch("STRING", "nil")});
  ExpectErrors(DataValueToNative(nullptr, IntList()).error(), {Mismatch("LIST", "nil")});
  auto ref = std::make_shared<ReferenceType>([] { return RecType(); });
  ExpectErrors(DataValueToNative(nullptr, ref).error(), {Mismatch("STRUCTURE_REF", "nil")});

  auto opt = DataValueToNative(nullptr, NewOptionalType(NewStringType()));
  ASSERT_TRUE(opt.has_value());
  EXPECT_FALSE(opt->HasValue());

  // Into a nullable holder the typed absence is the null holder.
  std::optional<std::string> held = "old";
  EXPECT_TRUE(DataValueToNativeInto(nullptr, NewOptionalType(NewStringType()), &held,
                                    NativeTypeOf<std::optional<std::string>>())
                  .empty());
  EXPECT_FALSE(held.has_value());
}

TEST_F(DataToNativeTest, OptionalTakesOptionalValueBareValueOrNothing) {
  auto mem = std::make_shared<log::MemoryLogger>();
  log::ScopedLogger guard(mem);
  auto bt = NewOptionalType(NewIntegerType());

  auto wrapped = Into<std::optional<std::int64_t>>(dv::NewOptionalValue(Int(5)), bt);
  ASSERT_TRUE(wrapped.has_value());
  EXPECT_EQ(*wrapped, 5);
  EXPECT_FALSE(mem->Contains(log::Level::kDebug, "Tolerating absence of optional value"));

  auto bare = Into<std::optional<std::int64_t>>(Int(5), bt);
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(*bare, 5);
  EXPECT_EQ(mem->Texts(log::Level::kDebug), std::vector<std::string>{"Tolerating absence of optional value"});

  auto unset = Into<std::optional<std::int64_t>>(dv::NewOptionalValue(nullptr), bt);
  ASSERT_TRUE(unset.has_value());
  EXPECT_FALSE(unset->has_value());

  // Without destination the element's own form is made.
  auto top = DataValueToNative(dv::NewOptionalValue(Int(5)), bt);
  ASSERT_TRUE(top.has_value());
  ASSERT_NE(top->Get<std::int64_t>(), nullptr);
  EXPECT_EQ(*top->Get<std::int64_t>(), 5);

  // An optional inside an optional unwraps one level each.
  auto twice = NewOptionalType(NewOptionalType(NewIntegerType()));
  auto nested = Into<std::optional<std::int64_t>>(dv::NewOptionalValue(dv::NewOptionalValue(Int(7))), twice);
  ASSERT_TRUE(nested.has_value());
  EXPECT_EQ(*nested, 7);
}

TEST_F(DataToNativeTest, OptionalListYieldsTheSequenceOrItsAbsence) {
  auto bt = NewOptionalType(IntList());
  auto missing = DataValueToNative(nullptr, bt);
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->HasValue());
  auto present = DataValueToNative(List({Int(1), Int(2)}), bt);
  ASSERT_TRUE(present.has_value());
  ASSERT_NE(present->Get<std::vector<std::int64_t>>(), nullptr);
  EXPECT_EQ(*present->Get<std::vector<std::int64_t>>(), (std::vector<std::int64_t>{1, 2}));
  auto empty = Into<std::vector<std::int64_t>>(List({}), IntList());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST_F(DataToNativeTest, OpaqueVoidAndUnknownKinds) {
  auto opaque_missing = DataValueToNative(nullptr, NewOpaqueType());
  ASSERT_TRUE(opaque_missing.has_value());
  EXPECT_FALSE(opaque_missing->HasValue());

  dv::DataValuePtr in = Int(3);
  auto opaque = DataValueToNative(in, NewOpaqueType());
  ASSERT_TRUE(opaque.has_value());
  ASSERT_NE(opaque->Get<dv::DataValuePtr>(), nullptr);
  EXPECT_EQ(*opaque->Get<dv::DataValuePtr>(), in);

  for (const dv::DataValuePtr& v : {dv::DataValuePtr(), in, Str("x")}) {
    auto got = DataValueToNative(v, NewVoidType());
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(got->HasValue());
  }

  class Strange final : public BindingType {
   public:
    dv::DataDefinitionPtr Definition() const override { return nullptr; }
    dv::DataType Type() const override { return dv::DataType::kString; }
    BindingKind Kind() const override { return BindingKind::kOther; }
    std::string TypeName() const override { return "Strange"; }
  };
  ExpectErrors(DataValueToNative(Str("x"), std::make_shared<Strange>()).error(),
               {{"rellum.bindings.typeconverter.invalid.type", {{"bindingType", "Strange"}}}});
}

// ---- Scalars ------------------------------------------------------------------------------------

TEST_F(DataToNativeTest, IntegersFromValuesAndJsonText) {
  struct Case {
    dv::DataValuePtr in;
    std::optional<std::int64_t> want;  // none: mismatch, actual type below
    std::string actual = "STRING";
  };
  std::vector<Case> cases = {
      {Int(-4), -4},
      {Str("42"), 42},
      {Str(" \t42\n "), 42},
      {Str("null"), 0},
      {Str("-9223372036854775808"), INT64_MIN},
      {Str("42.0"), std::nullopt},
      {Str("4e1"), std::nullopt},
      {Str("+42"), std::nullopt},
      {Str("042"), std::nullopt},
      {Str("9223372036854775808"), std::nullopt},
      {Str("\"42\""), std::nullopt},
      {Str("true"), std::nullopt},
      {Str(""), std::nullopt},
      {Str("42 43"), std::nullopt},
      {dv::NewDoubleValue(1.0), std::nullopt, "DOUBLE"},
  };
  for (const Case& c : cases) {
    auto got = Into<std::int64_t>(c.in, NewIntegerType());
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << dv::TypeName(c.in);
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      ExpectErrors(got.error(), {Mismatch("INTEGER", c.actual)});
    }
  }
}

TEST_F(DataToNativeTest, DoublesAndBooleansFromValuesAndJsonText) {
  auto d = [](dv::DataValuePtr in) { return Into<double>(in, NewDoubleType()); };
  EXPECT_EQ(*d(dv::NewDoubleValue(2.5)), 2.5);
  EXPECT_EQ(*d(Int((std::int64_t{1} << 53) + 1)), 9007199254740992.0);
  EXPECT_EQ(*d(Str("1.5e3")), 1500.0);
  EXPECT_EQ(*d(Str("1e-400")), 0.0);
  EXPECT_EQ(*d(Str("null")), 0.0);
  ExpectErrors(d(Str("1e400")).error(), {Mismatch("DOUBLE", "STRING")});
  ExpectErrors(d(Str("-1e400")).error(), {Mismatch("DOUBLE", "STRING")});
  ExpectErrors(d(Str("1.")).error(), {Mismatch("DOUBLE", "STRING")});
  ExpectErrors(d(dv::NewBooleanValue(true)).error(), {Mismatch("DOUBLE", "BOOLEAN")});

  auto bo = [](dv::DataValuePtr in) { return Into<bool>(in, NewBooleanType()); };
  EXPECT_TRUE(*bo(dv::NewBooleanValue(true)));
  EXPECT_TRUE(*bo(Str(" true ")));
  EXPECT_FALSE(*bo(Str("false")));
  EXPECT_FALSE(*bo(Str("null")));
  ExpectErrors(bo(Str("True")).error(), {Mismatch("BOOLEAN", "STRING")});
  ExpectErrors(bo(Int(1)).error(), {Mismatch("BOOLEAN", "INTEGER")});
}

TEST_F(DataToNativeTest, TextsSecretsAndEnumerations) {
  EXPECT_EQ(*Into<std::string>(Str("abc"), NewStringType()), "abc");
  EXPECT_EQ(*Into<std::string>(Str("id-1"), std::make_shared<IdType>()), "id-1");
  ExpectErrors(Into<std::string>(dv::NewSecretValue("pw"), NewStringType()).error(),
               {Mismatch("STRING", "SECRET")});

  auto mem = std::make_shared<log::MemoryLogger>();
  {
    log::ScopedLogger guard(mem);
    EXPECT_EQ(*Into<std::string>(dv::NewSecretValue("hunter2"), NewSecretType()), "hunter2");
    EXPECT_TRUE(mem->Lines().empty());
    EXPECT_EQ(*Into<std::string>(Str("hunter2"), NewSecretType()), "hunter2");
    EXPECT_EQ(mem->Texts(log::Level::kDebug),
              (std::vector<std::string>{"Expected SecretValue. Checking for StringValue",
                                        "Expected SecretValue. Found StringValue"}));
    ExpectErrors(Into<std::string>(Int(1), NewSecretType()).error(), {Mismatch("SECRET", "INTEGER")});
  }
  for (const auto& line : mem->Lines())
    EXPECT_EQ(line.text.find("hunter2"), std::string::npos);

  // An enumeration takes any text, also one its enumeration does not list, into a named text
  // type or a plain text; a destination that holds no text is refused.
  auto shade = std::make_shared<EnumType>("test.shade", &NativeTypeOf<Shade>());
  EXPECT_EQ(Into<Shade>(Str("NOT_LISTED"), shade)->value, "NOT_LISTED");
  EXPECT_EQ(*Into<std::string>(Str("RED"), shade), "RED");
  auto top = DataValueToNative(Str("RED"), shade);
  ASSERT_TRUE(top.has_value());
  ASSERT_NE(top->Get<Shade>(), nullptr);
  EXPECT_EQ(top->Get<Shade>()->value, "RED");
  ExpectErrors(Into<std::int64_t>(Str("RED"), shade).error(), {Mismatch("string", "int64")});
  ExpectErrors(Into<Shade>(Int(1), shade).error(), {Mismatch("STRING", "INTEGER")});
}

TEST_F(DataToNativeTest, DestinationThatCannotHoldTheKindIsRefused) {
  ExpectErrors(Into<int>(Int(1), NewIntegerType()).error(), {Mismatch("int64", "int")});
  ExpectErrors(Into<std::string>(Int(1), NewIntegerType()).error(), {Mismatch("int64", "string")});
  ExpectErrors(Into<std::vector<std::string>>(Str("x"), NewStringType()).error(),
               {Mismatch("string", "[]string")});
  ExpectErrors(Into<std::int64_t>(List({}), IntList()).error(), {Mismatch("[]int64", "int64")});
  // A nullable holder is looked through.
  ExpectErrors(Into<std::optional<double>>(Int(1), NewIntegerType()).error(), {Mismatch("int64", "double")});
}

TEST_F(DataToNativeTest, BlobsFromBytesAndBase64) {
  auto mem = std::make_shared<log::MemoryLogger>();
  log::ScopedLogger guard(mem);
  const dv::Bytes five = {1, 2, 3, 4, 5};
  EXPECT_EQ(*Into<dv::Bytes>(dv::NewBlobValue(five), NewBlobType()), five);
  EXPECT_TRUE(mem->Lines().empty());
  EXPECT_EQ(*Into<dv::Bytes>(Str("AQIDBAU="), NewBlobType()), five);
  EXPECT_TRUE(mem->Contains(log::Level::kDebug, "Expected BlobValue but found StringValue instead."));
  EXPECT_EQ(*Into<dv::Bytes>(Str("AQID\r\nBAU="), NewBlobType()), five);
  EXPECT_EQ(*Into<dv::Bytes>(Str("+/8="), NewBlobType()), (dv::Bytes{0xfb, 0xff}));
  EXPECT_EQ(*Into<dv::Bytes>(Str(""), NewBlobType()), dv::Bytes{});
  for (const char* bad : {"AQIDBAU", "AQIDBA==x", "AQ=DBAU=", "AQID-AU=", "A===", "AQ==AQ=="}) {
    auto got = Into<dv::Bytes>(Str(bad), NewBlobType());
    ASSERT_FALSE(got.has_value()) << bad;
    ASSERT_EQ(got.error().size(), 1u) << bad;
    const auto* re = platform::errors::As<l10n::RuntimeError>(got.error()[0]);
    ASSERT_NE(re, nullptr);
    EXPECT_EQ(re->id, "rellum.bindings.typeconverter.blob.base64.decode.error") << bad;
    EXPECT_FALSE(re->args.at("errMsg").empty());
  }
  ExpectErrors(Into<dv::Bytes>(Int(1), NewBlobType()).error(), {Mismatch("BLOB", "INTEGER")});
}

TEST_F(DataToNativeTest, DateTimesAreStrictAndCutToMilliseconds) {
  struct Ok {
    std::string text;
    TimePoint want;
  };
  for (const Ok& c : std::vector<Ok>{
           {"2021-03-04T05:06:07.123456+02:00", Utc(2021, 3, 4, 3, 6, 7, 123)},
           {"2021-03-04T05:06:07Z", Utc(2021, 3, 4, 5, 6, 7, 0)},
           {"2021-03-04T5:06:07.9999Z", Utc(2021, 3, 4, 5, 6, 7, 999)},
           {"2020-02-29T23:59:59.5-00:30", Utc(2020, 3, 1, 0, 29, 59, 500)},
           {"2021-03-04T00:00:00+99:99", Utc(2021, 2, 27, 19, 21, 0, 0)},  // 100:39 before 03-04 00:00
           {"1969-12-31T23:59:59.123456789Z", Utc(1969, 12, 31, 23, 59, 59, 123)},
       }) {
    auto got = Into<TimePoint>(Str(c.text), NewDateTimeType());
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  for (const std::string bad :
       {"2021-02-29T00:00:00Z", "2021-03-04 05:06:07Z", "2021-03-04T05:06:07", "2021-03-04t05:06:07Z",
        "2021-03-04T05:06:07z", "2021-03-04T05:06:60Z", "2021-03-04T24:00:00Z", "2021-13-01T00:00:00Z",
        "2021-04-31T00:00:00Z", "2021-03-04T05:06:07.1234567890Z", "2021-03-04T05:06:07.Z",
        "21-03-04T05:06:07Z", "2021-03-04T05:06:07+0200", "2021-03-04T05:06:07Z ", "2021-03-04T05:6:07Z",
        "9999-12-31T23:30:00-01:00", "0000-01-01T00:30:00+01:00", "0000-12-31T23:59:59Z",
        "0001-01-01T00:00:00+00:01", "9999-12-31T23:59:59-00:01"}) {
    auto got = Into<TimePoint>(Str(bad), NewDateTimeType());
    ASSERT_FALSE(got.has_value()) << bad;
    ASSERT_EQ(got.error().size(), 1u);
    const auto* re = platform::errors::As<l10n::RuntimeError>(got.error()[0]);
    ASSERT_NE(re, nullptr);
    EXPECT_EQ(re->id, "rellum.bindings.typeconverter.datetime.invalid") << bad;
    EXPECT_EQ(re->args.at("dateTime"), bad);
    EXPECT_FALSE(re->args.at("rellumFormat").empty());
    EXPECT_FALSE(re->args.at("errorMessage").empty()) << bad;
  }
  ExpectErrors(Into<TimePoint>(Int(1), NewDateTimeType()).error(), {Mismatch("STRING", "INTEGER")});
}

// The first and the last second of the date-time range, from JSON text to the native value and
// back to JSON text: the clock's time point holds neither.
TEST_F(DataToNativeTest, DateTimesOfTheWholeRangeThroughJson) {
  namespace cleanjson = zt::rellumrt::data::serializers::cleanjson;
  using namespace std::chrono;
  struct Case {
    std::string json;
    TimePoint want;
    std::string back;
  };
  for (const Case& c : std::vector<Case>{
           {R"("0001-01-01T00:00:00Z")", platform::timex::kMinDateTime, R"("0001-01-01T00:00:00.000Z")"},
           {R"("9999-12-31T23:59:59Z")", Utc(9999, 12, 31, 23, 59, 59, 0), R"("9999-12-31T23:59:59.000Z")"},
           {R"("9999-12-31T23:59:59.999999999Z")", Utc(9999, 12, 31, 23, 59, 59, 999),
            R"("9999-12-31T23:59:59.999Z")"},
           {R"("0001-01-01T01:00:00+01:00")", platform::timex::kMinDateTime, R"("0001-01-01T00:00:00.000Z")"},
       }) {
    auto in = cleanjson::NewJsonToDataValueDecoder().DecodeText(c.json);
    ASSERT_TRUE(in.has_value()) << in.error().Message();
    auto native = Into<TimePoint>(*in, NewDateTimeType());
    ASSERT_TRUE(native.has_value()) << c.json;
    EXPECT_EQ(*native, c.want) << c.json;
    EXPECT_EQ(native->offset_seconds, 0) << c.json;
    auto out = NativeToDataValue(NativeRef::To(*native), NewDateTimeType());
    ASSERT_TRUE(out.has_value()) << c.json;
    auto text = cleanjson::NewDataValueToJsonEncoder().Encode(*out);
    ASSERT_TRUE(text.has_value()) << text.error().Message();
    EXPECT_EQ(*text, c.back);
  }
}

TEST_F(DataToNativeTest, UrisAreParsedReferences) {
  auto got = Into<platform::url::URL>(Str("a/b?x=1#f"), NewUriType());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->path, "a/b");
  EXPECT_EQ(got->raw_query, "x=1");
  EXPECT_EQ(got->fragment, "f");
  auto bad = Into<platform::url::URL>(Str(":nope"), NewUriType());
  ASSERT_FALSE(bad.has_value());
  ASSERT_EQ(bad.error().size(), 1u);
  const auto* re = platform::errors::As<l10n::RuntimeError>(bad.error()[0]);
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->id, "rellum.bindings.typeconverter.uri.invalid");
  EXPECT_EQ(re->args.at("uriValue"), ":nope");
  EXPECT_FALSE(re->args.at("errorMessage").empty());
}

TEST_F(DataToNativeTest, UriErrorsNeverShowThePassword) {
  // A bad port and a bad escape inside the user information: neither the error nor the log
  // line holds the password.
  for (const char* text : {"https://admin:s3cret@host:x/p", "https://admin:s3%zzcret@host/p"}) {
    auto bad = Into<platform::url::URL>(Str(text), NewUriType());
    ASSERT_FALSE(bad.has_value()) << text;
    ASSERT_EQ(bad.error().size(), 1u);
    EXPECT_EQ(bad.error()[0].Message().find("s3"), std::string::npos) << bad.error()[0].Message();
    const auto* re = platform::errors::As<l10n::RuntimeError>(bad.error()[0]);
    ASSERT_NE(re, nullptr);
    EXPECT_TRUE(re->args.at("uriValue").starts_with("https://admin:xxxxx@host")) << re->args.at("uriValue");
  }
  for (const auto& line : quiet_->Lines())
    EXPECT_EQ(line.text.find("s3"), std::string::npos) << line.text;
}

TEST_F(DataToNativeTest, AnyErrorsAndDynamicStructures) {
  auto sv = Struct("x.err", {{"a", Int(1)}});
  auto any = DataValueToNative(sv, NewAnyErrorType());
  ASSERT_TRUE(any.has_value());
  const dv::ErrorValuePtr& ev = *any->Get<dv::ErrorValuePtr>();
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->Type(), dv::DataType::kError);
  EXPECT_EQ(ev->Name(), "x.err");
  EXPECT_EQ(ev->FieldsPtr(), sv->FieldsPtr());
  auto same = dv::NewErrorValue("x.err");
  EXPECT_EQ(*Into<dv::ErrorValuePtr>(same, NewAnyErrorType()), same);
  ExpectErrors(DataValueToNative(Str("x"), NewAnyErrorType()).error(), {Mismatch("ERROR", "STRING")});

  auto pass = std::make_shared<Recording>(Errors{});
  auto dyn = std::make_shared<DynamicStructType>("dyn", BindingFieldMap{}, nullptr, pass);
  EXPECT_EQ(*Into<dv::StructValuePtr>(sv, dyn), sv);
  EXPECT_EQ(pass->calls, 1);
  EXPECT_EQ(pass->seen, sv);
  auto refuse = std::make_shared<Recording>(Errors{l10n::NewRuntimeError("test.refused", {{"k", "v"}})});
  auto strict = std::make_shared<DynamicStructType>("dyn", BindingFieldMap{}, nullptr, refuse);
  ExpectErrors(DataValueToNative(sv, strict).error(), {{"test.refused", {{"k", "v"}}}});
  ExpectErrors(DataValueToNative(same, dyn).error(), {Mismatch("DYNAMIC_STRUCTURE", "ERROR")});
  auto opt = DataValueToNative(nullptr, NewOptionalType(dyn));
  ASSERT_TRUE(opt.has_value());
  EXPECT_FALSE(opt->HasValue());
}

// ---- Structures and errors -----------------------------------------------------------------------

TEST_F(DataToNativeTest, StructureFillsTheRecordAndIgnoresUnknownFields) {
  auto in = Struct("other.name", {{"count", Int(3)},
                                  {"name", Str("n")},
                                  {"items", List({Int(1), Int(2)})},
                                  {"tags", Struct("map", {{"a", Int(1)}})},
                                  {"child", Struct("test.inner", {{"n", Int(9)}})},
                                  {"color", Str("BLUE")},
                                  {"fixed", Str("overwritten?")},
                                  {"unknown", Str("dropped")}});
  auto got = Into<Rec>(in, RecType());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Count, 3);
  EXPECT_EQ(got->Name, "n");
  EXPECT_FALSE(got->Nick.has_value());
  EXPECT_EQ(got->Items, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(got->Tags, (std::map<std::string, std::int64_t>{{"a", 1}}));
  ASSERT_TRUE(got->Child.has_value());
  EXPECT_EQ(got->Child->N, 9);
  EXPECT_EQ(got->Color.value, "BLUE");
  EXPECT_EQ(got->Fixed, "kept");  // not writable: skipped

  // Without destination: a new record of the bound type.
  auto top = DataValueToNative(Struct("s", {{"count", Int(1)}, {"name", Str("x")}}), RecType());
  ASSERT_TRUE(top.has_value());
  ASSERT_NE(top->Get<Rec>(), nullptr);
  EXPECT_EQ(top->Get<Rec>()->Count, 1);
  EXPECT_TRUE(top->Get<Rec>()->Items.empty());
}

TEST_F(DataToNativeTest, RecordDescribedByOffsetsConvertsBothWays) {
  auto inner = std::make_shared<StructType>("test.inner", BindingFieldMap{{"n", NewIntegerType()}},
                                            &NativeTypeOf<Inner>(), CanonicalFieldMap{{"n", "N"}});
  auto type = std::make_shared<StructType>(
      "test.placed",
      BindingFieldMap{{"flag", NewBooleanType()},
                      {"count", NewIntegerType()},
                      {"tags", std::make_shared<MapType>(NewStringType(), NewIntegerType(),
                                                         &NativeTypeOf<std::map<std::string, std::int64_t>>())},
                      {"child", NewOptionalType(inner)},
                      {"name", NewStringType()}},
      &NativeTypeOf<Placed>(),
      CanonicalFieldMap{{"flag", "Flag"}, {"count", "Count"}, {"tags", "Tags"}, {"child", "Child"}, {"name", "Name"}});
  auto in = Struct("test.placed", {{"flag", dv::NewBooleanValue(true)},
                                   {"count", Int(7)},
                                   {"tags", Struct("map", {{"a", Int(1)}, {"b", Int(2)}})},
                                   {"child", Struct("test.inner", {{"n", Int(9)}})},
                                   {"name", Str("n")}});
  auto got = Into<Placed>(in, type);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->Flag);
  EXPECT_EQ(got->Count, 7);
  EXPECT_EQ(got->Tags, (std::map<std::string, std::int64_t>{{"a", 1}, {"b", 2}}));
  ASSERT_TRUE(got->Child.has_value());
  EXPECT_EQ(got->Child->N, 9);
  EXPECT_EQ(got->Name, "n");

  auto out = NativeToDataValue(NativeRef::To(*got), type);
  ASSERT_TRUE(out.has_value());
  auto back = Into<Placed>(*out, type);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Count, 7);
  EXPECT_EQ(back->Tags, got->Tags);
  ASSERT_TRUE(back->Child.has_value());
  EXPECT_EQ(back->Child->N, 9);
  EXPECT_EQ(back->Name, "n");
  EXPECT_TRUE(back->Flag);
}

TEST_F(DataToNativeTest, StructureFieldFailures) {
  const std::map<std::string, std::string> count_args = {{"fieldName", "count"}, {"structName", "test.rec"}};
  ExpectErrors(Into<Rec>(Struct("s", {{"name", Str("x")}}), RecType()).error(),
               {{"rellum.bindings.typeconverter.struct.field.missing", count_args}});
  ExpectErrors(
      Into<Rec>(Struct("s", {{"count", Str("x")}, {"name", Str("x")}}), RecType()).error(),
      {Mismatch("INTEGER", "STRING"), {"rellum.bindings.typeconverter.struct.field.invalid", count_args}});
  ExpectErrors(Into<Rec>(Str("x"), RecType()).error(), {Mismatch("STRUCTURE", "STRING")});
  ExpectErrors(Into<Rec>(dv::NewErrorValue("e"), RecType()).error(), {Mismatch("STRUCTURE", "ERROR")});

  // A native field name that the record lacks fails alone, even when the input holds the field.
  auto wrong = std::make_shared<StructType>("test.wrong", BindingFieldMap{{"count", NewIntegerType()}},
                                            &NativeTypeOf<Rec>(), CanonicalFieldMap{{"count", "Counter"}});
  ExpectErrors(Into<Rec>(Struct("s", {{"count", Int(1)}}), wrong).error(),
               {{"rellum.bindings.typeconverter.struct.field.invalid",
                 {{"fieldName", "count"}, {"structName", "test.wrong"}}}});

  // The example of a nested failure: element 2 of list field f of structure S.
  auto s = std::make_shared<StructType>("S", BindingFieldMap{{"f", IntList()}}, &NativeTypeOf<Rec>(),
                                        CanonicalFieldMap{{"f", "Items"}});
  ExpectErrors(
      Into<Rec>(Struct("S", {{"f", List({Int(0), Int(1), Str("abc")})}}), s).error(),
      {Mismatch("INTEGER", "STRING"),
       {"rellum.bindings.typeconverter.list.entry.invalid", {{"index", "2"}}},
       {"rellum.bindings.typeconverter.struct.field.invalid", {{"fieldName", "f"}, {"structName", "S"}}}});
}

TEST_F(DataToNativeTest, ValidatorsRunAfterTheFieldsAndStopAtTheFirstFailure) {
  auto first = std::make_shared<Recording>(Errors{l10n::NewRuntimeError("test.first", {})});
  auto second = std::make_shared<Recording>(Errors{});
  auto bt = RecType({first, second});
  auto in = Struct("s", {{"count", Int(1)}, {"name", Str("x")}});
  ExpectErrors(Into<Rec>(in, bt).error(), {{"test.first", {}}});
  EXPECT_EQ(first->calls, 1);
  EXPECT_EQ(first->seen, in);
  EXPECT_EQ(second->calls, 0);

  auto pass = std::make_shared<Recording>(Errors{});
  auto bad_field = Into<Rec>(Struct("s", {{"count", Str("x")}, {"name", Str("x")}}), RecType({pass}));
  EXPECT_FALSE(bad_field.has_value());
  EXPECT_EQ(pass->calls, 0);
}

TEST_F(DataToNativeTest, ErrorTypeTakesErrorAndStructureValues) {
  auto et = std::make_shared<ErrorType>("test.err", BindingFieldMap{{"name", NewStringType()}},
                                        &NativeTypeOf<Rec>(), CanonicalFieldMap{{"name", "Name"}});
  auto fields = std::make_shared<dv::FieldMap>(dv::FieldMap{{"name", Str("boom")}});
  auto from_error = Into<Rec>(dv::NewErrorValue("test.err", fields), et);
  auto from_struct = Into<Rec>(dv::NewStructValue("test.err", fields), et);
  ASSERT_TRUE(from_error.has_value());
  ASSERT_TRUE(from_struct.has_value());
  EXPECT_EQ(from_error->Name, "boom");
  EXPECT_EQ(from_struct->Name, "boom");
  ExpectErrors(Into<Rec>(dv::NewErrorValue("test.err"), et).error(),
               {{"rellum.bindings.typeconverter.struct.field.missing",
                 {{"fieldName", "name"}, {"structName", "test.err"}}}});
  ExpectErrors(Into<Rec>(List({}), et).error(), {Mismatch("ERROR", "LIST")});
}

TEST_F(DataToNativeTest, RecordThatContainsItselfThroughAReference) {
  std::function<BindingTypePtr()> node_type;
  node_type = [&node_type]() -> BindingTypePtr {
    return std::make_shared<StructType>(
        "test.node",
        BindingFieldMap{{"name", NewStringType()},
                        {"next", NewOptionalType(std::make_shared<ReferenceType>(node_type))}},
        &NativeTypeOf<Node>(), CanonicalFieldMap{{"name", "Name"}, {"next", "Next"}});
  };
  auto in = Struct("test.node", {{"name", Str("a")},
                                 {"next", dv::NewOptionalValue(Struct("test.node", {{"name", Str("b")}}))}});
  auto ref = std::make_shared<ReferenceType>(node_type);
  auto got = DataValueToNative(in, ref);
  ASSERT_TRUE(got.has_value());
  const Node* a = got->Get<Node>();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Name, "a");
  ASSERT_NE(a->Next, nullptr);
  EXPECT_EQ(a->Next->Name, "b");
  EXPECT_EQ(a->Next->Next, nullptr);
}

// ---- Maps and sets --------------------------------------------------------------------------------

TEST_F(DataToNativeTest, MapInStructureEncoding) {
  using IntKeys = std::map<std::int64_t, std::string>;
  auto bt = std::make_shared<MapType>(NewIntegerType(), NewStringType(), &NativeTypeOf<IntKeys>());
  auto got =
      Into<IntKeys>(Struct("m", {{"7", Str("seven")}, {"-3", Str("minus three")}, {"+4", Str("four")}}), bt);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (IntKeys{{7, "seven"}, {-3, "minus three"}, {4, "four"}}));

  auto mem = std::make_shared<log::MemoryLogger>();
  {
    log::ScopedLogger guard(mem);
    ExpectErrors(Into<IntKeys>(Struct("m", {{"x", Str("x")}}), bt).error(),
                 {{"rellum.bindings.typeconverter.dict.value.invalid", {{"key", "x"}}}});
  }
  EXPECT_TRUE(mem->Contains(log::Level::kError, "Error converting string to int64 "));
  ExpectErrors(Into<IntKeys>(Struct("m", {{"9223372036854775808", Str("x")}}), bt).error(),
               {{"rellum.bindings.typeconverter.dict.value.invalid", {{"key", "9223372036854775808"}}}});
  ExpectErrors(
      Into<IntKeys>(Struct("m", {{"1", Int(1)}}), bt).error(),
      {Mismatch("STRING", "INTEGER"), {"rellum.bindings.typeconverter.dict.value.invalid", {{"key", "1"}}}});

  // Keys of other kinds are texts: an enumeration key takes the field name.
  using ShadeKeys = std::map<std::string, bool>;
  auto shades =
      std::make_shared<MapType>(std::make_shared<EnumType>("test.shade", &NativeTypeOf<std::string>()),
                                NewBooleanType(), &NativeTypeOf<ShadeKeys>());
  EXPECT_EQ(*Into<ShadeKeys>(Struct("m", {{"RED", dv::NewBooleanValue(true)}}), shades),
            (ShadeKeys{{"RED", true}}));
  ExpectErrors(Into<ShadeKeys>(Str("x"), shades).error(), {Mismatch("LIST", "STRING")});
}

dv::StructValuePtr Entry(dv::DataValuePtr key, dv::DataValuePtr value) {
  auto e = dv::NewStructValue("anything");
  if (key) e->SetField("key", key);
  if (value) e->SetField("value", value);
  return e;
}

TEST_F(DataToNativeTest, MapInEntryListEncoding) {
  using TextMap = std::map<std::string, std::string>;
  auto bt = std::make_shared<MapType>(NewStringType(), NewStringType(), &NativeTypeOf<TextMap>());
  auto got = Into<TextMap>(
      List({Entry(Str("a"), Str("1")), Str("ignored"), Entry(Str("b"), Str("2")), Entry(Str("a"), Str("3"))}),
      bt);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (TextMap{{"a", "3"}, {"b", "2"}}));

  ExpectErrors(
      Into<TextMap>(List({Entry(Str("a"), nullptr)}), bt).error(),
      {Mismatch("STRING", "nil"), {"rellum.bindings.typeconverter.dict.value.invalid", {{"key", "a"}}}});
  ExpectErrors(Into<TextMap>(List({Entry(nullptr, Str("v"))}), bt).error(),
               {Mismatch("STRING", "nil"), {"rellum.bindings.typeconverter.dict.key.invalid", {}}});

  using IntKeys = std::map<std::int64_t, std::int64_t>;
  auto ints = std::make_shared<MapType>(NewIntegerType(), NewIntegerType(), &NativeTypeOf<IntKeys>());
  ExpectErrors(Into<IntKeys>(List({Entry(Int(-12), Str("x"))}), ints).error(),
               {Mismatch("INTEGER", "STRING"),
                {"rellum.bindings.typeconverter.dict.value.invalid", {{"key", "-12"}}}});

  // A value that converts to nothing leaves its key out.
  using Opaque = std::map<std::string, dv::DataValuePtr>;
  auto voids = std::make_shared<MapType>(NewStringType(), NewVoidType(), &NativeTypeOf<Opaque>());
  EXPECT_TRUE(Into<Opaque>(List({Entry(Str("a"), Str("1"))}), voids)->empty());
}

TEST_F(DataToNativeTest, SetFromAListOfElements) {
  using TextSet = std::map<std::string, bool>;
  auto bt = std::make_shared<SetType>(NewStringType(), &NativeTypeOf<TextSet>());
  auto got = Into<TextSet>(List({Str("x"), Str("y"), Str("x")}), bt);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (TextSet{{"x", true}, {"y", true}}));
  ExpectErrors(Into<TextSet>(List({Str("x"), Int(1)}), bt).error(),
               {Mismatch("STRING", "INTEGER"), {"rellum.bindings.typeconverter.dict.key.invalid", {}}});
  ExpectErrors(Into<TextSet>(Str("x"), bt).error(), {Mismatch("LIST", "STRING")});
  auto missing = DataValueToNative(nullptr, NewOptionalType(bt));
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->HasValue());
  auto empty = DataValueToNative(List({}), bt);
  ASSERT_TRUE(empty.has_value());
  ASSERT_NE(empty->Get<TextSet>(), nullptr);
  EXPECT_TRUE(empty->Get<TextSet>()->empty());
}

}  // namespace
}  // namespace zt::rellumrt::bindings
