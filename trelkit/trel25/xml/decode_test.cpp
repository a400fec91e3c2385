#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include "platform/timex/rfc3339.h"
#include "trelkit/trel25/xml/tokenizer.h"
#include "trelkit/trel25/xml/typeinfo.h"
#include "trelkit/trel25/xml/value.h"

// Hand-written descriptions in the shape the generated tables have: a small event family with a
// handle type, a record of another family, object references and their list wrapper, an
// enumeration, and records exercising each field mode.
namespace zt::trelkit::trel25::xml::decodetest {

extern const TypeDescription kEventPtr;
extern const TypeDescription kVmEventPtr;
extern const TypeDescription kMethodFaultPtr;
extern const TypeDescription kMorPtr;

// Event (family 1..3) and VmEvent (2), MethodFault (another family, 5).
const FieldDescription kEventFields[] = {
    {.name = "Key", .type = &int32Type, .tag = "key"},
    {.name = "Msg", .type = &stringType, .tag = "fullFormattedMessage,omitempty"},
};
const TypeDescription kEvent{.kind = Kind::kStruct,
                             .name = "Event",
                             .display = "types.Event",
                             .fields = kEventFields,
                             .family_first = 1,
                             .family_end = 3,
                             .pointer = &kEventPtr};
const TypeDescription kEventPtr{Kind::kPtr, "", "*types.Event", &kEvent};

const FieldDescription kVmEventFields[] = {
    {.name = "Key", .type = &int32Type, .tag = "key"},
    {.name = "Msg", .type = &stringType, .tag = "fullFormattedMessage,omitempty"},
    {.name = "Vm", .type = &stringType, .tag = "vm"},
};
const TypeDescription kVmEvent{.kind = Kind::kStruct,
                               .name = "VmEvent",
                               .display = "types.VmEvent",
                               .fields = kVmEventFields,
                               .base = &kEvent,
                               .family_first = 2,
                               .family_end = 3,
                               .pointer = &kVmEventPtr};
const TypeDescription kVmEventPtr{Kind::kPtr, "", "*types.VmEvent", &kVmEvent};

const TypeDescription kStringList{Kind::kSlice, "", "[]string", &stringType};
const FieldDescription kMethodFaultFields[] = {
    {.name = "FaultMessage", .type = &kStringList, .tag = "faultMessage,omitempty"},
};
const TypeDescription kMethodFault{.kind = Kind::kStruct,
                                   .name = "MethodFault",
                                   .display = "types.MethodFault",
                                   .fields = kMethodFaultFields,
                                   .family_first = 5,
                                   .family_end = 6,
                                   .pointer = &kMethodFaultPtr};
const TypeDescription kMethodFaultPtr{Kind::kPtr, "", "*types.MethodFault", &kMethodFault};

const TypeDescription kBaseEvent{Kind::kInterface, "BaseEvent", "types.BaseEvent", &kEvent};
// A fault element type: a handle type of the event family, registered under its own name.
const TypeDescription kEventFault{Kind::kInterface, "EventFault", "types.EventFault", &kEvent};
const TypeDescription kAnyType{Kind::kInterface, "AnyType", "types.AnyType", nullptr};
const TypeDescription kBaseEventList{Kind::kSlice, "", "[]types.BaseEvent", &kBaseEvent};

const FieldDescription kMorFields[] = {
    {.name = "Type", .type = &stringType, .tag = "type,attr"},
    {.name = "Value", .type = &stringType, .tag = ",chardata"},
};
const TypeDescription kMor{.kind = Kind::kStruct,
                           .name = "ManagedObjectReference",
                           .display = "types.ManagedObjectReference",
                           .fields = kMorFields,
                           .pointer = &kMorPtr};
const TypeDescription kMorPtr{Kind::kPtr, "", "*types.ManagedObjectReference", &kMor};
const TypeDescription kMorList{Kind::kSlice, "", "[]types.ManagedObjectReference", &kMor};

const FieldDescription kArrayOfMorFields[] = {
    {.name = "ManagedObjectReference", .type = &kMorList, .tag = "ManagedObjectReference,omitempty"},
};
const TypeDescription kArrayOfMor{Kind::kStruct, "ArrayOfManagedObjectReference",
                                  "types.ArrayOfManagedObjectReference", nullptr, kArrayOfMorFields};
const FieldDescription kArrayOfEventFields[] = {
    {.name = "Event", .type = &kBaseEventList, .tag = "Event,omitempty,typeattr"},
};
const TypeDescription kArrayOfEvent{Kind::kStruct, "ArrayOfEvent", "types.ArrayOfEvent", nullptr,
                                    kArrayOfEventFields};

const TypeDescription kTaskInfoState{Kind::kString, "TaskInfoState", "types.TaskInfoState"};

// A property-change-like response record.
const FieldDescription kChangeFields[] = {
    {.name = "Name", .type = &stringType, .tag = "name"},
    {.name = "Val", .type = &kAnyType, .tag = "val,typeattr"},
    {.name = "Ev", .type = &kBaseEvent, .tag = "ev,omitempty,typeattr"},
    {.name = "Evs", .type = &kBaseEventList, .tag = "evs,omitempty,typeattr"},
    {.name = "Obj", .type = &kMor, .tag = "obj"},
};
const TypeDescription kChange{Kind::kStruct, "Change", "types.Change", nullptr, kChangeFields};
const TypeDescription kChangePtr{Kind::kPtr, "", "*types.Change", &kChange};

std::pair<const TypeDescription*, bool> fakeLookup(std::string_view name) {
  static const std::map<std::string_view, const TypeDescription*> table = {
      {"ArrayOfEvent", &kArrayOfEvent},
      {"ArrayOfManagedObjectReference", &kArrayOfMor},
      {"BaseEvent", &kEvent},
      {"Event", &kEvent},
      {"EventFault", &kEventFault},
      {"ManagedObjectReference", &kMor},
      {"MethodFault", &kMethodFault},
      {"TaskInfoState", &kTaskInfoState},
      {"VmEvent", &kVmEvent},
  };
  auto it = table.find(name);
  if (it == table.end()) return {nullptr, false};
  return {it->second, true};
}

}  // namespace zt::trelkit::trel25::xml::decodetest

