#include "trelkit/object/host_certificate_info.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <sstream>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "platform/http/client/client.h"
#include "platform/url/url.h"
#include "platform/x509/x509.h"
#include "trelkit/internal/hostsystem.h"

namespace zt::trelkit::object {
namespace {

namespace errors = ::zt::platform::errors;
namespace timex = ::zt::platform::timex;

std::string ObjText(const ASN1_OBJECT* obj) {
  char buf[128];
  int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
  return n > 0 ? std::string(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1)) : std::string();
}

std::string Utf8(const ASN1_STRING* s) {
  unsigned char* out = nullptr;
  int n = ASN1_STRING_to_UTF8(&out, s);
  if (n < 0) return {};
  std::string text(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  OPENSSL_free(out);
  return text;
}

DistinguishedName DNOf(const X509_NAME* name) {
  DistinguishedName dn;
  if (name == nullptr) return dn;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
    const ASN1_OBJECT* obj = X509_NAME_ENTRY_get_object(e);
    std::string value = Utf8(X509_NAME_ENTRY_get_data(e));
    dn.Names.push_back({ObjText(obj), value});
    switch (OBJ_obj2nid(obj)) {
      case NID_countryName: dn.Country.push_back(value); break;
      case NID_organizationName: dn.Organization.push_back(value); break;
      case NID_organizationalUnitName: dn.OrganizationalUnit.push_back(value); break;
      case NID_localityName: dn.Locality.push_back(value); break;
      case NID_stateOrProvinceName: dn.Province.push_back(value); break;
      case NID_commonName: dn.CommonName = value; break;
      default: break;
    }
  }
  return dn;
}

std::optional<timex::ZonedTime> TimeOf(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return std::nullopt;
  std::chrono::sys_seconds s{std::chrono::seconds(timegm(&tm))};
  return timex::ZonedTime(s, 0, 0);
}

// The verification failures after which the certificate may still be taken against a pin: an
// authority the settings do not trust, or a certificate that does not name the host.
bool Recognised(long code) {
  switch (code) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return true;
    default:
      return false;
  }
}

std::string OpenSSLError(std::string_view what) {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return std::string(what);
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return fmt::format("{}: {}", what, buf);
}

struct Peer {
  X509Ptr cert;
  long verify = X509_V_OK;
};

// One TLS handshake with address ("host:port", IPv6 literals in brackets): the peer's first
// certificate and the result of verifying it against the settings' roots (the system's when none)
// and host name.
Result<Peer> Handshake(const std::string& address, const std::string& host,
                       const std::shared_ptr<trel25::soap::TLSConfig>& tls) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!ctx) return errors::Failf("{}", OpenSSLError("tls"));
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);  // the result is read after the handshake
  std::optional<std::vector<std::string>> roots = tls ? tls->RootCAs() : std::nullopt;
  if (roots) {
    X509_STORE* store = SSL_CTX_get_cert_store(ctx.get());
    for (const std::string& pem : *roots) {
      for (const platform::x509::CertPtr& ca : platform::x509::ReadCertificates(pem)) {
        X509_STORE_add_cert(store, ca.get());
      }
    }
  } else {
    SSL_CTX_set_default_verify_paths(ctx.get());
  }
  if (tls) {
    if (std::optional<trel25::soap::Certificate> cc = tls->ClientCertificate()) {
      std::unique_ptr<BIO, decltype(&BIO_free)> cb(
          BIO_new_mem_buf(cc->CertPEM.data(), static_cast<int>(cc->CertPEM.size())), BIO_free);
      std::unique_ptr<BIO, decltype(&BIO_free)> kb(
          BIO_new_mem_buf(cc->KeyPEM.data(), static_cast<int>(cc->KeyPEM.size())), BIO_free);
      std::unique_ptr<X509, decltype(&X509_free)> c(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr), X509_free);
      std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> k(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr),
                                                           EVP_PKEY_free);
      if (!c || !k || SSL_CTX_use_certificate(ctx.get(), c.get()) != 1 ||
          SSL_CTX_use_PrivateKey(ctx.get(), k.get()) != 1) {
        ERR_clear_error();
        return errors::Failf("tls: unusable client certificate");
      }
    }
  }
  std::unique_ptr<BIO, decltype(&BIO_free_all)> bio(BIO_new_ssl_connect(ctx.get()), BIO_free_all);
  if (!bio) return errors::Failf("{}", OpenSSLError("tls"));
  SSL* ssl = nullptr;
  BIO_get_ssl(bio.get(), &ssl);
  BIO_set_conn_hostname(bio.get(), address.c_str());
  std::string name = tls && !tls->ServerName().empty() ? tls->ServerName() : host;
  bool literal = internal::IPAddress::Parse(name).has_value();
  if (!literal) SSL_set_tlsext_host_name(ssl, name.c_str());
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (literal) {
    X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0);
  }
  if (BIO_do_connect(bio.get()) <= 0) return errors::Failf("{}", OpenSSLError(fmt::format("dial tcp {}", address)));
  if (BIO_do_handshake(bio.get()) <= 0) return errors::Failf("{}", OpenSSLError(fmt::format("tls {}", address)));
  Peer p;
  X509* leaf = SSL_get1_peer_certificate(ssl);
  if (leaf == nullptr) return errors::Failf("tls {}: no peer certificate", address);
  p.cert = X509Ptr(leaf, X509_free);
  p.verify = SSL_get_verify_result(ssl);
  (void)BIO_ssl_shutdown(bio.get());
  ERR_clear_error();
  return p;
}

