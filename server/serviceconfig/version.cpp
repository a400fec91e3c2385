#include "server/serviceconfig/version.h"

#include <algorithm>

#include <fmt/format.h>

namespace zt::server::serviceconfig {
namespace errors = ::zt::platform::errors;
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsIdentChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), IsDigit);
}

std::string StripZeros(std::string_view digits) {
  size_t i = 0;
  while (i + 1 < digits.size() && digits[i] == '0')
    ++i;
  return std::string(digits.substr(i));
}

// Compares two digit strings without leading zeros.
int CompareNumbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// Splits s at dots into identifier pieces; false when a piece is empty or has another character.
bool SplitPieces(std::string_view s, std::vector<std::string>& out) {
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    const std::string_view piece = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (piece.empty() || !std::all_of(piece.begin(), piece.end(), IsIdentChar)) return false;
    out.emplace_back(piece);
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

int ComparePieces(const std::string& a, const std::string& b) {
  const bool an = AllDigits(a), bn = AllDigits(b);
  if (an && bn) return CompareNumbers(StripZeros(a), StripZeros(b));
  if (an != bn) return an ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c == 0 ? 0 : 1);
}

}  // namespace

Result<LooseVersion> ParseLooseVersion(std::string_view text) {
  auto fail = [&](std::string_view why) { return errors::Failf("invalid version \"{}\": {}", text, why); };
  std::string_view s = text;
  if (!s.empty() && s[0] == 'v') s.remove_prefix(1);

  LooseVersion v;
  // Numeric segments up to the first character other than a digit or ".".
  size_t end = s.find_first_not_of("0123456789.");
  // A pre-release part may follow the numbers directly when it begins with a letter ("1.2.3beta1").
  const bool letters = end != std::string_view::npos &&
                       ((s[end] >= 'a' && s[end] <= 'z') || (s[end] >= 'A' && s[end] <= 'Z'));
  if (end == 0 || (end != std::string_view::npos && !letters && s[end] != '-' && s[end] != '+')) {
    return fail(::fmt::format("segment \"{}\" is not a number", s.substr(0, s.find_first_of("-+"))));
  }
  const std::string_view core = s.substr(0, end);
  if (core.empty()) return fail("no numeric segment");
  size_t start = 0;
  while (true) {
    const size_t dot = core.find('.', start);
    const std::string_view seg = core.substr(start, dot == std::string_view::npos ? core.npos : dot - start);
    if (!AllDigits(seg)) return fail(::fmt::format("segment \"{}\" is not a number", seg));
    v.segments.push_back(StripZeros(seg));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (end == std::string_view::npos) return v;

  std::string_view rest = s.substr(end);
  if (rest[0] == '-' || letters) {
    const size_t skip = letters ? 0 : 1;
    const size_t plus = rest.find('+');
    if (!SplitPieces(rest.substr(skip, plus == std::string_view::npos ? rest.npos : plus - skip), v.prerelease)) {
      return fail("malformed pre-release part");
    }
    rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus);
  }
  if (!rest.empty()) {
    std::vector<std::string> pieces;
    if (!SplitPieces(rest.substr(1), pieces)) return fail("malformed build metadata");
    v.build = std::string(rest.substr(1));
  }
  return v;
}

int CompareLooseVersions(const LooseVersion& a, const LooseVersion& b) {
  static const std::string kZero = "0";
  const size_t n = std::max(a.segments.size(), b.segments.size());
  for (size_t i = 0; i < n; ++i) {
    const std::string& x = i < a.segments.size() ? a.segments[i] : kZero;
    const std::string& y = i < b.segments.size() ? b.segments[i] : kZero;
    if (int c = CompareNumbers(x, y); c != 0) return c;
  }
  if (a.prerelease.empty() || b.prerelease.empty()) {
    if (a.prerelease.empty() == b.prerelease.empty()) return 0;
    return a.prerelease.empty() ? 1 : -1;
  }
  const size_t m = std::max(a.prerelease.size(), b.prerelease.size());
  for (size_t i = 0; i < m; ++i) {
    // A missing piece ranks below a numeric piece and above any other.
    if (i >= a.prerelease.size()) return AllDigits(b.prerelease[i]) ? -1 : 1;
    if (i >= b.prerelease.size()) return AllDigits(a.prerelease[i]) ? 1 : -1;
    if (int c = ComparePieces(a.prerelease[i], b.prerelease[i]); c != 0) return c;
  }
  return 0;
}

}  // namespace zt::server::serviceconfig