namespace zt::trelkit::trel25::xml {
namespace decode_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

using namespace decodetest;  // NOLINT(google-build-using-namespace)
namespace errors = ::zt::platform::errors;
namespace timex = ::zt::platform::timex;

// A readable rendering of a value with its dynamic types: int32(5), "text" for plain strings,
// types.Event{Key:int32(3) Msg:""}, &... for present references, nil, [a b].
std::string show(const Value& v) {
  if (!v.IsValid()) return "<none>";
  const TypeDescription& t = *v.Type();
  const Kind k = t.kind;
  if (k == Kind::kBool) return fmt::format("bool({})", v.Bool());
  if (IsSignedKind(k)) return fmt::format("{}({})", t.display, v.Int());
  if (IsUnsignedKind(k)) return fmt::format("{}({})", t.display, v.Uint());
  if (IsFloatKind(k)) return fmt::format("{}({})", t.display, v.Float());
  if (k == Kind::kString) {
    if (&t == &stringType) return fmt::format("{:?}", v.Str());
    return fmt::format("{}({:?})", t.display, v.Str());
  }
  if (IsBytesType(t)) return fmt::format("bytes({:?})", v.Str());
  if (k == Kind::kSlice) {
    std::string out = "[";
    for (size_t i = 0; i < v.Items().size(); ++i) out += (i ? " " : "") + show(v.Items()[i]);
    return out + "]";
  }
  if (k == Kind::kPtr || k == Kind::kInterface) return v.IsNil() ? "nil" : (k == Kind::kPtr ? "&" : "") + show(*v.Elem());
  if (IsTimeType(t)) return v.Time() ? "time(" + timex::FormatRFC3339Nano(*v.Time()) + ")" : "time(zero)";
  if (k == Kind::kStruct) {
    std::string out = std::string(t.display) + "{";
    for (size_t i = 0; i < v.NumField(); ++i) {
      out += fmt::format("{}{}:{}", i ? " " : "", t.fields[i].name, show(v.Field(i)));
    }
    return out + "}";
  }
  return "?";
}

std::string errorText(const Status& st) { return st ? "ok" : "error: " + st.error().Message(); }

// Decodes doc into a new value of ptr's referent (with the fake registry unless typed is false)
// and renders it, or gives the error.
std::string decodeShow(const TypeDescription& ptr, std::string_view doc, bool typed = true) {
  Decoder d(doc);
  if (typed) d.TypeFunc = fakeLookup;
  Value ref = Value::NewPtr(ptr);
  Status st = d.Decode(ref);
  if (!st) return "error: " + st.error().Message();
  return show(*ref.Elem());
}

// The field of that name in a decoded Change record.
std::string changeField(std::string_view doc, std::string_view field) {
  Decoder d(doc);
  d.TypeFunc = fakeLookup;
  Value ref = Value::NewPtr(kChangePtr);
  Status st = d.Decode(ref);
  if (!st) return "error: " + st.error().Message();
  return show(*ref.Elem()->FieldByName(field));
}

// ---- Typed values in interface places ------------------------------------------------------

TEST(DecodeTypedValues, AnyValueFieldTakesTheNamedType) {
  struct Case {
    std::string_view doc;
    std::string want;
  };
  const Case cases[] = {
      // The xsi prefix is not declared: the attribute keeps the prefix as written.
      {R"(<c><val xsi:type="xsd:int">5</val></c>)", "int32(5)"},
      {R"(<c xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><val xsi:type="xsd:int">-7</val></c>)",
       "int32(-7)"},
      {R"(<c><val xsi:type="xsd:string"> a b
</val></c>)",
       "\" a b\\n\""},
      {R"(<c><val xsi:type="xsd:dateTime">2024-03-05T14:07:09.5+05:30</val></c>)",
       "time(2024-03-05T14:07:09.5+05:30)"},
      {R"(<c><val xsi:type="xsd:boolean"> true </val></c>)", "bool(true)"},
      {R"(<c><val xsi:type="xsd:unsignedShort">-1</val></c>)", "uint16(65535)"},
      {R"(<c><val xsi:type="xsd:base64Binary">aGk=</val></c>)", "bytes(\"aGk=\")"},
      {R"(<c><val xsi:type="TaskInfoState">running</val></c>)", "types.TaskInfoState(\"running\")"},
      // A record into an any-value place is stored as the record itself.
      {R"(<c><val xsi:type="ManagedObjectReference" type="Folder">group-d1</val></c>)",
       "types.ManagedObjectReference{Type:\"Folder\" Value:\"group-d1\"}"},
      // The name is used exactly as written: another prefix, or none, finds no primitive type.
      {R"(<c><val xsi:type="xs:int">5</val></c>)", "nil"},
      {R"(<c><val xsi:type="int">5</val></c>)", "nil"},
      // No type attribute, or an empty one: "AnyType" is not registered.
      {R"(<c><val>5</val></c>)", "nil"},
      {R"(<c><val xsi:type="">5</val></c>)", "nil"},
      // An unregistered name.
      {R"(<c><val xsi:type="Nope"><x>1</x></val></c>)", "nil"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(changeField(c.doc, "Val"), c.want) << c.doc;
  }
}

TEST(DecodeTypedValues, TypedValueErrorsAreReported) {
  EXPECT_EQ(changeField(R"(<c><val xsi:type="xsd:int">five</val></c>)", "Val"),
            "error: strconv.ParseInt: parsing \"five\": invalid syntax");
  // Date-time text is not trimmed.
  EXPECT_EQ(changeField(R"(<c><val xsi:type="xsd:dateTime"> 2024-03-05T14:07:09Z</val></c>)", "Val").rfind("error: ", 0),
            0u);
}

TEST(DecodeTypedValues, FamilyFieldTakesAReferenceToTheRecord) {
  EXPECT_EQ(changeField(R"(<c><ev xsi:type="VmEvent"><key>4</key><vm>vm-1</vm></ev></c>)", "Ev"),
            "&types.VmEvent{Key:int32(4) Msg:\"\" Vm:\"vm-1\"}");
  // Without a type attribute the handle's own name "BaseEvent" leads to the base record.
  EXPECT_EQ(changeField(R"(<c><ev><key>3</key><vm>ignored</vm></ev></c>)", "Ev"),
            "&types.Event{Key:int32(3) Msg:\"\"}");
  EXPECT_EQ(changeField(R"(<c><ev xsi:type=""><key>3</key></ev></c>)", "Ev"), "&types.Event{Key:int32(3) Msg:\"\"}");
  EXPECT_EQ(changeField(R"(<c><ev xsi:type="BaseEvent"><key>2</key></ev></c>)", "Ev"),
            "&types.Event{Key:int32(2) Msg:\"\"}");
}

TEST(DecodeTypedValues, TypesOutsideTheFamilyLeaveThePlaceEmpty) {
  // A record of another family, a handle type (an interface type itself), and a primitive: the
  // element is consumed and the following fields still decode.
  const std::string_view docs[] = {
      R"(<c><ev xsi:type="MethodFault"><faultMessage>m</faultMessage></ev><name>after</name></c>)",
      R"(<c><ev xsi:type="EventFault"><key>1</key></ev><name>after</name></c>)",
      R"(<c><ev xsi:type="xsd:int">1</ev><name>after</name></c>)",
      R"(<c><ev xsi:type="Nope"><key>1</key></ev><name>after</name></c>)",
      R"(<c><val xsi:type="EventFault"><key>1</key></val><name>after</name></c>)",
  };
  for (std::string_view doc : docs) {
    Decoder d(doc);
    d.TypeFunc = fakeLookup;
    Value ref = Value::NewPtr(kChangePtr);
    ASSERT_EQ(errorText(d.Decode(ref)), "ok") << doc;
    EXPECT_EQ(show(*ref.Elem()->FieldByName("Ev")), "nil") << doc;
    EXPECT_EQ(show(*ref.Elem()->FieldByName("Val")), "nil") << doc;
    EXPECT_EQ(show(*ref.Elem()->FieldByName("Name")), "\"after\"") << doc;
  }
  // In a list of handles such an element leaves an empty item.
  EXPECT_EQ(changeField(R"(<c><evs xsi:type="MethodFault"/><evs><key>1</key></evs></c>)", "Evs"),
            "[nil &types.Event{Key:int32(1) Msg:\"\"}]");
}

TEST(DecodeTypedValues, ListWrapperRecords) {
  EXPECT_EQ(changeField(R"(<c><val xsi:type="ArrayOfManagedObjectReference">
      <ManagedObjectReference type="Folder">group-d1</ManagedObjectReference>
      <ManagedObjectReference type="Datacenter" xsi:type="ManagedObjectReference">dc-1</ManagedObjectReference>
      <ManagedObjectReference type="HostSystem">host-9</ManagedObjectReference>
    </val></c>)",
                        "Val"),
            "types.ArrayOfManagedObjectReference{ManagedObjectReference:["
            "types.ManagedObjectReference{Type:\"Folder\" Value:\"group-d1\"} "
            "types.ManagedObjectReference{Type:\"Datacenter\" Value:\"dc-1\"} "
            "types.ManagedObjectReference{Type:\"HostSystem\" Value:\"host-9\"}]}");
  // A wrapper of a family resolves each item's type attribute in turn.
  EXPECT_EQ(changeField(R"(<c><val xsi:type="ArrayOfEvent">
      <Event xsi:type="VmEvent"><key>1</key><vm>a</vm></Event>
      <Event><key>2</key></Event>
      <Event xsi:type="trel:VmEvent"><key>3</key></Event>
    </val></c>)",
                        "Val"),
            "types.ArrayOfEvent{Event:[&types.VmEvent{Key:int32(1) Msg:\"\" Vm:\"a\"} "
            "&types.Event{Key:int32(2) Msg:\"\"} nil]}");
}

TEST(DecodeTypedValues, ObjectReferenceTypeComesFromItsOwnAttribute) {
  const std::string want = "types.ManagedObjectReference{Type:\"VirtualMachine\" Value:\"vm-7\"}";
  EXPECT_EQ(changeField(R"(<c><obj xsi:type="ManagedObjectReference" type="VirtualMachine">vm-7</obj></c>)", "Obj"),
            want);
  EXPECT_EQ(changeField(R"(<c xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><obj type="VirtualMachine" xsi:type="ManagedObjectReference">vm-7</obj></c>)",
                        "Obj"),
            want);
  // A concrete field is decoded as its declared type whatever the type attribute says.
  EXPECT_EQ(changeField(R"(<c><obj xsi:type="VmEvent">x</obj></c>)", "Obj"),
            "types.ManagedObjectReference{Type:\"\" Value:\"x\"}");
}

