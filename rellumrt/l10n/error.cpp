#include "rellumrt/l10n/error.h"

#include "rellumrt/l10n/message_factory.h"
#include "rellumrt/log/log.h"

namespace zt::rellumrt::l10n {

namespace errors = platform::errors;

Error NewRuntimeError(std::string id, std::map<std::string, std::string> args) {
  std::string text = DefaultMessageFormatter().GetLocalizedMessage(id, args);
  log::Error(text);
  return errors::New(text, RuntimeError{std::move(id), text, std::move(args)});
}

Error NewRuntimeErrorNoParam(std::string id) {
  return NewRuntimeError(std::move(id), {});
}

}  // namespace zt::rellumrt::l10n
