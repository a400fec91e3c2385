// One TLS server certificate described for display and pinning: the management API's
// certificate information, the SHA-1 and SHA-256 thumbprints ("AA:BB:..", upper case, over the
// DER bytes), the verification error met while fetching it and the parsed certificate.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "trelkit/trel25/soap/client.h"
#include "trelkit/trel25/types/typed.h"

typedef struct x509_st X509;

namespace zt::trelkit::object {

namespace types = ::zt::trelkit::trel25::types;

// The e-mail-address attribute type.
inline constexpr std::string_view kOIDEmailAddress = "1.2.840.113549.1.9.1";

// A distinguished name: the attribute lists it is rendered from, and its full attribute list in
// certificate order (Names: dotted attribute type and value text).
struct DistinguishedName {
  struct Attribute {
    std::string Type;  // dotted object identifier
    std::string Value;
    bool operator==(const Attribute&) const = default;
  };
  std::vector<std::string> Country, Organization, OrganizationalUnit, Locality, Province;
  std::string CommonName;
  std::vector<Attribute> Names;

  bool operator==(const DistinguishedName&) const = default;
};

// "emailAddress=..", then "CN=<common name>" (always), then the OU, O, L, ST and C parts, joined
// with "," and not escaped; other attributes do not appear.
std::string FormatDistinguishedName(const DistinguishedName& n);
// The reverse for the parts above: split at every ",", then at the first "="; keys compared
// without case and nothing trimmed ("cn" sets the common name, the last one wins). Pieces
// without "=" and other keys are ignored.
DistinguishedName ParseDistinguishedName(std::string_view text);

// The address FromURL dials for a URL's host part: ":443" is appended unless a port follows the
// host (or the bracketed IPv6 literal).
std::string CertificateDialAddress(std::string_view host);

using X509Ptr = std::shared_ptr<X509>;

class HostCertificateInfo {
 public:
  types::HostCertificateManagerCertificateInfo Info;  // Issuer, NotBefore, NotAfter, Subject, Status
  std::string ThumbprintSHA1;
  std::string ThumbprintSHA256;
  std::optional<Error> Err;  // the verification error met by FromURL
  X509Ptr Certificate;       // never part of a JSON form

  // Fills the record from the certificate: names, validity, both thumbprints; Status becomes
  // "unknown" when empty; Err stays as it was.
  HostCertificateInfo& FromCertificate(X509Ptr cert);
  // Connects to the URL's host (":443" when it names no port) with the TLS settings (none: the
  // system's roots) and fills the record from the certificate the peer presents. A verified chain
  // gives Status "good". A certificate that the settings do not trust or that does not name the
  // host is taken only when thumbprint (any case, colons optional) is its SHA-1 thumbprint: the
  // record is then filled with Err holding the verification error; without a matching thumbprint
  // the verification error is returned, Err set and nothing else filled, so no unverified
  // certificate is ever taken for pinning. Settings that skip verification do not count as a
  // verification. Any other failure is returned with the record untouched.
  Status FromURL(std::string_view url, const std::shared_ptr<trel25::soap::TLSConfig>& tls = nullptr,
                 std::string_view thumbprint = {});
  // The subject: parsed from the certificate when the record was filled from one, else from the
  // Subject text (parsed on every call).
  DistinguishedName SubjectName() const;
  DistinguishedName IssuerName() const;
  // The aligned text table; only the final flush's error is returned.
  Status Write(std::ostream& w) const;

 private:
  std::optional<DistinguishedName> subjectName, issuerName;
};

}  // namespace zt::trelkit::object
