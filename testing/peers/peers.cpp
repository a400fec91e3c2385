#include "testing/peers/peers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/encoding/base64.h"
#include "platform/file/file.h"
#include "platform/http/client/client.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/proc/proc.h"
#include "platform/random/random.h"
#include "platform/strings/strings.h"
#include "platform/x509/x509.h"
#include "server/constant/paths.h"
#include "testing/soappeer/soappeer.h"
#include "testing/stubtools/stubtools.h"
#include "testing/tls/tls.h"


namespace zt::test::peers {

namespace fs = std::filesystem;
namespace hs = ::zt::platform::http::server;
namespace hc = ::zt::platform::http::client;
namespace enc = ::zt::platform::encoding;
namespace json = ::zt::platform::json;
using platform::errors::Failf;

namespace {

using server::constant::kAuthfwdCLI;
using server::constant::kCertmintCLI;
using server::constant::kKeyholdCLI;
using server::constant::kStorageUserFile;
constexpr std::string_view kSolutionUsers[] = {"corveld-extension", "zeltor"};

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string base64url(std::string_view in) {
  std::string s = enc::Base64EncodeNoFill(bytes(in));
  for (char& c : s) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return s;
}

std::string sha256(std::string_view in) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(in.data()), in.size(), d);
  return std::string(reinterpret_cast<char*>(d), sizeof d);
}

// A random secret of 24 bytes as URL-safe base64 (from the cryptographic generator).
std::string randomSecret() {
  unsigned char b[24];
  if (!platform::random::Fill(b, sizeof b)) throw std::runtime_error("peers: no random bytes");
  return base64url(std::string_view(reinterpret_cast<char*>(b), sizeof b));
}

Result<std::string> gunzip(std::string_view in) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return Failf("gunzip: init");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    if (out.size() > (4u << 20)) rc = Z_MEM_ERROR;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return Failf("gunzip: not a complete gzip stream");
  return out;
}

using PKey = platform::x509::KeyPtr;

Result<PKey> certKey(std::string_view cert_pem) {
  auto x = platform::x509::ParseCertificate(cert_pem);
  if (!x) return Failf("not a certificate");
  PKey k(X509_get_pubkey(x->get()));
  if (!k) return Failf("no public key");
  return k;
}

Result<PKey> privateKey(std::string_view key_pem) {
  auto k = platform::x509::ParsePrivateKey(key_pem);
  if (!k) return Failf("not a private key");
  return std::move(*k);
}

bool verifySHA256(EVP_PKEY* key, std::string_view data, std::string_view sig) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

Result<std::string> signSHA256(EVP_PKEY* key, std::string_view data) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t len = 0;
  if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
    return Failf("sign: init");
  std::string sig(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
    return Failf("sign: failed");
  sig.resize(len);
  return sig;
}

std::string bnParam(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return "";
  std::string out(static_cast<size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
  BN_free(bn);
  return out;
}

// The parameters of a "SIGN a=\"x\", b=\"y\"" header.
std::map<std::string, std::string> signParams(std::string_view h) {
  std::map<std::string, std::string> out;
  h.remove_prefix(5);
  while (!h.empty()) {
    while (!h.empty() && (h.front() == ' ' || h.front() == ',')) h.remove_prefix(1);
    size_t eq = h.find("=\"");
    if (eq == std::string_view::npos) break;
    std::string name(h.substr(0, eq));
    h.remove_prefix(eq + 2);
    size_t end = h.find('"');
    if (end == std::string_view::npos) break;
    out[name] = std::string(h.substr(0, end));
    h.remove_prefix(end + 1);
  }
  return out;
}

std::string derBase64(const std::string& pem) {
  std::string body;
  for (std::string_view line : platform::strings::Split(pem, '\n')) {
    if (!line.empty() && !line.starts_with("-----")) body += std::string(platform::strings::TrimSpace(line));
  }
  return body;
}

void reply(hs::ResponseWriter& w, const soappeer::Reply& r) {
  for (const auto& [n, v] : r.headers.Entries()) w.Header().Add(n, v);
  w.WriteHeader(r.status);
  if (!r.body.empty()) (void)w.Write(r.body);
}

soappeer::Reply fault(std::string_view type, std::string text) {
  return soappeer::FaultReply({.string = std::move(text), .detail = soappeer::FaultDetail(type)});
}

// The text of the first element with that local name ("<x:name>text</x:name>"), "" when none.
std::string elementText(std::string_view xml, std::string_view name) {
  for (size_t at = 0; (at = xml.find(name, at)) != std::string_view::npos; at += name.size()) {
    if (at == 0 || (xml[at - 1] != '<' && xml[at - 1] != ':')) continue;
    size_t open = xml.rfind('<', at);
    size_t gt = xml.find('>', at);
    if (open == std::string_view::npos || gt == std::string_view::npos || xml[open + 1] == '/') continue;
    if (xml[gt - 1] == '/') return "";
    size_t close = xml.find("</", gt);
    if (close == std::string_view::npos) return "";
    return std::string(xml.substr(gt + 1, close - gt - 1));
  }
  return "";
}

}  // namespace

