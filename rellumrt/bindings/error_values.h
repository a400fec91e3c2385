// Error values: the standard error fields, localizable messages as structure values, and the
// builders that turn framework runtime errors into error values.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/errors/errors.h"
#include "rellumrt/bindings/binding_types.h"
#include "rellumrt/bindings/converters.h"
#include "rellumrt/data/definitions.h"
#include "rellumrt/data/values.h"
#include "rellumrt/l10n/error.h"

namespace zt::rellumrt::bindings {

// A native record that converts itself (generated records and the standard records and errors).
class Structure {
 public:
  virtual ~Structure() = default;
  // The record as a data value under its own binding type.
  virtual Converted<data::DataValuePtr> GetDataValue__() const = 0;
  virtual BindingTypePtr GetType__() const = 0;
};
using StructurePtr = std::shared_ptr<const Structure>;

// An error that carries a Structure (e.g. a standard error record) does so as its payload of type
// StructurePtr; GetRELLUMError finds it there with errors::As<StructurePtr>.
Error NewStructureError(std::string text, StructurePtr record);

// The localizable message structure definition, or the empty definition (logged) when it
// cannot be built.
data::StructDefinitionPtr getLocalizableMessageDefinition();
// The fields of every standard error, a fresh map on every call: "messages" (list of localizable
// messages), "data" (optional dynamic structure of structures), "error_type" (optional string).
data::DefinitionMapPtr getErrorDefFields();
data::ErrorDefinitionPtr CreateStdErrorDefinition(std::string name);

// The localizable message structure value of one runtime error: id, default_message, args (the
// argument values, not their names), unset params and localized.
data::StructValuePtr ConvertMessageToStructValue(const l10n::RuntimeError& message);

// Error values named like the definition (only its name is read), with the fields "messages",
// "data" (unset) and "error_type" (the definition's standard error type, or "" for a name outside
// the standard table). Entries of errs that are not runtime errors are logged and skipped.
data::ErrorValuePtr CreateErrorValueFromMessages(const data::ErrorDefinitionPtr& def, const Errors& errs);
data::ErrorValuePtr CreateErrorValueFromMessageId(const data::ErrorDefinitionPtr& def, std::string id,
                                                  std::map<std::string, std::string> args = {});
// The new messages first, then the elements of cause's "messages" list (when it has one).
data::ErrorValuePtr CreateErrorValueFromErrorValueAndMessages(const data::ErrorDefinitionPtr& def,
                                                              const data::ErrorValuePtr& cause,
                                                              const Errors& errs);

// The error value that err stands for: unauthorized without an error, the error value of a
// carried Structure, else internal_server_error with err's text as argument. Never fails.
data::ErrorValuePtr GetRELLUMError(const std::optional<Error>& err);

// One plain error whose text is " <text1> <text2> ..." (empty for an empty list).
Error RELLUMerrorsToError(const Errors& errs);

}  // namespace zt::rellumrt::bindings
