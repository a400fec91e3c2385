#include "trelkit/simulator/customization_spec.h"

#include <atomic>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

namespace {

std::atomic<uint64_t> customizeNameCounter{0};

void set(xml::Value& rec, std::string_view field, const xml::Value& v) { AssignValue(*rec.FieldByName(field), v); }

// The one adapter mapping of a specification (no MAC address).
xml::Value adapter(const xml::TypeDescription& ipGenerator, bool staticNet) {
  xml::Value ip = xml::Value::Zero(tdesc::CustomizationIPSettings);
  set(ip, "Ip", xml::Value::Zero(ipGenerator));
  if (staticNet) {
    ip.FieldByName("SubnetMask")->SetStr("255.255.255.0");
    SetTextList(ip, "Gateway", {"10.0.0.1"});
  }
  xml::Value m = xml::Value::Zero(tdesc::CustomizationAdapterMapping);
  set(m, "Adapter", ip);
  return m;
}

struct SpecData {
  std::string_view name, type, changeVersion;
};

xml::Value item(const SpecData& d, xml::Value spec) {
  xml::Value info = xml::Value::Zero(tdesc::CustomizationSpecInfo);
  info.FieldByName("Name")->SetStr(std::string(d.name));
  info.FieldByName("Type")->SetStr(std::string(d.type));
  info.FieldByName("ChangeVersion")->SetStr(std::string(d.changeVersion));
  xml::Value it = xml::Value::Zero(tdesc::CustomizationSpecItem);
  set(it, "Info", info);
  set(it, "Spec", spec);
  return it;
}

// The domain name the Linux specifications join.
constexpr std::string_view kLinuxDomain = "example.com";

xml::Value linuxSpec(const xml::TypeDescription& hostName, std::string_view base, std::string_view timeZone,
                     const xml::TypeDescription& ipGenerator, bool staticNet) {
  xml::Value spec = xml::Value::Zero(tdesc::CustomizationSpec);
  set(spec, "Options", xml::Value::Zero(tdesc::CustomizationLinuxOptions));
  xml::Value prep = xml::Value::Zero(tdesc::CustomizationLinuxPrep);
  xml::Value name = xml::Value::Zero(hostName);
  if (!base.empty()) name.FieldByName("Base")->SetStr(std::string(base));
  set(prep, "HostName", name);
  prep.FieldByName("Domain")->SetStr(std::string(kLinuxDomain));
  prep.FieldByName("TimeZone")->SetStr(std::string(timeZone));
  prep.FieldByName("HwClockUTC")->SetElem(xml::Value::OfBool(xml::boolType, true));
  set(spec, "Identity", prep);
  SetTextList(*spec.FieldByName("GlobalIPSettings"), "DnsServerList", {"127.0.1.1"});
  spec.FieldByName("NicSettingMap")->MutableItems().push_back(adapter(ipGenerator, staticNet));
  return spec;
}

xml::Value windowsSpec(bool domain) {
  xml::Value spec = xml::Value::Zero(tdesc::CustomizationSpec);
  xml::Value opts = xml::Value::Zero(tdesc::CustomizationWinOptions);
  opts.FieldByName("ChangeSID")->SetBool(true);
  opts.FieldByName("DeleteAccounts")->SetBool(false);
  set(spec, "Options", opts);
  xml::Value prep = xml::Value::Zero(tdesc::CustomizationSysprep);
  xml::Value& gui = *prep.FieldByName("GuiUnattended");
  // No password of any kind: the caller of a customization supplies its own.
  gui.FieldByName("TimeZone")->SetInt(domain ? 15 : 2);
  gui.FieldByName("AutoLogon")->SetBool(false);
  gui.FieldByName("AutoLogonCount")->SetInt(1);
  xml::Value& user = *prep.FieldByName("UserData");
  user.FieldByName("FullName")->SetStr(domain ? "crvsim user" : "crvsim");
  user.FieldByName("OrgName")->SetStr("Brannix");
  set(user, "ComputerName", xml::Value::Zero(tdesc::CustomizationVirtualMachineName));
  xml::Value& id = *prep.FieldByName("Identification");
  if (domain) {
    id.FieldByName("JoinDomain")->SetStr("DOMAIN");
    id.FieldByName("DomainAdmin")->SetStr("crvsim");
  } else {
    id.FieldByName("JoinWorkgroup")->SetStr("WORKGROUP");
  }
  set(spec, "Identity", prep);
  spec.FieldByName("NicSettingMap")->MutableItems().push_back(adapter(tdesc::CustomizationUnknownIpGenerator, true));
  if (!domain) spec.FieldByName("EncryptionKey")->SetStr(NewUUID().substr(0, 1));
  return spec;
}

const xml::Value* infoName(const xml::Value& item) {
  const xml::Value* info = Field(item, "Info");
  return info == nullptr ? nullptr : Field(*info, "Name");
}

std::string nameOf(const xml::Value& item) {
  const xml::Value* n = infoName(item);
  return n == nullptr ? std::string() : n->Str();
}

// The item a request carries (a copy the manager owns).
xml::Value requestItem(const xml::Value& req) {
  const xml::Value* it = Field(req, "Item");
  return it == nullptr ? xml::Value::Zero(tdesc::CustomizationSpecItem) : it->Clone();
}

}  // namespace