// ---- Signed REST logins ------------------------------------------------------------------------------

Result<std::string> VerifySignedLogin(const hs::Request& r, const platform::xmldsig::Verifier& verifier) {
  auto auth = r.headers.Get("Authorization");
  if (!auth || !auth->starts_with("SIGN ")) return Failf("no SIGN authorization");
  auto p = signParams(*auth);
  auto zipped = enc::Base64Decode(p["token"]);
  if (!zipped) return Failf("token: not base64");
  ZT_TRY(std::string token, gunzip(std::string_view(reinterpret_cast<const char*>(zipped->data()), zipped->size())));
  ZT_TRY(platform::xmldsig::Assertion a, verifier.VerifyAssertion(token));
  if (!a.holder_of_key) return a.subject;
  if (p["signature_alg"] != "RSA-SHA256") return Failf("signature_alg: not RSA-SHA256");
  const std::string digest = sha256(r.body);
  auto bodyhash = enc::Base64Decode(p["bodyhash"]);
  if (!bodyhash || std::string(bodyhash->begin(), bodyhash->end()) != digest) return Failf("bodyhash: not the body's");
  std::string host = r.host, port = "80";
  if (size_t colon = host.rfind(':'); colon != std::string::npos && host.find(']', colon) == std::string::npos) {
    port = host.substr(colon + 1);
    host.resize(colon);
  }
  if (host.starts_with("[") && host.ends_with("]")) host = host.substr(1, host.size() - 2);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string toSign = p["nonce"] + "\n" + r.method + "\n" + r.path + "\n" +
                       platform::strings::ToLower(host) + "\n" + port + "\n" + digest + "\n";
  auto sig = enc::Base64Decode(p["signature"]);
  if (!sig) return Failf("signature: not base64");
  ZT_TRY(PKey key, certKey(a.confirmed_certificate_pem));
  if (!verifySHA256(key.get(), toSign, std::string_view(reinterpret_cast<const char*>(sig->data()), sig->size())))
    return Failf("signature: does not verify with the confirmed key");
  return a.subject;
}

// ---- The peers ---------------------------------------------------------------------------------------

struct Peers::Impl {
  Options opts;
  PeersState state;
  std::unique_ptr<peers::Control> control;  // outlives rest, which consults it
  std::unique_ptr<restfake::Server> rest;
  std::optional<stsfake::Fake> sts;
  std::optional<platform::xmldsig::Verifier> verifier;
  std::shared_ptr<restfake::Trust> trust = std::make_shared<restfake::Trust>();
  std::shared_ptr<restfake::ServiceAccounts> accounts = std::make_shared<restfake::ServiceAccounts>();
  std::shared_ptr<restfake::TokenExchange> exchange = std::make_shared<restfake::TokenExchange>();
  std::shared_ptr<restfake::Authz> authz = std::make_shared<restfake::Authz>();
  std::optional<tls::TestCA> stsCA, usersCA, certmintCA;
  tls::KeyPair jwtKey;
  std::string jwtKid;
  std::map<std::string, std::vector<std::string>> groups;  // principal -> groups
  std::optional<hc::Client> proxy;
  std::optional<platform::proc::Process> crvsim;

