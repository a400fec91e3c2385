#include "trelkit/simulator/host_agent_managers.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "trelkit/object/host_certificate_info.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/host_network_system.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/task.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace x509 = ::zt::platform::x509;
using xml::FieldDescription;
using xml::Kind;
using xml::TypeDescription;

namespace {

xml::Value empty(const TypeDescription& body, const TypeDescription& res) {
  return ResponseBody(body, xml::Value::Zero(res));
}
xml::Value invalid(const TypeDescription& body, std::string_view property) {
  return FaultBody(body, "", NewInvalidArgument(property));
}
xml::Value notFound(const TypeDescription& body) { return FaultBody(body, "", NewFault(tdesc::NotFound)); }

// The record of the host's configuration below name (null when absent).
const xml::Value* hostConfigPart(const Object& host, std::string_view name) {
  const xml::Value* config = HeldField(host.Mo(), "Config");
  return config == nullptr ? nullptr : HeldField(*config, name);
}

// The record a slot holds: itself, or the record it points to (made when absent).
xml::Value& filled(xml::Value& slot) { return slot.kind() == Kind::kPtr ? slot.Fill() : slot; }

xml::Value textValue(std::string s) { return xml::Value::OfStr(xml::stringType, std::move(s)); }

// ---- NotifyAffectedServices ----

const TypeDescription kNotifyResponse{
    .kind = Kind::kStruct, .name = "NotifyAffectedServicesResponse", .display = "simulator.NotifyAffectedServicesResponse"};
const TypeDescription kNotifyResponsePtr{
    .kind = Kind::kPtr, .name = "", .display = "*simulator.NotifyAffectedServicesResponse", .elem = &kNotifyResponse};
const FieldDescription kNotifyBodyFields[] = {
    {.name = "Req", .type = &tdesc::Refresh_ptr, .tag = "urn:trel25 NotifyAffectedServices,omitempty"},
    {.name = "Res", .type = &kNotifyResponsePtr, .tag = "NotifyAffectedServicesResponse,omitempty"},
    {.name = "Fault_", .type = &trel25::soap::FaultPtrType, .tag = "http://schemas.xmlsoap.org/soap/envelope/ Fault,omitempty"},
};
const TypeDescription kNotifyBody{.kind = Kind::kStruct,
                                  .name = "NotifyAffectedServicesBody",
                                  .display = "simulator.NotifyAffectedServicesBody",
                                  .fields = kNotifyBodyFields};

}  // namespace

const xml::TypeDescription& NotifyAffectedServicesBodyType() { return kNotifyBody; }

// ---- service system ----

namespace {

// The services list of the system's serviceInfo (made when absent).
std::vector<xml::Value>& services(Object& ss) {
  return filled(*Field(ss.Mo(), "ServiceInfo")).FieldByName("Service")->MutableItems();
}

xml::Value* findService(Object& ss, std::string_view key) {
  for (xml::Value& item : services(ss)) {
    xml::Value* s = Held(item);
    if (s != nullptr && Text(*s, "Key") == key) return s;
  }
  return nullptr;
}

void publishServices(Context* ctx, Object& ss) {
  xml::Value info = Held(*Field(ss.Mo(), "ServiceInfo"))->Clone();
  Map().Update(ctx, ss, {types::PropertyChange{"serviceInfo", "assign", std::move(info)}});
}

}  // namespace

ObjectPtr NewHostServiceSystem(const std::shared_ptr<Object>& host) {
  auto ss = std::make_shared<HostServiceSystem>(xml::Value::Zero(*MirrorType("HostServiceSystem")));
  xml::Value& info = filled(*Field(ss->Mo(), "ServiceInfo"));
  if (host) {
    if (const xml::Value* given = hostConfigPart(*host, "Service")) AssignValue(info, given->Clone());
  }
  return ss;
}