std::vector<xml::Value> DefaultCustomizationSpecs() {
  std::vector<xml::Value> out;
  out.push_back(item({"crvsim-linux", "Linux", "1569965707"},
                     linuxSpec(tdesc::CustomizationVirtualMachineName, "", "Pacific/Apia", tdesc::CustomizationDhcpIpGenerator,
                               false)));
  out.push_back(item({"crvsim-linux-static", "Linux", "1569969598"},
                     linuxSpec(tdesc::CustomizationPrefixName, "crvsim", "Africa/Cairo",
                               tdesc::CustomizationUnknownIpGenerator, true)));
  out.push_back(item({"crvsim-windows-static", "Windows", "1569978029"}, windowsSpec(false)));
  out.push_back(item({"crvsim-windows-domain", "Windows", "1569970234"}, windowsSpec(true)));
  return out;
}

std::shared_ptr<CustomizationSpecManager> CustomizationSpecManager::New(const MOR& ref) {
  auto m = std::make_shared<CustomizationSpecManager>(xml::Value::Zero(*MirrorType("CustomizationSpecManager")));
  trel25::mo::SetReference(m->Mo(), ref);
  m->items_ = DefaultCustomizationSpecs();
  m->publish();
  return m;
}

const Operations& CustomizationSpecManager::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("DoesCustomizationSpecExist", Op(&CustomizationSpecManager::DoesCustomizationSpecExist));
    o.Add("GetCustomizationSpec", Op(&CustomizationSpecManager::GetCustomizationSpec));
    o.Add("CreateCustomizationSpec", Op(&CustomizationSpecManager::CreateCustomizationSpec));
    o.Add("OverwriteCustomizationSpec", Op(&CustomizationSpecManager::OverwriteCustomizationSpec));
    return o;
  }();
  return ops;
}

void CustomizationSpecManager::publish() {
  std::vector<xml::Value>& info = Field(Mo(), "Info")->MutableItems();
  info.clear();
  for (const xml::Value& i : own_) info.push_back(i.Clone());
  for (const xml::Value& it : items_) info.push_back(Field(it, "Info")->Clone());
}

xml::Value CustomizationSpecManager::DoesCustomizationSpecExist(Context&, const xml::Value& req) {
  std::string name = Text(req, "Name");
  bool found = false;
  for (const xml::Value& it : items_) found = found || nameOf(it) == name;
  xml::Value res = xml::Value::Zero(mdesc::DoesCustomizationSpecExistResponse);
  res.FieldByName("Returnval")->SetBool(found);
  return ResponseBody(mdesc::DoesCustomizationSpecExistBody, std::move(res));
}

xml::Value CustomizationSpecManager::GetCustomizationSpec(Context&, const xml::Value& req) {
  std::string name = Text(req, "Name");
  for (const xml::Value& it : items_) {
    if (nameOf(it) != name) continue;
    xml::Value res = xml::Value::Zero(mdesc::GetCustomizationSpecResponse);
    AssignValue(*res.FieldByName("Returnval"), it.Clone());
    return ResponseBody(mdesc::GetCustomizationSpecBody, std::move(res));
  }
  return FaultBody(mdesc::GetCustomizationSpecBody, "", NewFault(tdesc::NotFound));
}

xml::Value CustomizationSpecManager::CreateCustomizationSpec(Context&, const xml::Value& req) {
  xml::Value item = requestItem(req);
  std::string name = nameOf(item);
  for (const xml::Value& it : items_) {
    if (nameOf(it) != name) continue;
    xml::Value f = NewFault(tdesc::AlreadyExists);
    f.FieldByName("Name")->SetStr(name);
    return FaultBody(mdesc::CreateCustomizationSpecBody, "", std::move(f));
  }
  items_.push_back(std::move(item));
  publish();
  return ResponseBody(mdesc::CreateCustomizationSpecBody, xml::Value::Zero(mdesc::CreateCustomizationSpecResponse));
}

xml::Value CustomizationSpecManager::OverwriteCustomizationSpec(Context&, const xml::Value& req) {
  xml::Value item = requestItem(req);
  std::string name = nameOf(item);
  for (xml::Value& it : items_) {
    if (nameOf(it) != name) continue;
    it = std::move(item);
    publish();
    return ResponseBody(mdesc::OverwriteCustomizationSpecBody, xml::Value::Zero(mdesc::OverwriteCustomizationSpecResponse));
  }
  return FaultBody(mdesc::OverwriteCustomizationSpecBody, "", NewFault(tdesc::NotFound));
}

std::string customizeName(const Object& vm, const xml::Value* name) {
  uint64_t n = customizeNameCounter.fetch_add(1) + 1;
  const xml::Value* rec = name == nullptr ? nullptr : Held(*name);
  if (rec == nullptr || !rec->IsValid()) return {};
  const xml::TypeDescription* t = rec->Type();
  if (t == &tdesc::CustomizationFixedName) return Text(*rec, "Name");
  if (t == &tdesc::CustomizationPrefixName) return fmt::format("{}-{}", Text(*rec, "Base"), n);
  if (t == &tdesc::CustomizationCustomName) return fmt::format("{}-{}", Text(*rec, "Argument"), n);
  if (t == &tdesc::CustomizationVirtualMachineName) return fmt::format("{}-{}", Text(vm.Mo(), "Name"), n);
  return {};
}

}  // namespace zt::trelkit::simulator