  mutable std::mutex mu;
  std::vector<std::string> adminCalls;
  std::vector<std::string> signedLogins;
  std::map<std::string, std::string> adminSessions;  // session id -> subject

  ~Impl() {
    // The simulator first: a forward still waiting on it (a long poll of a client that is gone)
    // then ends, and stopping the server does not wait for it.
    if (crvsim) {
      (void)crvsim->Signal(SIGTERM);
      crvsim->Wait();
    }
    if (rest) rest.reset();
  }

  std::string path(std::string_view appliance) const { return opts.root + std::string(appliance); }

  Status writeFile(std::string_view appliance, std::string_view data, mode_t mode) const {
    std::error_code ec;
    fs::create_directories(fs::path(path(appliance)).parent_path(), ec);
    return platform::file::WriteFileAtomic(path(appliance), data, mode);
  }

  // ---- the simulator ----

  Status startSimulator() {
    std::string bin = opts.crvsim.empty() ? std::string(ZT_CRVSIM_BINARY) : opts.crvsim;
    std::string stateFile = path("/var/run/peers/crvsim.json");
    std::string caFile = path("/var/run/peers/sts-ca.pem");
    std::string dsRoot = path("/var/run/peers/datastores");
    std::error_code ec;
    fs::create_directories(dsRoot, ec);
    fs::remove(stateFile, ec);
    ZT_CHECK(platform::file::WriteFileAtomic(caFile, stsCA->CertPem(), 0644));
    std::vector<std::string> args = {bin};
    // The emulator of this build's simulator keeps its etcd data and kubeconfig files below the
    // root, fresh at each start (a member never meets the data of a VM of an earlier run).
    if (opts.crvsim.empty()) {
      const std::string cpvmDir = path("/var/run/peers/cpvm");
      fs::remove_all(cpvmDir, ec);
      args.insert(args.end(), {"-cpvm-dir", cpvmDir});
    }
    args.insert(args.end(), {"-listen", "127.0.0.1:0", "-state-file", stateFile, "-trust-ca", caFile,
                             "-datastore-root", dsRoot});
    if (!opts.model.empty()) {
      args.push_back("-model");
      args.push_back(opts.model);
    }
    std::string log = path("/var/run/peers/crvsim.log");
    // It takes its stop signals itself (a fresh signal state) and holds none of our descriptors:
    // not the listening sockets of the peers, nor of a test that embeds them.
    auto started = platform::proc::Start(args, {.stdout_path = log, .stderr_path = log});
    if (!started) return Failf("peers: starting {}: {}", bin, started.error().Message());
    crvsim = std::move(*started);
    // It writes its state file once it serves (after the model is built).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (true) {
      if (auto text = platform::file::ReadFile(stateFile); text && !text->empty()) {
        auto j = nlohmann::json::parse(*text, nullptr, false);
        if (!j.is_discarded()) {
          state.simulator_url = j.value("url", "");
          state.simulator_username = j.value("username", "");
          state.simulator_password = j.value("password", "");
          break;
        }
      }
      if (crvsim->TryWait()) {
        crvsim.reset();
        std::string out = platform::file::ReadFile(log).value_or("");
        return Failf("peers: crvsim ended before serving: {}", out);
      }
      if (std::chrono::steady_clock::now() > deadline) return Failf("peers: crvsim did not start in time");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ZT_TRY(hc::Client c, hc::Client::Create(hc::Options{}));
    proxy.emplace(std::move(c));
    return {};
  }

