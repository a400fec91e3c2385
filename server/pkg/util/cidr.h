// IP addresses, networks and sets of networks, as the supervisor network settings use them.
//
//   auto set = util::CIDRSet{*util::ParseCIDR("10.0.0.0/24"), *util::ParseCIDR("10.0.0.128/25")};
//   set.String();                          // "10.0.0.0/24,10.0.0.128/25"
//   util::CIDRsOverlap(set);               // both networks: the second lies in the first
//   util::IPv4CidrToRange(set[0]);         // 10.0.0.0 .. 10.0.0.255, 256 addresses
//
// An address is held as its bytes: 4 for IPv4, 16 for IPv6 (an IPv4-mapped IPv6 address
// ::ffff:a.b.c.d keeps its 16 bytes until To4 reduces it); no bytes means "no address". A mask
// is held the same way. The texts follow the usual forms: dotted quads, RFC 5952 IPv6 text,
// "<nil>" for no address, a mask in lower-case hexadecimal.
#pragma once

#include <compare>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/errors/errors.h"

namespace zt::server::pkg::util {

// An IP address (4 or 16 bytes, or none).
struct IP {
  std::vector<std::uint8_t> bytes;

  IP() = default;
  explicit IP(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
  IP(std::initializer_list<std::uint8_t> b) : bytes(b) {}

  bool empty() const { return bytes.empty(); }
  std::size_t size() const { return bytes.size(); }
  // The 4-byte form of an IPv4 address (also of an IPv4-mapped one); nullopt for any other value.
  std::optional<IP> To4() const;
  // "10.0.0.1", "2001:db8::1", "<nil>" for no address, "?" and the bytes in hexadecimal for a
  // length that is neither 4 nor 16.
  std::string String() const;

  auto operator<=>(const IP&) const = default;
};

// An address mask (4 or 16 bytes).
struct IPMask {
  std::vector<std::uint8_t> bytes;

  IPMask() = default;
  explicit IPMask(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
  IPMask(std::initializer_list<std::uint8_t> b) : bytes(b) {}

  bool empty() const { return bytes.empty(); }
  std::size_t size() const { return bytes.size(); }
  // The number of leading one bits and the total number of bits of a canonical mask (ones
  // followed only by zeros); {0, 0} for a non-canonical mask.
  std::pair<int, int> Size() const;
  // The bytes in lower-case hexadecimal ("ffffff00"); "<nil>" for an empty mask.
  std::string String() const;

  auto operator<=>(const IPMask&) const = default;
};

// The mask of `ones` leading one bits out of `bits` (32 or 128); empty for impossible values.
IPMask CIDRMask(int ones, int bits);

// One IP network: an address and a mask.
struct IPNet {
  util::IP IP;
  IPMask Mask;

  // Whether the network holds the address: the address (reduced to 4 bytes when it is IPv4)
  // matches the network's address in every bit the mask sets. False for no address and for an
  // address of the other family.
  bool Contains(const util::IP& ip) const;
  // Address (as stored, not masked), "/", prefix length; a non-canonical mask is written in
  // hexadecimal instead of the length. "<nil>" when address and mask do not fit together.
  std::string String() const;

  auto operator<=>(const IPNet&) const = default;
};

// Parses an IPv4 text ("10.0.0.1", 4 bytes) or an IPv6 text ("2001:db8::1", "::ffff:10.0.0.1",
// 16 bytes). Leading zeros in IPv4 parts and zone suffixes are refused. nullopt for no address.
std::optional<IP> ParseIP(std::string_view text);

// Parses "address/prefix": the network with the address masked, e.g. "10.0.0.7/24" gives
// 10.0.0.0/24 (4 bytes for IPv4 texts). Fails with "invalid CIDR address: <text>".
Result<IPNet> ParseCIDR(std::string_view text);

// A list of networks. Its JSON form is a list of objects {"IP": "10.0.0.0", "Mask": "////AA=="}
// (the mask's bytes in standard base64); an empty set is written as null, and null reads as an
// empty set.
class CIDRSet : public std::vector<IPNet> {
 public:
  using std::vector<IPNet>::vector;

  // Reads the JSON form. Every IPv4 address, also one written in IPv4-mapped form, is kept in its
  // 4-byte form. On an error the set is left as it was.
  Status UnmarshalJSON(std::string_view data);
  // Fails for an address whose length is neither 0, 4 nor 16 bytes.
  Result<std::string> MarshalJSON() const;

  // The networks in order as CIDR texts (IPNet::String).
  std::vector<std::string> StringArray() const;
  // StringArray joined with ","; empty for an empty set.
  std::string String() const;
  // Whether some network of the set holds the address; false for no address.
  bool Contains(const util::IP& ip) const;
};

// JSON forms for records that hold addresses and sets (nlohmann's conventions: from_json throws
// std::invalid_argument on a malformed value).
void to_json(nlohmann::json& j, const IP& ip);
void from_json(const nlohmann::json& j, IP& ip);
void to_json(nlohmann::json& j, const IPNet& net);
void from_json(const nlohmann::json& j, IPNet& net);
void to_json(nlohmann::json& j, const CIDRSet& set);
void from_json(const nlohmann::json& j, CIDRSet& set);

// Compares every pair (i, j), i before j, in order of i and then j, and returns the first pair that
// overlaps (i's network first); empty when no pair does. Two networks overlap when either contains
// the other's address.
std::vector<IPNet> CIDRsOverlap(std::span<const IPNet> nets);

// The addresses of an IPv4 network.
struct IPv4Range {
  IP StartingIP;
  IP EndingIP;
  std::int64_t AddressCount = 0;

  bool operator==(const IPv4Range&) const = default;
};

// The first address (address AND mask), the last (address OR inverted mask) and their count,
// network and broadcast addresses included. Fails with "only IPv4 CIDRs supported" unless both
// address and mask are 4 bytes long.
Result<IPv4Range> IPv4CidrToRange(const IPNet& net);

// The address written in text as a mask when it is canonical (ones followed only by zeros, the
// all-zero mask included): 4 bytes for an IPv4 text (also in IPv4-mapped form), 16 for another
// IPv6 text. nullopt for a non-canonical mask or a text that is no address.
std::optional<IPMask> NewIPv4Mask(std::string_view text);

}  // namespace zt::server::pkg::util
