#include "platform/http/client/client.h"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/file/file.h"
#include "platform/netip/netip.h"
#include "platform/strings/strings.h"
#include "platform/url/hostport.h"
#include "platform/url/url.h"
#include "platform/x509/x509.h"

namespace zt::platform::http::client {

namespace {

constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kSystemDir = "/etc/ssl/certs";

// libcurl's process-wide set-up, done once by the first client.
bool GlobalInit() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

// SSL_CTX slot holding the Conn whose handshake is running.
int ConnIndex() {
  static const int idx = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return idx;
}

// "POST" -> "Post", as Go's errors print methods.
std::string ErrorMethod(std::string_view m) {
  std::string out(m);
  for (size_t i = 0; i < out.size(); i++) {
    char c = out[i];
    if (i == 0 && c >= 'a' && c <= 'z') out[i] = static_cast<char>(c - 'a' + 'A');
    if (i > 0 && c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string SslErrorText() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no details";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

x509::BioPtr MemBio(const std::string& text) {
  return x509::MemReader(text);
}

// Number of certificates in the PEM text (0 when there is none or the text is malformed).
int CountCerts(const std::string& pem) {
  auto bio = MemBio(pem);
  int n = 0;
  while (true) {
    x509::CertPtr c(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!c) break;
    n++;
  }
  unsigned long err = ERR_peek_last_error();
  ERR_clear_error();
  // Running out of PEM blocks is the normal end.
  if (err != 0 && !(ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE)) return 0;
  return n;
}

Status CheckClientPair(const std::string& cert_pem, const std::string& key_pem) {
  auto cb = MemBio(cert_pem);
  x509::CertPtr cert(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
  if (!cert) return errors::Failf("client certificate: no PEM certificate ({})", SslErrorText());
  auto kb = MemBio(key_pem);
  x509::KeyPtr key(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
  if (!key) return errors::Failf("client key: no PEM private key ({})", SslErrorText());
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    return errors::Failf("client certificate and key do not belong together");
  }
  return {};
}

bool IsTlsCode(CURLcode c) {
  switch (c) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

}  // namespace

Result<std::string> NormalizeThumbprint(std::string_view text) {
  std::string hex;
  for (char c : text) {
    if (c == ':' || c == ' ') continue;
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return errors::Failf("invalid SHA-1 thumbprint {:?}: not hexadecimal", std::string(text));
    }
    hex.push_back(c);
  }
  if (hex.size() != 40)
    return errors::Failf("invalid SHA-1 thumbprint {:?}: want 20 bytes", std::string(text));
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    if (i > 0) out.push_back(':');
    out.append(hex, i, 2);
  }
  return out;
}

using Clock = std::chrono::steady_clock;

// How the server's certificate is checked: by curl, against the pinned thumbprint, or by curl's
// rules with the fallback to a pin per address.
enum class CertCheck { kCurl, kPinned, kFallback };

// One reusable transfer slot: an easy handle on its own multi handle (which owns the connection cache),
// used by one request at a time.
struct Conn {
  const Client::Impl* impl = nullptr;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  CertCheck check = CertCheck::kCurl;
  // Since when the slot waits in the idle pool.
  Clock::time_point idle_since{};
  // Written by the TLS info callback during a handshake of the current request: when it began
  // (epoch while none has) and whether it finished.
  Clock::time_point handshake_start{};
  bool handshake_done = false;
  // Written by the verify callback during a handshake of the current request.
  bool pin_mismatch = false;
  std::string pin_actual;
  // Fallback pins: the address ("host:port") of the current request, and the pin that the
  // server's leaf did not match.
  std::string address;
  bool fallback_mismatch = false;
  std::string fallback_expected;
  char error[CURL_ERROR_SIZE] = {};

  ~Conn() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

struct Client::Impl {
  Options opts;
  std::string ca_blob;  // extra trusted CAs, concatenated PEM
  std::string cert_pem;
  std::string key_pem;
  std::string pin_text;  // normalised "AA:BB:..", empty without a pin
  std::array<unsigned char, 20> pin{};

  mutable std::mutex mu;
  mutable std::vector<std::unique_ptr<Conn>> idle;

  // Takes the slots idle for longer than the limit out of the pool; mu is held.
  std::vector<std::unique_ptr<Conn>> TakeExpiredLocked(Clock::time_point now) const {
    std::vector<std::unique_ptr<Conn>> out;
    if (opts.idle_connection_timeout.count() <= 0) return out;
    for (auto it = idle.begin(); it != idle.end();) {
      if (now - (*it)->idle_since < opts.idle_connection_timeout) {
        ++it;
        continue;
      }
      out.push_back(std::move(*it));
      it = idle.erase(it);
    }
    return out;
  }

  Result<std::unique_ptr<Conn>> Acquire() const {
    std::vector<std::unique_ptr<Conn>> expired;  // closed outside the lock
    {
      std::lock_guard l(mu);
      expired = TakeExpiredLocked(Clock::now());
      if (!idle.empty()) {
        auto c = std::move(idle.back());
        idle.pop_back();
        return c;
      }
    }
    auto c = std::make_unique<Conn>();
    c->impl = this;
    c->multi = curl_multi_init();
    c->easy = curl_easy_init();
    if (c->multi == nullptr || c->easy == nullptr) return errors::Failf("curl: cannot create a handle");
    return c;
  }

  void Release(std::unique_ptr<Conn> c) const {
    std::vector<std::unique_ptr<Conn>> expired;  // closed outside the lock, with c when it is not kept
    std::lock_guard l(mu);
    c->idle_since = Clock::now();
    expired = TakeExpiredLocked(c->idle_since);
    if (idle.size() < opts.max_idle_connections) idle.push_back(std::move(c));
  }

  Result<Response> Run(const Context& ctx, const Request& req, const BodySink* sink) const;
};

namespace {

// The connection's socket, close-on-exec from the start (curl's own is not): a program the
// process starts must not hold the connections of its clients.
curl_socket_t OpenSocket(void*, curlsocktype, curl_sockaddr* addr) {
  return ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
}

// Accepts a leaf with the pinned thumbprint whatever its chain, unless it is outside its validity
// period; refuses any other leaf.
int VerifyPinned(int preverify_ok, X509_STORE_CTX* sctx) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(sctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
  Conn* conn = ssl ? static_cast<Conn*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ConnIndex())) : nullptr;
  if (conn == nullptr) return 0;
  X509* leaf = X509_STORE_CTX_get0_cert(sctx);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (leaf == nullptr || X509_digest(leaf, EVP_sha1(), md, &n) != 1 || n != conn->impl->pin.size()) {
    X509_STORE_CTX_set_error(sctx, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  if (std::memcmp(md, conn->impl->pin.data(), n) != 0) {
    conn->pin_mismatch = true;
    conn->pin_actual = x509::HexColons(std::span<const unsigned char>(md, n));
    X509_STORE_CTX_set_error(sctx, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  if (preverify_ok) return 1;
  int err = X509_STORE_CTX_get_error(sctx);
  bool validity = err == X509_V_ERR_CERT_HAS_EXPIRED || err == X509_V_ERR_CERT_NOT_YET_VALID ||
                  err == X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD ||
                  err == X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD;
  if (validity && X509_STORE_CTX_get_current_cert(sctx) == leaf) return 0;
  X509_STORE_CTX_set_error(sctx, X509_V_OK);
  return 1;
}

// Verification errors that mean "the issuer is not trusted" (where a pinned thumbprint may stand
// in for the chain).
bool UntrustedAuthority(int err) {
  switch (err) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return true;
    default:
      return false;
  }
}

bool HostMismatch(int err) {
  return err == X509_V_ERR_HOSTNAME_MISMATCH || err == X509_V_ERR_IP_ADDRESS_MISMATCH;
}

// X509_STORE_CTX slot of the error list that CollectErrors fills.
int ErrorsIndex() {
  static const int idx = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return idx;
}

// Lets the verification run to its end, noting every error instead of stopping at the first.
int CollectErrors(int ok, X509_STORE_CTX* sctx) {
  if (ok) return 1;
  auto* errs = static_cast<std::vector<int>*>(X509_STORE_CTX_get_ex_data(sctx, ErrorsIndex()));
  if (errs == nullptr) return 0;
  errs->push_back(X509_STORE_CTX_get_error(sctx));
  return 1;
}

// The whole certificate check of the fallback mode: the chain and the host name as usual; when
// only the authority or the host name is wrong, a pinned thumbprint of the address decides.
int VerifyWithFallback(X509_STORE_CTX* sctx, void* arg) {
  auto* conn = static_cast<Conn*>(arg);
  std::string host = conn->impl->opts.tls.server_name;
  if (host.empty()) {
    host = std::string(url::SplitHostOptionalPort(conn->address).host);
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(sctx);
  if (netip::Addr::Parse(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  }
  std::vector<int> errs;
  X509_STORE_CTX_set_ex_data(sctx, ErrorsIndex(), &errs);
  X509_STORE_CTX_set_verify_cb(sctx, CollectErrors);
  int ok = X509_verify_cert(sctx);
  X509_STORE_CTX_set_ex_data(sctx, ErrorsIndex(), nullptr);
  if (ok == 1 && errs.empty()) return 1;
  if (errs.empty()) return 0;  // failed without reporting through the callback
  for (int e : errs) {
    if (!UntrustedAuthority(e) && !HostMismatch(e)) {
      X509_STORE_CTX_set_error(sctx, e);
      return 0;
    }
  }
  const auto& lookup = conn->impl->opts.tls.fallback_thumbprint;
  std::string pin = lookup ? lookup(conn->address) : std::string();
  if (pin.empty()) {
    X509_STORE_CTX_set_error(sctx, errs.front());
    return 0;
  }
  X509* leaf = X509_STORE_CTX_get0_cert(sctx);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (leaf == nullptr || X509_digest(leaf, EVP_sha1(), md, &n) != 1) {
    X509_STORE_CTX_set_error(sctx, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  std::string actual = x509::HexColons(std::span<const unsigned char>(md, n));
  if (actual != pin) {
    conn->fallback_mismatch = true;
    conn->fallback_expected = pin;
    conn->pin_actual = actual;
    X509_STORE_CTX_set_error(sctx, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  X509_STORE_CTX_set_error(sctx, X509_V_OK);
  return 1;
}

// Notes when the handshake of a new connection begins and ends (for its time limit). Later
// handshake messages (TLS 1.3 session tickets, renegotiation) do not count.
void OnTlsInfo(const SSL* ssl, int where, int) {
  auto* conn = static_cast<Conn*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ConnIndex()));
  if (conn == nullptr || conn->handshake_done) return;
  if ((where & SSL_CB_HANDSHAKE_START) && conn->handshake_start == Clock::time_point{})
    conn->handshake_start = Clock::now();
  if (where & SSL_CB_HANDSHAKE_DONE) conn->handshake_done = true;
}

// Called by curl for the TLS context of each new connection.
CURLcode OnSslCtx(CURL*, void* ssl_ctx, void* user) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  auto* conn = static_cast<Conn*>(user);
  if (SSL_CTX_set_ex_data(ctx, ConnIndex(), conn) != 1) return CURLE_SSL_CONNECT_ERROR;
  SSL_CTX_set_info_callback(ctx, OnTlsInfo);
  if (conn->check == CertCheck::kPinned) SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, VerifyPinned);
  if (conn->check == CertCheck::kFallback) SSL_CTX_set_cert_verify_callback(ctx, VerifyWithFallback, conn);
  return CURLE_OK;
}

// State of one request while curl runs it.
struct Transfer {
  const Request* req = nullptr;
  std::string url;  // as given, for the cookie jar
  const BodySink* sink = nullptr;
  CookieJar* jar = nullptr;
  uint64_t limit = 0;  // 0: none
  uint64_t received = 0;
  uint64_t moved = 0;  // bytes of headers and bodies that went through the callbacks
  Response resp;
  bool head_done = false;
  std::optional<Error> write_error;
  std::optional<Error> read_error;  // of the streamed request body
};

size_t OnRead(char* buf, size_t size, size_t nitems, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t want = size * nitems;
  if (want == 0) return 0;
  // A source may deliver nothing without ending: ask again.
  for (;;) {
    io::ReadResult r = t->req->body_source->Read(std::span<char>(buf, want));
    if (r.err && !io::IsEndOfInput(*r.err)) {
      t->read_error = *r.err;
      return CURL_READFUNC_ABORT;
    }
    if (r.n > 0 || r.err) {
      t->moved += r.n;
      return r.n;
    }
  }
}

int OnSeek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (offset != 0 || origin != SEEK_SET || !t->req->rewind_body) return CURL_SEEKFUNC_CANTSEEK;
  return t->req->rewind_body() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

// Header text without the optional white space around it nor any line end after it.
std::string_view TrimOWSAndLineEnd(std::string_view s) {
  return strings::TrimRight(TrimOWS(s), " \t\r\n");
}

size_t OnHeader(char* data, size_t size, size_t nitems, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t total = size * nitems;
  t->moved += total;
  std::string_view line(data, total);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response (after 1xx ones): start over.
    t->resp.headers = Headers();
    t->head_done = false;
    auto sp = line.find(' ');
    t->resp.status = 0;
    t->resp.reason.clear();
    if (sp != std::string_view::npos && line.size() > sp + 4 && line[sp + 4] == ' ') {
      t->resp.reason = std::string(TrimOWSAndLineEnd(line.substr(sp + 5)));
    }
    if (sp != std::string_view::npos && line.size() >= sp + 4) {
      int s = 0;
      for (size_t i = sp + 1; i < sp + 4; i++) {
        if (line[i] < '0' || line[i] > '9') {
          s = 0;
          break;
        }
        s = s * 10 + (line[i] - '0');
      }
      t->resp.status = s;
    }
    return total;
  }
  if (line.empty()) {
    if (t->resp.status >= 200 && !t->head_done) {
      t->head_done = true;
      if (t->jar != nullptr) {
        auto set = t->resp.headers.GetAll("Set-Cookie");
        if (!set.empty()) t->jar->SetCookieHeaders(t->url, set);
      }
    }
    return total;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t->resp.headers.empty()) {
    // Obsolete line folding: continues the previous value.
    auto entries = t->resp.headers.Entries();
    Headers rebuilt;
    for (size_t i = 0; i + 1 < entries.size(); i++)
      rebuilt.Add(entries[i].first, entries[i].second);
    std::string value = entries.back().second;
    value += ' ';
    value += TrimOWSAndLineEnd(line);
    rebuilt.Add(entries.back().first, std::move(value));
    t->resp.headers = std::move(rebuilt);
    return total;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return total;
  t->resp.headers.Add(std::string(TrimOWSAndLineEnd(line.substr(0, colon))),
                      std::string(TrimOWSAndLineEnd(line.substr(colon + 1))));
  return total;
}

size_t OnWrite(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t total = size * nmemb;
  t->moved += total;
  if (t->limit > 0 && t->received + total > t->limit) {
    t->write_error = errors::New(::fmt::format("response body exceeds the limit of {} bytes", t->limit),
                                 ResponseTooLarge{t->limit});
    return 0;
  }
  t->received += total;
  if (t->sink != nullptr) {
    Status st = (*t->sink)(t->resp, std::string_view(data, total));
    if (!st) {
      t->write_error = std::move(st).error();
      return 0;
    }
    return total;
  }
  t->resp.body.append(data, total);
  return total;
}

// The transport's own time limits of one transfer: the TLS handshake of a new connection, and the
// longest silence on a set-up connection. Curl has no limit of either that is not a whole number of
// seconds or that tells the handshake from connecting.
class Watchdog {
 public:
  Watchdog(CURL* e, const Conn& conn, const Transfer& t, bool tls, std::chrono::milliseconds handshake,
           std::optional<std::chrono::milliseconds> idle)
      : e_(e), conn_(conn), t_(t), tls_(tls), handshake_(handshake), idle_(idle) {}

  // A failure when a limit has run out; otherwise sets next to the time it must be checked again
  // (time_point::max() when nothing is due).
  std::optional<Error> Check(Clock::time_point now, Clock::time_point& next, const std::string& host) {
    next = Clock::time_point::max();
    long request_bytes = 0;
    curl_off_t uploaded = 0;
    curl_easy_getinfo(e_, CURLINFO_REQUEST_SIZE, &request_bytes);
    curl_easy_getinfo(e_, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    const uint64_t moved = t_.moved + static_cast<uint64_t>(request_bytes) + static_cast<uint64_t>(uploaded);
    if (!set_up_) {
      // A reused connection starts with the request; a new one with its handshake (TLS) or once
      // curl reports it connected (plain TCP).
      curl_off_t connected_us = 0;
      curl_easy_getinfo(e_, CURLINFO_CONNECT_TIME_T, &connected_us);
      bool handshaking = tls_ && conn_.handshake_start != Clock::time_point{} && !conn_.handshake_done;
      if (handshaking && moved == 0) {
        if (handshake_.count() > 0) {
          next = conn_.handshake_start + handshake_;
          if (now >= next) {
            return errors::New(::fmt::format("TLS handshake timeout after {}ms", handshake_.count()),
                               TlsHandshakeTimeout{host, handshake_});
          }
        }
        return std::nullopt;
      }
      if (moved == 0 && !(tls_ ? conn_.handshake_done : connected_us > 0)) return std::nullopt;
      set_up_ = true;
      last_ = moved;
      quiet_since_ = now;
    }
    if (moved != last_) {
      last_ = moved;
      quiet_since_ = now;
    }
    if (idle_) {
      next = quiet_since_ + *idle_;
      if (now >= next) {
        return errors::New(::fmt::format("no data from the server for {}ms", idle_->count()),
                           ReadIdleTimeout{*idle_});
      }
    }
    return std::nullopt;
  }

 private:
  CURL* e_;
  const Conn& conn_;
  const Transfer& t_;
  const bool tls_;
  const std::chrono::milliseconds handshake_;
  const std::optional<std::chrono::milliseconds> idle_;
  bool set_up_ = false;
  uint64_t last_ = 0;
  Clock::time_point quiet_since_{};
};

}  // namespace

Result<Client> Client::Create(Options options) {
  if (!GlobalInit()) return errors::Failf("http client: libcurl initialisation failed");
  auto impl = std::make_shared<Impl>();
  for (const auto& f : options.tls.ca_files) {
    ZT_TRY(std::string pem, file::ReadFile(f));
    if (CountCerts(pem) == 0) return errors::Failf("CA file {}: no PEM certificate", f);
    impl->ca_blob += pem;
    if (!pem.ends_with('\n')) impl->ca_blob += '\n';
  }
  for (const auto& pem : options.tls.ca_pems) {
    if (CountCerts(pem) == 0) return errors::Failf("CA certificate: no PEM certificate");
    impl->ca_blob += pem;
    if (!pem.ends_with('\n')) impl->ca_blob += '\n';
  }
  impl->cert_pem = options.tls.client_cert_pem;
  impl->key_pem = options.tls.client_key_pem;
  if (impl->cert_pem.empty() && !options.tls.client_cert_file.empty()) {
    ZT_TRY(impl->cert_pem, file::ReadFile(options.tls.client_cert_file));
  }
  if (impl->key_pem.empty() && !options.tls.client_key_file.empty()) {
    ZT_TRY(impl->key_pem, file::ReadFile(options.tls.client_key_file));
  }
  if (impl->cert_pem.empty() != impl->key_pem.empty()) {
    return errors::Failf("client certificate and key must be given together");
  }
  if (!impl->cert_pem.empty()) ZT_CHECK(CheckClientPair(impl->cert_pem, impl->key_pem));
  if (!options.tls.thumbprint.empty()) {
    ZT_TRY(impl->pin_text, NormalizeThumbprint(options.tls.thumbprint));
    for (size_t i = 0; i < impl->pin.size(); i++) {
      impl->pin[i] = static_cast<unsigned char>(std::stoi(impl->pin_text.substr(i * 3, 2), nullptr, 16));
    }
  }
  impl->opts = std::move(options);
  return Client(std::move(impl));
}

const std::shared_ptr<CookieJar>& Client::Cookies() const {
  return impl_->opts.cookies;
}

Result<Response> Client::Do(const Context& ctx, const Request& req) const {
  return impl_->Run(ctx, req, nullptr);
}

Result<Response> Client::Stream(const Context& ctx, const Request& req, const BodySink& sink) const {
  return impl_->Run(ctx, req, &sink);
}

Result<Response> Client::Impl::Run(const Context& parent, const Request& req, const BodySink* sink) const {
  const std::string redacted = url::StripUserInfoAndQuery(req.url);
  auto fail = [&](Error cause) -> std::unexpected<Error> {
    std::string text = ::fmt::format("{} \"{}\": {}", ErrorMethod(req.method), redacted, cause.Message());
    return errors::Fail(
        errors::WithCause(std::move(text), std::move(cause), RequestError{req.method, redacted}));
  };
  auto invalid = [&](std::string text) { return fail(errors::New(std::move(text), InvalidRequest{})); };

  if (!ValidHeaderName(req.method)) return invalid(::fmt::format("invalid method {:?}", req.method));
  auto url = url::ParseHTTP(req.url);
  if (!url) return fail(errors::New(url.error().Message(), InvalidRequest{}));
  for (const auto& [name, value] : req.headers.Entries()) {
    // The value may be a secret: name only the header.
    if (!ValidHeaderName(name)) return invalid(::fmt::format("invalid header name {:?}", name));
    if (!ValidHeaderValue(value)) return invalid(::fmt::format("invalid value for header {:?}", name));
  }

  // The request's own time limit is a child deadline, so that it reads as one.
  Context ctx = parent;
  context::CancelFunc cancel;
  auto timeout = req.timeout ? req.timeout : opts.timeout;
  if (timeout) std::tie(ctx, cancel) = context::WithTimeout(parent, *timeout);
  struct CancelOnExit {
    context::CancelFunc& f;
    ~CancelOnExit() {
      if (f) f();
    }
  } cancel_on_exit{cancel};
  if (auto err = ctx.Err()) return fail(*err);

  Transfer t;
  t.req = &req;
  t.url = req.url;
  t.sink = sink;
  t.jar = opts.cookies.get();
  t.limit = req.max_response_bytes ? *req.max_response_bytes
                                   : (sink ? opts.max_stream_bytes : opts.max_response_bytes);

  // Request headers.
  struct HeaderList {
    curl_slist* head = nullptr;
    bool oom = false;
    void Add(const std::string& line) {
      curl_slist* next = curl_slist_append(head, line.c_str());
      if (next == nullptr)
        oom = true;
      else
        head = next;
    }
    ~HeaderList() { curl_slist_free_all(head); }
  } list;
  std::string cookie_header;
  for (const auto& [name, value] : req.headers.Entries()) {
    if (t.jar != nullptr && strings::EqualFold(name, "Cookie")) {
      cookie_header = cookie_header.empty() ? value : cookie_header + "; " + value;
      continue;
    }
    list.Add(value.empty() ? name + ";" : name + ": " + value);
  }
  if (t.jar != nullptr) {
    std::string jar_cookies = t.jar->CookieHeader(req.url);
    if (!jar_cookies.empty())
      cookie_header = cookie_header.empty() ? jar_cookies : cookie_header + "; " + jar_cookies;
    if (!cookie_header.empty()) list.Add("Cookie: " + cookie_header);
  }
  // curl would otherwise add "Expect: 100-continue" to larger bodies and a form Content-Type to POSTs.
  if (!req.headers.Has("Expect")) list.Add("Expect:");
  if (req.body_source != nullptr && !req.body.empty()) return invalid("both a body and a body source");
  bool has_body = !req.body.empty() || req.body_source != nullptr || req.method == "POST" ||
                  req.method == "PUT" || req.method == "PATCH";
  if (has_body && !req.headers.Has("Content-Type")) list.Add("Content-Type:");
  if (list.oom) return fail(errors::New("out of memory"));

  ZT_TRY(std::unique_ptr<Conn> conn, Acquire());
  conn->pin_mismatch = false;
  conn->pin_actual.clear();
  conn->fallback_mismatch = false;
  conn->fallback_expected.clear();
  conn->handshake_start = {};
  conn->handshake_done = false;
  conn->address = url->host.find(':') != std::string::npos
                      ? ::fmt::format("[{}]:{}", url->host, url->port)
                      : ::fmt::format("{}:{}", url->host, url->port);
  conn->error[0] = '\0';
  CURL* e = conn->easy;
  curl_easy_reset(e);

  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, conn->error);
  curl_easy_setopt(e, CURLOPT_USERAGENT, opts.user_agent.empty() ? nullptr : opts.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.head);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  if (t.limit > 0 && req.method != "HEAD")
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.limit));
  if (opts.proxy.empty()) {
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  } else {
    curl_easy_setopt(e, CURLOPT_PROXY, opts.proxy.c_str());
  }
  auto connect_timeout = opts.connect_timeout;
  if (auto left = ctx.Remaining()) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*left) + std::chrono::milliseconds(1);
    connect_timeout = std::min(connect_timeout, ms);
  }
  if (connect_timeout.count() > 0)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
  if (opts.tcp_keepalive.count() > 0) {
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(opts.tcp_keepalive.count()));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(opts.tcp_keepalive.count()));
  }
  if (opts.idle_connection_timeout.count() > 0) {
    // Whole seconds, rounded up: the pool's own check is the exact one.
    auto secs = (opts.idle_connection_timeout.count() + 999) / 1000;
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(secs));
  }

