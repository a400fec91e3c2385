#include "platform/netip/netip.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/json/convert.h"

namespace zt::platform::netip {

namespace {

constexpr std::array<std::uint8_t, 12> kV4InV6Prefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::array<std::uint8_t, 4>> Parse4(std::string_view s) {
  std::array<std::uint8_t, 4> out{};
  std::size_t part = 0, i = 0;
  while (true) {
    const std::size_t start = i;
    unsigned v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) v = v * 10 + static_cast<unsigned>(s[i++] - '0');
    const std::size_t len = i - start;
    if (len == 0 || v > 255 || (len > 1 && s[start] == '0')) return std::nullopt;
    out[part++] = static_cast<std::uint8_t>(v);
    if (part == 4) return i == s.size() ? std::optional(out) : std::nullopt;
    if (i >= s.size() || s[i] != '.') return std::nullopt;
    ++i;
  }
}

std::optional<std::array<std::uint8_t, 16>> Parse6(std::string_view s) {
  std::array<std::uint8_t, 16> out{};
  std::size_t n = 0;  // bytes filled
  int ellipsis = -1;  // where "::" stands, in bytes
  std::size_t i = 0;
  if (s.starts_with("::")) {
    ellipsis = 0;
    i = 2;
  }
  while (i < s.size()) {
    std::size_t j = i;
    unsigned v = 0;
    while (j < s.size() && HexDigit(s[j]) >= 0) {
      v = (v << 4) | static_cast<unsigned>(HexDigit(s[j]));
      if (++j - i > 4 && (j >= s.size() || s[j] != '.')) return std::nullopt;
    }
    if (j < s.size() && s[j] == '.') {
      // A dotted IPv4 tail fills the last four bytes.
      if ((ellipsis < 0 && n != 12) || n > 12) return std::nullopt;
      auto v4 = Parse4(s.substr(i));
      if (!v4) return std::nullopt;
      std::copy(v4->begin(), v4->end(), out.begin() + static_cast<std::ptrdiff_t>(n));
      n += 4;
      i = s.size();
      break;
    }
    if (j == i || j - i > 4 || n == 16) return std::nullopt;
    out[n++] = static_cast<std::uint8_t>(v >> 8);
    out[n++] = static_cast<std::uint8_t>(v);
    i = j;
    if (i == s.size()) break;
    if (s[i] != ':') return std::nullopt;
    ++i;
    if (i < s.size() && s[i] == ':') {
      if (ellipsis >= 0) return std::nullopt;
      ellipsis = static_cast<int>(n);
      ++i;
    } else if (i == s.size()) {
      return std::nullopt;  // a lone ":" at the end
    }
  }
  if (ellipsis < 0) return n == 16 ? std::optional(out) : std::nullopt;
  // "::" stands for at least one zero group.
  if (n > 14) return std::nullopt;
  const std::size_t gap = 16 - n;
  std::copy_backward(out.begin() + ellipsis, out.begin() + static_cast<std::ptrdiff_t>(n), out.end());
  std::fill(out.begin() + ellipsis, out.begin() + ellipsis + static_cast<std::ptrdiff_t>(gap), std::uint8_t{0});
  return out;
}

void AppendIPv6(std::string& out, const std::array<std::uint8_t, 16>& b) {
  std::array<unsigned, 8> groups{};
  for (int i = 0; i < 8; ++i) groups[i] = (static_cast<unsigned>(b[2 * i]) << 8) | b[2 * i + 1];
  // The first longest run of at least two zero groups becomes "::".
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_len && j - i >= 2) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (i > 0 && out.back() != ':') out += ':';
    fmt::format_to(std::back_inserter(out), "{:x}", groups[i]);
  }
}

std::optional<int> ParseBits(std::string_view digits, int max) {
  if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  int v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > max) return std::nullopt;
  return v;
}

// The number of trailing zero bits of the address bytes (the bit length for all zeros).
int TrailingZeros(std::span<const std::uint8_t> b) {
  int n = 0;
  for (std::size_t i = b.size(); i-- > 0;) {
    if (b[i] == 0) {
      n += 8;
      continue;
    }
    for (int bit = 0; bit < 8 && !(b[i] & (1u << bit)); ++bit) ++n;
    break;
  }
  return n;
}

}  // namespace

// ---- Addr ----------------------------------------------------------------------------------------

Addr Addr::From4(const std::array<std::uint8_t, 4>& b) {
  Addr a;
  std::copy(b.begin(), b.end(), a.b_.begin());
  a.bits_ = 32;
  return a;
}

Addr Addr::From16(const std::array<std::uint8_t, 16>& b) {
  Addr a;
  a.b_ = b;
  a.bits_ = 128;
  return a;
}

