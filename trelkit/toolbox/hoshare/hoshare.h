// The host-guest file-sharing protocol of the guest toolbox: the header at the start of every
// packet (52 bytes, little-endian, packed).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/errors/errors.h"

namespace zt::trelkit::toolbox::hoshare {

// The op code a valid header holds in Dummy.
inline constexpr int32_t OpNewHeader = 0xff;

struct Header {
  uint8_t Version = 0;
  std::array<uint8_t, 3> Reserved1{};
  int32_t Dummy = 0;
  uint32_t PacketSize = 0;
  uint32_t HeaderSize = 0;
  uint32_t RequestID = 0;
  int32_t Op = 0;
  uint32_t Status = 0;
  uint32_t Flags = 0;
  uint32_t Information = 0;
  uint64_t SessionID = 0;
  uint64_t Reserved = 0;

  // Decodes the first 52 bytes; later bytes are ignored. Errors: "reading hoshare header: EOF"
  // (no bytes) or "...: unexpected EOF" (fewer than 52; nothing stored), and "expected hoshare
  // header with OpNewHeader (0xff), got: %#x" (the fields stay decoded).
  ::zt::Status UnmarshalBinary(std::span<const std::byte> data);
};

// The packed size of Header.
inline constexpr size_t headerSize = sizeof(Header::Version) + sizeof(Header::Reserved1) + sizeof(Header::Dummy) +
                                     sizeof(Header::PacketSize) + sizeof(Header::HeaderSize) +
                                     sizeof(Header::RequestID) + sizeof(Header::Op) + sizeof(Header::Status) +
                                     sizeof(Header::Flags) + sizeof(Header::Information) +
                                     sizeof(Header::SessionID) + sizeof(Header::Reserved);
static_assert(headerSize == 52);

}  // namespace zt::trelkit::toolbox::hoshare
