// Making clients, their TLS settings and thumbprints, service clients, the tunnel, URLs and the
// JSON form.
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/encoding/base64.h"
#include "platform/fmt/quote.h"
#include "platform/http/common/escape.h"
#include "platform/path/path.h"
#include "platform/random/random.h"
#include "platform/sync/setting.h"
#include "platform/timex/rfc3339.h"
#include "platform/url/hostport.h"
#include "platform/x509/x509.h"
#include "trelkit/trel25/soap/internal.h"

namespace zt::trelkit::trel25::soap {

namespace errors = platform::errors;
using nlohmann::ordered_json;

struct Client::Private {};

// ---- TLS settings ---------------------------------------------------------------------------------

bool TLSConfig::InsecureSkipVerify() const {
  std::lock_guard l(mu_);
  return insecure_;
}
void TLSConfig::SetInsecureSkipVerify(bool v) {
  std::lock_guard l(mu_);
  insecure_ = v;
  gen_++;
}
platform::sync::Setting<std::vector<std::string>>& DefaultRootCAs() {
  static auto* s = new platform::sync::Setting<std::vector<std::string>>("soap.DefaultRootCAs");
  return *s;
}

std::optional<std::vector<std::string>> TLSConfig::RootCAs() const {
  std::lock_guard l(mu_);
  return roots_;
}
void TLSConfig::SetRootCAs(std::vector<std::string> pems) {
  std::lock_guard l(mu_);
  roots_ = std::move(pems);
  gen_++;
}
std::optional<Certificate> TLSConfig::ClientCertificate() const {
  std::lock_guard l(mu_);
  return cert_;
}
void TLSConfig::SetClientCertificate(std::optional<Certificate> c) {
  std::lock_guard l(mu_);
  cert_ = std::move(c);
  gen_++;
}
std::string TLSConfig::ServerName() const {
  std::lock_guard l(mu_);
  return server_name_;
}
void TLSConfig::SetServerName(std::string name) {
  std::lock_guard l(mu_);
  server_name_ = std::move(name);
  gen_++;
}
uint64_t TLSConfig::Generation() const {
  std::lock_guard l(mu_);
  return gen_;
}
std::shared_ptr<TLSConfig> TLSConfig::Clone() const {
  auto c = std::make_shared<TLSConfig>();
  std::lock_guard l(mu_);
  c->insecure_ = insecure_;
  c->roots_ = roots_;
  c->cert_ = cert_;
  c->server_name_ = server_name_;
  return c;
}

// ---- Transport --------------------------------------------------------------------------------------

const std::shared_ptr<TLSConfig>& Transport::TLSClientConfig() const { return s_->tls; }

void Transport::SetTLSClientConfig(std::shared_ptr<TLSConfig> tls) {
  std::lock_guard l(s_->mu);
  s_->tls = std::move(tls);
  // Clients built for the previous settings are not reused, whatever their generation.
  s_->built.clear();
}

std::string Transport::Proxy() const { return s_->proxy; }

void Transport::CloseIdleConnections() {
  std::lock_guard l(s_->mu);
  // Requests in flight hold their own handle of the client; idle connections close with the last.
  s_->built.clear();
}

Result<hc::Client> Transport::HTTPClient(std::string_view url) const {
  std::string proxy = s_->proxy.empty() ? s_->env.For(url) : s_->proxy;
  uint64_t gen = s_->tls->Generation();
  std::lock_guard l(s_->mu);
  for (auto it = s_->built.begin(); it != s_->built.end();) {
    if (it->generation != gen) {
      it = s_->built.erase(it);
      continue;
    }
    if (it->proxy == proxy) return it->client;
    ++it;
  }
  hc::Options o;
  if (auto roots = s_->tls->RootCAs()) {
    o.tls.system_roots = false;
    o.tls.ca_pems = *roots;
  } else {
    o.tls.ca_pems = DefaultRootCAs().Get();
  }
  if (auto cert = s_->tls->ClientCertificate()) {
    o.tls.client_cert_pem = cert->CertPEM;
    o.tls.client_key_pem = cert->KeyPEM;
  }
  o.tls.insecure = s_->tls->InsecureSkipVerify();
  o.tls.server_name = s_->tls->ServerName();
  if (s_->dial_fallback) {
    o.tls.fallback_thumbprint = [hosts = s_->hosts](std::string_view address) {
      std::lock_guard hl(hosts->mu);
      auto it = hosts->m.find(std::string(address));
      return it == hosts->m.end() ? std::string() : it->second;
    };
  }
  o.cookies = s_->jar;
  // Connect within 30 s, TCP keep-alive every 30 s (so a half-open connection in a long poll
  // fails), 100 idle connections closed after 90 s idle, and 10 s for the TLS handshake. No limit
  // on a silent read: a long poll may rightly wait for minutes (the call's context bounds it).
  o.connect_timeout = std::chrono::seconds(30);
  o.tcp_keepalive = std::chrono::seconds(30);
  o.max_idle_connections = 100;
  o.idle_connection_timeout = std::chrono::seconds(90);
  o.tls_handshake_timeout = std::chrono::seconds(10);
  o.proxy = proxy;
  ZT_TRY(hc::Client c, hc::Client::Create(std::move(o)));
  s_->built.push_back({gen, proxy, c});
  return c;
}

// ---- Thumbprints ------------------------------------------------------------------------------------

namespace {

// The certificates of a PEM text, each as PEM; blocks that are no certificate are skipped.
std::vector<std::string> pemCertificates(const std::string& text) {
  std::vector<std::string> out;
  for (const platform::x509::CertPtr& cert : platform::x509::ReadCertificates(text)) {
    if (auto pem = platform::x509::CertificatePEM(cert.get())) out.push_back(std::move(*pem));
  }
  return out;
}

std::vector<std::string> splitList(std::string_view list) {
  std::vector<std::string> out;
  if (list.empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t colon = list.find(':', start);
    out.emplace_back(list.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return out;
}

Result<std::string> readWholeFile(const std::string& name) {
  std::string path = platform::path::Clean(name);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errors::Failf("open {}: {}", path, std::strerror(errno));
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return errors::Failf("read {}: {}", path, std::strerror(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

std::string ThumbprintSHA1(std::string_view cert_pem) { return platform::x509::ThumbprintSHA1(cert_pem); }

std::string HostWithPort(std::string_view host) {
  if (platform::url::SplitHostOptionalPort(host).port.empty()) return std::string(host) + ":443";
  return std::string(host);
}

// ---- Cookie sealing ---------------------------------------------------------------------------------

namespace {

constexpr std::string_view kSealedPrefix = "sealed:v1:";

class processSealer final : public CookieSealer {
 public:
  processSealer() {
    if (!platform::random::Fill(key_, sizeof key_)) ok_ = false;
  }

  Result<std::string> Seal(std::string_view value) override {
    if (!ok_) return errors::Failf("cookie sealing: no key");
    unsigned char nonce[12];
    if (!platform::random::Fill(nonce, sizeof nonce)) return errors::Failf("cookie sealing: no random nonce");
    std::vector<unsigned char> out(sizeof nonce + value.size() + 16);
    std::memcpy(out.data(), nonce, sizeof nonce);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int len = 0, fin = 0;
    bool good = c != nullptr && EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key_, nonce) == 1 &&
                EVP_EncryptUpdate(c, out.data() + sizeof nonce, &len,
                                  reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size())) == 1 &&
                EVP_EncryptFinal_ex(c, out.data() + sizeof nonce + len, &fin) == 1 &&
                EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, out.data() + sizeof nonce + value.size()) == 1;
    EVP_CIPHER_CTX_free(c);
    if (!good) return errors::Failf("cookie sealing failed");
    return std::string(kSealedPrefix) + platform::encoding::Base64Encode(out);
  }

  Result<std::string> Open(std::string_view sealed) override {
    if (!ok_) return errors::Failf("cookie sealing: no key");
    if (!sealed.starts_with(kSealedPrefix)) return errors::Failf("cookie value is not sealed");
    ZT_TRY(std::vector<uint8_t> raw, platform::encoding::Base64Decode(sealed.substr(kSealedPrefix.size())));
    if (raw.size() < 12 + 16) return errors::Failf("sealed cookie value too short");
    size_t n = raw.size() - 12 - 16;
    std::string out(n, '\0');
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int len = 0, fin = 0;
    bool good = c != nullptr && EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key_, raw.data()) == 1 &&
                EVP_DecryptUpdate(c, reinterpret_cast<unsigned char*>(out.data()), &len, raw.data() + 12,
                                  static_cast<int>(n)) == 1 &&
                EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, raw.data() + 12 + n) == 1 &&
                EVP_DecryptFinal_ex(c, reinterpret_cast<unsigned char*>(out.data()) + len, &fin) == 1;
    EVP_CIPHER_CTX_free(c);
    if (!good) return errors::Failf("sealed cookie value does not open (sealed by another process or key)");
    return out;
  }

 private:
  unsigned char key_[32];
  bool ok_ = true;
};

// The installed sealer; a process sealer with a fresh key until one is set.
platform::sync::Setting<std::shared_ptr<CookieSealer>>& sealers() {
  static platform::sync::Setting<std::shared_ptr<CookieSealer>> installed("soap.cookieSealer",
                                                                          std::make_shared<processSealer>());
  return installed;
}

std::shared_ptr<CookieSealer> currentSealer() {
  return sealers().Get();
}

}  // namespace

void SetCookieSealer(std::shared_ptr<CookieSealer> s) {
  if (!s) s = std::make_shared<processSealer>();
  sealers().Set(std::move(s));
}

std::shared_ptr<CookieSealer> InstalledCookieSealer() {
  return currentSealer();
}

// ---- Making clients ---------------------------------------------------------------------------------

Upload DefaultUpload() { return Upload{.Type = "application/octet-stream", .Method = "PUT"}; }
Download DefaultDownload() { return Download{.Method = "GET"}; }

std::unique_ptr<DebugContainer> newDebug() {
  static std::atomic<uint64_t> cn{0};
  uint64_t n = cn.fetch_add(1) + 1;
  if (!debug::Enabled()) return nullptr;
  auto d = std::make_unique<DebugContainer>();
  d->cn = n;
  if (auto f = debug::NewFile(fmt::format("{}-client.log", n), {}, debug::Masking::kPerWrite)) d->log = std::move(*f);
  return d;
}

Client::Client(const Private&) {}
Client::~Client() = default;

namespace {

std::shared_ptr<Client::State> newState(const URL& url, bool insecure) {
  auto s = std::make_shared<Client::State>();
  s->k = insecure;
  s->d = newDebug();
  s->hosts = std::make_shared<Hosts>();
  s->jar = std::make_shared<CookieJar>();
  auto t = std::make_shared<Transport::State>();
  t->tls = std::make_shared<TLSConfig>();
  if (insecure) t->tls->SetInsecureSkipVerify(true);
  t->jar = s->jar;
  t->hosts = s->hosts;
  t->dial_fallback = !insecure;
  t->env = ProxyEnv::FromEnvironment();
  s->t = std::move(t);
  s->u = url;
  s->u.user.clear();
  s->u.has_user = false;
  if (url.scheme == "http") {
    const char* v = std::getenv("TRELKIT_INSECURE_COOKIES");
    s->insecure_cookies = v != nullptr && std::string_view(v) == "true";
  }
  return s;
}

}  // namespace

ClientPtr NewClient(const URL& url, bool insecure) {
  auto c = std::make_shared<Client>(Client::Private{});
  c->s_ = newState(url, insecure);
  c->Types = types::TypeFunc();
  return c;
}

URL Client::URL() const { return s_->u; }
std::string Client::URLString() const { return URLText(s_->u); }
Transport Client::DefaultTransport() const { return Transport(s_->t); }
void Client::CloseIdleConnections() { DefaultTransport().CloseIdleConnections(); }
CookieJar& Client::Jar() const { return *s_->jar; }
const std::string& Client::SessionCookie() const { return s_->cookie; }
bool Client::Insecure() const { return s_->k; }
bool Client::InsecureCookies() const { return s_->insecure_cookies; }

Result<URL> Client::ParseURL(std::string_view text) const {
  ZT_TRY(soap::URL u, platform::url::Parse(text));
  if (platform::url::SplitHostOptionalPort(u.host).host == "*") {
    u.host = s_->u.host;
    u.has_authority = true;
  }
  return u;
}

Status Client::SetRootCAs(std::string_view file_list) {
  std::vector<std::string> pool;
  for (const std::string& f : splitList(file_list)) {
    ZT_TRY(std::string pem, readWholeFile(f));
    std::vector<std::string> certs = pemCertificates(pem);
    if (certs.empty()) {
      return errors::Fail(errors::New(
          fmt::format("invalid certificate '{}', cannot be used as a trusted CA certificate", f), InvalidCACertificate{f}));
    }
    std::string joined;
    for (auto& c : certs) joined += c;
    pool.push_back(std::move(joined));
  }
  s_->t->tls->SetRootCAs(std::move(pool));
  return {};
}

void Client::SetThumbprint(std::string_view host, std::string_view thumbprint) {
  std::string key = HostWithPort(host);
  std::lock_guard l(s_->hosts->mu);
  if (thumbprint.empty()) {
    s_->hosts->m.erase(key);
  } else {
    s_->hosts->m[key] = std::string(thumbprint);
  }
}

std::string Client::Thumbprint(std::string_view host) const {
  std::string key = HostWithPort(host);
  std::lock_guard l(s_->hosts->mu);
  auto it = s_->hosts->m.find(key);
  return it == s_->hosts->m.end() ? std::string() : it->second;
}

Status Client::LoadThumbprints(std::string_view file_list) {
  constexpr size_t kMaxLine = 64 * 1024;
  for (const std::string& f : splitList(file_list)) {
    std::string path = platform::path::Clean(f);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      return errors::Failf("open {}: {}", path, std::strerror(errno));
    }
    std::string line;
    char buf[8192];
    std::optional<Error> failure;
    auto take = [&](std::string_view l) {
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      size_t sp = l.find(' ');
      if (sp == std::string_view::npos) return;
      SetThumbprint(l.substr(0, sp), l.substr(sp + 1));
    };
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        failure = errors::Errorf("read {}: {}", path, std::strerror(errno));
        break;
      }
      if (n == 0) {
        if (!line.empty()) take(line);
        break;
      }
      std::string_view chunk(buf, static_cast<size_t>(n));
      while (!chunk.empty()) {
        size_t nl = chunk.find('\n');
        line.append(chunk.substr(0, nl));
        if (line.size() >= kMaxLine) {
          failure = errors::Errorf("read {}: line longer than {} bytes", path, kMaxLine);
          break;
        }
        if (nl == std::string_view::npos) break;
        take(line);
        line.clear();
        chunk.remove_prefix(nl + 1);
      }
      if (failure) break;
    }
    ::close(fd);
    if (failure) return errors::Fail(*failure);
  }
  return {};
}