// Go's default time text: "2006-01-02 15:04:05.999999999 -0700 MST".
std::string TimeText(const std::optional<std::optional<timex::ZonedTime>>& t) {
  if (!t || !*t) return "0001-01-01 00:00:00 +0000 UTC";
  const timex::ZonedTime& z = **t;
  std::chrono::sys_seconds local = z.seconds + std::chrono::seconds(z.offset_seconds);
  std::string s = fmt::format("{:%Y-%m-%d %H:%M:%S}", local);
  if (z.nanos != 0) {
    std::string frac = fmt::format("{:09d}", z.nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    s += "." + frac;
  }
  int off = z.offset_seconds;
  char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  std::string zone = fmt::format("{}{:02d}{:02d}", sign, off / 3600, (off / 60) % 60);
  return fmt::format("{} {} {}", s, zone, z.offset_seconds == 0 ? std::string("UTC") : zone);
}

size_t Runes(std::string_view s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char ch) {
    return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  }));
}

// Column alignment of tab-separated cells over consecutive lines (minimum width 2, padding 2,
// blanks as fill): a column's width is taken over the run of adjacent lines that have a cell
// there; the text after a line's last tab is not a cell.
class Aligner {
 public:
  void Add(std::string_view text) { pending_ += text; }
  std::string Flush() {
    std::vector<std::vector<std::string>> lines;
    std::string_view rest = pending_;
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      std::vector<std::string> cells;
      size_t start = 0;
      for (size_t tab; (tab = line.find('\t', start)) != std::string_view::npos; start = tab + 1)
        cells.emplace_back(line.substr(start, tab - start));
      cells.emplace_back(line.substr(start));
      lines.push_back(std::move(cells));
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
    std::vector<std::vector<size_t>> widths(lines.size());
    format(lines, widths, 0, lines.size(), 0);
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
      for (size_t j = 0; j < lines[i].size(); ++j) {
        out += lines[i][j];
        if (j + 1 < lines[i].size()) out.append(widths[i][j] - Runes(lines[i][j]), ' ');
      }
      bool last = i + 1 == lines.size();
      if (!last || pending_.ends_with('\n')) out.push_back('\n');
    }
    pending_.clear();
    return out;
  }

 private:
  static void format(const std::vector<std::vector<std::string>>& lines, std::vector<std::vector<size_t>>& widths,
                     size_t from, size_t to, size_t col) {
    for (size_t i = from; i < to;) {
      if (lines[i].size() <= col + 1) {
        ++i;
        continue;
      }
      size_t end = i;
      size_t width = 2;
      while (end < to && lines[end].size() > col + 1) {
        width = std::max(width, Runes(lines[end][col]) + 2);
        ++end;
      }
      for (size_t k = i; k < end; ++k) {
        widths[k].resize(col + 1);
        widths[k][col] = width;
      }
      format(lines, widths, i, end, col + 1);
      i = end;
    }
  }
  std::string pending_;
};

std::string OrNotPart(std::string s) { return s.empty() ? "<Not Part Of Certificate>" : s; }

std::string JoinComma(const std::vector<std::string>& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += v[i];
  }
  return out;
}

void NameBlock(Aligner& a, const DistinguishedName& n) {
  a.Add(fmt::format("  Common Name (CN):\t{}\n", OrNotPart(n.CommonName)));
  a.Add(fmt::format("  Organization (O):\t{}\n", OrNotPart(JoinComma(n.Organization))));
  a.Add(fmt::format("  Organizational Unit (OU):\t{}\n", OrNotPart(JoinComma(n.OrganizationalUnit))));
}

}  // namespace

std::string FormatDistinguishedName(const DistinguishedName& n) {
  std::vector<std::string> parts;
  for (const DistinguishedName::Attribute& a : n.Names) {
    if (a.Type == kOIDEmailAddress) parts.push_back("emailAddress=" + a.Value);
  }
  parts.push_back("CN=" + n.CommonName);
  auto add = [&](std::string_view key, const std::vector<std::string>& values) {
    for (const std::string& v : values)
      parts.push_back(fmt::format("{}={}", key, v));
  };
  add("OU", n.OrganizationalUnit);
  add("O", n.Organization);
  add("L", n.Locality);
  add("ST", n.Province);
  add("C", n.Country);
  return JoinComma(parts);
}