const Operations& HostServiceSystem::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("StartService", Op(&HostServiceSystem::StartService));
    o.Add("StopService", Op(&HostServiceSystem::StopService));
    o.Add("RestartService", Op(&HostServiceSystem::RestartService));
    o.Add("UpdateServicePolicy", Op(&HostServiceSystem::UpdateServicePolicy));
    return o;
  }();
  return ops;
}

namespace {

xml::Value setRunning(Context& ctx, Object& ss, const xml::Value& req, bool running, const TypeDescription& body,
                      const TypeDescription& res) {
  xml::Value* s = findService(ss, Text(req, "Id"));
  if (s == nullptr) return notFound(body);
  Field(*s, "Running")->SetBool(running);
  publishServices(&ctx, ss);
  return empty(body, res);
}

}  // namespace

xml::Value HostServiceSystem::StartService(Context& ctx, const xml::Value& req) {
  return setRunning(ctx, *this, req, true, mdesc::StartServiceBody, mdesc::StartServiceResponse);
}

xml::Value HostServiceSystem::StopService(Context& ctx, const xml::Value& req) {
  return setRunning(ctx, *this, req, false, mdesc::StopServiceBody, mdesc::StopServiceResponse);
}

xml::Value HostServiceSystem::RestartService(Context& ctx, const xml::Value& req) {
  return setRunning(ctx, *this, req, true, mdesc::RestartServiceBody, mdesc::RestartServiceResponse);
}

xml::Value HostServiceSystem::UpdateServicePolicy(Context& ctx, const xml::Value& req) {
  std::string policy = Text(req, "Policy");
  if (policy != "on" && policy != "off" && policy != "automatic") return invalid(mdesc::UpdateServicePolicyBody, "policy");
  xml::Value* s = findService(*this, Text(req, "Id"));
  if (s == nullptr) return notFound(mdesc::UpdateServicePolicyBody);
  Field(*s, "Policy")->SetStr(policy);
  publishServices(&ctx, *this);
  return empty(mdesc::UpdateServicePolicyBody, mdesc::UpdateServicePolicyResponse);
}

void HostServiceSystem::InstallService(Context& ctx, const std::string& key, const std::string& label) {
  Map().WithLock(ctx, *this, [&] {
    std::erase_if(services(*this), [&](xml::Value& item) {
      const xml::Value* s = Held(item);
      return s != nullptr && Text(*s, "Key") == key;
    });
    xml::Value s = xml::Value::Zero(tdesc::HostService);
    s.FieldByName("Key")->SetStr(key);
    s.FieldByName("Label")->SetStr(label);
    s.FieldByName("Policy")->SetStr("off");
    AssignValue(Field(*Held(*Field(Mo(), "ServiceInfo")), "Service")->AppendZero(), s);
    publishServices(&ctx, *this);
  });
}

void HostServiceSystem::UninstallService(Context& ctx, const std::string& key) {
  Map().WithLock(ctx, *this, [&] {
    size_t n = std::erase_if(services(*this), [&](xml::Value& item) {
      const xml::Value* s = Held(item);
      return s != nullptr && Text(*s, "Key") == key;
    });
    if (n > 0) publishServices(&ctx, *this);
  });
}

// ---- virtual-NIC manager ----

