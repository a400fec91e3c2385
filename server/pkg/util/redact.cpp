#include "server/pkg/util/redact.h"

#include "server/pkg/util/text.h"

namespace zt::server::pkg::util {

bool Redactor::Marked(std::string_view name) const {
  return contains(name, names_);
}

void Redactor::MaskEncoded(nlohmann::json& encoded) const {
  for (const detail::Path& path : encoded_masks_) {
    nlohmann::json* at = &encoded;
    for (const detail::PathStep& step : path) {
      if (const auto* key = std::get_if<std::string>(&step)) {
        if (!at->is_object()) {
          at = nullptr;
          break;
        }
        auto it = at->find(*key);
        at = it == at->end() ? nullptr : &*it;
      } else {
        std::size_t index = std::get<std::size_t>(step);
        at = at->is_array() && index < at->size() ? &(*at)[index] : nullptr;
      }
      if (at == nullptr) break;
    }
    if (at != nullptr && !at->is_null()) *at = kMaskText;
  }
}

}  // namespace zt::server::pkg::util
