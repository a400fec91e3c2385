// Typed access: the generated structs and their converters to and from the generic value, over
// the test schema of testdata/typedtest.trel.in (a field of every kind) and the typed records of
// the SOAP core (the object reference, the placement records).
#include <gtest/gtest.h>

#include <stdexcept>

#include "testing/support/records.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/types/typed.h"
#include "trelkit/trel25/types/typedtest/desc.h"
#include "trelkit/trel25/types/typedtest/typed.h"
#include "trelkit/trel25/xml/encode.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::trel25::types {
namespace {

namespace tt = typedtest;
namespace timex = platform::timex;
using xml::Value;

using test::records::At;
using test::records::Xml;

TEST(TypedTest, ObjectReferenceConvertsBothWays) {
  const ManagedObjectReference ref{"ClusterComputeResource", "domain-c8"};
  Value v = ref.ToValue();
  ASSERT_EQ(v.Type(), &desc::ManagedObjectReference);
  EXPECT_EQ(v.Field(0).Str(), "ClusterComputeResource");
  EXPECT_EQ(v.Field(1).Str(), "domain-c8");
  EXPECT_EQ(Xml(v), R"(<ManagedObjectReference type="ClusterComputeResource">domain-c8</ManagedObjectReference>)");

  auto back = ManagedObjectReference::FromValue(v);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, ref);

  // Through a reference to the record as well.
  Value ptr = Value::Zero(desc::ManagedObjectReference_ptr);
  ptr.SetElem(v);
  auto via_ptr = ManagedObjectReference::FromValue(ptr);
  ASSERT_TRUE(via_ptr.has_value());
  EXPECT_EQ(*via_ptr, ref);

  // AssignTo writes into an existing value.
  ASSERT_TRUE((ManagedObjectReference{"Folder", "group-d1"}).AssignTo(v).has_value());
  EXPECT_EQ(v.Field(1).Str(), "group-d1");

  // Values that are no reference.
  for (const Value& wrong : {Value::Zero(desc::AboutInfo), Value::Zero(desc::ManagedObjectReference_ptr), Value(),
                             Value::OfStr(desc::TaskInfoState, "Folder:group-d1")}) {
    auto r = ManagedObjectReference::FromValue(wrong);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Message().starts_with("types.ManagedObjectReference: a value of type "))
        << r.error().Message();
  }
  Value about = Value::Zero(desc::AboutInfo);
  EXPECT_FALSE(ref.AssignTo(about).has_value());
}

TEST(TypedTest, OperationIdRecord) {
  const ID id{.Id = "op-1"};
  Value v = id.ToValue();
  EXPECT_EQ(v.Field(0).Str(), "op-1");
  EXPECT_EQ(Xml(v), "<ID><id>op-1</id></ID>");
  EXPECT_EQ(ID::FromValue(v).value(), id);
  EXPECT_EQ(ID::FromValue(Value::Zero(desc::ID)).value(), ID{});
}