  void forward(const hs::Request& r, hs::ResponseWriter& w) {
    hc::Request out;
    out.method = r.method;
    auto base = state.simulator_url;
    if (size_t at = base.find("/sdk"); at != std::string::npos) base.resize(at);
    out.url = base + r.target;
    for (const auto& [n, v] : r.headers.Entries()) {
      std::string lower = platform::strings::ToLower(n);
      if (lower == "host" || lower == "content-length" || lower == "connection" || lower == "transfer-encoding")
        continue;
      out.headers.Add(n, v);
    }
    out.body = r.body;
    auto res = proxy->Do(Context::Background(), out);
    if (!res) {
      w.WriteHeader(502);
      (void)w.Write(res.error().Message());
      return;
    }
    for (const auto& [n, v] : res->headers.Entries()) {
      std::string lower = platform::strings::ToLower(n);
      if (lower == "content-length" || lower == "connection" || lower == "transfer-encoding") continue;
      w.Header().Add(n, v);
    }
    w.WriteHeader(res->status);
    if (!res->body.empty()) (void)w.Write(res->body);
  }

  // ---- the lookup service ----

  void lookup(const hs::Request& r, hs::ResponseWriter& w) {
    const std::string call = soappeer::BodyElement(r.body);
    if (call == "RetrieveServiceContent") {
      return reply(w, soappeer::SoapReply(
                          "<RetrieveServiceContentResponse xmlns=\"urn:lookup\"><returnval>"
                          "<lookupService type=\"LookupLookupService\">lookupService</lookupService>"
                          "<serviceRegistration type=\"LookupServiceRegistration\">ServiceRegistration"
                          "</serviceRegistration>"
                          "<deploymentInformationService type=\"LookupDeploymentInformationService\">"
                          "deploymentInformationService</deploymentInformationService>"
                          "<l10n type=\"LookupL10n\">l10n</l10n></returnval></RetrieveServiceContentResponse>"));
    }
    if (call == "GetSiteId") {
      return reply(w, soappeer::SoapReply("<GetSiteIdResponse xmlns=\"urn:lookup\"><returnval>default-site"
                                          "</returnval></GetSiteIdResponse>"));
    }
    if (call != "List") return reply(w, fault("NotSupported", "lookup: " + call + " is not served"));
    struct Endpoint {
      std::string url, protocol, type, id;
    };
    const std::vector<Endpoint> all = {
        {state.url + "/sts/STSService", "wsTrust", "example.brannix.omnex.cs.identity.sso", "sts"},
        {state.url + "/sso-adminserver/sdk/" + opts.domain, "trelwire", "example.brannix.omnex.cs.identity.admin",
         "sso-admin"}};
    const std::string wantProtocol = elementText(r.body, "protocol");
    const std::string wantType = elementText(elementText(r.body, "endpointType") + "</x>", "type");
    std::string out = "<ListResponse xmlns=\"urn:lookup\">";
    const std::string trust = derBase64(rest->CertificatePem());
    for (const Endpoint& e : all) {
      if (!wantProtocol.empty() && wantProtocol != e.protocol) continue;
      if (!wantType.empty() && wantType != e.type) continue;
      out += "<returnval><serviceVersion>1</serviceVersion><serviceEndpoints><url>" + soappeer::Escape(e.url) +
             "</url><endpointType><protocol>" + e.protocol + "</protocol><type>" + e.type +
             "</type></endpointType><sslTrust>" + trust +
             "</sslTrust></serviceEndpoints><ownerId>peers</ownerId><serviceType><product>example.brannix.omnex"
             "</product><type>cs.identity</type></serviceType><serviceId>" +
             e.id + "</serviceId><siteId>default-site</siteId></returnval>";
    }
    reply(w, soappeer::SoapReply(out + "</ListResponse>"));
  }

  // ---- single sign-on administration ----

  std::optional<std::string> adminSession(const hs::Request& r) {
    auto cookie = r.headers.Get("Cookie");
    if (!cookie) return std::nullopt;
    for (std::string_view part : platform::strings::Split(*cookie, ';')) {
      part = platform::strings::TrimSpace(part);
      if (!part.starts_with(std::string(soappeer::kSessionCookieName) + "=")) continue;
      std::string id(part.substr(soappeer::kSessionCookieName.size() + 1));
      if (id.size() >= 2 && id.front() == '"' && id.back() == '"') id = id.substr(1, id.size() - 2);
      std::lock_guard l(mu);
      if (auto it = adminSessions.find(id); it != adminSessions.end()) return it->second;
    }
    return std::nullopt;
  }

