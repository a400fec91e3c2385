#include "rellumrt/l10n/time_zone.h"

#include <cctype>

namespace zt::rellumrt::l10n {

namespace errors = platform::errors;

Result<TimeZone> LoadTimeZone(std::string_view name) {
  if (name.empty() || name == "UTC" || name == "GMT" || name == "Z" || name == "Etc/UTC" ||
      name == "Etc/GMT") {
    return TimeZone::UTC();
  }
  std::string_view rest = name;
  if (rest.starts_with("UTC") || rest.starts_with("GMT")) rest.remove_prefix(3);
  auto fail = [&] { return std::unexpected(errors::New("unknown time zone " + std::string(name))); };
  if (rest.size() < 3 || (rest[0] != '+' && rest[0] != '-')) return fail();
  int sign = rest[0] == '-' ? -1 : 1;
  std::string digits;
  for (std::size_t i = 1; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == ':' && i == 3) continue;
    if (!std::isdigit(static_cast<unsigned char>(c))) return fail();
    digits += c;
  }
  if (digits.size() != 2 && digits.size() != 4) return fail();
  int hours = std::stoi(digits.substr(0, 2));
  int minutes = digits.size() == 4 ? std::stoi(digits.substr(2)) : 0;
  if (hours > 14 || minutes > 59) return fail();
  int offset = sign * (hours * 3600 + minutes * 60);
  if (offset == 0) return TimeZone::UTC();
  return TimeZone::Fixed(std::string(name), offset);
}

}  // namespace zt::rellumrt::l10n
