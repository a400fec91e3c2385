#include "trelkit/simulator/quarn/quarn.h"

#include <array>
#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/types/registry.h"
#include "trelkit/trel25/xml/tokenizer.h"

namespace zt::trelkit::simulator::quarn {

extern const std::string_view kHostXml;

namespace {

namespace errors = platform::errors;
using trel25::types::ManagedObjectReference;

// The elements of the fixture, each decoded as the record its name says.
enum class Slot { kHostSystem, kHostConfigInfo, kHostHardwareInfo, kHostFirewallInfo, kOptionManager,
                  kFolder, kDatacenter, kResourcePool, kVirtualHardware, kVirtualE1000,
                  kFibreChannelHba };
struct Element {
  std::string_view name;  // the element's name, which is the record's unless `type` says otherwise
  bool mirror;  // a managed-object record, else a data type of the API
  Slot slot;
  std::string_view type = {};
};
constexpr std::array<Element, 11> kElements{{
    {"HostSystem", true, Slot::kHostSystem},
    {"HostConfigInfo", false, Slot::kHostConfigInfo},
    {"HostHardwareInfo", false, Slot::kHostHardwareInfo},
    {"HostFirewallInfo", false, Slot::kHostFirewallInfo},
    {"OptionManager", true, Slot::kOptionManager},
    {"Folder", true, Slot::kFolder},
    {"Datacenter", true, Slot::kDatacenter},
    {"ResourcePool", true, Slot::kResourcePool},
    {"VirtualHardware", false, Slot::kVirtualHardware},
    {"VirtualE1000", false, Slot::kVirtualE1000},
    {"fibreChannelHBA", false, Slot::kFibreChannelHba, "HostStorageDeviceInfo"},
}};

Result<xml::Value> decodeElement(xml::Decoder& d, const xml::StartElement& start, const Element& e) {
  const std::string_view type = e.type.empty() ? e.name : e.type;
  const xml::TypeDescription* t = e.mirror ? trel25::mo::Lookup(type) : trel25::types::Lookup(type).first;
  if (t == nullptr) return errors::Failf("host data: type {} is not registered", type);
  xml::Value ref = xml::Value::NewPtr(trel25::soap::PointerTo(*t));
  if (auto st = d.DecodeElement(ref, &start); !st) {
    return errors::Failf("host data: decoding {}: {}", e.name, st.error().Message());
  }
  return std::move(*ref.Elem());
}

xml::Value& field(xml::Value& rec, std::string_view name) {
  xml::Value* f = rec.FieldByName(name);
  if (f == nullptr) throw std::logic_error("host data: no field " + std::string(name));
  return *f;
}

std::vector<xml::Value> cloneAll(const std::vector<xml::Value>& items) {
  std::vector<xml::Value> out;
  out.reserve(items.size());
  for (const xml::Value& v : items) out.push_back(v.Clone());
  return out;
}

const Data& data() {
  static const Data d = [] {
    Result<Data> r = Decode(FixtureText());
    if (!r) throw std::logic_error(r.error().Message());
    return std::move(*r);
  }();
  return d;
}

std::atomic<int32_t>& port() {
  static std::atomic<int32_t> p{kDefaultHostPort};
  return p;
}

}  // namespace

std::string_view FixtureText() { return kHostXml; }

Result<Data> Decode(std::string_view text) {
  xml::Decoder d(text);
  d.TypeFunc = trel25::types::TypeFunc();
  std::array<std::optional<xml::Value>, kElements.size()> got;
  bool inRoot = false;
  bool closed = false;
  while (!closed) {
    Result<xml::Token> tok = d.Token();
    if (!tok) return errors::Failf("host data: {}", tok.error().Message());
    if (const auto* s = std::get_if<xml::StartElement>(&*tok)) {
      if (!inRoot) {
        if (s->Name.Local != "quarn") return errors::Failf("host data: root element {}", s->Name.Local);
        inRoot = true;
        continue;
      }
      size_t i = 0;
      while (i < kElements.size() && kElements[i].name != s->Name.Local) ++i;
      if (i == kElements.size()) return errors::Failf("host data: unknown element {}", s->Name.Local);
      if (got[i]) return errors::Failf("host data: {} given twice", s->Name.Local);
      Result<xml::Value> v = decodeElement(d, *s, kElements[i]);
      if (!v) return std::unexpected(v.error());
      got[i] = std::move(*v);
    } else if (std::holds_alternative<xml::EndElement>(*tok)) {
      closed = true;  // every child was read whole: this ends the root
    }
  }
  for (size_t i = 0; i < kElements.size(); ++i) {
    if (!got[i]) return errors::Failf("host data: no {}", kElements[i].name);
  }
  auto take = [&](Slot s) { return std::move(*got[static_cast<size_t>(s)]); };

  Data out;
  out.HostFirewallInfo = take(Slot::kHostFirewallInfo);
  out.HostConfigInfo = take(Slot::kHostConfigInfo);
  const xml::Value& storage = field(out.HostConfigInfo, "StorageDevice");
  if (storage.IsNil()) return errors::Failf("host data: no storageDevice in HostConfigInfo");
  out.HostStorageDeviceInfo = storage.Elem()->Clone();
  field(out.HostConfigInfo, "Firewall").SetElem(out.HostFirewallInfo.Clone());
  out.HostHardwareInfo = take(Slot::kHostHardwareInfo);
  out.HostSystem = take(Slot::kHostSystem);
  trel25::mo::SetReference(out.HostSystem, ManagedObjectReference{"HostSystem", "ha-host"});
  field(out.HostSystem, "Config").SetElem(out.HostConfigInfo.Clone());
  xml::Value options = take(Slot::kOptionManager);
  out.Setting = field(options, "Setting").Items();
  out.RootFolder = take(Slot::kFolder);
  trel25::mo::SetReference(out.RootFolder, ManagedObjectReference{"Folder", "ha-folder-root"});
  out.Datacenter = take(Slot::kDatacenter);
  trel25::mo::SetReference(out.Datacenter, ManagedObjectReference{"Datacenter", "ha-datacenter"});
  out.ResourcePool = take(Slot::kResourcePool);
  trel25::mo::SetReference(out.ResourcePool, ManagedObjectReference{"ResourcePool", "ha-root-pool"});
  xml::Value hardware = take(Slot::kVirtualHardware);
  out.VirtualDevice = field(hardware, "Device").Items();
  out.EthernetCard = take(Slot::kVirtualE1000);
  xml::Value adapters = take(Slot::kFibreChannelHba);
  out.FibreChannelHBA = field(adapters, "HostBusAdapter").Items();
  return out;
}

void Init() { (void)data(); }

xml::Value HostSystem() {
  xml::Value h = data().HostSystem.Clone();
  field(field(field(h, "Summary"), "Config"), "Port").SetInt(HostPort());
  return h;
}
xml::Value HostConfigInfo() { return data().HostConfigInfo.Clone(); }
xml::Value HostHardwareInfo() { return data().HostHardwareInfo.Clone(); }
xml::Value HostFirewallInfo() { return data().HostFirewallInfo.Clone(); }
xml::Value HostStorageDeviceInfo() { return data().HostStorageDeviceInfo.Clone(); }
std::vector<xml::Value> Setting() { return cloneAll(data().Setting); }
xml::Value RootFolder() { return data().RootFolder.Clone(); }
xml::Value Datacenter() { return data().Datacenter.Clone(); }
xml::Value ResourcePool() { return data().ResourcePool.Clone(); }
std::vector<xml::Value> VirtualDevice() { return cloneAll(data().VirtualDevice); }
xml::Value EthernetCard() { return data().EthernetCard.Clone(); }
std::vector<xml::Value> FibreChannelHBA() { return cloneAll(data().FibreChannelHBA); }

int32_t NextHostPort() { return port().fetch_add(1) + 1; }
int32_t HostPort() { return port().load(); }

}  // namespace zt::trelkit::simulator::quarn
