#include "rellumrt/bindings/error_values.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "rellumrt/bindings/std_errors.h"
#include "rellumrt/bindings/std_types.h"
#include "rellumrt/bindings/type_converter.h"
#include "rellumrt/log/log.h"

namespace zt::rellumrt::bindings {

namespace errors = ::zt::platform::errors;
namespace {

using data::DataType;
namespace stdrec = ::zt::rellumrt::bindings;

// A record that gives a fixed data value (or errors) as its own.
class FixedRecord final : public Structure {
 public:
  explicit FixedRecord(Converted<data::DataValuePtr> v) : v_(std::move(v)) {}
  Converted<data::DataValuePtr> GetDataValue__() const override { return v_; }
  BindingTypePtr GetType__() const override { return NewAnyErrorType(); }

 private:
  Converted<data::DataValuePtr> v_;
};

std::vector<std::string> Texts(const data::ListValuePtr& list) {
  std::vector<std::string> out;
  for (const auto& v : list->List()) {
    auto s = data::As<data::StringValue>(v);
    out.push_back(s ? s->Value() : "<not a string>");
  }
  return out;
}

// The ids of the message structures of an error value.
std::vector<std::string> MessageIds(const data::ErrorValuePtr& ev) {
  std::vector<std::string> ids;
  auto list = ev->List("messages");
  if (!list) return {"<no messages list>"};
  for (const auto& m : (*list)->List()) {
    auto s = data::As<data::StructValue>(m);
    ids.push_back(s ? s->String("id").value_or("<no id>") : "<not a structure>");
  }
  return ids;
}

std::string ErrorTypeOf(const data::ErrorValuePtr& ev) {
  auto opt = ev->Optional("error_type");
  if (!opt) return "<missing>";
  return (*opt)->String().value_or("<unset>");
}

TEST(ErrorValuesMessageType, BindingTypes) {
  auto lm = LocalizableMessageType();
  EXPECT_EQ(lm->Name(), "example.brannix.rellum.std.localizable_message");
  EXPECT_EQ(lm->FieldNames(),
            (std::vector<std::string>{"args", "default_message", "id", "localized", "params"}));
  EXPECT_EQ(lm->CanonicalField("default_message"), "DefaultMessage");
  EXPECT_EQ(lm->BindingStruct(), &NativeTypeOf<stdrec::LocalizableMessage>());
  EXPECT_TRUE(lm->Validators().empty());
  // params: optional map from text to a reference to the parameter.
  auto params = As<OptionalType>(lm->Field("params"));
  ASSERT_NE(params, nullptr);
  auto map = As<MapType>(params->ElementType());
  ASSERT_NE(map, nullptr);
  auto ref = As<ReferenceType>(map->ValueType());
  ASSERT_NE(ref, nullptr);
  auto param = As<StructType>(ref->Resolve());
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(param->Name(), "example.brannix.rellum.std.localization_param");

  // Every parameter field is optional; "format" is the date-time format enumeration held as text.
  for (const std::string& f : param->FieldNames())
    EXPECT_NE(As<OptionalType>(param->Field(f)), nullptr) << f;
  auto format = As<EnumType>(As<OptionalType>(param->Field("format"))->ElementType());
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(format->Name(), "example.brannix.rellum.std.localization_param.date_time_format");
  EXPECT_EQ(format->BindingStruct(), &StringNativeType());
  EXPECT_EQ(param->CanonicalField("precision"), "Precision");
  auto nested =
      As<StructType>(As<ReferenceType>(As<OptionalType>(param->Field("l"))->ElementType())->Resolve());
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->Name(), "example.brannix.rellum.std.nested_localizable_message");
  EXPECT_EQ(nested->FieldNames(), (std::vector<std::string>{"id", "params"}));
}

TEST(ErrorValuesMessageType, NativeDescriptors) {
  const NativeType& lm = NativeTypeOf<stdrec::LocalizableMessage>();
  EXPECT_EQ(lm.kind, NativeKind::kRecord);
  ASSERT_NE(lm.FindField("DefaultMessage"), nullptr);
  EXPECT_EQ(lm.FindField("default_message"), nullptr);
  stdrec::LocalizableMessage m;
  *static_cast<std::string*>(lm.FindField("Id")->address(&m)) = "x.y";
  EXPECT_EQ(m.Id, "x.y");
  using Params = std::optional<std::map<std::string, stdrec::LocalizationParam>>;
  EXPECT_EQ(&lm.FindField("Params")->type(), &NativeTypeOf<Params>());
  EXPECT_EQ(NativeTypeOf<stdrec::LocalizationParam>().fields.size(), 7u);
  EXPECT_EQ(NativeTypeOf<stdrec::NestedLocalizableMessage>().fields.size(), 2u);
  ASSERT_NE(NativeTypeOf<stdrec::DynamicID>().FindField("Type_"), nullptr);
}

TEST(ErrorValuesMessageType, MessageRoundTripThroughTheCycle) {
  stdrec::LocalizationParam count;
  count.I = 4;
  stdrec::NestedLocalizableMessage nested{"inner.id",
                                          std::map<std::string, stdrec::LocalizationParam>{{"n", count}}};
  stdrec::LocalizationParam param;
  param.S = "text";
  param.Format = "SHORT_DATE";
  param.L = std::make_shared<stdrec::NestedLocalizableMessage>(nested);
  stdrec::LocalizableMessage m{"outer.id",
                               "Outer",
                               {"a", "b"},
                               std::map<std::string, stdrec::LocalizationParam>{{"p", param}},
                               std::nullopt};
  TypeConverter tc;
  auto dv = tc.ConvertToRellum(m, LocalizableMessageType());
  ASSERT_TRUE(dv.has_value()) << RELLUMerrorsToError(dv.error()).Message();
  auto sv = data::As<data::StructValue>(*dv);
  ASSERT_NE(sv, nullptr);
  EXPECT_EQ(sv->Name(), "example.brannix.rellum.std.localizable_message");
  EXPECT_TRUE(getLocalizableMessageDefinition()->Validate(*dv).empty());
  auto back = tc.ConvertToNativeAs<stdrec::LocalizableMessage>(*dv, LocalizableMessageType());
  ASSERT_TRUE(back.has_value()) << RELLUMerrorsToError(back.error()).Message();
  ASSERT_TRUE(back->Params.has_value());
  const stdrec::LocalizationParam& p = back->Params->at("p");
  EXPECT_EQ(p.S, param.S);
  EXPECT_EQ(p.Format, param.Format);
  ASSERT_NE(p.L, nullptr);
  EXPECT_EQ(*p.L, nested);
  EXPECT_EQ(back->Id, m.Id);
  EXPECT_EQ(back->Args, m.Args);
  EXPECT_EQ(back->Localized, std::nullopt);
}

TEST(ErrorValuesDefinitions, LocalizableMessageDefinitionResolvesTheCycle) {
  data::StructDefinitionPtr def = getLocalizableMessageDefinition();
  EXPECT_EQ(def->Name(), "example.brannix.rellum.std.localizable_message");
  EXPECT_EQ(def->FieldNames(),
            (std::vector<std::string>{"args", "default_message", "id", "localized", "params"}));
  // params -> map-entry.value -> parameter -> l -> nested -> params -> map-entry.value: a reference.
  auto entry_of = [](const data::DataDefinitionPtr& params) {
    auto opt = data::As<data::OptionalDefinition>(params);
    auto list = opt ? data::As<data::ListDefinition>(opt->ElementType()) : nullptr;
    return list ? data::As<data::StructDefinition>(list->ElementType()) : nullptr;
  };
  auto entry = entry_of(def->Field("params"));
  ASSERT_NE(entry, nullptr);
  auto param = data::As<data::StructDefinition>(entry->Field("value"));
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(param->Name(), "example.brannix.rellum.std.localization_param");
  auto l = data::As<data::OptionalDefinition>(param->Field("l"));
  ASSERT_NE(l, nullptr);
  auto nested = data::As<data::StructDefinition>(l->ElementType());
  ASSERT_NE(nested, nullptr);
  auto nested_entry = entry_of(nested->Field("params"));
  ASSERT_NE(nested_entry, nullptr);
  auto ref = data::As<data::StructRefDefinition>(nested_entry->Field("value"));
  ASSERT_NE(ref, nullptr);
  ASSERT_NE(ref->Target(), nullptr);
  EXPECT_EQ(ref->Target()->FieldsPtr(), param->FieldsPtr());
}

TEST(ErrorValuesDefinitions, StandardErrorFields) {
  data::DefinitionMapPtr a = getErrorDefFields();
  EXPECT_NE(a, getErrorDefFields());  // fresh on every call
  ASSERT_EQ(a->size(), 3u);
  auto messages = data::As<data::ListDefinition>(a->at("messages"));
  ASSERT_NE(messages, nullptr);
  auto msg = data::As<data::StructDefinition>(messages->ElementType());
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->Name(), "example.brannix.rellum.std.localizable_message");
  auto data_field = data::As<data::OptionalDefinition>(a->at("data"));
  ASSERT_NE(data_field, nullptr);
  auto dyn = data::As<data::DynamicStructDefinition>(data_field->ElementType());
  ASSERT_NE(dyn, nullptr);
  EXPECT_EQ(dyn->ValidDataTypes(), std::vector<DataType>{DataType::kStructure});
  auto et = data::As<data::OptionalDefinition>(a->at("error_type"));
  ASSERT_NE(et, nullptr);
  EXPECT_EQ(et->ElementType()->Type(), DataType::kString);