TEST(DecodeTypedValues, InterfaceHoldingAReferenceDecodesIntoIt) {
  Value ref = Value::NewPtr(kChangePtr);
  Value held = Value::NewPtr(kEventPtr);
  held.Elem()->Field(1).SetStr("kept");
  ref.Elem()->FieldByName("Ev")->SetElem(held);
  Decoder d(R"(<c><ev xsi:type="VmEvent"><key>9</key></ev></c>)");
  d.TypeFunc = fakeLookup;
  ASSERT_EQ(errorText(d.Decode(ref)), "ok");
  // The held Event is filled in place (shared with `held`), not replaced by a VmEvent.
  EXPECT_EQ(show(held), "&types.Event{Key:int32(9) Msg:\"kept\"}");
  EXPECT_EQ(show(*ref.Elem()->FieldByName("Ev")), show(held));
}

TEST(DecodeTypedValues, TypeFuncSurvivesMovingTheDecoder) {
  Decoder d(R"(<c><ev xsi:type="VmEvent"><key>4</key></ev></c>)");
  d.TypeFunc = fakeLookup;
  Decoder moved(std::move(d));
  Value ref = Value::NewPtr(kChangePtr);
  ASSERT_EQ(errorText(moved.Decode(ref)), "ok");
  EXPECT_EQ(show(*ref.Elem()->FieldByName("Ev")), "&types.VmEvent{Key:int32(4) Msg:\"\" Vm:\"\"}");
}

// Many type names in one answer, more than the decoder keeps at once, and one longer than the
// names it keeps: each element gets the type its own attribute names.
const TypeDescription kAnyList{Kind::kSlice, "", "[]types.AnyType", &kAnyType};
const FieldDescription kValsFields[] = {
    {.name = "V", .type = &kAnyList, .tag = "v,typeattr"},
};
const TypeDescription kVals{Kind::kStruct, "Vals", "xml.Vals", nullptr, kValsFields};
const TypeDescription kValsPtr{Kind::kPtr, "", "*xml.Vals", &kVals};
const TypeDescription kNamedTexts[] = {
    {Kind::kString, "T0", "types.T0"},  {Kind::kString, "T1", "types.T1"},  {Kind::kString, "T2", "types.T2"},
    {Kind::kString, "T3", "types.T3"},  {Kind::kString, "T4", "types.T4"},  {Kind::kString, "T5", "types.T5"},
    {Kind::kString, "T6", "types.T6"},  {Kind::kString, "T7", "types.T7"},  {Kind::kString, "T8", "types.T8"},
    {Kind::kString, "T9", "types.T9"},  {Kind::kString, "T10", "types.T10"},
    {Kind::kString, "AVeryLongEnumerationNameThatRunsOnPastFortyEightBytes", "types.Long"},
};

TEST(DecodeTypedValues, EveryElementGetsTheTypeItsAttributeNames) {
  std::map<std::string, int, std::less<>> asked;
  auto lookup = [&](std::string_view name) -> std::pair<const TypeDescription*, bool> {
    ++asked[std::string(name)];
    for (const TypeDescription& t : kNamedTexts) {
      if (t.name == name) return {&t, true};
    }
    return {nullptr, false};
  };
  // T0..T10 and the long name, then all of them again in another order, and an unknown name.
  std::string doc = R"(<r xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)";
  std::string want = "[";
  auto add = [&](const TypeDescription& t, int n) {
    doc += fmt::format(R"(<v xsi:type="{}">{}{}</v>)", t.name, t.name, n);
    want += fmt::format("{}{}(\"{}{}\")", want.size() > 1 ? " " : "", t.display, t.name, n);
  };
  for (const TypeDescription& t : kNamedTexts) add(t, 1);
  for (size_t i = std::size(kNamedTexts); i-- > 0;) add(kNamedTexts[i], 2);
  add(kNamedTexts[3], 3);
  add(kNamedTexts[11], 3);
  doc += R"(<v xsi:type="Unknown">u</v></r>)";
  want += " nil]";

  Decoder d(doc);
  d.TypeFunc = lookup;
  Value ref = Value::NewPtr(kValsPtr);
  ASSERT_EQ(errorText(d.Decode(ref)), "ok");
  EXPECT_EQ(show(ref.Elem()->Field(0)), want);
  // Every name was looked up, the unknown one too.
  EXPECT_EQ(asked.size(), std::size(kNamedTexts) + 1);
}

TEST(DecodeTypedValues, AFailedValueLeavesItsPlaceEmpty) {
  Decoder d(R"(<c><name>n</name><val xsi:type="xsd:int">five</val></c>)");
  d.TypeFunc = fakeLookup;
  Value ref = Value::NewPtr(kChangePtr);
  EXPECT_EQ(errorText(d.Decode(ref)), "error: strconv.ParseInt: parsing \"five\": invalid syntax");
  EXPECT_TRUE(ref.Elem()->FieldByName("Val")->IsNil());
  EXPECT_EQ(show(*ref.Elem()->FieldByName("Name")), "\"n\"");
  // A record that fails part way is not kept either.
  Decoder rec(R"(<c><ev xsi:type="VmEvent"><vm>v</vm><key>x</key></ev></c>)");
  rec.TypeFunc = fakeLookup;
  Value ref2 = Value::NewPtr(kChangePtr);
  EXPECT_NE(errorText(rec.Decode(ref2)), "ok");
  EXPECT_TRUE(ref2.Elem()->FieldByName("Ev")->IsNil());
}

// ---- Lists, references, bytes --------------------------------------------------------------

const TypeDescription kInt32List{Kind::kSlice, "", "[]int32", &int32Type};
const TypeDescription kStringPtr{Kind::kPtr, "", "*string", &stringType};
const TypeDescription kInt32Ptr{Kind::kPtr, "", "*int32", &int32Type};
const TypeDescription kBoolPtr{Kind::kPtr, "", "*bool", &boolType};
const TypeDescription kTimePtr{Kind::kPtr, "", "*time.Time", &timeType};
const FieldDescription kHolderFields[] = {
    {.name = "Nums", .type = &kInt32List, .tag = "n"},
    {.name = "S", .type = &kStringPtr, .tag = "s"},
    {.name = "I", .type = &kInt32Ptr, .tag = "i"},
    {.name = "B", .type = &kBoolPtr, .tag = "b"},
    {.name = "Ev", .type = &kEventPtr, .tag = "ev"},
    {.name = "Raw", .type = &bytesType, .tag = "raw"},
    {.name = "Strs", .type = &kStringList, .tag = "str"},
};
const TypeDescription kHolder{Kind::kStruct, "Holder", "xml.Holder", nullptr, kHolderFields};
const TypeDescription kHolderPtr{Kind::kPtr, "", "*xml.Holder", &kHolder};

TEST(DecodeLists, RepeatedElementsAppendInDocumentOrder) {
  Value ref = Value::NewPtr(kHolderPtr);
  Value& nums = *ref.Elem()->FieldByName("Nums");
  nums.AppendZero().SetInt(10);
  nums.AppendZero().SetInt(20);
  ASSERT_EQ(errorText(Unmarshal("<h><n>1</n><n/><n> 3\n</n><str>a</str><str></str></h>", ref)), "ok");
  EXPECT_EQ(show(nums), "[int32(10) int32(20) int32(1) int32(0) int32(3)]");
  EXPECT_EQ(show(*ref.Elem()->FieldByName("Strs")), "[\"a\" \"\"]");
}

// Items of lists filled side by side stay with their lists, in order, and each list ends in a
// block of exactly its items.
TEST(DecodeLists, InterleavedListsKeepTheirItems) {
  Value ref = Value::NewPtr(kHolderPtr);
  ASSERT_EQ(errorText(Unmarshal("<h><n>1</n><str>a</str><n>2</n><i>7</i><str>b</str><n>3</n></h>", ref)), "ok");
  const Value& nums = *ref.Elem()->FieldByName("Nums");
  const Value& strs = *ref.Elem()->FieldByName("Strs");
  EXPECT_EQ(show(nums), "[int32(1) int32(2) int32(3)]");
  EXPECT_EQ(show(strs), "[\"a\" \"b\"]");
  EXPECT_EQ(nums.Items().capacity(), 3u);
  EXPECT_EQ(strs.Items().capacity(), 2u);
  // A second answer into the same value appends.
  ASSERT_EQ(errorText(Unmarshal("<h><str>c</str></h>", ref)), "ok");
  EXPECT_EQ(show(strs), "[\"a\" \"b\" \"c\"]");
}

