#include "trelkit/simulator/vm_devices.h"

#include <algorithm>

#include <fmt/format.h>

namespace zt::trelkit::simulator {

std::string generateMAC(std::string_view uuid, int32_t offset) {
  unsigned char tail[3] = {0, 0, 0};
  size_t n = std::min<size_t>(uuid.size(), 3);
  for (size_t i = 0; i < n; ++i) tail[3 - n + i] = static_cast<unsigned char>(uuid[uuid.size() - n + i]);
  auto first = static_cast<unsigned char>((static_cast<int64_t>(tail[0]) + offset) & 0xff);
  return fmt::format("02:3e:71:{:02x}:{:02x}:{:02x}", first, tail[1], tail[2]);
}

std::string numberToString(int64_t n, std::string_view separator) {
  // The magnitude as unsigned, so that the lowest number has one too.
  uint64_t m = n < 0 ? ~static_cast<uint64_t>(n) + 1 : static_cast<uint64_t>(n);
  std::string digits = fmt::format("{}", m);
  std::string out = n < 0 ? "-" : "";
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return out;
}

// Milestone: the device changes are applied once the VM kind has landed.
xml::Value configureDevices(Context&, VirtualMachine&, xml::Value&) { return {}; }

}  // namespace zt::trelkit::simulator