// The placement records through the typed structs and back give the same XML.
TEST(TypedTest, PlacementRecordsRoundTrip) {
  Value result = Value::Zero(desc::PlaceVmsXClusterResult);
  Value& info = result.FieldByName("PlacementInfos")->AppendZero();
  info.FieldByName("VmName")->SetStr("vm-a");
  info.FieldByName("Recommendation")->FieldByName("Key")->SetStr("rec-1");
  Value& faults = result.FieldByName("Faults")->AppendZero();
  *faults.FieldByName("ResourcePool") = ManagedObjectReference{"ResourcePool", "resgroup-9"}.ToValue();
  faults.FieldByName("VmName")->SetStr("vm-c");
  Value& lmf = faults.FieldByName("Faults")->AppendZero();
  *lmf.FieldByName("Fault") = MakeHandle(desc::BaseMethodFault, Value::Zero(desc::NotAuthenticated));
  lmf.FieldByName("LocalizedMessage")->SetStr("not authenticated");

  auto typed = PlaceVmsXClusterResult::FromValue(result);
  ASSERT_TRUE(typed.has_value());
  ASSERT_EQ(typed->PlacementInfos.size(), 1u);
  EXPECT_EQ(typed->PlacementInfos[0].VmName, "vm-a");
  ASSERT_EQ(typed->Faults.size(), 1u);
  EXPECT_EQ(typed->Faults[0].ResourcePool, (ManagedObjectReference{"ResourcePool", "resgroup-9"}));
  EXPECT_EQ(typed->Faults[0].VmName, "vm-c");
  EXPECT_EQ(typed->Faults[0].Faults.size(), 1u);
  const std::string want = Xml(result);
  EXPECT_NE(want.find("<localizedMessage>not authenticated</localizedMessage>"), std::string::npos) << want;
  EXPECT_EQ(Xml(typed->ToValue()), want);

  Value req = Value::Zero(desc::PlaceVmsXCluster);
  *req.FieldByName("This") = ManagedObjectReference{"ClusterComputeResource", "domain-c8"}.ToValue();
  Value& spec = *req.FieldByName("PlacementSpec");
  spec.FieldByName("ResourcePools")->MutableItems().push_back(ManagedObjectReference{"ResourcePool", "resgroup-1"}.ToValue());
  spec.FieldByName("VmPlacementSpecs")->AppendZero().FieldByName("ConfigSpec")->FieldByName("Name")->SetStr("cp-vm");
  auto typed_req = PlaceVmsXCluster::FromValue(req);
  ASSERT_TRUE(typed_req.has_value());
  EXPECT_EQ(typed_req->This, (ManagedObjectReference{"ClusterComputeResource", "domain-c8"}));
  EXPECT_EQ(typed_req->PlacementSpec.ResourcePools,
            (std::vector<ManagedObjectReference>{{"ResourcePool", "resgroup-1"}}));
  EXPECT_EQ(typed_req->PlacementSpec.VmPlacementSpecs.size(), 1u);
  EXPECT_EQ(Xml(typed_req->ToValue()), Xml(req));
  // The method element is a record type of its own with the request record's fields.
  EXPECT_EQ(typed_req->ToValue().Type(), &desc::PlaceVmsXCluster);
  EXPECT_FALSE(PlaceVmsXClusterRequestType::FromValue(req).has_value());
}

tt::Holder FullHolder() {
  tt::Holder h;
  h.I8 = -128;
  h.I16 = -2;
  h.I32 = 1 << 30;
  h.I64 = -(1LL << 40);
  h.U8 = 255;
  h.U16 = 65535;
  h.U32 = 4000000000u;
  h.U64 = 18446744073709551615u;
  h.F32 = 0.5f;
  h.F64 = 2.25;
  h.B = true;
  h.S = "text";
  h.Bytes = std::string("a\0b", 3);
  h.C = "red";
  h.OptI = 0;  // present zero
  h.Ints = {1, 0, -1};
  h.Colors = {"red", "", "blue"};
  h.Times = {At("2024-01-02T03:04:05Z"), std::nullopt};
  h.Notes = {{.Text = "n1", .When = At("2024-03-05T14:07:09.5+05:30"), .Later = std::nullopt}, {.Text = "n2"}};
  // A present reference to the zero date-time.
  h.OptNote = tt::Note{.Text = "opt", .Later = std::optional<std::optional<timex::ZonedTime>>(std::in_place)};
  h.Plain = Value::Zero(tt::desc::Square);
  h.Plain.FieldByName("Side")->SetInt(4);
  h.OptPlain = Value::Zero(tt::desc::Square);
  h.Plains = {Value::Zero(tt::desc::Square), Value::Zero(tt::desc::Square)};
  tt::Circle circle{.Label = "c", .Radius = 1.5};
  h.One = circle.ToValue();  // a record: stored as a handle to it
  h.Many = {MakeHandle(tt::desc::BaseShape, Value::Zero(tt::desc::Square)), Value(),
            MakeHandle(tt::desc::BaseShape, circle.ToValue())};
  h.Any = Value::OfStr(tt::desc::Color, "green");
  h.Anys = {Value::OfInt(xml::int32Type, 7)};
  return h;
}