namespace {

std::vector<xml::Value>& netConfigs(Object& m) {
  return filled(*Field(m.Mo(), "Info")).FieldByName("NetConfig")->MutableItems();
}

xml::Value* netConfigOf(Object& m, std::string_view nicType) {
  for (xml::Value& item : netConfigs(m)) {
    xml::Value* nc = Held(item);
    if (nc != nullptr && Text(*nc, "NicType") == nicType) return nc;
  }
  return nullptr;
}

// The key of a candidate of nc for device ("" when device is none of its candidates).
std::string candidateKey(const xml::Value& nc, std::string_view device) {
  for (const xml::Value& item : Field(nc, "CandidateVnic")->Items()) {
    const xml::Value* v = Held(item);
    if (v != nullptr && Text(*v, "Device") == device) return Text(*v, "Key");
  }
  return {};
}

void publishInfo(Context* ctx, Object& m) {
  xml::Value info = Held(*Field(m.Mo(), "Info"))->Clone();
  Map().Update(ctx, m, {types::PropertyChange{"info", "assign", std::move(info)}});
}

xml::Value selection(Context& ctx, Object& m, const xml::Value& req, bool select, const TypeDescription& body,
                     const TypeDescription& res) {
  xml::Value* nc = netConfigOf(m, Text(req, "NicType"));
  if (nc == nullptr) return invalid(body, "nicType");
  std::string key = candidateKey(*nc, Text(req, "Device"));
  if (key.empty()) return invalid(body, "device");
  std::vector<std::string> selected = TextList(*nc, "SelectedVnic");
  std::erase(selected, key);
  if (select) {
    if (!Field(*nc, "MultiSelectAllowed")->Bool()) selected.clear();
    selected.push_back(key);
  }
  SetTextList(*nc, "SelectedVnic", selected);
  publishInfo(&ctx, m);
  return empty(body, res);
}

}  // namespace

ObjectPtr NewHostVirtualNicManager(const std::shared_ptr<Object>& host) {
  auto m = std::make_shared<HostVirtualNicManager>(xml::Value::Zero(*MirrorType("HostVirtualNicManager")));
  xml::Value& info = filled(*Field(m->Mo(), "Info"));
  if (host) {
    if (const xml::Value* given = hostConfigPart(*host, "VirtualNicManagerInfo")) AssignValue(info, given->Clone());
  }
  return m;
}

const Operations& HostVirtualNicManager::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("SelectVnicForNicType", Op(&HostVirtualNicManager::SelectVnicForNicType));
    o.Add("DeselectVnicForNicType", Op(&HostVirtualNicManager::DeselectVnicForNicType));
    return o;
  }();
  return ops;
}

xml::Value HostVirtualNicManager::SelectVnicForNicType(Context& ctx, const xml::Value& req) {
  return selection(ctx, *this, req, true, mdesc::SelectVnicForNicTypeBody, mdesc::SelectVnicForNicTypeResponse);
}

xml::Value HostVirtualNicManager::DeselectVnicForNicType(Context& ctx, const xml::Value& req) {
  return selection(ctx, *this, req, false, mdesc::DeselectVnicForNicTypeBody, mdesc::DeselectVnicForNicTypeResponse);
}

void HostVirtualNicManager::SyncCandidate(Context& ctx, const std::string& device, const xml::Value* nic) {
  Map().WithLock(ctx, *this, [&] {
    for (xml::Value& item : netConfigs(*this)) {
      xml::Value* nc = Held(item);
      if (nc == nullptr) continue;
      const std::string type = Text(*nc, "NicType");
      std::string oldKey = candidateKey(*nc, device);
      std::vector<xml::Value>& candidates = Field(*nc, "CandidateVnic")->MutableItems();
      std::erase_if(candidates, [&](xml::Value& c) {
        const xml::Value* v = Held(c);
        return v != nullptr && Text(*v, "Device") == device;
      });
      if (nic != nullptr) {
        xml::Value c = nic->Clone();
        c.FieldByName("Key")->SetStr(type + "." + Text(*nic, "Key"));
        AssignValue(Field(*nc, "CandidateVnic")->AppendZero(), c);
        // A selected NIC stays selected under its new key.
        if (!oldKey.empty()) {
          std::vector<std::string> selected = TextList(*nc, "SelectedVnic");
          std::ranges::replace(selected, oldKey, type + "." + Text(*nic, "Key"));
          SetTextList(*nc, "SelectedVnic", selected);
        }
      } else if (!oldKey.empty()) {
        std::vector<std::string> selected = TextList(*nc, "SelectedVnic");
        std::erase(selected, oldKey);
        SetTextList(*nc, "SelectedVnic", selected);
      }
    }
    publishInfo(&ctx, *this);
  });
}