  if (req.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (has_body && req.body_source != nullptr) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body_length < 0 ? -1 : req.body_length));
    curl_easy_setopt(e, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(e, CURLOPT_READDATA, &t);
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, OnSeek);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, &t);
    if (req.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (has_body) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
    if (req.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    if (req.method != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  // TLS.
  const bool insecure = opts.tls.insecure;
  // The own check also serves a server name other than the URL's host.
  const bool fallback = !insecure && pin_text.empty() &&
                        (static_cast<bool>(opts.tls.fallback_thumbprint) || !opts.tls.server_name.empty());
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, insecure ? 0L : 1L);
  if (opts.tls.min_tls12) curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // The fallback check names the host itself, so that a host mismatch can fall back to a pin.
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, (insecure || fallback || !pin_text.empty()) ? 0L : 2L);
  curl_easy_setopt(e, CURLOPT_CAINFO, opts.tls.system_roots ? kSystemBundle : nullptr);
  curl_easy_setopt(e, CURLOPT_CAPATH, opts.tls.system_roots ? kSystemDir : nullptr);
  if (!ca_blob.empty()) {
    curl_blob b{const_cast<char*>(ca_blob.data()), ca_blob.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &b);
  }
  if (!cert_pem.empty()) {
    curl_blob c{const_cast<char*>(cert_pem.data()), cert_pem.size(), CURL_BLOB_NOCOPY};
    curl_blob k{const_cast<char*>(key_pem.data()), key_pem.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_SSLCERT_BLOB, &c);
    curl_easy_setopt(e, CURLOPT_SSLCERTTYPE, "PEM");
    curl_easy_setopt(e, CURLOPT_SSLKEY_BLOB, &k);
    curl_easy_setopt(e, CURLOPT_SSLKEYTYPE, "PEM");
  }
  conn->check = !insecure && !pin_text.empty() ? CertCheck::kPinned
                : fallback                     ? CertCheck::kFallback
                                               : CertCheck::kCurl;
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, OnSslCtx);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, conn.get());
  if (fallback) {
    // A resumed session skips the check, and pins may have changed since it was made.
    curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  }

  // Run the transfer on the slot's multi handle; the Context's end wakes the wait at once.
  CURLM* m = conn->multi;
  if (CURLMcode mc = curl_multi_add_handle(m, e); mc != CURLM_OK) {
    return fail(errors::Errorf("curl: {}", curl_multi_strerror(mc)));
  }
  CURLcode result = CURLE_OK;
  std::optional<Error> loop_error;
  bool finished = false;
  {
    auto wake = ctx.Done().OnDone([m] { curl_multi_wakeup(m); });
    Watchdog watchdog(e, *conn, t, url->scheme == "https", opts.tls_handshake_timeout,
                      opts.read_idle_timeout);
    while (true) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(m, &running);
      if (mc != CURLM_OK) {
        loop_error = errors::Errorf("curl: {}", curl_multi_strerror(mc));
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
          result = msg->data.result;
          finished = true;
        }
      }
      if (finished) break;
      if (auto err = ctx.Err()) {
        loop_error = *err;
        break;
      }
      auto now = Clock::now();
      Clock::time_point due;
      if (auto err = watchdog.Check(now, due, url->host)) {
        loop_error = std::move(err);
        break;
      }
      int wait_ms = 1000;
      if (due != Clock::time_point::max()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
        wait_ms = static_cast<int>(std::clamp<int64_t>(left, 1, wait_ms));
      }
      mc = curl_multi_poll(m, nullptr, 0, wait_ms, nullptr);
      if (mc != CURLM_OK) {
        loop_error = errors::Errorf("curl: {}", curl_multi_strerror(mc));
        break;
      }
    }
  }
  curl_multi_remove_handle(m, e);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  bool pin_mismatch = conn->pin_mismatch;
  std::string pin_actual = conn->pin_actual;
  bool fallback_mismatch = conn->fallback_mismatch;
  std::string fallback_expected = conn->fallback_expected;
  std::string address = conn->address;
  std::string curl_text =
      conn->error[0] != '\0' ? std::string(conn->error) : std::string(curl_easy_strerror(result));
  Release(std::move(conn));

  if (loop_error) return fail(*loop_error);
  if (result != CURLE_OK) {
    if (t.write_error) return fail(*t.write_error);
    if (t.read_error) return fail(*t.read_error);
    if (fallback_mismatch) {
      return fail(errors::New(::fmt::format("host {:?} thumbprint does not match {:?}", address, fallback_expected),
                              ThumbprintMismatch{address, fallback_expected, pin_actual}));
    }
    if (result == CURLE_FILESIZE_EXCEEDED) {
      return fail(errors::New(::fmt::format("response body exceeds the limit of {} bytes", t.limit),
                              ResponseTooLarge{t.limit}));
    }
    if (pin_mismatch) {
      return fail(
          errors::New(::fmt::format("certificate of {} does not match the expected thumbprint {}: got {}",
                                    url->host, pin_text, pin_actual),
                      ThumbprintMismatch{url->host, pin_text, pin_actual}));
    }
    // A deadline that curl noticed first (connect timeout capped by it) is still the deadline.
    if (result == CURLE_OPERATION_TIMEDOUT) {
      if (auto err = ctx.Err()) return fail(*err);
      if (auto left = ctx.Remaining(); left && left->count() == 0) return fail(context::DeadlineExceeded());
    }
    // TLS 1.3 servers refuse client certificates with an alert that arrives on the first read.
    bool tls_alert = url->scheme == "https" && (result == CURLE_RECV_ERROR || result == CURLE_SEND_ERROR) &&
                     curl_text.find(" alert ") != std::string::npos;
    if (IsTlsCode(result) || tls_alert) return fail(errors::New(curl_text, TlsError{url->host, curl_text}));
    return fail(errors::New(curl_text));
  }
  t.resp.status = static_cast<int>(status);
  return std::move(t.resp);
}

}  // namespace zt::platform::http::client
