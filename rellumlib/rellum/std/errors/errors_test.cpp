#include "rellumlib/rellum/std/errors/errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "rellumrt/bindings/std_errors.h"
#include "rellumrt/bindings/type_converter.h"
#include "rellumrt/bindings/validators.h"

namespace zt::rellumlib::rellum::std_::errors {
namespace {

// The shape of a definition: kinds, names of structures, recursively.
std::string Shape(const data::DataDefinitionPtr& d) {
  if (d == nullptr) return "nil";
  std::string kind(data::String(d->Type()));
  if (auto o = data::As<data::OptionalDefinition>(d)) return "OPTIONAL(" + Shape(o->ElementType()) + ")";
  if (auto l = data::As<data::ListDefinition>(d)) return "LIST(" + Shape(l->ElementType()) + ")";
  if (auto s = data::As<data::StructDefinition>(d)) return "STRUCTURE " + s->Name();
  if (auto r = data::As<data::StructRefDefinition>(d)) return "STRUCTURE " + r->Name();
  return kind;
}

std::map<std::string, std::string> FieldShapes(const data::ErrorDefinitionPtr& def) {
  std::map<std::string, std::string> out;
  for (const std::string& f : def->FieldNames())
    out[f] = Shape(def->Field(f));
  return out;
}

struct Member {
  std::string identifier;
  std::string error_type;
  std::function<std::shared_ptr<const bindings::ErrorType>()> binding_type;
  std::string native_name;
};

std::vector<Member> AllMembers() {
  std::vector<Member> out;
#define ZT_MEMBER(Record, suffix, type) \
  out.push_back({"example.brannix.rellum.std.errors." suffix, type, &Record##BindingType, #Record});
  ZT_STD_ERRORS(ZT_MEMBER)
#undef ZT_MEMBER
  return out;
}

TEST(StdErrorsTest, EveryMemberAgreesWithTheBuiltInDefinition) {
  const std::vector<Member> members = AllMembers();
  ASSERT_EQ(members.size(), 25u);
  ASSERT_EQ(bindings::ERROR_MAP().size(), 25u);
  for (const Member& m : members) {
    SCOPED_TRACE(m.identifier);
    std::shared_ptr<const bindings::ErrorType> bt = m.binding_type();
    ASSERT_NE(bt, nullptr);
    EXPECT_EQ(bt->Name(), m.identifier);
    EXPECT_EQ(bt->BindingStruct()->name, m.native_name);
    EXPECT_EQ(bindings::ERROR_TYPE_MAP().at(m.identifier), m.error_type);
    EXPECT_TRUE(IsErrorTypeEnum(m.error_type));

    auto def = bindings::TypeConverter{}.ConvertToDataDefinition(bt);
    ASSERT_TRUE(def.has_value());
    auto ed = data::As<data::ErrorDefinition>(*def);
    ASSERT_NE(ed, nullptr);
    EXPECT_EQ(ed->Name(), m.identifier);
    std::map<std::string, std::string> want = FieldShapes(bindings::ERROR_MAP().at(m.identifier));
    if (m.native_name == "Unauthenticated") want["challenge"] = "OPTIONAL(STRING)";
    EXPECT_EQ(FieldShapes(ed), want);

    // The table holds the same description.
    auto it = ERROR_BINDINGS_MAP().find(m.identifier);
    ASSERT_NE(it, ERROR_BINDINGS_MAP().end());
    EXPECT_EQ(it->second->BindingStruct(), bt->BindingStruct());
    EXPECT_EQ(it->second->FieldNames(), bt->FieldNames());
  }
  EXPECT_EQ(ERROR_BINDINGS_MAP().size(), 25u);
  EXPECT_FALSE(ERROR_BINDINGS_MAP().contains("example.brannix.rellum.std.errors"));
}

TEST(StdErrorsTest, BindingTypeParts) {
  auto bt = NotFoundBindingType();
  EXPECT_EQ(
      bt->CanonicalFields(),
      (bindings::CanonicalFieldMap{{"data", "Data"}, {"error_type", "ErrorType"}, {"messages", "Messages"}}));
  auto list = bindings::As<bindings::ListType>(bt->Field("messages"));
  ASSERT_NE(list, nullptr);
  auto ref = bindings::As<bindings::ReferenceType>(list->ElementType());
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(bindings::As<bindings::StructType>(ref->Resolve())->Name(), kLocalizableMessageName);
  auto data_opt = bindings::As<bindings::OptionalType>(bt->Field("data"));
  ASSERT_NE(data_opt, nullptr);
  auto dyn = bindings::As<bindings::DynamicStructType>(data_opt->ElementType());
  ASSERT_NE(dyn, nullptr);
  EXPECT_EQ(dyn->Name(), "brannix.rellum.dynamic_struct");
  EXPECT_TRUE(dyn->FieldNames().empty());
  auto hfo = std::dynamic_pointer_cast<const bindings::HasFieldsOfValidator>(dyn->GetValidator());
  ASSERT_NE(hfo, nullptr);
  EXPECT_TRUE(hfo->HasFieldsOfTypes().empty());
  auto et = bindings::As<bindings::OptionalType>(bt->Field("error_type"));
  ASSERT_NE(et, nullptr);
  auto en = bindings::As<bindings::EnumType>(et->ElementType());
  ASSERT_NE(en, nullptr);
  EXPECT_EQ(en->Name(), "example.brannix.rellum.std.errors.error.type");
  EXPECT_EQ(en->BindingStruct(), &bindings::NativeTypeOf<ErrorTypeEnum>());
  EXPECT_EQ(UnauthenticatedBindingType()->CanonicalField("challenge"), "Challenge");
  // Fresh on every call.
  EXPECT_NE(NotFoundBindingType(), NotFoundBindingType());
}

TEST(StdErrorsTest, ErrorTextIsTheIdentifier) {
  NotFound empty;
  NotFound three;
  three.Messages.resize(3);
  const NotFound& ref = three;
  for (const NotFound* r : std::initializer_list<const NotFound*>{&empty, &three, &ref}) {
    EXPECT_EQ(r->ErrorText(), "example.brannix.rellum.std.errors.not_found");
  }
  EXPECT_EQ(Error{}.ErrorText(), "example.brannix.rellum.std.errors.error");
  EXPECT_EQ(ToError(three).Message(), "example.brannix.rellum.std.errors.not_found");
}

TEST(StdErrorsTest, ConstructorsSetTheErrorTypeOnly) {
  auto check = [](const auto& r, const char* want) {
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->Messages.empty());
    EXPECT_EQ(r->Data, nullptr);
    EXPECT_EQ(r->ErrorType, ErrorTypeEnum{want});
  };
  check(NewAlreadyExists(), "ALREADY_EXISTS");
  check(NewError(), "ERROR");
  check(NewInternalServerError(), "INTERNAL_SERVER_ERROR");
  check(NewInvalidArgument(), "INVALID_ARGUMENT");
  check(NewNotAllowedInCurrentState(), "NOT_ALLOWED_IN_CURRENT_STATE");
  check(NewNotFound(), "NOT_FOUND");
  check(NewResourceInUse(), "RESOURCE_IN_USE");
  check(NewResourceInaccessible(), "RESOURCE_INACCESSIBLE");
  check(NewUnauthenticated(), "UNAUTHENTICATED");
  check(NewUnsupported(), "UNSUPPORTED");
  EXPECT_EQ(NewUnauthenticated()->Challenge, std::nullopt);
  EXPECT_NE(NewNotFound(), NewNotFound());
}

data::ErrorValuePtr ErrorValueOf(const bindings::Converted<data::DataValuePtr>& dv) {
  EXPECT_TRUE(dv.has_value());
  return dv ? data::As<data::ErrorValue>(*dv) : nullptr;
}

bool IsUnset(const data::ErrorValuePtr& ev, std::string_view field) {
  auto opt = ev->Optional(field);
  return opt.has_value() && !(*opt)->IsSet();
}

TEST(StdErrorsTest, UnauthenticatedErrorValue) {
  data::ErrorValuePtr ev = ErrorValueOf(GetDataValue__(*NewUnauthenticated()));
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->Name(), "example.brannix.rellum.std.errors.unauthenticated");
  EXPECT_EQ(ev->FieldNames(), (std::vector<std::string>{"challenge", "data", "error_type", "messages"}));
  EXPECT_TRUE((*ev->List("messages"))->IsEmpty());
  EXPECT_TRUE(IsUnset(ev, "data"));
  EXPECT_TRUE(IsUnset(ev, "challenge"));
  auto et = data::As<data::StringValue>((*ev->Optional("error_type"))->Value());
  ASSERT_NE(et, nullptr);
  EXPECT_EQ(et->Value(), "UNAUTHENTICATED");
}

TEST(StdErrorsTest, RecordFieldsTravelUnchanged) {
  NotFound nf;  // made directly: no error type
  nf.Messages = {LocalizableMessage{"m.one", "One", {"a"}, {}, {}},
                 LocalizableMessage{"m.two", "Two", {}, {}, "Zwei"}};
  nf.Data = data::NewStructValue("some.record.of.any.name");
  nf.Data->SetField("k", data::NewStringValue("v"));

  data::ErrorValuePtr ev = ErrorValueOf(GetDataValue__(nf));
  ASSERT_NE(ev, nullptr);
  EXPECT_TRUE(IsUnset(ev, "error_type"));
  EXPECT_FALSE(ev->HasField("challenge"));
  auto messages = *ev->List("messages");
  ASSERT_EQ(messages->List().size(), 2u);
  EXPECT_EQ(*data::As<data::StructValue>(messages->Get(1))->String("id"), "m.two");
  auto d = data::As<data::StructValue>((*ev->Optional("data"))->Value());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Name(), "some.record.of.any.name");
  EXPECT_EQ(*d->String("k"), "v");