  void admin(const hs::Request& r, hs::ResponseWriter& w) {
    const std::string call = soappeer::BodyElement(r.body);
    {
      std::lock_guard l(mu);
      adminCalls.push_back(call);
    }
    if (r.path != "/sso-adminserver/sdk/" + opts.domain)
      return reply(w, soappeer::Plain(404, "no such domain"));
    if (call == "SsoAdminServiceInstance") {
      std::string out = "<SsoAdminServiceInstanceResponse xmlns=\"urn:sso\"><returnval>";
      for (const char* f : {"sessionManager", "configurationManagementService", "smtpManagementService",
                            "principalDiscoveryService", "principalManagementService", "roleManagementService",
                            "passwordPolicyService", "lockoutPolicyService", "domainManagementService",
                            "identitySourceManagementService", "systemManagementService",
                            "computerManagementService", "ssoHealthManagementService",
                            "deploymentInformationService", "replicationService"}) {
        out += fmt::format("<{0} type=\"Sso{0}\">{0}</{0}>", f);
      }
      return reply(w, soappeer::SoapReply(out + "</returnval></SsoAdminServiceInstanceResponse>"));
    }
    if (call == "SsoGroupcheckServiceInstance") {
      return reply(w, soappeer::SoapReply(
                          "<SsoGroupcheckServiceInstanceResponse xmlns=\"urn:sso\"><returnval>"
                          "<sessionManager type=\"SsoSessionManager\">gcSessionManager</sessionManager>"
                          "<groupCheckService type=\"SsoGroupCheckService\">groupCheckService</groupCheckService>"
                          "</returnval></SsoGroupcheckServiceInstanceResponse>"));
    }
    if (call == "GetSystemDomainName") {
      return reply(w, soappeer::SoapReply("<GetSystemDomainNameResponse xmlns=\"urn:sso\"><returnval>" +
                                          soappeer::Escape(opts.domain) + "</returnval></GetSystemDomainNameResponse>"));
    }
    if (call == "Login") {
      auto a = verifier->VerifyRequest(r.body);
      if (!a || !a->holder_of_key) {
        return reply(w, fault("SsoFaultInvalidCredentials", "Login refused: " + (a ? std::string("not a holder-of-key token")
                                                                                  : a.error().Message())));
      }
      std::string id = randomSecret();
      {
        std::lock_guard l(mu);
        adminSessions[id] = a->subject;
      }
      auto ok = soappeer::SoapReply("<LoginResponse xmlns=\"urn:sso\"></LoginResponse>");
      ok.SetCookie(soappeer::SessionCookie("\"" + id + "\""));
      return reply(w, ok);
    }
    auto who = adminSession(r);
    if (!who) return reply(w, fault("SsoFaultNotAuthenticated", "not authenticated"));
    if (call == "Logout") {
      return reply(w, soappeer::SoapReply("<LogoutResponse xmlns=\"urn:sso\"></LogoutResponse>"));
    }
    if (call == "FindAllParentGroups") {
      std::string principal = elementText(r.body, "name") + "@" + elementText(r.body, "domain");
      std::string out = "<FindAllParentGroupsResponse xmlns=\"urn:sso\">";
      if (auto it = groups.find(principal); it != groups.end()) {
        for (const std::string& g : it->second) {
          out += "<returnval><name>" + soappeer::Escape(g) + "</name><domain>" + soappeer::Escape(opts.domain) +
                 "</domain></returnval>";
        }
      }
      return reply(w, soappeer::SoapReply(out + "</FindAllParentGroupsResponse>"));
    }
    if (call == "FindUser") {
      std::string name = elementText(r.body, "name"), domain = elementText(r.body, "domain");
      std::string out = "<FindUserResponse xmlns=\"urn:sso\">";
      if (groups.contains(name + "@" + domain)) {
        out += "<returnval><id><name>" + soappeer::Escape(name) + "</name><domain>" + soappeer::Escape(domain) +
               "</domain></id><kind>solution</kind></returnval>";
      }
      return reply(w, soappeer::SoapReply(out + "</FindUserResponse>"));
    }
    if (call == "Get") {
      return reply(w, soappeer::SoapReply(
                          "<GetResponse xmlns=\"urn:sso\"><returnval><system><name>" + soappeer::Escape(opts.domain) +
                          "</name><domains><name>" + soappeer::Escape(opts.domain) +
                          "</name></domains></system></returnval></GetResponse>"));
    }
    reply(w, fault("NotSupported", "sso-adminserver: " + call + " is not served"));
  }

