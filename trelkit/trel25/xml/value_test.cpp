#include "trelkit/trel25/xml/value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::trel25::xml {
namespace value_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

constexpr TypeDescription kAny{Kind::kInterface, "", "interface {}"};
constexpr TypeDescription kInt32Ptr{Kind::kPtr, "", "*int32", &int32Type};
constexpr TypeDescription kStrList{Kind::kSlice, "", "[]string", &stringType};
constexpr TypeDescription kInt32Array{.kind = Kind::kArray, .name = "", .display = "[3]int32", .elem = &int32Type,
                                      .array_len = 3};
constexpr TypeDescription kByteArray{.kind = Kind::kArray, .name = "", .display = "[4]uint8", .elem = &uint8Type,
                                     .array_len = 4};
constexpr TypeDescription kMap{Kind::kMap, "", "map[string]string", &stringType};

constexpr FieldDescription kInnerFields[] = {
    {.name = "N", .type = &int32Type, .tag = "n"},
};
constexpr TypeDescription kInner{Kind::kStruct, "Inner", "xml.Inner", nullptr, kInnerFields};
constexpr TypeDescription kInnerPtr{Kind::kPtr, "", "*xml.Inner", &kInner};
constexpr FieldDescription kRecFields[] = {
    {.name = "S", .type = &stringType, .tag = "s"},
    {.name = "In", .type = &kInner, .tag = "in"},
    {.name = "P", .type = &kInnerPtr, .tag = "p"},
    {.name = "Any", .type = &kAny, .tag = "any"},
    {.name = "L", .type = &kStrList, .tag = "l"},
};
constexpr TypeDescription kRec{Kind::kStruct, "Rec", "xml.Rec", nullptr, kRecFields};

TEST(Value, ZeroOfEachKind) {
  for (const TypeDescription* t : {&int8Type, &int16Type, &int32Type, &int64Type, &intType}) {
    Value v = Value::Zero(*t);
    EXPECT_TRUE(v.Consistent()) << t->display;
    EXPECT_EQ(v.Int(), 0) << t->display;
  }
  for (const TypeDescription* t : {&uint8Type, &uint16Type, &uint32Type, &uint64Type, &uintType}) {
    Value v = Value::Zero(*t);
    EXPECT_TRUE(v.Consistent()) << t->display;
    EXPECT_EQ(v.Uint(), 0u) << t->display;
  }
  for (const TypeDescription* t : {&float32Type, &float64Type}) {
    EXPECT_EQ(Value::Zero(*t).Float(), 0.0) << t->display;
  }
  EXPECT_FALSE(Value::Zero(boolType).Bool());
  EXPECT_EQ(Value::Zero(stringType).Str(), "");
  EXPECT_EQ(Value::Zero(bytesType).Str(), "");
  EXPECT_TRUE(Value::Zero(kStrList).Items().empty());
  EXPECT_EQ(Value::Zero(kByteArray).Str(), std::string(4, '\0'));
  Value arr = Value::Zero(kInt32Array);
  ASSERT_EQ(arr.Items().size(), 3u);
  EXPECT_EQ(arr.Items()[2].Type(), &int32Type);
  EXPECT_FALSE(Value::Zero(timeType).Time().has_value());
  EXPECT_TRUE(Value::Zero(kInt32Ptr).IsNil());
  EXPECT_TRUE(Value::Zero(kAny).IsNil());
  EXPECT_TRUE(Value::Zero(kMap).Consistent());

  // Records hold one zero slot per field; records held by value are built too.
  Value r = Value::Zero(kRec);
  ASSERT_EQ(r.NumField(), 5u);
  EXPECT_TRUE(r.Consistent());
  EXPECT_EQ(r.Field(1).Type(), &kInner);
  EXPECT_EQ(r.Field(1).Field(0).Int(), 0);
  EXPECT_TRUE(r.Field(2).IsNil());
  EXPECT_TRUE(r.Field(3).IsNil());
  EXPECT_EQ(r.FieldByName("L"), &r.Field(4));
  EXPECT_EQ(r.FieldByName("Missing"), nullptr);

  EXPECT_FALSE(Value().IsValid());
  EXPECT_FALSE(Value().Consistent());
}

TEST(Value, SetTruncatesToWidth) {
  struct IntCase {
    const TypeDescription* t;
    int64_t in, want;
  };
  const IntCase ints[] = {
      {&int8Type, 300, 44},
      {&int8Type, -129, 127},
      {&int16Type, 40000, -25536},
      {&int32Type, int64_t{1} << 31, std::numeric_limits<int32_t>::min()},
      {&int64Type, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min()},
      {&intType, int64_t{1} << 40, int64_t{1} << 40},
  };
  for (const IntCase& c : ints) {
    EXPECT_EQ(Value::OfInt(*c.t, c.in).Int(), c.want) << c.t->display << " " << c.in;
  }
  struct UintCase {
    const TypeDescription* t;
    uint64_t in, want;
  };
  const UintCase uints[] = {
      {&uint8Type, 256, 0},
      {&uint16Type, 65537, 1},
      {&uint32Type, (uint64_t{1} << 32) + 5, 5},
      {&uint64Type, std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint64_t>::max()},
  };
  for (const UintCase& c : uints) {
    EXPECT_EQ(Value::OfUint(*c.t, c.in).Uint(), c.want) << c.t->display << " " << c.in;
  }
  EXPECT_EQ(Value::OfFloat(float32Type, 0.1).Float(), static_cast<double>(0.1f));
  EXPECT_EQ(Value::OfFloat(float64Type, 0.1).Float(), 0.1);
}