// ---- certificate manager ----

namespace {

// The info record of a certificate as the project's certificate reader fills it.
xml::Value certificateInfo(const std::string& pem, std::string* thumbprint) {
  object::HostCertificateInfo info;
  if (auto cert = x509::ParseCertificate(pem)) {
    info.Info.Status = "good";
    info.FromCertificate(object::X509Ptr(cert->release(), X509_free));
    if (thumbprint != nullptr) *thumbprint = info.ThumbprintSHA1;
  }
  return info.Info.ToValue();
}

// The host's first selected management address ("" when none).
std::string managementAddress(const Object& host) {
  const xml::Value* vnm = hostConfigPart(host, "VirtualNicManagerInfo");
  if (vnm == nullptr) return {};
  for (const xml::Value& item : Field(*vnm, "NetConfig")->Items()) {
    const xml::Value* nc = Held(item);
    if (nc == nullptr || Text(*nc, "NicType") != "management") continue;
    for (const std::string& key : TextList(*nc, "SelectedVnic")) {
      for (const xml::Value& c : Field(*nc, "CandidateVnic")->Items()) {
        const xml::Value* v = Held(c);
        if (v != nullptr && Text(*v, "Key") == key) return textAt(*v, {"Spec", "Ip", "IpAddress"});
      }
    }
  }
  return {};
}

xml::Value csrAnswer(const TypeDescription& body, const TypeDescription& resType, const Result<std::string>& pem,
                     std::string_view property) {
  if (!pem) return invalid(body, property);
  xml::Value res = xml::Value::Zero(resType);
  res.FieldByName("Returnval")->SetStr(*pem);
  return ResponseBody(body, std::move(res));
}

}  // namespace

ObjectPtr NewHostCertificateManager(const std::shared_ptr<Object>& host) {
  auto m = std::make_shared<HostCertificateManager>(xml::Value::Zero(*MirrorType("HostCertificateManager")));
  m->host_ = host;
  return m;
}

void HostCertificateManager::issue(const std::string& name) {
  x509::SelfSignedOptions opts{.common_name = name, .dns_names = {name}};
  // A host without a certificate keeps an empty info: key generation cannot fail short of a
  // broken crypto library, and the host's other state does not depend on it.
  if (auto pair = x509::NewSelfSigned(opts)) {
    key_ = std::move(pair->key);
    certPEM_ = pair->cert_pem;
    AssignValue(*Field(Mo(), "CertificateInfo"), certificateInfo(certPEM_, nullptr));
  }
}

const Operations& HostCertificateManager::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("GenerateCertificateSigningRequest", Op(&HostCertificateManager::GenerateCertificateSigningRequest));
    o.Add("GenerateCertificateSigningRequestByDn", Op(&HostCertificateManager::GenerateCertificateSigningRequestByDn));
    o.Add("InstallServerCertificate", Op(&HostCertificateManager::InstallServerCertificate));
    o.Add("NotifyAffectedServices", Op(&HostCertificateManager::NotifyAffectedServices));
    o.Add("ListCACertificates", Op(&HostCertificateManager::ListCACertificates));
    o.Add("ListCACertificateRevocationLists", Op(&HostCertificateManager::ListCACertificateRevocationLists));
    o.Add("ReplaceCACertificatesAndCRLs", Op(&HostCertificateManager::ReplaceCACertificatesAndCRLs));
    return o;
  }();
  return ops;
}

