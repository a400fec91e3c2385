// IP addresses and prefixes as values: parsing and the standard texts, order, arithmetic, prefix
// tests, and the split of an address range into prefixes.
//
//   auto a = netip::Addr::Parse("10.0.0.7");                 // IPv4, 4 bytes
//   ZT_TRY(netip::Prefix p, netip::ParsePrefix("10.0.0.0/24"));
//   p.Contains(*a);                                           // true
//   p.Masked().Last().String();                               // "10.0.0.255"
//   netip::RangeToPrefixes(*a, 4);                            // 10.0.0.7/32 10.0.0.8/31 10.0.0.10/32
//
// The texts: dotted decimal for IPv4 (no leading zeros), RFC 4291 text for IPv6 (an IPv4 tail
// allowed, "::" once), written back in the RFC 5952 form (lower case, the first longest run of two
// or more zero groups as "::", "::ffff:a.b.c.d" for an IPv4-mapped address). Zones ("%eth0") are
// not addresses here. An IPv4-mapped IPv6 address stays IPv6 until Unmap.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/errors/errors.h"
#include "platform/json/value.h"

namespace zt::platform::netip {

// An IPv4 or IPv6 address, or the zero Addr (no address).
class Addr {
 public:
  Addr() = default;
  static Addr From4(const std::array<std::uint8_t, 4>& b);
  static Addr From16(const std::array<std::uint8_t, 16>& b);
  // 4 bytes: IPv4; 16 bytes: IPv6; nullopt for any other length.
  static std::optional<Addr> FromBytes(std::span<const std::uint8_t> b);
  // The address of a text (see above); nullopt for anything else, also for text with a NUL.
  static std::optional<Addr> Parse(std::string_view text);

  bool IsValid() const { return bits_ != 0; }
  bool Is4() const { return bits_ == 32; }
  bool Is6() const { return bits_ == 128; }
  // ::ffff:a.b.c.d
  bool Is4In6() const;
  // The IPv4 address of an IPv4-mapped one; any other address as it is.
  Addr Unmap() const;
  // 32, 128, or 0 for the zero Addr.
  int BitLen() const { return bits_; }
  // The 4 or 16 bytes in network order; empty for the zero Addr.
  std::span<const std::uint8_t> Bytes() const { return {b_.data(), static_cast<std::size_t>(bits_ / 8)}; }

  // 127.0.0.0/8 or ::1 (an IPv4-mapped address counts as its IPv4 address).
  bool IsLoopback() const;
  // 0.0.0.0 or ::
  bool IsUnspecified() const;

  // The address n further on, or nullopt when that runs past the last address of the family.
  std::optional<Addr> Add(std::uint64_t n) const;
  // The next and the previous address; the zero Addr past either end.
  Addr Next() const;
  Addr Prev() const;

  // See above; "invalid IP" for the zero Addr.
  std::string String() const;

  // The zero Addr first, then IPv4 before IPv6, then by bytes.
  std::strong_ordering operator<=>(const Addr& o) const;
  bool operator==(const Addr& o) const = default;

 private:
  std::array<std::uint8_t, 16> b_{};
  int bits_ = 0;
};

// Addr::Parse with an error: "invalid IP address: <text>".
Result<Addr> ParseAddr(std::string_view text);

// The mask of `ones` leading one bits out of bitlen (32 or 128) as bytes; empty for impossible
// values.
std::vector<std::uint8_t> Mask(int ones, int bitlen);
// The number of leading one bits of a canonical mask (ones, then only zeros); -1 for another.
int MaskLen(std::span<const std::uint8_t> mask);

// An address and a prefix length: the network of the addresses that share the first Bits() bits.
class Prefix {
 public:
  Prefix() = default;
  // An invalid Prefix unless addr is valid and bits is within 0 .. addr.BitLen(). The address is
  // kept as given (see Masked).
  Prefix(netip::Addr addr, int bits);

  bool IsValid() const { return addr_.IsValid(); }
  const netip::Addr& Addr() const { return addr_; }
  // The prefix length; -1 for an invalid Prefix.
  int Bits() const { return addr_.IsValid() ? bits_ : -1; }
  // The prefix with the bits past its length cleared: 10.0.0.7/24 -> 10.0.0.0/24.
  Prefix Masked() const;
  // The last address of the network (every bit past the length set).
  netip::Addr Last() const;
  // The mask bytes (4 or 16); empty for an invalid Prefix.
  std::vector<std::uint8_t> MaskBytes() const { return Mask(Bits(), addr_.BitLen()); }

  // Whether a holds the prefix's first Bits() bits; false for an address of the other family (an
  // IPv4-mapped address is IPv6 here) and for invalid values.
  bool Contains(const netip::Addr& a) const;
  // Whether the two networks share an address.
  bool Overlaps(const Prefix& o) const;

  // "10.0.0.0/24", the address as kept; "invalid Prefix" for an invalid one.
  std::string String() const;

  std::strong_ordering operator<=>(const Prefix& o) const;
  bool operator==(const Prefix& o) const = default;

 private:
  netip::Addr addr_;
  int bits_ = 0;
};

// "address/length" with a decimal length without leading zeros, up to the address's BitLen; the
// address is kept as written (not masked). Fails with "invalid CIDR address: <text>".
Result<Prefix> ParsePrefix(std::string_view text);

// The shortest ascending list of aligned prefixes that covers exactly count addresses from start:
// 10.0.0.1 and 4 give 10.0.0.1/32 10.0.0.2/31 10.0.0.4/32. Fails with "empty address range" for
// a count of 0, "invalid IP address" for the zero Addr, and "address range runs past the last
// address" when the range does not fit in start's family.
Result<std::vector<Prefix>> RangeToPrefixes(const Addr& start, std::uint64_t count);

// The JSON form of both is their text as a string, "" for the zero Addr and an invalid Prefix;
// null and "" read as those. Other values fail ("invalid IP address: ...", "invalid CIDR address:
// ...", "cannot read an IP address from a JSON number").
json::Value ToJSON(const Addr& a);
json::Value ToJSON(const Prefix& p);
Result<Addr> AddrFromJSON(const json::Value& v);
Result<Prefix> PrefixFromJSON(const json::Value& v);

// The same forms for nlohmann records (from_json throws std::invalid_argument on a bad value).
void to_json(nlohmann::json& j, const Addr& a);
void from_json(const nlohmann::json& j, Addr& a);
void to_json(nlohmann::json& j, const Prefix& p);
void from_json(const nlohmann::json& j, Prefix& p);

}  // namespace zt::platform::netip