TEST(TypedTest, EveryFieldKindRoundTrips) {
  const tt::Holder h = FullHolder();
  const Value v = h.ToValue();
  ASSERT_EQ(v.Type(), &tt::desc::Holder);

  // The generic slots.
  EXPECT_EQ(v.FieldByName("I8")->Int(), -128);
  EXPECT_EQ(v.FieldByName("U64")->Uint(), 18446744073709551615u);
  EXPECT_EQ(v.FieldByName("Bytes")->Str(), std::string("a\0b", 3));
  EXPECT_EQ(v.FieldByName("C")->Type(), &tt::desc::Color);
  ASSERT_FALSE(v.FieldByName("OptI")->IsNil());
  EXPECT_EQ(v.FieldByName("OptI")->Elem()->Int(), 0);
  EXPECT_TRUE(v.FieldByName("OptS")->IsNil());
  EXPECT_EQ(v.FieldByName("Times")->Items().size(), 2u);
  const Value& opt_note = *v.FieldByName("OptNote");
  ASSERT_FALSE(opt_note.IsNil());
  ASSERT_FALSE(opt_note.Elem()->FieldByName("Later")->IsNil());
  EXPECT_FALSE(opt_note.Elem()->FieldByName("Later")->Elem()->Time().has_value());
  EXPECT_EQ(v.FieldByName("Plain")->FieldByName("Side")->Int(), 4);
  const Value& one = *v.FieldByName("One");
  EXPECT_EQ(one.Type(), &tt::desc::BaseShape);
  EXPECT_TRUE(IsExactly(one, tt::desc::Circle));
  ASSERT_EQ(v.FieldByName("Many")->Items().size(), 3u);
  EXPECT_TRUE(v.FieldByName("Many")->Items()[1].IsNil());
  EXPECT_EQ(v.FieldByName("Any")->Elem()->Type(), &tt::desc::Color);

  auto back = tt::Holder::FromValue(v);
  ASSERT_TRUE(back.has_value());
  const tt::Holder& b = *back;
  EXPECT_EQ(b.I8, h.I8);
  EXPECT_EQ(b.I16, h.I16);
  EXPECT_EQ(b.I32, h.I32);
  EXPECT_EQ(b.I64, h.I64);
  EXPECT_EQ(b.U8, h.U8);
  EXPECT_EQ(b.U16, h.U16);
  EXPECT_EQ(b.U32, h.U32);
  EXPECT_EQ(b.U64, h.U64);
  EXPECT_EQ(b.F32, h.F32);
  EXPECT_EQ(b.F64, h.F64);
  EXPECT_EQ(b.B, h.B);
  EXPECT_EQ(b.S, h.S);
  EXPECT_EQ(b.Bytes, h.Bytes);
  EXPECT_EQ(b.C, h.C);
  EXPECT_EQ(b.OptI, h.OptI);
  EXPECT_EQ(b.OptS, h.OptS);
  EXPECT_EQ(b.Ints, h.Ints);
  EXPECT_EQ(b.Colors, h.Colors);
  EXPECT_EQ(b.Times, h.Times);
  EXPECT_EQ(b.Notes, h.Notes);
  EXPECT_EQ(b.OptNote, h.OptNote);
  EXPECT_EQ(b.Plain.FieldByName("Side")->Int(), 4);
  EXPECT_TRUE(b.OptPlain.has_value());
  EXPECT_EQ(b.Plains.size(), 2u);
  EXPECT_TRUE(IsExactly(b.One, tt::desc::Circle));
  EXPECT_EQ(b.Many.size(), 3u);
  EXPECT_EQ(b.Any.Elem()->Str(), "green");
  ASSERT_EQ(b.Anys.size(), 1u);
  EXPECT_EQ(b.Anys[0].Elem()->Int(), 7);
  EXPECT_EQ(Xml(b.ToValue()), Xml(v));
}