  // ---- the token exchange ----

  json::Value jwks() const {
    auto key = privateKey(jwtKey.key_pem);
    json::Value k;
    k.Set("kty", "RSA");
    k.Set("kid", jwtKid);
    k.Set("use", "sig");
    k.Set("alg", "RS256");
    k.Set("n", base64url(bnParam(key->get(), OSSL_PKEY_PARAM_RSA_N)));
    k.Set("e", base64url(bnParam(key->get(), OSSL_PKEY_PARAM_RSA_E)));
    return json::Value(json::Value::Array{std::move(k)});
  }

  json::Value exchangeAnswer(const restfake::TokenExchange::Exchanged& e) const {
    json::Value v;
    auto a = verifier->VerifyAssertion(e.subject_token);
    if (!a) return v;
    json::Value header;
    header.Set("alg", "RS256");
    header.Set("typ", "JWT");
    header.Set("kid", jwtKid);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    json::Value claims;
    claims.Set("iss", state.url + "/openidconnect/" + opts.domain);
    claims.Set("sub", a->subject);
    claims.Set("aud", e.audience);
    json::Value::Array names;
    if (auto it = groups.find(a->subject); it != groups.end()) {
      for (const std::string& g : it->second) names.emplace_back(g + "@" + opts.domain);
    }
    claims.Set("group_names", json::Value(std::move(names)));
    claims.Set("iat", static_cast<std::int64_t>(now.count()));
    claims.Set("exp", static_cast<std::int64_t>(now.count() + 300));
    std::string signingInput = base64url(json::Encode(header)) + "." + base64url(json::Encode(claims));
    auto key = privateKey(jwtKey.key_pem);
    auto sig = key ? signSHA256(key->get(), signingInput) : Result<std::string>(Failf("no key"));
    if (!sig) return v;
    v.Set("access_token", signingInput + "." + base64url(*sig));
    v.Set("issued_token_type", "urn:ietf:params:oauth:token-type:id_token");
    v.Set("token_type", "Bearer");
    v.Set("expires_in", static_cast<std::int64_t>(300));
    return v;
  }

  // ---- the private root ----

  Status writeRoot() {
    std::error_code ec;
    fs::create_directories(opts.root, ec);
    // The CA bundle: the one address's certificate authority.
    ZT_CHECK(writeFile(server::constant::kCABundleFile, rest->CAPem(), 0644));
    state.ca_file = path(server::constant::kCABundleFile);
    // The authentication framework tool names the lookup service on the one address.
    ZT_CHECK(stubtools::Install(opts.root, kAuthfwdCLI,
                                {{"answers",
                                  {{"get-ls-location", state.lookup_url},
                                   {"get-machine-id", "peers-machine-" + randomSecret().substr(0, 8)},
                                   {"get-dirunit", "peers-dirunit"},
                                   {"get-dc-name", "127.0.0.8"}}}}));
    // The certificate store: one entry per solution user, registered with the token service.
    nlohmann::json entries = nlohmann::json::object();
    for (std::string_view user : kSolutionUsers) {
      ZT_TRY(tls::KeyPair kp, usersCA->Issue({.client = true, .common_name = std::string(user), .rsa = true}));
      std::string principal = std::string(user) + "@" + opts.domain;
      std::vector<std::string> g = {"SolutionUsers"};
      if (user == "corveld-extension") g.push_back("Administrators");
      sts->AddCertificate(kp.cert_pem, principal, g);
      groups[principal] = g;
      entries[std::string(user) + "/" + std::string(user)] = {{"cert", kp.cert_pem}, {"key", kp.key_pem}};
    }
    ZT_CHECK(stubtools::Install(opts.root, kKeyholdCLI, {{"entries", entries}}));
    // The local certificate authority tool signs with a CA of this run.
    ZT_CHECK(writeFile("/var/run/peers/certmint-ca.pem", certmintCA->CertPem(), 0644));
    ZT_CHECK(writeFile("/var/run/peers/certmint-ca.key", certmintCA->KeyPem(), 0600));
    ZT_CHECK(stubtools::Install(opts.root, kCertmintCLI,
                                {{"mode", "sign"},
                                 {"ca_cert", path("/var/run/peers/certmint-ca.pem")},
                                 {"ca_key", path("/var/run/peers/certmint-ca.key")}}));
    // The guest customization's packaging tool packs the files' contents, which the control-plane
    // VM emulator beside the simulator unpacks at a VM's first boot.
    ZT_CHECK(stubtools::Install(opts.root, server::constant::kGuestPkgTool, {{"mode", "archive"}}));
    // The storage service account, known to the service-account service with the same password.
    std::string pw = randomSecret();
    accounts->Put(std::string(kStorageAccount), pw);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    ZT_CHECK(writeFile(kStorageUserFile, fmt::format("{}\n{}\n{}", kStorageAccount, pw, now.count()), 0600));
    state.storage_account = kStorageAccount;
    state.storage_account_file = path(kStorageUserFile);
    return {};
  }
};

