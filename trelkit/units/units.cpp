#include "trelkit/units/units.h"

#include <re2/re2.h>

namespace zt::trelkit::units {

namespace {

// Compiled once, on first use.
const re2::RE2& bytesRegexp() {
  static const re2::RE2 rx{std::string(kBytesPattern)};
  return rx;
}

}  // namespace

std::optional<BytesMatch> MatchBytes(std::string_view text) {
  BytesMatch m;
  if (!re2::RE2::FullMatch(text, bytesRegexp(), &m.Count, &m.Unit, &m.Suffix)) return std::nullopt;
  return m;
}

}  // namespace zt::trelkit::units