const FieldDescription kBunchFields[] = {{.name = "N", .type = &kInt32List, .tag = "n"}};
const TypeDescription kBunch{Kind::kStruct, "Bunch", "xml.Bunch", nullptr, kBunchFields};
const TypeDescription kBunchList{Kind::kSlice, "", "[]xml.Bunch", &kBunch};
const FieldDescription kBunchesFields[] = {
    {.name = "Bs", .type = &kBunchList, .tag = "b"},
    {.name = "Tail", .type = &kInt32List, .tag = "t"},
};
const TypeDescription kBunches{Kind::kStruct, "Bunches", "xml.Bunches", nullptr, kBunchesFields};
const TypeDescription kBunchesPtr{Kind::kPtr, "", "*xml.Bunches", &kBunches};

// Lists inside the items of a list being filled: each item's lists are complete when the item
// is, and a failure deep inside removes the outer item that failed, keeping the others.
TEST(DecodeLists, ListsInsideListItems) {
  Value ref = Value::NewPtr(kBunchesPtr);
  ASSERT_EQ(errorText(Unmarshal("<h><t>9</t><b><n>1</n><n>2</n></b><b/><b><n>3</n></b><t>8</t></h>", ref)), "ok");
  EXPECT_EQ(show(*ref.Elem()), "xml.Bunches{Bs:[xml.Bunch{N:[int32(1) int32(2)]} xml.Bunch{N:[]} "
                               "xml.Bunch{N:[int32(3)]}] Tail:[int32(9) int32(8)]}");

  Value bad = Value::NewPtr(kBunchesPtr);
  Status st = Unmarshal("<h><b><n>1</n></b><t>5</t><b><n>2</n><n>x</n></b></h>", bad);
  EXPECT_EQ(errorText(st), "error: strconv.ParseInt: parsing \"x\": invalid syntax");
  EXPECT_EQ(show(*bad.Elem()), "xml.Bunches{Bs:[xml.Bunch{N:[int32(1)]}] Tail:[int32(5)]}");
}

TEST(DecodeLists, FailedItemIsCutBack) {
  Value ref = Value::NewPtr(kHolderPtr);
  Status st = Unmarshal("<h><n>1</n><n>2</n><n>x</n><n>4</n></h>", ref);
  EXPECT_EQ(errorText(st), "error: strconv.ParseInt: parsing \"x\": invalid syntax");
  EXPECT_EQ(show(*ref.Elem()->FieldByName("Nums")), "[int32(1) int32(2)]");
}

TEST(DecodeReferences, EmptyElementsCreateZeroReferents) {
  Value ref = Value::NewPtr(kHolderPtr);
  ASSERT_EQ(errorText(Unmarshal("<h><s/><i></i><b/><ev/><raw/></h>", ref)), "ok");
  EXPECT_EQ(show(*ref.Elem()),
            "xml.Holder{Nums:[] S:&\"\" I:&int32(0) B:&bool(false) Ev:&types.Event{Key:int32(0) Msg:\"\"} "
            "Raw:bytes(\"\") Strs:[]}");
  // Untouched references stay absent; Base64 text is kept as written.
  Value other = Value::NewPtr(kHolderPtr);
  ASSERT_EQ(errorText(Unmarshal("<h><raw>aGVsbG8=\n</raw></h>", other)), "ok");
  EXPECT_EQ(show(*other.Elem()->FieldByName("S")), "nil");
  EXPECT_EQ(show(*other.Elem()->FieldByName("Raw")), "bytes(\"aGVsbG8=\\n\")");
}

// ---- Primitive text ------------------------------------------------------------------------

// Decodes <v>text</v> into a value of type t.
std::string decodeScalar(const TypeDescription& t, std::string_view text) {
  const std::string display = "*" + std::string(t.display);
  const TypeDescription ptr{Kind::kPtr, "", display, &t};
  Value ref = Value::NewPtr(ptr);
  Status st = Unmarshal("<v>" + std::string(text) + "</v>", ref);
  if (!st) return "error: " + st.error().Message();
  return show(*ref.Elem());
}

