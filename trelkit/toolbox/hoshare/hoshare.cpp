#include "trelkit/toolbox/hoshare/hoshare.h"

#include <fmt/format.h>

namespace zt::trelkit::toolbox::hoshare {

namespace errors = ::zt::platform::errors;

namespace {

template <class T>
T little(std::span<const std::byte> data, size_t& off) {
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>(std::to_integer<uint8_t>(data[off + i])) << (8 * i);
  off += sizeof(T);
  return static_cast<T>(v);
}

}  // namespace

::zt::Status Header::UnmarshalBinary(std::span<const std::byte> data) {
  if (data.empty()) return errors::Failf("reading hoshare header: EOF");
  if (data.size() < headerSize) return errors::Failf("reading hoshare header: unexpected EOF");
  size_t off = 0;
  Version = little<uint8_t>(data, off);
  for (uint8_t& b : Reserved1) b = little<uint8_t>(data, off);
  Dummy = little<int32_t>(data, off);
  PacketSize = little<uint32_t>(data, off);
  HeaderSize = little<uint32_t>(data, off);
  RequestID = little<uint32_t>(data, off);
  Op = little<int32_t>(data, off);
  Status = little<uint32_t>(data, off);
  Flags = little<uint32_t>(data, off);
  Information = little<uint32_t>(data, off);
  SessionID = little<uint64_t>(data, off);
  Reserved = little<uint64_t>(data, off);
  if (Dummy != OpNewHeader) {
    // %#x of a signed number: the sign before the prefix.
    std::string got = Dummy < 0 ? fmt::format("-0x{:x}", -static_cast<int64_t>(Dummy)) : fmt::format("0x{:x}", Dummy);
    return errors::Failf("expected hoshare header with OpNewHeader (0x{:x}), got: {}", OpNewHeader, got);
  }
  return {};
}

}  // namespace zt::trelkit::toolbox::hoshare