  data::ErrorDefinitionPtr def = CreateStdErrorDefinition("example.errors.custom");
  EXPECT_EQ(def->Name(), "example.errors.custom");
  EXPECT_EQ(def->FieldNames(), (std::vector<std::string>{"data", "error_type", "messages"}));
}

TEST(ErrorValuesMessages, MessageStructure) {
  Error e = l10n::NewRuntimeError("rellum.data.validate.mismatch",
                                  {{"expectedType", "INTEGER"}, {"actualType", "STRING"}});
  const auto* rt = errors::As<l10n::RuntimeError>(e);
  ASSERT_NE(rt, nullptr);
  data::StructValuePtr m = ConvertMessageToStructValue(*rt);
  EXPECT_EQ(m->Name(), "example.brannix.rellum.std.localizable_message");
  EXPECT_EQ(m->String("id").value_or(""), "rellum.data.validate.mismatch");
  EXPECT_EQ(m->String("default_message").value_or(""), e.Message());
  auto args = m->List("args");
  ASSERT_TRUE(args.has_value());
  std::vector<std::string> texts = Texts(*args);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"INTEGER", "STRING"}));  // values, never the names
  for (const char* f : {"localized", "params"}) {
    auto opt = m->Optional(f);
    ASSERT_TRUE(opt.has_value()) << f;
    EXPECT_FALSE((*opt)->IsSet()) << f;
  }
}

