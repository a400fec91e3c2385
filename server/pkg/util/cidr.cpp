#include "server/pkg/util/cidr.h"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/encoding/base64.h"
#include "platform/netip/netip.h"
#include "platform/strings/strings.h"

namespace zt::server::pkg::util {

namespace errors = ::zt::platform::errors;
namespace netip = ::zt::platform::netip;

namespace {

std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

// The address and mask brought to the same length: a 4-byte address with a 16-byte mask uses the
// mask's last four bytes. nullopt when they do not fit together.
std::optional<std::pair<IP, IPMask>> NetworkNumberAndMask(const IPNet& n) {
  IP ip;
  if (auto v4 = n.IP.To4()) {
    ip = std::move(*v4);
  } else if (n.IP.size() == 16) {
    ip = n.IP;
  } else {
    return std::nullopt;
  }
  IPMask m = n.Mask;
  switch (m.size()) {
    case 4:
      if (ip.size() != 4) return std::nullopt;
      break;
    case 16:
      if (ip.size() == 4) m.bytes.erase(m.bytes.begin(), m.bytes.begin() + 12);
      break;
    default:
      return std::nullopt;
  }
  return std::pair{std::move(ip), std::move(m)};
}

// Finds a member by name: the exact name first, else one that differs only
// in letter case.
const nlohmann::json* FindMember(const nlohmann::json& obj, std::string_view name) {
  if (auto it = obj.find(name); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (platform::strings::EqualFold(it.key(), name)) return &*it;
  }
  return nullptr;
}

Result<IPNet> DecodeNet(const nlohmann::json& j) {
  IPNet net;
  if (j.is_null()) return net;
  if (!j.is_object()) return errors::Failf("cannot read a network from a JSON {}", j.type_name());
  if (const auto* ip = FindMember(j, "IP"); ip != nullptr && !ip->is_null()) {
    if (!ip->is_string()) return errors::Failf("cannot read an IP address from a JSON {}", ip->type_name());
    const auto& text = ip->get_ref<const std::string&>();
    if (!text.empty()) {
      auto parsed = ParseIP(text);
      if (!parsed) return errors::Failf("invalid IP address: {}", text);
      net.IP = std::move(*parsed);
    }
  }
  if (const auto* mask = FindMember(j, "Mask"); mask != nullptr && !mask->is_null()) {
    if (!mask->is_string()) return errors::Failf("cannot read a mask from a JSON {}", mask->type_name());
    ZT_TRY(auto bytes, platform::encoding::Base64Decode(mask->get_ref<const std::string&>()));
    net.Mask.bytes = std::move(bytes);
  }
  return net;
}

Result<CIDRSet> DecodeSet(const nlohmann::json& j) {
  CIDRSet set;
  if (j.is_null()) return set;
  if (!j.is_array()) return errors::Failf("cannot read a CIDR set from a JSON {}", j.type_name());
  set.reserve(j.size());
  for (const auto& e : j) {
    ZT_TRY(IPNet net, DecodeNet(e));
    if (auto v4 = net.IP.To4()) net.IP = std::move(*v4);
    set.push_back(std::move(net));
  }
  return set;
}

nlohmann::json EncodeIP(const IP& ip) {
  if (ip.empty()) return "";
  if (ip.size() != 4 && ip.size() != 16) {
    throw std::invalid_argument("address " + Hex(ip.bytes) + ": invalid IP address");
  }
  return ip.String();
}

}  // namespace

std::optional<IP> IP::To4() const {
  auto a = netip::Addr::FromBytes(bytes);
  if (!a) return std::nullopt;
  const netip::Addr v4 = a->Unmap();
  if (!v4.Is4()) return std::nullopt;
  return IP(std::vector<std::uint8_t>(v4.Bytes().begin(), v4.Bytes().end()));
}

std::string IP::String() const {
  if (bytes.empty()) return "<nil>";
  auto a = netip::Addr::FromBytes(bytes);
  if (!a) return "?" + Hex(bytes);
  // An IPv4-mapped address is written as the IPv4 address.
  return a->Unmap().String();
}

std::pair<int, int> IPMask::Size() const {
  const int ones = netip::MaskLen(bytes);
  if (ones < 0) return {0, 0};
  return {ones, static_cast<int>(bytes.size() * 8)};
}

std::string IPMask::String() const {
  if (bytes.empty()) return "<nil>";
  return Hex(bytes);
}

IPMask CIDRMask(int ones, int bits) {
  return IPMask(netip::Mask(ones, bits));
}

bool IPNet::Contains(const util::IP& ip) const {
  auto nm = NetworkNumberAndMask(*this);
  if (!nm) return false;
  const auto& [nn, m] = *nm;
  util::IP x = ip;
  if (auto v4 = ip.To4()) x = std::move(*v4);
  if (x.size() != nn.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if ((nn.bytes[i] & m.bytes[i]) != (x.bytes[i] & m.bytes[i])) return false;
  }
  return true;
}

std::string IPNet::String() const {
  auto nm = NetworkNumberAndMask(*this);
  if (!nm) return "<nil>";
  const auto& [ip, m] = *nm;
  auto [ones, bits] = m.Size();
  if (ones == 0 && bits == 0) return ip.String() + "/" + m.String();
  return ip.String() + "/" + std::to_string(ones);
}

std::optional<IP> ParseIP(std::string_view text) {
  auto a = netip::Addr::Parse(text);
  if (!a) return std::nullopt;
  return IP(std::vector<std::uint8_t>(a->Bytes().begin(), a->Bytes().end()));
}

Result<IPNet> ParseCIDR(std::string_view text) {
  ZT_TRY(netip::Prefix p, netip::ParsePrefix(text));
  const netip::Addr network = p.Masked().Addr();
  return IPNet{.IP = IP(std::vector<std::uint8_t>(network.Bytes().begin(), network.Bytes().end())),
               .Mask = IPMask(p.MaskBytes())};
}

Status CIDRSet::UnmarshalJSON(std::string_view data) {
  nlohmann::json j = nlohmann::json::parse(data, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return errors::Fail(errors::New("invalid JSON in CIDR set"));
  ZT_TRY(CIDRSet set, DecodeSet(j));
  *this = std::move(set);
  return {};
}

Result<std::string> CIDRSet::MarshalJSON() const {
  try {
    nlohmann::json j = *this;
    return j.dump();
  } catch (const std::invalid_argument& e) {
    return errors::Fail(errors::New(e.what()));
  }
}

std::vector<std::string> CIDRSet::StringArray() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (const auto& n : *this)
    out.push_back(n.String());
  return out;
}

std::string CIDRSet::String() const {
  return platform::strings::Join(*this, ",", [](const IPNet& n) { return n.String(); });
}

bool CIDRSet::Contains(const util::IP& ip) const {
  if (ip.empty()) return false;
  return std::any_of(begin(), end(), [&](const IPNet& n) { return n.Contains(ip); });
}

void to_json(nlohmann::json& j, const IP& ip) {
  j = EncodeIP(ip);
}

void from_json(const nlohmann::json& j, IP& ip) {
  if (j.is_null()) return;
  if (!j.is_string())
    throw std::invalid_argument("cannot read an IP address from a JSON " + std::string(j.type_name()));
  const auto& text = j.get_ref<const std::string&>();
  if (text.empty()) {
    ip = IP();
    return;
  }
  auto parsed = ParseIP(text);
  if (!parsed) throw std::invalid_argument("invalid IP address: " + text);
  ip = std::move(*parsed);
}

// The encoders build their value before assigning it: nlohmann does not free what a to_json left in
// a value under construction when it throws.
void to_json(nlohmann::json& j, const IPNet& net) {
  nlohmann::json out = nlohmann::json::object();
  out["IP"] = EncodeIP(net.IP);
  out["Mask"] = net.Mask.empty() ? nlohmann::json(nullptr)
                                 : nlohmann::json(platform::encoding::Base64Encode(net.Mask.bytes));
  j = std::move(out);
}

void from_json(const nlohmann::json& j, IPNet& net) {
  auto decoded = DecodeNet(j);
  if (!decoded) throw std::invalid_argument(decoded.error().Message());
  net = std::move(*decoded);
}

void to_json(nlohmann::json& j, const CIDRSet& set) {
  if (set.empty()) {
    j = nullptr;
    return;
  }
  nlohmann::json out = nlohmann::json::array();
  for (const auto& n : set) {
    nlohmann::json e;
    to_json(e, n);
    out.push_back(std::move(e));
  }
  j = std::move(out);
}

void from_json(const nlohmann::json& j, CIDRSet& set) {
  auto decoded = DecodeSet(j);
  if (!decoded) throw std::invalid_argument(decoded.error().Message());
  set = std::move(*decoded);
}

std::vector<IPNet> CIDRsOverlap(std::span<const IPNet> nets) {
  for (std::size_t i = 0; i < nets.size(); ++i) {
    for (std::size_t j = i + 1; j < nets.size(); ++j) {
      if (nets[i].Contains(nets[j].IP) || nets[j].Contains(nets[i].IP)) return {nets[i], nets[j]};
    }
  }
  return {};
}

Result<IPv4Range> IPv4CidrToRange(const IPNet& net) {
  if (net.IP.size() != 4 || net.Mask.size() != 4) {
    return errors::Fail(errors::New("only IPv4 CIDRs supported"));
  }
  IPv4Range r;
  r.StartingIP.bytes.resize(4);
  r.EndingIP.bytes.resize(4);
  std::uint32_t first = 0, last = 0;
  for (int i = 0; i < 4; ++i) {
    r.StartingIP.bytes[i] = net.IP.bytes[i] & net.Mask.bytes[i];
    r.EndingIP.bytes[i] = net.IP.bytes[i] | static_cast<std::uint8_t>(~net.Mask.bytes[i]);
    first = (first << 8) | r.StartingIP.bytes[i];
    last = (last << 8) | r.EndingIP.bytes[i];
  }
  r.AddressCount = static_cast<std::int64_t>(last) - static_cast<std::int64_t>(first) + 1;
  return r;
}

std::optional<IPMask> NewIPv4Mask(std::string_view text) {
  auto ip = ParseIP(text);
  if (!ip) return std::nullopt;
  if (auto v4 = ip->To4()) ip = std::move(v4);
  IPMask mask(std::move(ip->bytes));
  auto [ones, bits] = mask.Size();
  if (ones == 0 && bits == 0) return std::nullopt;
  return mask;
}

}  // namespace zt::server::pkg::util