std::optional<Addr> Addr::FromBytes(std::span<const std::uint8_t> b) {
  if (b.size() != 4 && b.size() != 16) return std::nullopt;
  Addr a;
  std::copy(b.begin(), b.end(), a.b_.begin());
  a.bits_ = static_cast<int>(b.size() * 8);
  return a;
}

std::optional<Addr> Addr::Parse(std::string_view text) {
  if (text.find(':') != std::string_view::npos) {
    if (auto b = Parse6(text)) return From16(*b);
    return std::nullopt;
  }
  if (auto b = Parse4(text)) return From4(*b);
  return std::nullopt;
}

bool Addr::Is4In6() const {
  return Is6() && std::equal(kV4InV6Prefix.begin(), kV4InV6Prefix.end(), b_.begin());
}

Addr Addr::Unmap() const {
  if (!Is4In6()) return *this;
  return From4({b_[12], b_[13], b_[14], b_[15]});
}

bool Addr::IsLoopback() const {
  const Addr a = Unmap();
  if (a.Is4()) return a.b_[0] == 127;
  if (!a.Is6()) return false;
  return std::all_of(a.b_.begin(), a.b_.end() - 1, [](std::uint8_t x) { return x == 0; }) && a.b_[15] == 1;
}

bool Addr::IsUnspecified() const {
  return IsValid() && std::all_of(b_.begin(), b_.begin() + bits_ / 8, [](std::uint8_t x) { return x == 0; });
}