TEST(ErrorValuesBuilders, FromMessages) {
  auto mem = std::make_shared<log::MemoryLogger>();
  log::ScopedLogger guard(mem);

  data::ErrorValuePtr empty = CreateErrorValueFromMessages(NOT_FOUND_ERROR_DEF(), {});
  EXPECT_EQ(empty->Name(), "example.brannix.rellum.std.errors.not_found");
  EXPECT_EQ(empty->FieldNames(), (std::vector<std::string>{"data", "error_type", "messages"}));
  EXPECT_TRUE(MessageIds(empty).empty());
  EXPECT_FALSE((*empty->Optional("data"))->IsSet());
  EXPECT_EQ(ErrorTypeOf(empty), "NOT_FOUND");

  Errors errs{l10n::NewRuntimeErrorNoParam("rellum.bindings.typeconverter.nil.type"),
              errors::New("plain trouble")};
  mem->Clear();  // making a runtime error logs it
  data::ErrorValuePtr mixed = CreateErrorValueFromMessages(INVALID_ARGUMENT_ERROR_DEF(), errs);
  EXPECT_EQ(MessageIds(mixed), std::vector<std::string>{"rellum.bindings.typeconverter.nil.type"});
  EXPECT_EQ(mem->Texts(log::Level::kError),
            std::vector<std::string>{"Expected msg of type *l10n.Error but found plain error"});

  // Only the definition's name is read: a name outside the standard table gets "".
  auto custom = std::make_shared<data::ErrorDefinition>("example.errors.custom",
                                                        std::make_shared<data::DefinitionMap>());
  EXPECT_EQ(ErrorTypeOf(CreateErrorValueFromMessages(custom, {})), "");
}

TEST(ErrorValuesBuilders, FromMessageId) {
  data::ErrorValuePtr ev = CreateErrorValueFromMessageId(
      INTERNAL_SERVER_ERROR_DEF(), "rellum.security.authorization.internal_server_error", {{"err", "boom"}});
  EXPECT_EQ(ev->Name(), "example.brannix.rellum.std.errors.internal_server_error");
  EXPECT_EQ(ErrorTypeOf(ev), "INTERNAL_SERVER_ERROR");
  auto msg = data::As<data::StructValue>((*ev->List("messages"))->Get(0));
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->String("default_message").value_or(""),
            "Internal server error occured on authorization: boom");
  EXPECT_EQ(Texts(*msg->List("args")), std::vector<std::string>{"boom"});
}