  // And back: the canonical field map fills the record.
  auto back = bindings::TypeConverter{}.ConvertToNativeAs<NotFound>(ev, NotFoundBindingType());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Messages, nf.Messages);
  EXPECT_EQ(back->ErrorType, std::nullopt);
  ASSERT_NE(back->Data, nullptr);
  EXPECT_EQ(back->Data->Name(), "some.record.of.any.name");

  // A mismatched error type is not checked.
  nf.ErrorType = ErrorTypeEnum{"TIMED_OUT"};
  ev = ErrorValueOf(GetDataValue__(nf));
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(data::As<data::StringValue>((*ev->Optional("error_type"))->Value())->Value(), "TIMED_OUT");
}

TEST(StdErrorsTest, CarriedRecordGivesItsOwnErrorValue) {
  auto nf = NewNotFound();
  nf->Messages.push_back(LocalizableMessage{"vm.missing", "VM is missing", {}, {}, {}});
  ::zt::Error err = ToError(*nf);

  data::ErrorValuePtr ev = bindings::GetRELLUMError(err);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->Name(), NotFound::kIdentifier);
  auto messages = *ev->List("messages");
  ASSERT_EQ(messages->List().size(), 1u);
  EXPECT_EQ(*data::As<data::StructValue>(messages->Get(0))->String("id"), "vm.missing");

  const NotFound* carried = RecordOf<NotFound>(err);
  ASSERT_NE(carried, nullptr);
  EXPECT_EQ(*carried, *nf);
  EXPECT_EQ(RecordOf<InvalidArgument>(err), nullptr);
  EXPECT_EQ(RecordOf<NotFound>(::zt::platform::errors::New("plain")), nullptr);
}

TEST(StdErrorsTest, ErrorTypeMembership) {
  struct Case {
    const char* value;
    bool member;
  };
  for (const Case& c :
       {Case{"RESOURCE_BUSY", true}, Case{"RESOURCE_IN_USE", true}, Case{"resource_busy", false},
        Case{"resource_in_use", false}, Case{"", false}, Case{"NOT_FOUND ", false}}) {
    EXPECT_EQ(IsErrorTypeEnum(c.value), c.member) << c.value;
  }
}

}  // namespace
}  // namespace zt::rellumlib::rellum::std_::errors