std::optional<Addr> Addr::Add(std::uint64_t n) const {
  if (!IsValid()) return std::nullopt;
  Addr out = *this;
  const std::size_t len = static_cast<std::size_t>(bits_ / 8);
  unsigned carry = 0;
  for (std::size_t i = 0; i < len; ++i) {
    const std::size_t at = len - 1 - i;
    const unsigned add = i < 8 ? static_cast<unsigned>((n >> (8 * i)) & 0xff) : 0;
    const unsigned sum = out.b_[at] + add + carry;
    out.b_[at] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  // An IPv4 address takes only the low 32 bits of n.
  if (carry != 0 || (len == 4 && (n >> 32) != 0)) return std::nullopt;
  return out;
}

Addr Addr::Next() const {
  return Add(1).value_or(Addr());
}

Addr Addr::Prev() const {
  if (!IsValid() || IsUnspecified()) return Addr();
  Addr out = *this;
  for (std::size_t i = static_cast<std::size_t>(bits_ / 8); i-- > 0;) {
    if (out.b_[i]-- != 0) break;
  }
  return out;
}

std::string Addr::String() const {
  if (Is4()) return fmt::format("{}.{}.{}.{}", b_[0], b_[1], b_[2], b_[3]);
  if (!Is6()) return "invalid IP";
  if (Is4In6()) return fmt::format("::ffff:{}.{}.{}.{}", b_[12], b_[13], b_[14], b_[15]);
  std::string out;
  AppendIPv6(out, b_);
  return out;
}

std::strong_ordering Addr::operator<=>(const Addr& o) const {
  if (auto c = bits_ <=> o.bits_; c != 0) return c;
  return std::lexicographical_compare_three_way(b_.begin(), b_.end(), o.b_.begin(), o.b_.end());
}

Result<Addr> ParseAddr(std::string_view text) {
  if (auto a = Addr::Parse(text)) return *a;
  return errors::Failf("invalid IP address: {}", text);
}

// ---- masks and prefixes --------------------------------------------------------------------------

std::vector<std::uint8_t> Mask(int ones, int bitlen) {
  if ((bitlen != 32 && bitlen != 128) || ones < 0 || ones > bitlen) return {};
  std::vector<std::uint8_t> m(static_cast<std::size_t>(bitlen / 8), 0);
  for (int i = 0; i < ones; ++i) m[static_cast<std::size_t>(i / 8)] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
  return m;
}

int MaskLen(std::span<const std::uint8_t> mask) {
  int ones = 0;
  bool zero_seen = false;
  for (std::uint8_t b : mask) {
    for (int bit = 7; bit >= 0; --bit) {
      if (b & (1u << bit)) {
        if (zero_seen) return -1;
        ++ones;
      } else {
        zero_seen = true;
      }
    }
  }
  return ones;
}

Prefix::Prefix(netip::Addr addr, int bits) {
  if (!addr.IsValid() || bits < 0 || bits > addr.BitLen()) return;
  addr_ = addr;
  bits_ = bits;
}

Prefix Prefix::Masked() const {
  if (!IsValid()) return {};
  std::array<std::uint8_t, 16> b{};
  const auto bytes = addr_.Bytes();
  const auto mask = MaskBytes();
  for (std::size_t i = 0; i < bytes.size(); ++i) b[i] = bytes[i] & mask[i];
  return Prefix(*netip::Addr::FromBytes(std::span(b.data(), bytes.size())), bits_);
}

netip::Addr Prefix::Last() const {
  if (!IsValid()) return {};
  std::array<std::uint8_t, 16> b{};
  const auto bytes = addr_.Bytes();
  const auto mask = MaskBytes();
  for (std::size_t i = 0; i < bytes.size(); ++i) b[i] = bytes[i] | static_cast<std::uint8_t>(~mask[i]);
  return *netip::Addr::FromBytes(std::span(b.data(), bytes.size()));
}

bool Prefix::Contains(const netip::Addr& a) const {
  if (!IsValid() || a.BitLen() != addr_.BitLen()) return false;
  const auto x = a.Bytes();
  const auto y = addr_.Bytes();
  const auto mask = MaskBytes();
  for (std::size_t i = 0; i < x.size(); ++i) {
    if ((x[i] & mask[i]) != (y[i] & mask[i])) return false;
  }
  return true;
}

bool Prefix::Overlaps(const Prefix& o) const {
  if (!IsValid() || !o.IsValid() || addr_.BitLen() != o.addr_.BitLen()) return false;
  // Two aligned blocks overlap exactly when the shorter one holds the other's address.
  const Prefix& wider = bits_ <= o.bits_ ? *this : o;
  const Prefix& narrower = bits_ <= o.bits_ ? o : *this;
  return wider.Contains(narrower.addr_);
}

std::string Prefix::String() const {
  if (!IsValid()) return "invalid Prefix";
  return addr_.String() + "/" + std::to_string(bits_);
}

std::strong_ordering Prefix::operator<=>(const Prefix& o) const {
  if (auto c = addr_ <=> o.addr_; c != 0) return c;
  return bits_ <=> o.bits_;
}

Result<Prefix> ParsePrefix(std::string_view text) {
  auto fail = [&] { return errors::Failf("invalid CIDR address: {}", text); };
  const std::size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return fail();
  auto addr = Addr::Parse(text.substr(0, slash));
  if (!addr) return fail();
  auto bits = ParseBits(text.substr(slash + 1), addr->BitLen());
  if (!bits) return fail();
  return Prefix(*addr, *bits);
}

Result<std::vector<Prefix>> RangeToPrefixes(const Addr& start, std::uint64_t count) {
  if (!start.IsValid()) return errors::Failf("invalid IP address");
  if (count == 0) return errors::Failf("empty address range");
  std::vector<Prefix> out;
  Addr cur = start;
  std::uint64_t remaining = count;
  while (true) {
    // The largest aligned block at cur that holds no more than the addresses left.
    int k = std::min(TrailingZeros(cur.Bytes()), 63);
    while ((std::uint64_t{1} << k) > remaining) --k;
    out.emplace_back(cur, cur.BitLen() - k);
    const std::uint64_t size = std::uint64_t{1} << k;
    remaining -= size;
    if (remaining == 0) return out;
    auto next = cur.Add(size);
    if (!next) return errors::Failf("address range runs past the last address");
    cur = *next;
  }
}

// ---- JSON ----------------------------------------------------------------------------------------

namespace {

template <class T, class ParseFn>
Result<T> FromJSONText(const json::Value& v, std::string_view what, ParseFn parse) {
  if (v.IsNull()) return T();
  const std::string* s = v.GetString();
  if (s == nullptr) return errors::Failf("cannot read {} from a JSON {}", what, json::KindName(v.kind()));
  if (s->empty()) return T();
  return parse(*s);
}

}  // namespace

json::Value ToJSON(const Addr& a) {
  return json::Value(a.IsValid() ? a.String() : std::string());
}

json::Value ToJSON(const Prefix& p) {
  return json::Value(p.IsValid() ? p.String() : std::string());
}

Result<Addr> AddrFromJSON(const json::Value& v) {
  return FromJSONText<Addr>(v, "an IP address", [](std::string_view s) { return ParseAddr(s); });
}

Result<Prefix> PrefixFromJSON(const json::Value& v) {
  return FromJSONText<Prefix>(v, "a CIDR prefix", [](std::string_view s) { return ParsePrefix(s); });
}

void to_json(nlohmann::json& j, const Addr& a) {
  j = a.IsValid() ? a.String() : std::string();
}

void to_json(nlohmann::json& j, const Prefix& p) {
  j = p.IsValid() ? p.String() : std::string();
}

void from_json(const nlohmann::json& j, Addr& a) {
  auto v = json::FromNlohmann(j);
  if (!v) throw std::invalid_argument(v.error().Message());
  auto got = AddrFromJSON(*v);
  if (!got) throw std::invalid_argument(got.error().Message());
  a = *got;
}

void from_json(const nlohmann::json& j, Prefix& p) {
  auto v = json::FromNlohmann(j);
  if (!v) throw std::invalid_argument(v.error().Message());
  auto got = PrefixFromJSON(*v);
  if (!got) throw std::invalid_argument(got.error().Message());
  p = *got;
}

}  // namespace zt::platform::netip