xml::Value HostCertificateManager::GenerateCertificateSigningRequest(Context&, const xml::Value& req) {
  std::shared_ptr<Object> host = host_.lock();
  std::string name = host ? Text(host->Mo(), "Name") : std::string();
  std::string cn = name;
  if (Field(req, "UseIpAddressAsCommonName")->Bool() && host) {
    if (std::string ip = managementAddress(*host); !ip.empty()) cn = ip;
  }
  x509::RequestOptions opts{.subject = {{"CN", cn}}};
  if (!name.empty()) opts.dns_names.push_back(name);
  Result<std::string> pem = key_ ? x509::NewRequestPEM(key_.get(), opts) : errors::Failf("host has no key");
  return csrAnswer(mdesc::GenerateCertificateSigningRequestBody, mdesc::GenerateCertificateSigningRequestResponse, pem,
                   "useIpAddressAsCommonName");
}

xml::Value HostCertificateManager::GenerateCertificateSigningRequestByDn(Context&, const xml::Value& req) {
  x509::RequestOptions opts;
  object::DistinguishedName dn = object::ParseDistinguishedName(Text(req, "DistinguishedName"));
  if (!dn.CommonName.empty()) opts.subject.emplace_back("CN", dn.CommonName);
  for (const std::string& ou : dn.OrganizationalUnit) opts.subject.emplace_back("OU", ou);
  for (const std::string& o : dn.Organization) opts.subject.emplace_back("O", o);
  for (const std::string& l : dn.Locality) opts.subject.emplace_back("L", l);
  for (const std::string& st : dn.Province) opts.subject.emplace_back("ST", st);
  for (const std::string& c : dn.Country) opts.subject.emplace_back("C", c);
  Result<std::string> pem = key_ ? x509::NewRequestPEM(key_.get(), opts) : errors::Failf("host has no key");
  return csrAnswer(mdesc::GenerateCertificateSigningRequestByDnBody, mdesc::GenerateCertificateSigningRequestByDnResponse,
                   pem, "distinguishedName");
}

xml::Value HostCertificateManager::InstallServerCertificate(Context& ctx, const xml::Value& req) {
  std::string pem = Text(req, "Cert");
  auto cert = x509::ParseCertificate(pem);
  // The certificate must be for the host's own key: the host keeps no other private key.
  if (!cert || !key_ || EVP_PKEY_eq(X509_get0_pubkey(cert->get()), key_.get()) != 1) {
    return invalid(mdesc::InstallServerCertificateBody, "cert");
  }
  certPEM_ = pem;
  std::string thumbprint;
  xml::Value info = certificateInfo(certPEM_, &thumbprint);
  Map().Update(&ctx, *this, {types::PropertyChange{"certificateInfo", "assign", std::move(info)}});
  if (std::shared_ptr<Object> host = host_.lock()) {
    Map().WithLock(ctx, *host, [&] {
      Map().Update(&ctx, *host, {types::PropertyChange{"summary.config.sslThumbprint", "assign", textValue(thumbprint)}});
    });
  }
  return empty(mdesc::InstallServerCertificateBody, mdesc::InstallServerCertificateResponse);
}

xml::Value HostCertificateManager::NotifyAffectedServices(Context&, const xml::Value&) {
  return ResponseBody(kNotifyBody, xml::Value::Zero(kNotifyResponse));
}

xml::Value HostCertificateManager::ListCACertificates(Context&, const xml::Value&) {
  xml::Value res = xml::Value::Zero(mdesc::ListCACertificatesResponse);
  SetTextList(res, "Returnval", caCerts_);
  return ResponseBody(mdesc::ListCACertificatesBody, std::move(res));
}

xml::Value HostCertificateManager::ListCACertificateRevocationLists(Context&, const xml::Value&) {
  xml::Value res = xml::Value::Zero(mdesc::ListCACertificateRevocationListsResponse);
  SetTextList(res, "Returnval", caCrls_);
  return ResponseBody(mdesc::ListCACertificateRevocationListsBody, std::move(res));
}

