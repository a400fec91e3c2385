#include "server/crvlib/inventory.h"

#include <charconv>
#include <limits>

#include "server/crvlib/client.h"
#include "server/crvlib/internal.h"
#include "server/crvlib/virtual_machine.h"
#include "server/locerrors/locerrors.h"
#include "trelkit/property/collector.h"
#include "trelkit/property/filter.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/typed.h"
#include "trelkit/view/view.h"

namespace zt::server::crvlib {

namespace {

namespace xml = trelkit::trel25::xml;

constexpr std::string_view kTransportNodeProp = "config.network.lattixTransportNodeId";

struct destroyOnExit {
  trelkit::view::ContainerView& v;
  ~destroyOnExit() { (void)v.Destroy(Context::Background()); }
};

// The Unicode number ranges (category N) told apart here: decimal digits of the common scripts,
// letter numbers and other numbers of the Latin-1, Roman, enclosed and fraction blocks.
constexpr char32_t kNumberRanges[][2] = {
    {0x30, 0x39},       {0xB2, 0xB3},       {0xB9, 0xB9},       {0xBC, 0xBE},       {0x660, 0x669},
    {0x6F0, 0x6F9},     {0x7C0, 0x7C9},     {0x966, 0x96F},     {0x9E6, 0x9EF},     {0xA66, 0xA6F},
    {0xAE6, 0xAEF},     {0xB66, 0xB6F},     {0xBE6, 0xBF2},     {0xC66, 0xC6F},     {0xCE6, 0xCEF},
    {0xD66, 0xD78},     {0xE50, 0xE59},     {0xED0, 0xED9},     {0xF20, 0xF33},     {0x1040, 0x1049},
    {0x1369, 0x137C},   {0x16EE, 0x16F0},   {0x17E0, 0x17E9},   {0x1810, 0x1819},   {0x2070, 0x2070},
    {0x2074, 0x2079},   {0x2080, 0x2089},   {0x2150, 0x2182},   {0x2185, 0x2189},   {0x2460, 0x249B},
    {0x24EA, 0x24FF},   {0x2776, 0x2793},   {0x3007, 0x3007},   {0x3021, 0x3029},   {0x3038, 0x303A},
    {0x3192, 0x3195},   {0x3220, 0x3229},   {0x3248, 0x324F},   {0x3251, 0x325F},   {0x3280, 0x3289},
    {0x32B1, 0x32BF},   {0xFF10, 0xFF19},   {0x1D7CE, 0x1D7FF},
};

bool isNumber(char32_t r) {
  for (const auto& range : kNumberRanges) {
    if (r >= range[0] && r <= range[1]) return true;
  }
  return false;
}

// The code points of s with the byte offset each starts at; an invalid byte is one code point
// (U+FFFD, not a number) of one byte.
struct codePoint {
  std::size_t at;
  char32_t r;
};
std::vector<codePoint> decode(std::string_view s) {
  std::vector<codePoint> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t r = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = n != 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c >> 6) != 2) ok = false;
      r = (r << 6) | (c & 0x3F);
    }
    if (!ok) {
      out.push_back({i, 0xFFFD});
      ++i;
      continue;
    }
    out.push_back({i, r});
    i += n;
  }
  return out;
}

// A signed decimal integer of 64 bits, the whole text ("+" or "-" allowed before the digits).
std::optional<std::int64_t> parseInt64(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string textOf(const xml::Value& val) {
  const xml::Value* text = &val;
  while (text->IsValid() && text->kind() != xml::Kind::kString && text->Elem() != nullptr) text = text->Elem();
  if (text->IsValid() && text->kind() == xml::Kind::kString) return text->Str();
  return std::string();
}

}  // namespace

