#include "rellumrt/bindings/error_values.h"

#include "rellumrt/bindings/std_errors.h"
#include "rellumrt/bindings/std_types.h"
#include "rellumrt/bindings/type_converter.h"
#include "rellumrt/log/log.h"

namespace zt::rellumrt::bindings {

namespace errors = ::zt::platform::errors;

namespace {

const std::string& ErrorTypeOf(const std::string& name) {
  static const std::string kNone;
  const auto& types = ERROR_TYPE_MAP();
  auto it = types.find(name);
  return it == types.end() ? kNone : it->second;
}

// Appends the message structure of every runtime error; other errors are logged and skipped.
void AppendMessages(const Errors& errs, data::ListValue& list) {
  for (const Error& e : errs) {
    if (const auto* msg = errors::As<l10n::RuntimeError>(e)) {
      list.Add(ConvertMessageToStructValue(*msg));
    } else {
      log::Errorf("Expected msg of type *l10n.Error but found %s", "plain error");
    }
  }
}

data::ErrorValuePtr BuildErrorValue(const data::ErrorDefinitionPtr& def, data::ListValuePtr messages) {
  const std::string name = def == nullptr ? std::string() : def->Name();
  data::ErrorValuePtr out = data::NewErrorValue(name);
  out->SetField("messages", std::move(messages));
  out->SetField("data", data::NewOptionalValue(nullptr));
  out->SetField("error_type", data::NewOptionalValue(data::NewStringValue(ErrorTypeOf(name))));
  return out;
}

}  // namespace

Error NewStructureError(std::string text, StructurePtr record) {
  return errors::New(std::move(text), std::move(record));
}

data::StructDefinitionPtr getLocalizableMessageDefinition() {
  Converted<data::DataDefinitionPtr> def = TypeConverter{}.ConvertToDataDefinition(LocalizableMessageType());
  data::StructDefinitionPtr st = def ? data::As<data::StructDefinition>(*def) : nullptr;
  if (st == nullptr) {
    log::Error("Error creating definition for LocalizableMessage");
    return std::make_shared<data::StructDefinition>();
  }
  return st;
}

data::DefinitionMapPtr getErrorDefFields() {
  auto fields = std::make_shared<data::DefinitionMap>();
  (*fields)["messages"] = std::make_shared<data::ListDefinition>(getLocalizableMessageDefinition());
  (*fields)["data"] = std::make_shared<data::OptionalDefinition>(
      data::NewDynamicStructDefinition({data::DataType::kStructure}));
  (*fields)["error_type"] =
      std::make_shared<data::OptionalDefinition>(std::make_shared<data::StringDefinition>());
  return fields;
}

data::ErrorDefinitionPtr CreateStdErrorDefinition(std::string name) {
  return data::NewErrorDefinition(std::move(name), getErrorDefFields());
}

data::StructValuePtr ConvertMessageToStructValue(const l10n::RuntimeError& message) {
  // The message structure's name is that of its definition; deriving it converts the binding types
  // of the message's record cycle, so it is derived once, not for every message.
  static const std::string kName = getLocalizableMessageDefinition()->Name();
  data::StructValuePtr out = data::NewStructValue(kName);
  out->SetField("id", data::NewStringValue(message.id));
  out->SetField("default_message", data::NewStringValue(message.default_message));
  data::ListValuePtr args = data::NewListValue();
  for (const auto& [name, value] : message.args)
    args->Add(data::NewStringValue(value));
  out->SetField("args", std::move(args));
  out->SetField("localized", data::NewOptionalValue(nullptr));
  out->SetField("params", data::NewOptionalValue(nullptr));
  return out;
}

data::ErrorValuePtr CreateErrorValueFromMessages(const data::ErrorDefinitionPtr& def, const Errors& errs) {
  data::ListValuePtr messages = data::NewListValue();
  AppendMessages(errs, *messages);
  return BuildErrorValue(def, std::move(messages));
}

data::ErrorValuePtr CreateErrorValueFromMessageId(const data::ErrorDefinitionPtr& def, std::string id,
                                                  std::map<std::string, std::string> args) {
  return CreateErrorValueFromMessages(def, {l10n::NewRuntimeError(std::move(id), std::move(args))});
}

data::ErrorValuePtr CreateErrorValueFromErrorValueAndMessages(const data::ErrorDefinitionPtr& def,
                                                              const data::ErrorValuePtr& cause,
                                                              const Errors& errs) {
  data::ListValuePtr messages = data::NewListValue();
  AppendMessages(errs, *messages);
  if (cause != nullptr) {
    auto it = cause->Fields().find("messages");
    if (it != cause->Fields().end()) {
      if (auto old = data::As<data::ListValue>(it->second)) {
        for (const data::DataValuePtr& m : old->List())
          messages->Add(m);
      }
    }
  }
  return BuildErrorValue(def, std::move(messages));
}

data::ErrorValuePtr GetRELLUMError(const std::optional<Error>& err) {
  if (!err.has_value()) {
    return CreateErrorValueFromMessageId(UNAUTHORIZED_ERROR_DEF(), "rellum.security.authorization.invalid");
  }
  if (const StructurePtr* record = errors::As<StructurePtr>(*err); record != nullptr && *record != nullptr) {
    Converted<data::DataValuePtr> dv = (*record)->GetDataValue__();
    if (dv) {
      if (auto ev = data::As<data::ErrorValue>(*dv)) return ev;
    }
  }
  return CreateErrorValueFromMessageId(INTERNAL_SERVER_ERROR_DEF(),
                                       "rellum.security.authorization.internal_server_error",
                                       {{"err", err->Message()}});
}

Error RELLUMerrorsToError(const Errors& errs) {
  std::string text;
  for (const Error& e : errs)
    text.append(" ").append(e.Message());
  return errors::New(std::move(text));
}

}  // namespace zt::rellumrt::bindings
