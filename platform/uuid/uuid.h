// UUIDs in their canonical text: 36 lower-case characters, hexadecimal groups 8-4-4-4-12
// ("6ba7b812-9dad-11d1-80b4-00c04fd430c8").
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zt::platform::uuid {

// The 16 bytes of a UUID, in network order.
using Bytes = std::array<std::uint8_t, 16>;

// The ISO OID name space of RFC 4122: 6ba7b812-9dad-11d1-80b4-00c04fd430c8.
inline constexpr Bytes kNameSpaceOID = {0x6b, 0xa7, 0xb8, 0x12, 0x9d, 0xad, 0x11, 0xd1,
                                        0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

// A random (version 4) UUID from the cryptographic random source. A failing source is a fault of
// the machine: std::runtime_error.
std::string New();

// The name-based (version 5, SHA-1) UUID of name in the name space: the same for the same name.
std::string NewSHA1(const Bytes& space, std::string_view name);

// The canonical text of 16 bytes, as they are (version and variant bits untouched).
std::string Format(const Bytes& b);

}  // namespace zt::platform::uuid