Result<std::vector<MOR>> getObjectsListOfKind(const Context& ctx, const trelkit::trel25::ClientPtr& c,
                                              const MOR& container, const std::string& kind) {
  trelkit::view::Manager m = trelkit::view::NewManager(c);
  std::vector<std::string> kinds{kind};
  auto v = m.CreateContainerView(ctx, container, kinds, true);
  if (!v) {
    internal::CtxLog(ctx).Errorf("Error creating container view: %+v", v.error());
    return std::unexpected(v.error());
  }
  destroyOnExit guard{*v};
  auto found = v->Find(ctx, kinds, trelkit::property::Filter{});
  if (!found) {
    internal::CtxLog(ctx).Errorf("Error finding objects: %+v", found.error());
    return std::unexpected(found.error());
  }
  return found;
}

Result<std::string> GetTransportNodeID(const Context& ctx, const trelkit::trel25::ClientPtr& c, const MOR& host) {
  std::vector<xml::Value> contents;
  const std::string path(kTransportNodeProp);
  if (Status st = trelkit::property::DefaultCollector(c).RetrieveOne(
          ctx, host, std::span<const std::string>(&path, 1), trelkit::trel25::mo::Destination::Contents(contents));
      !st) {
    internal::CtxLog(ctx).Errorf("Failed to retrieve transport node ID for host: %v. Err: %v", host.Value, st.error());
    return std::unexpected(st.error());
  }
  if (!contents.empty()) {
    auto oc = trelkit::trel25::types::ObjectContent::FromValue(contents.front());
    if (oc) {
      for (const auto& p : oc->PropSet) {
        if (p.Name != kTransportNodeProp) continue;
        std::string id = textOf(p.Val);
        internal::CtxLog(ctx).Debugf("Transport node ID for host %s: %s", host.Value, id);
        return id;
      }
    }
  }
  internal::CtxLog(ctx).Errorf("host %s does not have lattixTransportNodeId property", host.Value);
  auto base = locerrors::newBaseError(ctx, "corvel.zeltor.lattix.invalid.transport.node", host.Value);
  return errors::Fail(
      locerrors::ToError(std::make_shared<locerrors::InvalidTransportNodeError>(std::move(base), host.Value)));
}

std::string ToIdlang1ID(std::string_view id, std::string_view uuid) {
  std::string out(id);
  out += ':';
  out += uuid;
  return out;
}

std::string ToIdlang1ID(std::string_view id) {
  types::TrelxClientPtr c = PersistentCRVClient();
  return ToIdlang1ID(id, c ? c->GetCRVUUID() : std::string());
}

std::string NormalizeToIdlang1(std::string_view id, std::string_view uuid) {
  if (id.find(':') != std::string_view::npos) return std::string(id);
  return ToIdlang1ID(id, uuid);
}

std::string NormalizeToIdlang1(std::string_view id) {
  if (id.find(':') != std::string_view::npos) return std::string(id);
  return ToIdlang1ID(id);
}

std::vector<std::string> NormalizeToIdlang1IDs(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (const std::string& id : ids) out.push_back(NormalizeToIdlang1(id));
  return out;
}

std::int64_t ObjectIndex(std::string_view id) {
  std::vector<codePoint> cps = decode(id);
  for (std::size_t k = cps.size(); k-- > 0;) {
    if (isNumber(cps[k].r)) continue;
    std::size_t next = k + 1 < cps.size() ? cps[k + 1].at : id.size();
    if (auto v = parseInt64(id.substr(next))) return *v;
  }
  return -1;
}

Result<std::vector<std::shared_ptr<types::VirtualMachineIf>>> TrelxClient::GetVirtualMachineList(const Context& ctx,
                                                                                               const MOR& folder) {
  auto refs = getObjectsListOfKind(ctx, Client(), folder, "VirtualMachine");
  if (!refs) {
    internal::CtxLog(ctx).Errorf("Error finding VMs: %+v", refs.error());
    return std::unexpected(refs.error());
  }
  std::vector<std::shared_ptr<types::VirtualMachineIf>> out;
  out.reserve(refs->size());
  for (const MOR& r : *refs) out.push_back(NewVirtualMachine(Client(), r));
  return out;
}

Result<std::string> TrelxClient::GetTransportNodeID(const Context& ctx, const MOR& host) {
  return crvlib::GetTransportNodeID(ctx, Client(), host);
}

}  // namespace zt::server::crvlib