std::optional<Certificate> Client::Certificate() const { return s_->t->tls->ClientCertificate(); }

Status Client::SetCertificate(const soap::Certificate& c) {
  // Refuse a certificate and key that do not belong together before anything uses them.
  hc::Options probe;
  probe.tls.system_roots = false;
  probe.tls.client_cert_pem = c.CertPEM;
  probe.tls.client_key_pem = c.KeyPEM;
  ZT_TRY(auto unused, hc::Client::Create(std::move(probe)));
  (void)unused;
  s_->t->tls->SetClientCertificate(c);
  return {};
}

// ---- Service clients and the tunnel -----------------------------------------------------------------

Result<ClientPtr> Client::NewServiceClient(std::string_view path, std::string_view ns) const {
  soap::URL parent = s_->u;
  auto parsed = platform::url::Parse(path);
  if (!parsed) {
    return errors::Failf("url.Parse({}): {}", platform::gofmt::Quote(path), parsed.error().Message());
  }
  soap::URL u = std::move(*parsed);
  if (u.host.empty()) {
    u.scheme = parent.scheme;
    u.host = parent.host;
    u.has_authority = true;
  }
  ClientPtr c = NewClient(u, s_->k);
  c->Namespace = "urn:" + std::string(ns);
  // One TLS setting for both clients; the new transport keeps its own thumbprint check.
  c->s_->t->tls = s_->t->tls;
  {
    std::lock_guard l(s_->hosts->mu);
    std::lock_guard l2(c->s_->hosts->mu);
    c->s_->hosts->m = s_->hosts->m;
  }
  std::string text = URLText(c->s_->u);
  c->s_->jar->SetCookies(text, s_->jar->Cookies(text));
  for (const Cookie& ck : c->s_->jar->Cookies(text)) {
    if (ck.name == kSessionCookieName) {
      c->s_->cookie = ck.value;
      break;
    }
  }
  c->s_->u.raw_query = parent.raw_query;
  c->s_->u.has_query = parent.has_query;
  c->UserAgent = UserAgent;
  types::Func parentTypes = Types;
  std::string prefix = std::string(ns) + ":";
  c->Types = [parentTypes, prefix](std::string_view name) -> std::pair<const xml::TypeDescription*, bool> {
    if (!parentTypes) return {nullptr, false};
    auto r = parentTypes(name);
    if (r.second) return r;
    return parentTypes(prefix + std::string(name));
  };
  return c;
}