TEST(ErrorValuesBuilders, FromErrorValueAndMessagesPutsNewOnesFirst) {
  data::ErrorValuePtr cause = CreateErrorValueFromMessages(
      NOT_FOUND_ERROR_DEF(), {l10n::NewRuntimeErrorNoParam("rellum.security.authorization.invalid"),
                              l10n::NewRuntimeErrorNoParam("rellum.bindings.typeconverter.value.nil")});
  cause->SetField("data", data::NewOptionalValue(data::NewStructValue("example.payload")));
  data::ErrorValuePtr ev = CreateErrorValueFromErrorValueAndMessages(
      INTERNAL_SERVER_ERROR_DEF(), cause,
      {l10n::NewRuntimeErrorNoParam("rellum.bindings.typeconverter.nil.type")});
  EXPECT_EQ(ev->Name(), "example.brannix.rellum.std.errors.internal_server_error");
  EXPECT_EQ(MessageIds(ev), (std::vector<std::string>{"rellum.bindings.typeconverter.nil.type",
                                                      "rellum.security.authorization.invalid",
                                                      "rellum.bindings.typeconverter.value.nil"}));
  EXPECT_FALSE((*ev->Optional("data"))->IsSet());  // the cause's data is not carried over
  EXPECT_EQ(ErrorTypeOf(ev), "INTERNAL_SERVER_ERROR");

  // A cause without a messages list adds nothing.
  data::ErrorValuePtr bare = data::NewErrorValue("example.other");
  bare->SetField("messages", data::NewStringValue("not a list"));
  EXPECT_EQ(MessageIds(CreateErrorValueFromErrorValueAndMessages(NOT_FOUND_ERROR_DEF(), bare, {})).size(),
            0u);
  EXPECT_EQ(MessageIds(CreateErrorValueFromErrorValueAndMessages(NOT_FOUND_ERROR_DEF(),
                                                                 data::NewErrorValue("x"), {}))
                .size(),
            0u);
}

TEST(ErrorValuesRellumError, Cases) {
  data::ErrorValuePtr none = GetRELLUMError(std::nullopt);
  EXPECT_EQ(none->Name(), "example.brannix.rellum.std.errors.unauthorized");
  EXPECT_EQ(MessageIds(none), std::vector<std::string>{"rellum.security.authorization.invalid"});

  data::ErrorValuePtr own = data::NewErrorValue("example.brannix.rellum.std.errors.not_found");
  Error carried = NewStructureError("not found", std::make_shared<FixedRecord>(data::DataValuePtr(own)));
  EXPECT_EQ(GetRELLUMError(carried), own);
  // Also when the record is found further down the chain.
  EXPECT_EQ(GetRELLUMError(errors::Wrap(carried, "lookup")), own);

  auto internal = [](const data::ErrorValuePtr& ev, const std::string& text) {
    EXPECT_EQ(ev->Name(), "example.brannix.rellum.std.errors.internal_server_error");
    EXPECT_EQ(MessageIds(ev),
              std::vector<std::string>{"rellum.security.authorization.internal_server_error"});
    auto msg = data::As<data::StructValue>((*ev->List("messages"))->Get(0));
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(Texts(*msg->List("args")), std::vector<std::string>{text});
  };
  internal(GetRELLUMError(errors::New("x")), "x");
  // A record that fails to convert, or converts to something other than an error value.
  internal(GetRELLUMError(NewStructureError(
               "e1", std::make_shared<FixedRecord>(std::unexpected(Errors{errors::New("no")})))),
           "e1");
  internal(GetRELLUMError(NewStructureError(
               "e2", std::make_shared<FixedRecord>(data::DataValuePtr(data::NewStructValue("s"))))),
           "e2");
}

TEST(ErrorValuesJoin, RELLUMerrorsToError) {
  EXPECT_EQ(RELLUMerrorsToError({}).Message(), "");
  EXPECT_EQ(RELLUMerrorsToError({errors::New("a"), errors::New("b")}).Message(), " a b");
}

}  // namespace
}  // namespace zt::rellumrt::bindings
