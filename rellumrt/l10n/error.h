// Framework runtime errors: a message id of the built-in English table, named arguments and the
// English text with the arguments filled in.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/errors/errors.h"

namespace zt::rellumrt {
// Lists of conversion/validation errors; empty = success, innermost first.
using Errors = std::vector<Error>;
}  // namespace zt::rellumrt

namespace zt::rellumrt::l10n {

// Payload of a runtime error; find it with errors::As<l10n::RuntimeError>(err).
struct RuntimeError {
  std::string id;               // message id, e.g. "rellum.data.validate.mismatch"
  std::string default_message;  // English text with the arguments filled in (== err.Message())
  std::map<std::string, std::string> args;

  const std::string& ID() const { return id; }
  const std::map<std::string, std::string>& Args() const { return args; }
};

// Renders the id with DefaultMessageFormatter, logs the text at error level and returns the error.
Error NewRuntimeError(std::string id, std::map<std::string, std::string> args = {});
Error NewRuntimeErrorNoParam(std::string id);

}  // namespace zt::rellumrt::l10n
