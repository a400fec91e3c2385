// Sizes as text: the pattern "^(?i)(\d+)([BKMGTPE]?)(ib|b)?$" (case-insensitive): a decimal
// count, an optional unit letter and an optional suffix "ib" or "b", covering the whole text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zt::trelkit::units {

// The pattern's text.
inline constexpr std::string_view kBytesPattern = R"(^(?i)(\d+)([BKMGTPE]?)(ib|b)?$)";

// The three groups of a size text that matches the pattern (unit letter and suffix "" when
// absent), or none.
struct BytesMatch {
  std::string Count, Unit, Suffix;
};
std::optional<BytesMatch> MatchBytes(std::string_view text);

}  // namespace zt::trelkit::units