TEST(DecodePrimitives, ParseTable) {
  struct Case {
    const TypeDescription* type;
    std::string_view text;
    std::string want;
  };
  const Case cases[] = {
      {&boolType, "", "bool(false)"},
      {&boolType, "1", "bool(true)"},
      {&boolType, "T", "bool(true)"},
      {&boolType, "TRUE", "bool(true)"},
      {&boolType, "True", "bool(true)"},
      {&boolType, " \n true\t", "bool(true)"},
      {&boolType, "f", "bool(false)"},
      {&boolType, "False", "bool(false)"},
      {&boolType, "tRUE", "error: strconv.ParseBool: parsing \"tRUE\": invalid syntax"},
      {&boolType, "yes", "error: strconv.ParseBool: parsing \"yes\": invalid syntax"},

      {&int8Type, "", "int8(0)"},
      {&int8Type, "127", "int8(127)"},
      {&int8Type, "-128", "int8(-128)"},
      {&int8Type, "128", "error: strconv.ParseInt: parsing \"128\": value out of range"},
      {&int8Type, "-129", "error: strconv.ParseInt: parsing \"-129\": value out of range"},
      {&int16Type, "+1", "int16(1)"},
      {&int16Type, "32768", "error: strconv.ParseInt: parsing \"32768\": value out of range"},
      {&int32Type, " 42 \n", "int32(42)"},
      {&int32Type, "007", "int32(7)"},
      {&int32Type, "4 2", "error: strconv.ParseInt: parsing \"4 2\": invalid syntax"},
      {&int32Type, "0x10", "error: strconv.ParseInt: parsing \"0x10\": invalid syntax"},
      {&int32Type, "1_000", "error: strconv.ParseInt: parsing \"1_000\": invalid syntax"},
      {&int32Type, "-", "error: strconv.ParseInt: parsing \"-\": invalid syntax"},
      {&int32Type, "1.0", "error: strconv.ParseInt: parsing \"1.0\": invalid syntax"},
      {&int64Type, "9223372036854775807", "int64(9223372036854775807)"},
      {&int64Type, "-9223372036854775808", "int64(-9223372036854775808)"},
      {&int64Type, "9223372036854775808",
       "error: strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
      {&int64Type, "99999999999999999999x",
       "error: strconv.ParseInt: parsing \"99999999999999999999x\": value out of range"},
      {&intType, "-5", "int(-5)"},

      {&uint8Type, "255", "uint8(255)"},
      {&uint8Type, "256", "error: strconv.ParseUint: parsing \"256\": value out of range"},
      {&uint8Type, "-1", "uint8(255)"},
      {&uint8Type, "-129", "error: strconv.ParseInt: parsing \"-129\": value out of range"},
      {&uint16Type, "-1", "uint16(65535)"},
      {&uint16Type, "-32768", "uint16(32768)"},
      {&uint16Type, "-32769", "error: strconv.ParseInt: parsing \"-32769\": value out of range"},
      // The minus rule looks at the untrimmed text: a space before it is a syntax error, and so
      // is one after it.
      {&uint16Type, " -1", "error: strconv.ParseUint: parsing \"-1\": invalid syntax"},
      {&uint16Type, "-1 ", "error: strconv.ParseInt: parsing \"-1 \": invalid syntax"},
      {&uint32Type, "-1", "uint32(4294967295)"},
      {&uint32Type, " 7\n", "uint32(7)"},
      {&uint32Type, "+1", "error: strconv.ParseUint: parsing \"+1\": invalid syntax"},
      {&uint32Type, "4294967296", "error: strconv.ParseUint: parsing \"4294967296\": value out of range"},
      {&uint64Type, "18446744073709551615", "uint64(18446744073709551615)"},
      {&uint64Type, "18446744073709551616",
       "error: strconv.ParseUint: parsing \"18446744073709551616\": value out of range"},
      {&uint64Type, "-1", "uint64(18446744073709551615)"},
      {&uintType, "", "uint(0)"},

      {&float64Type, "", "float64(0)"},
      {&float64Type, " 2.5e3\n", "float64(2500)"},
      {&float64Type, "+.5", "float64(0.5)"},
      {&float64Type, "5.", "float64(5)"},
      {&float64Type, "1E-2", "float64(0.01)"},
      {&float64Type, "INF", "float64(inf)"},
      {&float64Type, "-INF", "float64(-inf)"},
      {&float64Type, "-inf", "float64(-inf)"},
      {&float64Type, "+Infinity", "float64(inf)"},
      {&float64Type, "NaN", "float64(nan)"},
      {&float64Type, "nan", "float64(nan)"},
      {&float64Type, "0x1.8p1", "float64(3)"},
      {&float64Type, "-0X1P-2", "float64(-0.25)"},
      {&float64Type, "1_000.5", "float64(1000.5)"},
      {&float64Type, "1e-400", "float64(0)"},
      {&float64Type, "1e400", "error: strconv.ParseFloat: parsing \"1e400\": value out of range"},
      {&float64Type, "0x10", "error: strconv.ParseFloat: parsing \"0x10\": invalid syntax"},
      {&float64Type, "+nan", "error: strconv.ParseFloat: parsing \"+nan\": invalid syntax"},
      {&float64Type, "infin", "error: strconv.ParseFloat: parsing \"infin\": invalid syntax"},
      {&float64Type, "1e", "error: strconv.ParseFloat: parsing \"1e\": invalid syntax"},
      {&float64Type, ".", "error: strconv.ParseFloat: parsing \".\": invalid syntax"},
      {&float64Type, "1__0", "error: strconv.ParseFloat: parsing \"1__0\": invalid syntax"},
      {&float64Type, "1,5", "error: strconv.ParseFloat: parsing \"1,5\": invalid syntax"},
      {&float32Type, "0.1", "float32(0.10000000149011612)"},
      {&float32Type, "3.4028235e38", "float32(3.4028234663852886e+38)"},
      {&float32Type, "3.5e38", "error: strconv.ParseFloat: parsing \"3.5e38\": value out of range"},
      {&float32Type, "inf", "float32(inf)"},

      {&stringType, " a\n b ", "\" a\\n b \""},
      {&stringType, "", "\"\""},
      {&kTaskInfoState, " queued", "types.TaskInfoState(\" queued\")"},
      {&bytesType, "aGk=", "bytes(\"aGk=\")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeScalar(*c.type, c.text), c.want) << c.type->display << " " << c.text;
  }
}

TEST(DecodePrimitives, FailedParseLeavesTheTargetUnchanged) {
  Value ref = Value::NewPtr(kHolderPtr);
  ref.Elem()->FieldByName("I")->SetElem(Value::OfInt(int32Type, 41));
  EXPECT_NE(errorText(Unmarshal("<h><i>99999999999</i></h>", ref)), "ok");
  EXPECT_EQ(show(*ref.Elem()->FieldByName("I")), "&int32(41)");
}

// ---- Records -------------------------------------------------------------------------------

const FieldDescription kPathFields[] = {
    {.name = "C", .type = &stringType, .tag = "a>b>c"},
    {.name = "D", .type = &int32Type, .tag = "a>b>d"},
    {.name = "X", .type = &stringType, .tag = "a>x"},
    {.name = "Top", .type = &stringType, .tag = "top"},
};
const TypeDescription kPath{Kind::kStruct, "Path", "xml.Path", nullptr, kPathFields};
const TypeDescription kPathPtr{Kind::kPtr, "", "*xml.Path", &kPath};

TEST(DecodeRecords, ParentChains) {
  EXPECT_EQ(decodeShow(kPathPtr, R"(<p>
      <a>
        <junk><c>not this</c></junk>
        <b><c>see</c><other><deep/></other><d> 12 </d></b>
        <x>ex</x>
        <c>not this either</c>
      </a>
      <top>t</top>
      <b><c>nor this</c></b>
    </p>)"),
            "xml.Path{C:\"see\" D:int32(12) X:\"ex\" Top:\"t\"}");
}

// Children in any order, repeated, interleaved with unknown ones, and two fields of one name in
// two namespaces: each child goes to the field its name (and namespace) selects.
const TypeDescription kInt32Slice{Kind::kSlice, "", "[]int32", &int32Type};
const FieldDescription kOrderFields[] = {
    {.name = "A", .type = &stringType, .tag = "a"},
    {.name = "B", .type = &kInt32Slice, .tag = "b"},
    {.name = "X1", .type = &stringType, .tag = "urn:one x"},
    {.name = "X2", .type = &stringType, .tag = "urn:two x"},
    {.name = "Q", .type = &stringType, .tag = "p>q"},
    {.name = "R", .type = &stringType, .tag = "p>r"},
    {.name = "C", .type = &int32Type, .tag = "c"},
};
const TypeDescription kOrder{Kind::kStruct, "Order", "xml.Order", nullptr, kOrderFields};
const TypeDescription kOrderPtr{Kind::kPtr, "", "*xml.Order", &kOrder};
const TypeDescription kOrderList{Kind::kSlice, "", "[]xml.Order", &kOrder};
const FieldDescription kOrdersFields[] = {
    {.name = "O", .type = &kOrderList, .tag = "o"},
};
const TypeDescription kOrders{Kind::kStruct, "Orders", "xml.Orders", nullptr, kOrdersFields};
const TypeDescription kOrdersPtr{Kind::kPtr, "", "*xml.Orders", &kOrders};

TEST(DecodeRecords, ChildrenFindTheirFieldsInAnyOrder) {
  struct Case {
    std::string_view doc;
    std::string_view want;
  };
  const Case cases[] = {
      {R"(<o><a>1</a><b>2</b><b>3</b><x xmlns="urn:one">4</x><x xmlns="urn:two">5</x><p><q>6</q><r>7</r></p><c>8</c></o>)",
       R"(xml.Order{A:"1" B:[int32(2) int32(3)] X1:"4" X2:"5" Q:"6" R:"7" C:int32(8)})"},
      {R"(<o><c>8</c><p><r>7</r><q>6</q></p><x xmlns="urn:two">5</x><x xmlns="urn:one">4</x><b>3</b><b>2</b><a>1</a></o>)",
       R"(xml.Order{A:"1" B:[int32(3) int32(2)] X1:"4" X2:"5" Q:"6" R:"7" C:int32(8)})"},
      {R"(<o><b>2</b><a>1</a><b>3</b><x xmlns="urn:two">5</x><c>8</c><x xmlns="urn:one">4</x><b>9</b></o>)",
       R"(xml.Order{A:"1" B:[int32(2) int32(3) int32(9)] X1:"4" X2:"5" Q:"" R:"" C:int32(8)})"},
      // Namespaced children in turn; one in a third namespace, and one without, go nowhere.
      {R"(<o><x xmlns="urn:two">a</x><x xmlns="urn:one">b</x><x xmlns="urn:two">c</x><x xmlns="urn:three">d</x><x>e</x></o>)",
       R"(xml.Order{A:"" B:[] X1:"b" X2:"c" Q:"" R:"" C:int32(0)})"},
      // Unknown children in between; a later element of a field replaces the earlier text.
      {R"(<o><a>1</a><zz><a>no</a></zz><a>2</a><q>no</q><p><zz/><q>6</q></p><c>1</c><b>4</b><c>2</c></o>)",
       R"(xml.Order{A:"2" B:[int32(4)] X1:"" X2:"" Q:"6" R:"" C:int32(2)})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeShow(kOrderPtr, c.doc), c.want) << c.doc;
  }
  // The same records as items of a list, each item starting again from its first field.
  EXPECT_EQ(decodeShow(kOrdersPtr, R"(<l><o><c>1</c><a>x</a></o><o><a>y</a><c>2</c></o><o><b>5</b></o></l>)"),
            R"(xml.Orders{O:[xml.Order{A:"x" B:[] X1:"" X2:"" Q:"" R:"" C:int32(1)} )"
            R"(xml.Order{A:"y" B:[] X1:"" X2:"" Q:"" R:"" C:int32(2)} )"
            R"(xml.Order{A:"" B:[int32(5)] X1:"" X2:"" Q:"" R:"" C:int32(0)}]})");
}

const FieldDescription kTextsFields[] = {
    {.name = "Text", .type = &stringType, .tag = ",chardata"},
    {.name = "Note", .type = &stringType, .tag = ",comment"},
    {.name = "Raw", .type = &stringType, .tag = ",innerxml"},
    {.name = "Child", .type = &stringType, .tag = "child"},
};
const TypeDescription kTexts{Kind::kStruct, "Texts", "xml.Texts", nullptr, kTextsFields};
const TypeDescription kTextsPtr{Kind::kPtr, "", "*xml.Texts", &kTexts};

// Text fields and typed text values whose element holds one plain text, and the same fields
// with texts that are not read in one piece (references, CDATA, comments, child elements,
// carriage returns, empty-element tags): the stored value is the same either way.
const TypeDescription kTextsStringPtr{Kind::kPtr, "", "*string", &stringType};
const TypeDescription kTextsInt32Ptr{Kind::kPtr, "", "*int32", &int32Type};
const FieldDescription kTextFieldsFields[] = {
    {.name = "S", .type = &stringType, .tag = "s"},
    {.name = "P", .type = &kTextsStringPtr, .tag = "p"},
    {.name = "I", .type = &kTextsInt32Ptr, .tag = "i"},
    {.name = "B", .type = &bytesType, .tag = "b"},
    {.name = "E", .type = &kTaskInfoState, .tag = "e"},
    {.name = "Val", .type = &kAnyType, .tag = "val,typeattr"},
};
const TypeDescription kTextFields{Kind::kStruct, "TextFields", "xml.TextFields", nullptr, kTextFieldsFields};
const TypeDescription kTextFieldsPtr{Kind::kPtr, "", "*xml.TextFields", &kTextFields};

TEST(DecodeRecords, TextsInOnePieceOrNot) {
  struct Case {
    std::string_view doc;
    std::string_view want;
  };
  const Case cases[] = {
      {R"(<r><s>a b</s><p>p q</p><i> 12 </i><b>aGk=</b><e>running</e><val xsi:type="xsd:int">7</val></r>)",
       R"(xml.TextFields{S:"a b" P:&"p q" I:&int32(12) B:bytes("aGk=") E:types.TaskInfoState("running") Val:int32(7)})"},
      {R"(<r><s>a&amp;b</s><p><![CDATA[<p>]]></p><i>1<!--c-->2</i><b>a<x>no</x>b</b><e>run&#110;ing</e><val xsi:type="xsd:int">4&#50;</val></r>)",
       R"(xml.TextFields{S:"a&b" P:&"<p>" I:&int32(12) B:bytes("ab") E:types.TaskInfoState("running") Val:int32(42)})"},
      {"<r><s>a\r\nb</s><p/><i/><b></b><e/><val xsi:type=\"xsd:string\">x<y/>z</val></r>",
       R"(xml.TextFields{S:"a\nb" P:&"" I:&int32(0) B:bytes("") E:types.TaskInfoState("") Val:"xz"})"},
      {R"(<r><val xsi:type="xsd:string"></val><s></s></r>)",
       R"(xml.TextFields{S:"" P:nil I:nil B:bytes("") E:types.TaskInfoState("") Val:""})"},
      // Errors of plain and other texts alike.
      {R"(<r><i>x1</i></r>)", R"(error: strconv.ParseInt: parsing "x1": invalid syntax)"},
      {R"(<r><i>x&#49;</i></r>)", R"(error: strconv.ParseInt: parsing "x1": invalid syntax)"},
      {R"(<r><val xsi:type="xsd:boolean">maybe</val></r>)", R"(error: strconv.ParseBool: parsing "maybe": invalid syntax)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeShow(kTextFieldsPtr, c.doc), c.want) << c.doc;
  }
  // A record of an attribute and character data.
  const Case refs[] = {
      {R"(<c><obj type="Folder">group-d1</obj></c>)", R"(types.ManagedObjectReference{Type:"Folder" Value:"group-d1"})"},
      {R"(<c><obj type="Folder">group&#45;d1</obj></c>)", R"(types.ManagedObjectReference{Type:"Folder" Value:"group-d1"})"},
      {R"(<c><obj type="Folder">a<x>b</x>c<!--n-->d<![CDATA[<e>]]></obj></c>)",
       R"(types.ManagedObjectReference{Type:"Folder" Value:"acd<e>"})"},
      {R"(<c><obj type="Folder"/></c>)", R"(types.ManagedObjectReference{Type:"Folder" Value:""})"},
      {R"(<c><obj></obj></c>)", R"(types.ManagedObjectReference{Type:"" Value:""})"},
  };
  for (const Case& c : refs) {
    EXPECT_EQ(changeField(c.doc, "Obj"), c.want) << c.doc;
  }
}

TEST(DecodeRecords, CharDataCommentAndInnerXML) {
  EXPECT_EQ(decodeShow(kTextsPtr, "<r>one<!--c1--><child>x<!--no--></child>two &amp;\r\n <![CDATA[<3>]]><!--c2--> end</r>"),
            "xml.Texts{Text:\"onetwo &\\n <3> end\" Note:\"c1c2\" "
            "Raw:\"one<!--c1--><child>x<!--no--></child>two &amp;\\r\\n <![CDATA[<3>]]><!--c2--> end\" Child:\"x\"}");
  EXPECT_EQ(decodeShow(kTextsPtr, "<r/>"), "xml.Texts{Text:\"\" Note:\"\" Raw:\"\" Child:\"\"}");
  EXPECT_EQ(decodeShow(kTextsPtr, "<r><child/></r>"), "xml.Texts{Text:\"\" Note:\"\" Raw:\"<child/>\" Child:\"\"}");
}

// An outer record whose inner XML holds records that capture their own.
const TypeDescription kTextsList{Kind::kSlice, "", "[]xml.Texts", &kTexts};
const FieldDescription kOuterFields[] = {
    {.name = "Items", .type = &kTextsList, .tag = "item"},
    {.name = "Raw", .type = &bytesType, .tag = ",innerxml"},
};
const TypeDescription kOuter{Kind::kStruct, "Outer", "xml.Outer", nullptr, kOuterFields};
const TypeDescription kOuterPtr{Kind::kPtr, "", "*xml.Outer", &kOuter};

TEST(DecodeRecords, NestedInnerXMLCaptures) {
  Decoder d("<o> <item>a<child>b</child></item><item>c</item>\n</o><next>after</next>");
  Value ref = Value::NewPtr(kOuterPtr);
  ASSERT_EQ(errorText(d.Decode(ref)), "ok");
  EXPECT_EQ(show(*ref.Elem()),
            "xml.Outer{Items:[xml.Texts{Text:\"a\" Note:\"\" Raw:\"a<child>b</child>\" Child:\"b\"} "
            "xml.Texts{Text:\"c\" Note:\"\" Raw:\"c\" Child:\"\"}] "
            "Raw:bytes(\" <item>a<child>b</child></item><item>c</item>\\n\")}");
  // The capture ends with the element that opened it.
  EXPECT_FALSE(d.Capturing());
  Value next = Value::NewPtr(kStringPtr);
  ASSERT_EQ(errorText(d.Decode(next)), "ok");
  EXPECT_EQ(show(next), "&\"after\"");
}

const FieldDescription kNamedFields[] = {
    {.name = "XMLName", .type = &nameType, .tag = "urn:x item"},
    {.name = "Id", .type = &stringType, .tag = "id,attr"},
};
const TypeDescription kNamed{Kind::kStruct, "Named", "xml.Named", nullptr, kNamedFields};
const TypeDescription kNamedPtr{Kind::kPtr, "", "*xml.Named", &kNamed};

TEST(DecodeRecords, XMLNameChecks) {
  struct Case {
    std::string_view doc;
    std::string want;
  };
  const Case cases[] = {
      {R"(<item xmlns="urn:x" id="7"/>)", "xml.Named{XMLName:xml.Name{Space:\"urn:x\" Local:\"item\"} Id:\"7\"}"},
      {R"(<other xmlns="urn:x"/>)", "error: expected element type <item> but have <other>"},
      {R"(<item/>)", "error: expected element <item> in name space urn:x but have no name space"},
      {R"(<p:item xmlns:p="urn:y"/>)", "error: expected element <item> in name space urn:x but have urn:y"},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeShow(kNamedPtr, c.doc), c.want) << c.doc;

  Value ref = Value::NewPtr(kNamedPtr);
  Status st = Unmarshal("<other/>", ref);
  ASSERT_FALSE(st);
  const UnmarshalError* payload = errors::As<UnmarshalError>(st.error());
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload->Msg, st.error().Message());
}

const TypeDescription kAttrList{Kind::kSlice, "", "[]xml.Attr", &attrType};
const FieldDescription kAttrsFields[] = {
    {.name = "Type", .type = &stringType, .tag = "type,attr"},
    {.name = "Kind", .type = &stringType, .tag = "kind,attr,typeattr"},
    {.name = "Ns", .type = &int32Type, .tag = "urn:n num,attr"},
    {.name = "Rest", .type = &kAttrList, .tag = ",any,attr"},
    {.name = "Label", .type = &nameType, .tag = "label"},
    {.name = "Other", .type = &kAnyType, .tag = ",any"},
    {.name = "Bad", .type = &kEvent, .tag = "bad,attr"},
};
const TypeDescription kAttrs{Kind::kStruct, "Attrs", "xml.Attrs", nullptr, kAttrsFields};
const TypeDescription kAttrsPtr{Kind::kPtr, "", "*xml.Attrs", &kAttrs};

TEST(DecodeRecords, AttributesAndCatchAlls) {
  // xsi:type matches "type" by name but only a typeattr field takes it; either way it is claimed.
  // The namespaced field takes only its namespace's attribute; unclaimed ones go to the list.
  EXPECT_EQ(decodeShow(kAttrsPtr, R"(<a xmlns:n="urn:n" type="T" n:num="3" num="4" x="1" xsi:type="VmEvent">)"
                                  R"(<label xmlns="urn:l">text<i/></label><zzz xsi:type="xsd:int">8</zzz></a>)"),
            "xml.Attrs{Type:\"T\" Kind:\"\" Ns:int32(3) "
            "Rest:[xml.Attr{Name:xml.Name{Space:\"xmlns\" Local:\"n\"} Value:\"urn:n\"} "
            "xml.Attr{Name:xml.Name{Space:\"\" Local:\"num\"} Value:\"4\"} "
            "xml.Attr{Name:xml.Name{Space:\"\" Local:\"x\"} Value:\"1\"}] "
            "Label:xml.Name{Space:\"urn:l\" Local:\"label\"} Other:int32(8) Bad:types.Event{Key:int32(0) Msg:\"\"}}");
  EXPECT_EQ(decodeShow(kAttrsPtr, R"(<a bad="x"/>)"), "error: cannot unmarshal into types.Event");
  EXPECT_EQ(decodeShow(kAttrsPtr, R"(<a xmlns:n="urn:n" n:num="x"/>)"),
            "error: strconv.ParseInt: parsing \"x\": invalid syntax");
}

const TypeDescription kMap{Kind::kMap, "", "map[string]string", &stringType};
const TypeDescription kInt32ListList{Kind::kSlice, "", "[][]int32", &kInt32List};
const FieldDescription kOddFields[] = {
    {.name = "M", .type = &kMap, .tag = "m"},
    {.name = "When", .type = &kTimePtr, .tag = ",chardata"},
    {.name = "Lists", .type = &kInt32ListList, .tag = ",comment"},
};
const TypeDescription kOdd{Kind::kStruct, "Odd", "xml.Odd", nullptr, kOddFields};
const TypeDescription kOddPtr{Kind::kPtr, "", "*xml.Odd", &kOdd};

TEST(DecodeRecords, UnsupportedKindsAndTextThroughReferences) {
  EXPECT_EQ(decodeShow(kOddPtr, "<o><m>1</m></o>"), "error: unknown type map[string]string");
  // A character-data field held by reference reaches its text parser through the reference.
  EXPECT_EQ(decodeShow(kOddPtr, "<o>2024-01-02T03:04:05Z<!--ignored--></o>"),
            "xml.Odd{M:? When:&time(2024-01-02T03:04:05Z) Lists:[]}");
  EXPECT_EQ(decodeShow(kOddPtr, "<o> 2024-01-02T03:04:05Z</o>").rfind("error: parsing time", 0), 0u);
}

// ---- Own element and attribute decoders ----------------------------------------------------

Status consumeAll(Value& v, Decoder& d, const StartElement&) {
  std::string text;
  for (;;) {
    auto tok = d.Token();
    if (!tok) {
      if (IsEndOfInput(tok.error())) break;
      return errors::Fail(tok.error());
    }
    if (const auto* c = std::get_if<CharData>(&*tok)) text.append(c->Data.view());
  }
  v.Field(0).SetStr("custom:" + text);
  return {};
}
Status stopEarly(Value&, Decoder& d, const StartElement&) {
  auto tok = d.Token();  // only the first child's start tag
  if (!tok) return errors::Fail(tok.error());
  return {};
}
Status tryRaw(Value&, Decoder& d, const StartElement&) {
  auto tok = d.RawToken();
  if (!tok) return errors::Fail(tok.error());
  return {};
}
Status attrHook(Value& v, const Attr& a) {
  v.Field(0).SetStr(a.Name.Local + "=" + a.Value);
  return {};
}

const FieldDescription kOneString[] = {{.name = "S", .type = &stringType, .tag = ""}};
const TypeHooks kConsumeHooks{.UnmarshalXML = consumeAll, .UnmarshalXMLAttr = attrHook};
const TypeHooks kEarlyHooks{.UnmarshalXML = stopEarly};
const TypeHooks kRawHooks{.UnmarshalXML = tryRaw};
const TypeDescription kCustom{.kind = Kind::kStruct,
                              .name = "Custom",
                              .display = "xml.Custom",
                              .fields = kOneString,
                              .hooks = kUnmarshaler | kUnmarshalerAttr,
                              .hook_fns = &kConsumeHooks};
extern const TypeDescription kEarlyPtr;
const TypeDescription kEarly{.kind = Kind::kStruct,
                             .name = "Early",
                             .display = "xml.Early",
                             .fields = kOneString,
                             .pointer = &kEarlyPtr};
// The hook is declared on the reference type; it still serves values held in place.
const TypeDescription kEarlyPtr{.kind = Kind::kPtr,
                                .name = "",
                                .display = "*xml.Early",
                                .elem = &kEarly,
                                .hooks = kUnmarshaler,
                                .hook_fns = &kEarlyHooks};
const TypeDescription kRaw{.kind = Kind::kStruct,
                           .name = "Raw",
                           .display = "xml.Raw",
                           .fields = kOneString,
                           .hooks = kUnmarshaler,
                           .hook_fns = &kRawHooks};
const FieldDescription kHooksFields[] = {
    {.name = "C", .type = &kCustom, .tag = "c"},
    {.name = "A", .type = &kCustom, .tag = "a,attr"},
    {.name = "E", .type = &kEarly, .tag = "e"},
    {.name = "R", .type = &kRaw, .tag = "r"},
    {.name = "After", .type = &stringType, .tag = "after"},
};
const TypeDescription kHooked{Kind::kStruct, "Hooked", "xml.Hooked", nullptr, kHooksFields};
const TypeDescription kHookedPtr{Kind::kPtr, "", "*xml.Hooked", &kHooked};

TEST(DecodeHooks, OwnElementAndAttributeDecoders) {
  EXPECT_EQ(decodeShow(kHookedPtr, R"(<h a="v"><c>x<y>z</y></c><after>ok</after></h>)"),
            "xml.Hooked{C:xml.Custom{S:\"custom:xz\"} A:xml.Custom{S:\"a=v\"} E:xml.Early{S:\"\"} "
            "R:xml.Raw{S:\"\"} After:\"ok\"}");
  EXPECT_EQ(decodeShow(kHookedPtr, "<h><e><one/><two/></e></h>"),
            "error: xml: (*xml.Early).UnmarshalXML did not consume entire <e> element");
  EXPECT_EQ(decodeShow(kHookedPtr, "<h><r/></h>"), "error: xml: cannot use RawToken from UnmarshalXML method");
}

// ---- Entry points and limits ---------------------------------------------------------------

TEST(DecodeEntryPoints, NonPointerTargetsFailBeforeReading) {
  Decoder d("<c><name>x</name></c>");
  Value record = Value::Zero(kChange);
  EXPECT_EQ(errorText(d.DecodeElement(record, nullptr)), "error: non-pointer passed to Unmarshal");
  Value absent = Value::Zero(kChangePtr);
  EXPECT_EQ(errorText(d.Decode(absent)), "error: non-pointer passed to Unmarshal");
  Value none;
  EXPECT_EQ(errorText(d.Decode(none)), "error: non-pointer passed to Unmarshal");
  EXPECT_EQ(d.InputOffset(), 0);
  EXPECT_EQ(errorText(Unmarshal("<c/>", record)), "error: non-pointer passed to Unmarshal");
  // The decoder is untouched and decodes normally afterwards.
  Value ref = Value::NewPtr(kChangePtr);
  ASSERT_EQ(errorText(d.Decode(ref)), "ok");
  EXPECT_EQ(show(*ref.Elem()->FieldByName("Name")), "\"x\"");
}

TEST(DecodeEntryPoints, DecodeReadsOneElementAtATime) {
  Decoder d("<?xml version=\"1.0\"?><!-- lead -->text<a>1</a>\n<b>2</b>");
  Value ref = Value::NewPtr(kInt32Ptr);
  ASSERT_EQ(errorText(d.Decode(ref)), "ok");
  EXPECT_EQ(show(ref), "&int32(1)");
  // DecodeElement with the start tag already read.
  auto tok = d.Token();
  ASSERT_TRUE(tok);
  tok = d.Token();
  ASSERT_TRUE(tok && std::holds_alternative<StartElement>(*tok));
  const StartElement start = std::get<StartElement>(*tok);
  ASSERT_EQ(errorText(d.DecodeElement(ref, &start)), "ok");
  EXPECT_EQ(show(ref), "&int32(2)");
  Status end = d.Decode(ref);
  ASSERT_FALSE(end);
  EXPECT_TRUE(IsEndOfInput(end.error()));
  // Truncated input is a syntax error.
  EXPECT_EQ(decodeShow(kChangePtr, "<c><name>x</name><ev><key>1"), "error: XML syntax error on line 1: unexpected EOF");
}

TEST(DecodeEntryPoints, SkipConsumesNestedElements) {
  Decoder d("<a><b><c/>t<d></d></b></a><next/>");
  ASSERT_TRUE(d.Token());
  ASSERT_EQ(errorText(d.Skip()), "ok");
  auto tok = d.Token();
  ASSERT_TRUE(tok);
  EXPECT_EQ(std::get<StartElement>(*tok).Name.Local, "next");
}

// A record nested in itself through a reference.
extern const TypeDescription kNodePtr;
const FieldDescription kNodeFields[] = {
    {.name = "Child", .type = &kNodePtr, .tag = "n"},
    {.name = "Any", .type = &kAnyType, .tag = "v,typeattr"},
};
const TypeDescription kNode{Kind::kStruct, "Node", "xml.Node", nullptr, kNodeFields};
const TypeDescription kNodePtr{Kind::kPtr, "", "*xml.Node", &kNode};

std::string nested(std::string_view open, std::string_view close, int levels) {
  std::string doc;
  for (int i = 0; i < levels; ++i) doc += open;
  for (int i = 0; i < levels; ++i) doc += close;
  return doc;
}

int depthOf(const Value& node) {
  int n = 0;
  for (const Value* v = &node; v->Field(0).Elem() != nullptr; v = v->Field(0).Elem()) ++n;
  return n;
}

TEST(DecodeLimits, DeepNestingFailsWithAnError) {
  // Within the tokenizer's limit the whole chain is built.
  {
    Value ref = Value::NewPtr(kNodePtr);
    ASSERT_EQ(errorText(Unmarshal(nested("<n>", "</n>", kDefaultMaxDepth), ref)), "ok");
    EXPECT_EQ(depthOf(*ref.Elem()), kDefaultMaxDepth - 1);
  }
  {
    Value ref = Value::NewPtr(kNodePtr);
    EXPECT_EQ(errorText(Unmarshal(nested("<n>", "</n>", kDefaultMaxDepth + 1), ref)),
              fmt::format("error: XML syntax error on line 1: element nesting deeper than {} levels", kDefaultMaxDepth));
  }
  // With the tokenizer's limit off, the decoder keeps its own bound.
  {
    const std::string doc = nested("<n>", "</n>", 50000);
    Decoder d(doc);
    d.MaxDepth = 0;
    Value ref = Value::NewPtr(kNodePtr);
    EXPECT_EQ(errorText(d.Decode(ref)),
              fmt::format("error: xml: values nested deeper than {} levels", kDefaultMaxDepth));
  }
  // Elements that nothing takes are skipped without recursion, however deep.
  {
    const std::string doc = "<n><deep>" + nested("<x>", "</x>", 200000) + "</deep><n/></n>";
    Decoder d(doc);
    d.MaxDepth = 0;
    Value ref = Value::NewPtr(kNodePtr);
    ASSERT_EQ(errorText(d.Decode(ref)), "ok");
    EXPECT_EQ(depthOf(*ref.Elem()), 1);
  }
}

TEST(DecodeLimits, DeepestNestingFitsAThreadStack) {
  // The decoder runs on the callers' tasks: the deepest nesting the limits let through, here
  // alternating records and typed interface values, fits the default 8 MiB thread stack.
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's frames are several times larger than the build's own";
#endif
  std::string result;
  std::string doc = nested(R"(<n><v xsi:type="Node">)", "</v></n>", kDefaultMaxDepth / 2 - 1);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t{8} << 20);
  struct Args {
    std::string* doc;
    std::string* result;
  } args{&doc, &result};
  pthread_t th;
  auto body = [](void* p) -> void* {
    auto* a = static_cast<Args*>(p);
    Decoder d(*a->doc);
    d.TypeFunc = [](std::string_view name) -> std::pair<const TypeDescription*, bool> {
      if (name == "Node") return {&kNode, true};
      return {nullptr, false};
    };
    Value ref = Value::NewPtr(kNodePtr);
    Status st = d.Decode(ref);
    *a->result = st ? "ok" : st.error().Message();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&th, &attr, body, &args), 0);
  pthread_join(th, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(result, "ok");
}

// An own element decoder that decodes its element into a record which holds the same type again.
extern const TypeDescription kWrapPtr;
Status delegateHook(Value& v, Decoder& d, const StartElement& start) {
  Value& inner = v.Field(0);
  inner.Fill();
  return d.DecodeElement(inner, &start);
}
const TypeHooks kDelegateHooks{.UnmarshalXML = delegateHook};
extern const TypeDescription kWrapInnerPtr;
const FieldDescription kWrapFields[] = {{.name = "Inner", .type = &kWrapInnerPtr, .tag = ""}};
const TypeDescription kWrap{.kind = Kind::kStruct,
                            .name = "Wrap",
                            .display = "xml.Wrap",
                            .fields = kWrapFields,
                            .hooks = kUnmarshaler,
                            .hook_fns = &kDelegateHooks};
const TypeDescription kWrapPtr{Kind::kPtr, "", "*xml.Wrap", &kWrap};
const FieldDescription kWrapInnerFields[] = {
    {.name = "W", .type = &kWrap, .tag = "w"},
    {.name = "V", .type = &stringType, .tag = "v"},
};
const TypeDescription kWrapInner{Kind::kStruct, "WrapInner", "xml.WrapInner", nullptr, kWrapInnerFields};
const TypeDescription kWrapInnerPtr{Kind::kPtr, "", "*xml.WrapInner", &kWrapInner};

TEST(DecodeLimits, OwnElementDecodersShareTheBound) {
  EXPECT_EQ(decodeShow(kWrapPtr, "<w><w><v>x</v></w></w>"),
            "xml.Wrap{Inner:&xml.WrapInner{W:xml.Wrap{Inner:&xml.WrapInner{W:xml.Wrap{Inner:nil} V:\"x\"}} V:\"\"}}");
  const std::string doc = nested("<w>", "</w>", 50000);
  Decoder d(doc);
  d.MaxDepth = 0;
  Value ref = Value::NewPtr(kWrapPtr);
  EXPECT_EQ(errorText(d.Decode(ref)), fmt::format("error: xml: values nested deeper than {} levels", kDefaultMaxDepth));
}

// A list type that holds itself: each level is one more value, so the bound applies too.
extern const TypeDescription kSelfList;
const TypeDescription kSelfList{Kind::kSlice, "Self", "xml.Self", &kSelfList};
const TypeDescription kSelfListPtr{Kind::kPtr, "", "*xml.Self", &kSelfList};
const FieldDescription kSelfAttrFields[] = {{.name = "L", .type = &kSelfList, .tag = "l,attr"}};
const TypeDescription kSelfAttr{Kind::kStruct, "SelfAttr", "xml.SelfAttr", nullptr, kSelfAttrFields};
const TypeDescription kSelfAttrPtr{Kind::kPtr, "", "*xml.SelfAttr", &kSelfAttr};

TEST(DecodeLimits, SelfContainingListTypesFailWithAnError) {
  const std::string want = fmt::format("error: xml: values nested deeper than {} levels", kDefaultMaxDepth);
  EXPECT_EQ(decodeShow(kSelfListPtr, "<l>1</l>"), want);
  EXPECT_EQ(decodeShow(kSelfAttrPtr, R"(<r l="1"/>)"), want);
}

}  // namespace
}  // namespace decode_test
}  // namespace zt::trelkit::trel25::xml