Result<ClientPtr> Client::Tunnel() const {
  ZT_TRY(ClientPtr tunnel, NewServiceClient(s_->u.path, Namespace));
  soap::URL& tu = tunnel->s_->u;
  std::string proxyHost(platform::url::SplitHostOptionalPort(tu.host).host);
  std::string port = platform::http::QueryValue(tu.raw_query, "TRELKIT_TUNNEL_PROXY_PORT");
  if (port.empty()) {
    if (const char* v = std::getenv("TRELKIT_TUNNEL_PROXY_PORT")) port = v;
  }
  if (port.empty()) port = "80";
  tunnel->s_->t->proxy = "http://" + platform::url::JoinHostPort(proxyHost, port);
  tu.host = fmt::format("{}:{}", kDefaultTunnelHost, kTunnelPort);
  return tunnel;
}

// ---- JSON form --------------------------------------------------------------------------------------

namespace {

ordered_json urlJSON(const soap::URL& u) {
  return ordered_json{{"Scheme", u.scheme}, {"Opaque", u.opaque},     {"User", nullptr},
                      {"Host", u.host},     {"Path", u.path},         {"RawQuery", u.raw_query},
                      {"ForceQuery", u.has_query && u.raw_query.empty()}, {"Fragment", u.fragment}};
}

std::string str(const ordered_json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return "";
  if (!it->is_string()) throw nlohmann::json::type_error::create(302, std::string(key) + " must be a string", nullptr);
  return it->get<std::string>();
}

bool boolean(const ordered_json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return false;
  return it->get<bool>();
}

}  // namespace