DistinguishedName ParseDistinguishedName(std::string_view text) {
  DistinguishedName dn;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string_view piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (size_t eq = piece.find('='); eq != std::string_view::npos) {
      std::string key(piece.substr(0, eq));
      std::transform(key.begin(), key.end(), key.begin(), [](unsigned char ch) { return std::tolower(ch); });
      std::string value(piece.substr(eq + 1));
      if (key == "c") {
        dn.Country.push_back(value);
      } else if (key == "l") {
        dn.Locality.push_back(value);
      } else if (key == "o") {
        dn.Organization.push_back(value);
      } else if (key == "ou") {
        dn.OrganizationalUnit.push_back(value);
      } else if (key == "st") {
        dn.Province.push_back(value);
      } else if (key == "cn") {
        dn.CommonName = value;
      } else if (key == "emailaddress") {
        dn.Names.push_back({std::string(kOIDEmailAddress), value});
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return dn;
}

std::string CertificateDialAddress(std::string_view host) {
  size_t bracket = host.rfind(']');
  size_t colon = host.rfind(':');
  bool hasPort = colon != std::string_view::npos && (bracket == std::string_view::npos || bracket < colon);
  return hasPort ? std::string(host) : std::string(host) + ":443";
}

HostCertificateInfo& HostCertificateInfo::FromCertificate(X509Ptr cert) {
  Certificate = std::move(cert);
  if (!Certificate) return *this;
  subjectName = DNOf(X509_get_subject_name(Certificate.get()));
  issuerName = DNOf(X509_get_issuer_name(Certificate.get()));
  Info.Issuer = FormatDistinguishedName(*issuerName);
  Info.NotBefore = TimeOf(X509_get0_notBefore(Certificate.get()));
  Info.NotAfter = TimeOf(X509_get0_notAfter(Certificate.get()));
  Info.Subject = FormatDistinguishedName(*subjectName);
  ThumbprintSHA1 = platform::x509::ThumbprintSHA1(Certificate.get());
  ThumbprintSHA256 = platform::x509::ThumbprintSHA256(Certificate.get());
  if (Info.Status.empty()) Info.Status = "unknown";
  return *this;
}

Status HostCertificateInfo::FromURL(std::string_view url, const std::shared_ptr<trel25::soap::TLSConfig>& tls,
                                    std::string_view thumbprint) {
  ZT_TRY(platform::url::URL u, platform::url::Parse(url));
  std::string address = CertificateDialAddress(u.host);
  std::string host = address.substr(0, address.rfind(':'));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  ZT_TRY(Peer peer, Handshake(address, host, tls));
  if (peer.verify == X509_V_OK) {
    Info.Status = "good";
    FromCertificate(peer.cert);
    return {};
  }
  Error verr = errors::New(fmt::format("tls: failed to verify certificate of {}: {}", address,
                                       X509_verify_cert_error_string(peer.verify)));
  if (!Recognised(peer.verify)) return std::unexpected(verr);
  Err = verr;
  HostCertificateInfo probe;
  probe.FromCertificate(peer.cert);
  Result<std::string> want = thumbprint.empty() ? Result<std::string>(std::string())
                                                : platform::http::client::NormalizeThumbprint(thumbprint);
  if (!want || want->empty() || *want != probe.ThumbprintSHA1) {
    return std::unexpected(errors::Wrap(verr, fmt::format("certificate of {} not taken: no matching thumbprint given", address)));
  }
  FromCertificate(peer.cert);
  return {};
}

DistinguishedName HostCertificateInfo::SubjectName() const {
  return subjectName ? *subjectName : ParseDistinguishedName(Info.Subject);
}

DistinguishedName HostCertificateInfo::IssuerName() const {
  return issuerName ? *issuerName : ParseDistinguishedName(Info.Issuer);
}

Status HostCertificateInfo::Write(std::ostream& w) const {
  Aligner a;
  a.Add(fmt::format("Certificate Status:\t{}\n", Err ? "ERROR " + Err->Message() : Info.Status));
  a.Add("Issued To:\t\n");
  NameBlock(a, SubjectName());
  a.Add("Issued By:\t\n");
  NameBlock(a, IssuerName());
  a.Add("Validity Period:\t\n");
  a.Add(fmt::format("  Issued On:\t{}\n", TimeText(Info.NotBefore)));
  a.Add(fmt::format("  Expires On:\t{}\n", TimeText(Info.NotAfter)));
  if (!ThumbprintSHA1.empty()) {
    a.Add("Thumbprints:\t\n");
    if (!ThumbprintSHA256.empty()) a.Add(fmt::format("  SHA-256 Thumbprint:\t{}\n", ThumbprintSHA256));
    a.Add(fmt::format("  SHA-1 Thumbprint:\t{}\n", ThumbprintSHA1));
  }
  w << a.Flush();
  w.flush();
  if (!w) return errors::Failf("write: the text sink failed");
  return {};
}

}  // namespace zt::trelkit::object