xml::Value HostCertificateManager::ReplaceCACertificatesAndCRLs(Context&, const xml::Value& req) {
  std::vector<std::string> certs = TextList(req, "CaCert");
  for (const std::string& c : certs) {
    if (!x509::ParseCertificate(c)) return invalid(mdesc::ReplaceCACertificatesAndCRLsBody, "caCert");
  }
  caCerts_ = std::move(certs);
  caCrls_ = TextList(req, "CaCrl");
  return empty(mdesc::ReplaceCACertificatesAndCRLsBody, mdesc::ReplaceCACertificatesAndCRLsResponse);
}

// ---- distributed-storage system ----

ObjectPtr NewHostDunmereSystem() {
  auto ds = std::make_shared<HostDunmereSystem>(xml::Value::Zero(*MirrorType("HostDunmereSystem")));
  xml::Value config = xml::Value::Zero(tdesc::DunmereHostConfigInfo);
  config.FieldByName("Enabled")->SetElem(xml::Value::OfBool(xml::boolType, false));
  // An empty port list, so that a port can be added to what is read back.
  config.FieldByName("NetworkInfo")->SetElem(xml::Value::Zero(tdesc::DunmereHostConfigInfoNetworkInfo));
  AssignValue(*Field(ds->Mo(), "Config"), config);
  return ds;
}

const Operations& HostDunmereSystem::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("UpdateDunmereTask", Op(&HostDunmereSystem::UpdateDunmereTask));
    return o;
  }();
  return ops;
}

xml::Value HostDunmereSystem::UpdateDunmereTask(Context& ctx, const xml::Value& req) {
  const xml::Value* given = HeldField(req, "Config");
  xml::Value config = given != nullptr ? given->Clone() : xml::Value::Zero(tdesc::DunmereHostConfigInfo);
  MOR host = RefField(*Held(*Field(Mo(), "Config")), "HostSystem");
  if (!host.Value.empty()) SetRefField(config, "HostSystem", host);
  auto self = std::static_pointer_cast<HostDunmereSystem>(shared_from_this());
  auto task = CreateTask(*this, "updateDunmere", [self, config](Task& t) -> TaskOutcome {
    Map().Update(t.RunContext().get(), *self, {types::PropertyChange{"config", "assign", config.Clone()}});
    return {};
  });
  return RefResponseBody(mdesc::UpdateDunmere_TaskBody, mdesc::UpdateDunmere_TaskResponse, task->Run(ctx));
}

// ---- registration ----

void AddHostAgentManagers(const std::shared_ptr<Object>& host) {
  xml::Value* cm = HeldField(host->Mo(), "ConfigManager");
  if (cm == nullptr) return;
  auto enter = [&](std::string_view entry, ObjectPtr mgr) {
    Map().Put(mgr);
    SetRefField(*cm, entry, mgr->Reference());
  };
  enter("ServiceSystem", NewHostServiceSystem(host));
  enter("VirtualNicManager", NewHostVirtualNicManager(host));
  enter("CertificateManager", NewHostCertificateManager(host));
  enter("DunmereSystem", NewHostDunmereSystem());
}

void BindHostAgentManagers(const std::shared_ptr<Object>& host) {
  const xml::Value* cm = HeldField(host->Mo(), "ConfigManager");
  if (cm == nullptr) return;
  if (auto certs = std::dynamic_pointer_cast<HostCertificateManager>(Map().Get(RefField(*cm, "CertificateManager")))) {
    certs->issue(Text(host->Mo(), "Name"));
  }
  if (auto ns = std::dynamic_pointer_cast<HostNetworkSystem>(Map().Get(RefField(*cm, "NetworkSystem")))) {
    ns->copyHostVnics();
  }
  if (ObjectPtr ds = Map().Get(RefField(*cm, "DunmereSystem")); std::dynamic_pointer_cast<HostDunmereSystem>(ds)) {
    SetRefField(*Held(*Field(ds->Mo(), "Config")), "HostSystem", host->Reference());
  }
}

}  // namespace zt::trelkit::simulator