Result<std::string> Client::MarshalJSON() const {
  auto sealer = currentSealer();
  ordered_json cookies = ordered_json::array();
  for (const Cookie& c : s_->jar->Cookies(URLText(s_->u))) {
    ZT_TRY(std::string sealed, sealer->Seal(c.value));
    ordered_json jc{{"Name", c.name}, {"Value", sealed}, {"Path", c.path}, {"Domain", c.domain}};
    jc["Expires"] = c.expires ? ordered_json(platform::timex::FormatRFC3339(*c.expires)) : ordered_json(nullptr);
    jc["Secure"] = c.secure;
    jc["HttpOnly"] = c.http_only;
    jc["HostOnly"] = c.host_only;
    cookies.push_back(std::move(jc));
  }
  ordered_json j{{"Cookies", std::move(cookies)}, {"URL", urlJSON(s_->u)}, {"Insecure", s_->k}, {"Version", Version}};
  return j.dump();
}

Status Client::UnmarshalJSON(std::string_view json) {
  soap::URL u;
  bool insecure = false;
  std::string version;
  std::vector<Cookie> cookies;
  try {
    ordered_json j = ordered_json::parse(json);
    if (!j.is_object()) return errors::Failf("soap client JSON: not an object");
    if (auto it = j.find("URL"); it != j.end() && !it->is_null()) {
      const ordered_json& ju = *it;
      if (!ju.is_object()) return errors::Failf("soap client JSON: URL is not an object");
      u.scheme = str(ju, "Scheme");
      u.opaque = str(ju, "Opaque");
      u.host = str(ju, "Host");
      u.has_authority = !u.host.empty();
      u.path = str(ju, "Path");
      u.raw_query = str(ju, "RawQuery");
      u.has_query = !u.raw_query.empty() || boolean(ju, "ForceQuery");
      u.fragment = str(ju, "Fragment");
      u.has_fragment = !u.fragment.empty();
    }
    insecure = boolean(j, "Insecure");
    version = str(j, "Version");
    if (auto it = j.find("Cookies"); it != j.end() && !it->is_null()) {
      if (!it->is_array()) return errors::Failf("soap client JSON: Cookies is not a list");
      auto sealer = currentSealer();
      for (const ordered_json& jc : *it) {
        if (!jc.is_object()) return errors::Failf("soap client JSON: a cookie is not an object");
        Cookie c;
        c.name = str(jc, "Name");
        ZT_TRY(c.value, sealer->Open(str(jc, "Value")));
        c.path = str(jc, "Path");
        c.domain = str(jc, "Domain");
        if (std::string exp = str(jc, "Expires"); !exp.empty()) {
          ZT_TRY(c.expires, platform::timex::ParseRFC3339SysTime(exp));
        }
        c.secure = boolean(jc, "Secure");
        c.http_only = boolean(jc, "HttpOnly");
        c.host_only = boolean(jc, "HostOnly");
        cookies.push_back(std::move(c));
      }
    }
  } catch (const nlohmann::json::exception& e) {
    return errors::Failf("soap client JSON: {}", e.what());
  }
  ClientPtr fresh = NewClient(u, insecure);
  s_ = fresh->s_;
  Namespace.clear();
  Types = fresh->Types;
  UserAgent.clear();
  Version = std::move(version);
  s_->jar->SetCookies(URLText(s_->u), cookies);
  return {};
}

}  // namespace zt::trelkit::trel25::soap