TEST(TypedTest, DefaultStructGivesTheZeroRecord) {
  EXPECT_EQ(Xml(tt::Holder{}.ToValue()), Xml(Value::Zero(tt::desc::Holder)));
  const Value v = tt::Holder{}.ToValue();
  EXPECT_EQ(v.FieldByName("Plain")->Type(), &tt::desc::Square);
  EXPECT_TRUE(v.FieldByName("One")->IsNil());
  EXPECT_TRUE(v.FieldByName("Any")->IsNil());
  EXPECT_TRUE(v.FieldByName("OptNote")->IsNil());
}

TEST(TypedTest, ValuesOfTheWrongTypeAreProgrammingFaults) {
  struct Case {
    const char* what;
    void (*set)(tt::Holder&);
  } cases[] = {
      {"record field", [](tt::Holder& h) { h.Plain = Value::Zero(tt::desc::Note); }},
      {"referenced record", [](tt::Holder& h) { h.OptPlain = Value::Zero(tt::desc::Circle); }},
      {"list of records", [](tt::Holder& h) { h.Plains = {Value::OfStr(xml::stringType, "x")}; }},
      {"handle of another family", [](tt::Holder& h) { h.One = Value::Zero(tt::desc::Note); }},
      {"handle of the wrong family's reference", [](tt::Holder& h) {
         Value ptr = Value::Zero(tt::desc::Thing_ptr);
         ptr.Fill();
         h.Many = {ptr};
       }},
  };
  for (const auto& c : cases) {
    tt::Holder h;
    c.set(h);
    EXPECT_THROW(h.ToValue(), std::invalid_argument) << c.what;
  }
}

// A typed base reads and writes X's part of any record of its family (the accessor Get*X*).
TEST(TypedTest, TypedBaseReadsAndWritesTheFamilyPart) {
  tt::Circle circle{.Label = "c", .Tags = {"t"}, .Radius = 2};
  Value handle = MakeHandle(tt::desc::BaseShape, circle.ToValue());
  const Value other = handle;  // a second handle to the same record

  auto shape = tt::Shape::FromValue(handle);
  ASSERT_TRUE(shape.has_value());
  EXPECT_EQ(shape->Label, "c");
  EXPECT_EQ(shape->Tags, std::vector<std::string>{"t"});
  shape->Label = "changed";
  shape->Note = tt::Note{.Text = "n"};
  ASSERT_TRUE(shape->AssignTo(handle).has_value());

  auto seen = tt::Circle::FromValue(other);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->Label, "changed");
  ASSERT_TRUE(seen->Note.has_value());
  EXPECT_EQ(seen->Note->Text, "n");
  EXPECT_EQ(seen->Radius, 2);  // the record keeps its own fields and type
  EXPECT_TRUE(IsExactly(other, tt::desc::Circle));

  // The root base reads a record of every member; a member does not read its base.
  EXPECT_TRUE(tt::Thing::FromValue(other).has_value());
  EXPECT_TRUE(tt::Shape::FromValue(Value::Zero(tt::desc::Square)).has_value());
  EXPECT_FALSE(tt::Circle::FromValue(Value::Zero(tt::desc::Shape)).has_value());
  EXPECT_FALSE(tt::Circle::FromValue(Value::Zero(tt::desc::Square)).has_value());
  Value note = Value::Zero(tt::desc::Note);
  EXPECT_FALSE(shape->AssignTo(note).has_value());
  auto wrong = tt::Shape::FromValue(note);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().Message(), "typedtest.Shape: a value of type typedtest.Note is no record of its family");
}

}  // namespace
}  // namespace zt::trelkit::trel25::types