Result<std::unique_ptr<Peers>> Peers::Start(Options options) {
  if (options.root.empty()) return Failf("peers: no root");
  auto impl = std::make_unique<Impl>();
  impl->opts = std::move(options);
  Impl* p = impl.get();
  ZT_TRY(auto stsCA, tls::TestCA::Create("zeltor peers token service CA"));
  p->stsCA.emplace(std::move(stsCA));
  ZT_TRY(auto usersCA, tls::TestCA::Create("zeltor peers solution users CA"));
  p->usersCA.emplace(std::move(usersCA));
  ZT_TRY(auto certmintCA, tls::TestCA::Create("zeltor peers local CA"));
  p->certmintCA.emplace(std::move(certmintCA));
  ZT_TRY(tls::KeyPair signing, p->stsCA->Issue({.common_name = "zeltor peers token service", .rsa = true}));
  ZT_TRY(p->jwtKey, tls::SelfSigned({.common_name = "zeltor peers token exchange", .rsa = true}));
  p->jwtKid = randomSecret().substr(0, 16);
  ZT_TRY(auto verifier, platform::xmldsig::Verifier::New(p->stsCA->CertPem()));
  p->verifier.emplace(std::move(verifier));

  stsfake::Options so;
  so.issuer = "https://127.0.0.8/sts";
  so.signing = signing;
  ZT_TRY(auto sts, stsfake::Fake::Start(so));
  p->sts.emplace(std::move(sts));

  p->state.username = "peers-admin@" + p->opts.domain;
  p->state.password = randomSecret();
  // The same user asks the token service for bearer tokens with a user-name request.
  p->sts->AddUser(p->state.username, p->state.password, {"Administrators"});
  p->groups[p->state.username] = {"Administrators"};
  ZT_TRY(p->rest, restfake::Server::Start({.address = p->opts.address,
                                           .username = p->state.username,
                                           .password = p->state.password,
                                           .token_login = [p](const restfake::HTTPRequest& r) -> std::optional<std::string> {
                                             auto who = VerifySignedLogin(r, *p->verifier);
                                             if (!who) return std::nullopt;
                                             std::lock_guard l(p->mu);
                                             p->signedLogins.push_back(*who);
                                             return *who;
                                           }}));
  ZT_TRY(p->control, peers::Control::Start({.file = p->opts.control_file,
                                             .clock = p->opts.clock,
                                             .poll = p->opts.control_poll,
                                             .admin_address = p->opts.admin_address}));
  p->rest->Intercept([c = p->control.get()](const restfake::HTTPRequest& r, const std::string& path) {
    return c->Apply(r, path);
  });
  p->state.control_file = p->opts.control_file;
  p->state.admin_url = p->control->AdminURL();
  p->state.url = p->rest->URL();
  {
    std::string hostport = p->state.url.substr(std::string_view("https://").size());
    size_t colon = hostport.rfind(':');
    p->state.host = hostport.substr(0, colon);
    p->state.port = std::stoi(hostport.substr(colon + 1));
  }
  p->state.domain = p->opts.domain;
  p->state.sts_url = p->state.url + std::string(stsfake::kPath);
  p->state.lookup_url = p->state.url + "/lookupservice/sdk";

  p->rest->Mount(std::string(stsfake::kPath), p->sts->Handler());
  p->rest->Mount("/lookupservice/sdk", [p](const hs::Request& r, hs::ResponseWriter& w) { p->lookup(r, w); });
  p->rest->Mount("/sso-adminserver/sdk", [p](const hs::Request& r, hs::ResponseWriter& w) { p->admin(r, w); });
  p->trust->SetKeys(p->jwks());
  p->trust->SetIssuer(p->state.url + "/openidconnect/" + p->opts.domain);
  p->trust->SetChains({{"peers-root", {p->rest->CAPem()}}});
  p->trust->SetRootCA(p->rest->CAPem());
  p->trust->SetREVPX(p->rest->CertificatePem());
  p->rest->Install(p->trust);
  p->rest->Install(p->accounts);
  p->exchange->AcceptIf([p](const std::string& saml) { return p->verifier->VerifyAssertion(saml).has_value(); });
  p->exchange->SetAnswer([p](const restfake::TokenExchange::Exchanged& e) { return p->exchangeAnswer(e); });
  p->rest->Install(p->exchange);
  // The administrators may read everything (the global permission); tests change the answers.
  p->authz->Grant("Administrators@" + p->opts.domain, "System.Read", "PermissionFolder", "global-permission");
  p->rest->Install(p->authz);

  ZT_CHECK(p->writeRoot());
  ZT_CHECK(p->startSimulator());
  for (std::string_view prefix : kSimulatorPaths) {
    p->rest->Mount(std::string(prefix), [p](const hs::Request& r, hs::ResponseWriter& w) { p->forward(r, w); });
  }
  return std::unique_ptr<Peers>(new Peers(std::move(impl)));
}