TEST(Value, CopiesShareReferencesClonesDoNot) {
  Value r = Value::Zero(kRec);
  r.Field(2).Fill().Field(0).SetInt(1);
  r.Field(3).SetElem(Value::OfStr(stringType, "a"));
  r.Field(4).MutableItems().push_back(Value::OfStr(stringType, "x"));

  Value copy = r;
  Value clone = r.Clone();
  copy.Field(2).Elem()->Field(0).SetInt(2);
  copy.Field(3).Elem()->SetStr("b");
  copy.Field(4).MutableItems()[0].SetStr("y");  // lists are copied
  copy.Field(0).SetStr("changed");

  EXPECT_EQ(r.Field(2).Elem()->Field(0).Int(), 2);
  EXPECT_EQ(r.Field(3).Elem()->Str(), "b");
  EXPECT_EQ(r.Field(4).Items()[0].Str(), "x");
  EXPECT_EQ(r.Field(0).Str(), "");

  EXPECT_EQ(clone.Field(2).Elem()->Field(0).Int(), 1);
  EXPECT_EQ(clone.Field(3).Elem()->Str(), "a");
  EXPECT_NE(clone.Field(2).Elem(), r.Field(2).Elem());

  // ShareElem makes a second handle to the same value; SetNil drops only this handle.
  Value other = Value::Zero(kInnerPtr);
  other.ShareElem(r.Field(2));
  EXPECT_EQ(other.Elem(), r.Field(2).Elem());
  other.SetNil();
  EXPECT_FALSE(r.Field(2).IsNil());
}

// AssignStr replaces the text held, longer or shorter, and gives a value that held another
// payload (built by hand) its text.
TEST(Value, AssignStrReplacesTheText) {
  Value v = Value::OfStr(stringType, "a text well past the inline capacity of a string");
  v.AssignStr("short");
  EXPECT_EQ(v.Str(), "short");
  v.AssignStr("");
  EXPECT_EQ(v.Str(), "");
  v.AssignStr(std::string(100, 'x'));
  EXPECT_EQ(v.Str(), std::string(100, 'x'));

  Value odd = Value::Zero(int32Type);  // holds an integer
  odd.AssignStr("now a text");
  EXPECT_EQ(odd.Str(), "now a text");
}

TEST(Value, Fill) {
  Value p = Value::Zero(kInnerPtr);
  Value& inner = p.Fill();
  EXPECT_FALSE(p.IsNil());
  EXPECT_EQ(inner.Type(), &kInner);
  inner.Field(0).SetInt(9);
  // A present reference keeps what it refers to.
  EXPECT_EQ(&p.Fill(), &inner);
  EXPECT_EQ(p.Fill().Field(0).Int(), 9);
  EXPECT_EQ(Value::NewPtr(kInt32Ptr).Elem()->Type(), &int32Type);
  // An interface value cannot be filled: it has no type of its own to create.
  Value any = Value::Zero(kAny);
  EXPECT_THROW(any.Fill(), std::logic_error);
}

TEST(Value, ConsistentDetectsMismatchedPayloads) {
  Value i = Value::Zero(int32Type);
  i.SetStr("5");
  EXPECT_FALSE(i.Consistent());
  Value r = Value::Zero(kRec);
  r.MutableItems().pop_back();
  EXPECT_FALSE(r.Consistent());
  Value b = Value::Zero(bytesType);
  b.MutableStr() = "raw";
  EXPECT_TRUE(b.Consistent());
}

// A field name resolved once gives the slot FieldByName finds; places that are no record give
// null instead of failing.
// Readers of a value that holds another kind give zeros instead of throwing.
TEST(Value, ReadersOfTheWrongKindGiveZeros) {
  Value text = Value::OfStr(stringType, "5");
  EXPECT_FALSE(text.Bool());
  EXPECT_EQ(text.Int(), 0);
  EXPECT_EQ(text.Uint(), 0u);
  EXPECT_EQ(text.Float(), 0.0);
  EXPECT_TRUE(text.Items().empty());
  EXPECT_TRUE(text.IsNil());
  EXPECT_EQ(text.Elem(), nullptr);
  EXPECT_FALSE(static_cast<const Value&>(text).Field(0).IsValid());

  Value num = Value::OfInt(int32Type, 7);
  EXPECT_EQ(num.Str(), "");
  EXPECT_EQ(num.Int(), 7);

  Value r = Value::Zero(kRec);
  r.MutableItems().pop_back();  // one field short
  const Value& cr = r;
  EXPECT_FALSE(cr.Field(kRec.fields.size() - 1).IsValid());
  EXPECT_TRUE(cr.Field(0).IsValid());
  EXPECT_EQ(cr.Field(0).Str(), "");
}

TEST(Value, FieldIndexAndFieldByName) {
  Value r = Value::Zero(kRec);
  const std::optional<size_t> l = Value::FieldIndex(kRec, "L");
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(&r.Field(*l), r.FieldByName("L"));
  EXPECT_FALSE(Value::FieldIndex(kRec, "Missing").has_value());
  EXPECT_EQ(r.FieldByName("Missing"), nullptr);
  EXPECT_EQ(Value().FieldByName("S"), nullptr);
  EXPECT_EQ(Value::Zero(stringType).FieldByName("S"), nullptr);
  r.MutableItems().pop_back();  // inconsistent: one slot short
  EXPECT_EQ(r.FieldByName("S"), nullptr);
}

}  // namespace
}  // namespace value_test
}  // namespace zt::trelkit::trel25::xml
