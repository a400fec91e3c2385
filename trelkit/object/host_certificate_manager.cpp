#include "trelkit/object/host_certificate_manager.h"

#include "trelkit/object/host_answers.h"
#include "trelkit/trel25/methods/call.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/soap/roundtripper.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"

namespace zt::trelkit::object {
namespace {

namespace methods = ::zt::trelkit::trel25::methods;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
using namespace hostanswers;  // NOLINT: this file's answer helpers
using xml::FieldDescription;
using xml::Kind;
using xml::TypeDescription;

// NotifyAffectedServices: the Refresh request record sent under that element name, answered by
// an empty NotifyAffectedServicesResponse (or a fault).
const TypeDescription kNotifyResponse{.kind = Kind::kStruct,
                                      .name = "NotifyAffectedServicesResponse",
                                      .display = "object.NotifyAffectedServicesResponse"};
const TypeDescription kNotifyResponsePtr{
    .kind = Kind::kPtr, .name = "", .display = "*object.NotifyAffectedServicesResponse", .elem = &kNotifyResponse};
const FieldDescription kNotifyBodyFields[] = {
    {.name = "Req", .type = &tdesc::Refresh_ptr, .tag = "urn:trel25 NotifyAffectedServices,omitempty"},
    {.name = "Res", .type = &kNotifyResponsePtr, .tag = "NotifyAffectedServicesResponse,omitempty"},
    {.name = "Fault_", .type = &trel25::soap::FaultPtrType, .tag = "http://schemas.xmlsoap.org/soap/envelope/ Fault,omitempty"},
};
const TypeDescription kNotifyBody{.kind = Kind::kStruct,
                                  .name = "NotifyAffectedServicesBody",
                                  .display = "object.NotifyAffectedServicesBody",
                                  .fields = kNotifyBodyFields};

}  // namespace

Result<HostCertificateInfo> HostCertificateManager::CertificateInfo(const Context& ctx) const {
  xml::Value mgr = xml::Value::Zero(mo::desc::HostCertificateManager);
  const std::string prop = "certificateInfo";
  ZT_CHECK(Properties(ctx, r, std::span<const std::string>(&prop, 1), mo::Destination::Record(mgr)));
  HostCertificateInfo info;
  if (const xml::Value* f = mgr.FieldByName("CertificateInfo"); f != nullptr) {
    if (const xml::Value* rec = types::HeldRecord(*f)) info.Info = types::HostCertificateManagerCertificateInfo::ReadSlots(*rec);
  }
  // The host's thumbprint is an addition: a failed read leaves it empty.
  xml::Value host = xml::Value::Zero(mo::desc::HostSystem);
  const std::string tp = "summary.config.sslThumbprint";
  if (Host.Properties(ctx, Host.Reference(), std::span<const std::string>(&tp, 1), mo::Destination::Record(host))) {
    const xml::Value* summary = host.FieldByName("Summary");
    const xml::Value* config = summary == nullptr ? nullptr : summary->FieldByName("Config");
    const xml::Value* configRec = config == nullptr ? nullptr : types::HeldRecord(*config);
    if (configRec != nullptr) {
      if (const xml::Value* t = configRec->FieldByName("SslThumbprint")) info.ThumbprintSHA1 = t->Str();
    }
  }
  return info;
}

Result<std::string> HostCertificateManager::GenerateCertificateSigningRequest(const Context& ctx,
                                                                               bool useIPAddressAsCommonName) const {
  xml::Value req = NewRequest(tdesc::GenerateCertificateSigningRequest, r);
  RequestField(req, "UseIpAddressAsCommonName").SetBool(useIPAddressAsCommonName);
  ZT_TRY(xml::Value res, methods::GenerateCertificateSigningRequest(ctx, *c, req));
  return ReturnedText(res);
}

Result<std::string> HostCertificateManager::GenerateCertificateSigningRequestByDn(const Context& ctx,
                                                                                   const std::string& dn) const {
  xml::Value req = NewRequest(tdesc::GenerateCertificateSigningRequestByDn, r);
  RequestField(req, "DistinguishedName").SetStr(dn);
  ZT_TRY(xml::Value res, methods::GenerateCertificateSigningRequestByDn(ctx, *c, req));
  return ReturnedText(res);
}

Status HostCertificateManager::InstallServerCertificate(const Context& ctx, const std::string& cert) const {
  xml::Value req = NewRequest(tdesc::InstallServerCertificate, r);
  RequestField(req, "Cert").SetStr(cert);
  ZT_TRY(xml::Value res, methods::InstallServerCertificate(ctx, *c, req));
  (void)res;
  ZT_TRY(xml::Value notified, methods::CallMethod(ctx, *c, kNotifyBody, NewRequest(tdesc::Refresh, r)));
  (void)notified;
  return {};
}

Result<std::vector<std::string>> HostCertificateManager::ListCACertificateRevocationLists(const Context& ctx) const {
  ZT_TRY(xml::Value res, methods::ListCACertificateRevocationLists(
                             ctx, *c, NewRequest(tdesc::ListCACertificateRevocationLists, r)));
  return ReturnedTexts(res);
}

Result<std::vector<std::string>> HostCertificateManager::ListCACertificates(const Context& ctx) const {
  ZT_TRY(xml::Value res, methods::ListCACertificates(ctx, *c, NewRequest(tdesc::ListCACertificates, r)));
  return ReturnedTexts(res);
}

Status HostCertificateManager::ReplaceCACertificatesAndCRLs(const Context& ctx, std::span<const std::string> caCerts,
                                                            std::span<const std::string> caCrls) const {
  xml::Value req = NewRequest(tdesc::ReplaceCACertificatesAndCRLs, r);
  SetTexts(RequestField(req, "CaCert"), caCerts);
  SetTexts(RequestField(req, "CaCrl"), caCrls);
  ZT_TRY(xml::Value res, methods::ReplaceCACertificatesAndCRLs(ctx, *c, req));
  (void)res;
  return {};
}

}  // namespace zt::trelkit::object