Peers::Peers(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Peers::~Peers() = default;

const PeersState& Peers::State() const { return impl_->state; }

Status Peers::WriteStateFile(const std::string& path) const {
  const PeersState& s = impl_->state;
  nlohmann::json j = {{"url", s.url},
                      {"host", s.host},
                      {"port", s.port},
                      {"domain", s.domain},
                      {"ca_file", s.ca_file},
                      {"sts_url", s.sts_url},
                      {"lookup_url", s.lookup_url},
                      {"username", s.username},
                      {"password", s.password},
                      {"simulator", {{"url", s.simulator_url},
                                     {"username", s.simulator_username},
                                     {"password", s.simulator_password}}},
                      {"storage_account", s.storage_account},
                      {"storage_account_file", s.storage_account_file},
                      {"control_file", s.control_file},
                      {"admin_url", s.admin_url}};
  return platform::file::WriteFileAtomic(path, j.dump(2) + "\n", 0600);
}

std::string EnablementModel() { return ZT_ENABLEMENT_MODEL; }

const std::string& Peers::TokenServiceCAPem() const { return impl_->stsCA->CertPem(); }
restfake::Server& Peers::REST() { return *impl_->rest; }
stsfake::Fake& Peers::STS() { return *impl_->sts; }
restfake::ServiceAccounts& Peers::Accounts() { return *impl_->accounts; }
restfake::TokenExchange& Peers::TokenExchange() { return *impl_->exchange; }
restfake::Authz& Peers::Authz() { return *impl_->authz; }
restfake::Trust& Peers::Trust() { return *impl_->trust; }
peers::Control& Peers::Control() { return *impl_->control; }

std::vector<std::string> Peers::AdminCalls() const {
  std::lock_guard l(impl_->mu);
  return impl_->adminCalls;
}

std::vector<std::string> Peers::SignedLogins() const {
  std::lock_guard l(impl_->mu);
  return impl_->signedLogins;
}

}  // namespace zt::test::peers
