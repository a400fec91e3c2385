// The certificate manager of a host.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "trelkit/object/host_certificate_info.h"
#include "trelkit/object/host_system.h"
#include "trelkit/object/task.h"

namespace zt::trelkit::object {

// The certificate manager of a host, with the host it belongs to.
class HostCertificateManager : public Common {
 public:
  HostCertificateManager() = default;
  HostCertificateManager(trel25::ClientPtr c, MOR ref, MOR host)
      : Common(c, std::move(ref)), Host(std::move(c), std::move(host)) {}

  HostSystem Host;

  // The manager's "certificateInfo" with the host's "summary.config.sslThumbprint" as
  // ThumbprintSHA1 (left empty when that read fails).
  Result<HostCertificateInfo> CertificateInfo(const Context& ctx) const;
  // GenerateCertificateSigningRequest: the request text.
  Result<std::string> GenerateCertificateSigningRequest(const Context& ctx, bool useIPAddressAsCommonName) const;
  // GenerateCertificateSigningRequestByDn: the request text.
  Result<std::string> GenerateCertificateSigningRequestByDn(const Context& ctx, const std::string& dn) const;
  // InstallServerCertificate, then NotifyAffectedServices; the error of either.
  Status InstallServerCertificate(const Context& ctx, const std::string& cert) const;
  Result<std::vector<std::string>> ListCACertificateRevocationLists(const Context& ctx) const;
  Result<std::vector<std::string>> ListCACertificates(const Context& ctx) const;
  // ReplaceCACertificatesAndCRLs.
  Status ReplaceCACertificatesAndCRLs(const Context& ctx, std::span<const std::string> caCerts,
                                      std::span<const std::string> caCrls = {}) const;
};

inline HostCertificateManager NewHostCertificateManager(trel25::ClientPtr c, MOR ref, MOR host) {
  return HostCertificateManager(std::move(c), std::move(ref), std::move(host));
}

}  // namespace zt::trelkit::object
