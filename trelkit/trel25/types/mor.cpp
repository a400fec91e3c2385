#include "trelkit/trel25/types/mor.h"

#include "platform/http/common/escape.h"

namespace zt::trelkit::trel25::types {

std::string ManagedObjectReference::String() const {
  return Type + ":" + Value;
}

bool ManagedObjectReference::FromString(std::string_view text) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  Type = std::string(text.substr(0, colon));
  Value = std::string(text.substr(colon + 1));
  return true;
}

std::string ManagedObjectReference::Encode() const {
  return Type + "-" + platform::http::QueryEscape(Value);
}

}  // namespace zt::trelkit::trel25::types
