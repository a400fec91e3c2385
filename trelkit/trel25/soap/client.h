// The SOAP client of one endpoint of the management server: its HTTP transport with the TLS
// settings (trusted authorities, a pinned SHA-1 thumbprint per host as fallback, a client
// certificate, the insecure switch), the cookie jar that carries the server session, the XML
// namespace and API version of the endpoint, and the type function that decodes answers.
//
//   ZT_TRY(auto c, soap::NewClient(url, false));
//   c->Version = "8.0.2.0";
//   ZT_CHECK(c->RoundTrip(ctx, reqBody, resBody));
//
// Set-up (NewClient, NewServiceClient, Tunnel, UnmarshalJSON, SetRootCAs, SetCertificate and the
// public members) belongs before the client is shared; afterwards any number of tasks may make
// calls, uploads and downloads at the same time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/http/client/client.h"
#include "platform/http/client/cookiejar.h"
#include "platform/http/common/headers.h"
#include "platform/io/io.h"
#include "platform/sync/mutex.h"
#include "platform/sync/setting.h"
#include "platform/url/url.h"
#include "trelkit/trel25/debug/debug.h"
#include "trelkit/trel25/progress/progress.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/soap/roundtripper.h"
#include "trelkit/trel25/types/registry.h"

namespace zt::trelkit::trel25::soap {

using URL = platform::url::URL;
using platform::http::client::Cookie;
using platform::http::client::CookieJar;

// The name of the server's session cookie.
inline constexpr std::string_view kSessionCookieName = "brannix_soap_session";
// The virtual host of the server's SDK tunnel (with port 8089); a setting of the deployment.
inline constexpr std::string_view kDefaultTunnelHost = "sdk.tunnel";
inline constexpr int kTunnelPort = 8089;

// A client certificate with its private key (PEM). The key is a secret.
struct Certificate {
  std::string CertPEM;
  std::string KeyPEM;
};

// The certificate authorities (PEM) every transport trusts besides the system's roots while its
// TLS settings name none of their own; set at start-up (the appliance's CA bundle), empty by default.
platform::sync::Setting<std::vector<std::string>>& DefaultRootCAs();

// The TLS settings of a transport. Service clients share their parent's object, so a change made
// through one of them applies to all. Safe for concurrent use.
class TLSConfig {
 public:
  bool InsecureSkipVerify() const;
  void SetInsecureSkipVerify(bool v);
  // The trusted authorities (PEM certificates); none set: the system's.
  std::optional<std::vector<std::string>> RootCAs() const;
  void SetRootCAs(std::vector<std::string> pems);
  std::optional<Certificate> ClientCertificate() const;
  void SetClientCertificate(std::optional<Certificate> c);
  // The name the server's certificate is checked against instead of the URL's host ("" for the
  // URL's host).
  std::string ServerName() const;
  void SetServerName(std::string name);
  // Counts the changes.
  uint64_t Generation() const;
  // A separate object with the same settings, for a client that must not share them.
  std::shared_ptr<TLSConfig> Clone() const;

 private:
  mutable platform::sync::Mutex mu_{"soap.TLSConfig"};
  bool insecure_ = false;
  std::optional<std::vector<std::string>> roots_;
  std::optional<Certificate> cert_;
  std::string server_name_;
  uint64_t gen_ = 0;
};

// The HTTP transport of a client: TLS settings, proxy, pooled connections.
class Transport {
 public:
  struct State;
  explicit Transport(std::shared_ptr<State> s) : s_(std::move(s)) {}

  const std::shared_ptr<TLSConfig>& TLSClientConfig() const;
  // Gives the transport (and every client on it) other TLS settings; a set-up step.
  void SetTLSClientConfig(std::shared_ptr<TLSConfig> tls);
  // The HTTP proxy every request goes through ("" for none, then the environment's proxy
  // variables decide per request).
  std::string Proxy() const;
  void CloseIdleConnections();

  // The HTTP client for a request to url, built for the current TLS settings.
  Result<platform::http::client::Client> HTTPClient(std::string_view url) const;

 private:
  std::shared_ptr<State> s_;
};

// The body of a response, read as it arrives. Closing it ends the transfer; the destructor closes.
class ResponseBody : public platform::io::Reader {
 public:
  virtual Status Close() = 0;
};

struct Response {
  int StatusCode = 0;
  std::string Status;  // the status line without the protocol: "200 OK"
  platform::http::Headers Header;
  int64_t ContentLength = -1;  // -1: not announced
  std::unique_ptr<ResponseBody> Body;
};

using ResponseHandler = std::function<Status(Response& res)>;

// A byte sink that receives a copy of a download.
using WriteFn = std::function<Status(std::string_view bytes)>;

struct Upload {
  std::string Type{};
  std::string Method{};
  int64_t ContentLength = 0;
  std::map<std::string, std::string> Headers{};  // added after Content-Type, names canonical
  std::optional<Cookie> Ticket{};                // a service ticket sent as a request cookie
  progress::SinkerPtr Progress{};
};

struct Download {
  std::string Method{};
  std::map<std::string, std::string> Headers{};
  std::optional<Cookie> Ticket{};
  progress::SinkerPtr Progress{};  // reports while a file is written
  WriteFn Writer{};                // receives a copy of the body while a file is written
};

// {Type "application/octet-stream", Method "PUT"} and {Method "GET"}.
Upload DefaultUpload();
Download DefaultDownload();

struct DownloadStream {
  std::unique_ptr<ResponseBody> Body;
  int64_t ContentLength = -1;
};

// Replaces cookie values by a sealed form in the client's JSON form, and back. The default seals
// with AES-256-GCM under a key made for the process: a JSON form restores only in the process
// that wrote it, unless a sealer with a lasting key is installed.
class CookieSealer {
 public:
  virtual ~CookieSealer() = default;
  virtual Result<std::string> Seal(std::string_view value) = 0;
  virtual Result<std::string> Open(std::string_view sealed) = 0;
};
// Installs the sealer of the JSON forms (null: the default). Set at start-up.
void SetCookieSealer(std::shared_ptr<CookieSealer> s);
// The installed sealer (the default one until another is set); other JSON forms that carry
// secrets (a REST session id) seal them with it too.
std::shared_ptr<CookieSealer> InstalledCookieSealer();

// How a traced request or response body is copied into its trace sink while it is read (kind is
// "xml" or "json"); the default is debug::NewTeeReader. Set at start-up; null restores the default.
using TraceFn = std::function<std::unique_ptr<platform::io::Reader>(platform::io::Reader& body,
                                                                    debug::WriteCloser& sink, std::string_view kind)>;
void SetTrace(TraceFn fn);

// "invalid certificate '<file>', cannot be used as a trusted CA certificate".
struct InvalidCACertificate {
  std::string File;
};

class Client;
using ClientPtr = std::shared_ptr<Client>;

// A client for the endpoint url; insecure: no certificate is verified at all.
ClientPtr NewClient(const URL& url, bool insecure);

class Client final : public RoundTripper, public std::enable_shared_from_this<Client> {
 public:
  struct Private;
  Client(const Private&);
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // ---- Endpoints ----
  // A client for another endpoint of the same server: path (a bare path takes the scheme and
  // host of this client), namespace "urn:" + ns; shares the TLS settings, copies the thumbprints
  // and the session cookies; its type function falls back to the name prefixed with "ns:".
  // A path that does not parse fails with "url.Parse(\"<path>\"): <reason>".
  Result<ClientPtr> NewServiceClient(std::string_view path, std::string_view ns) const;
  // A client that reaches the endpoint through the server's HTTP proxy (its SDK tunnel).
  Result<ClientPtr> Tunnel() const;
  // The endpoint URL without user information, and its text.
  soap::URL URL() const;
  std::string URLString() const;
  // Parses a URL; a wildcard host ("*", with or without port) becomes the endpoint's host.
  Result<soap::URL> ParseURL(std::string_view text) const;

  // ---- Transport and TLS ----
  Transport DefaultTransport() const;
  void CloseIdleConnections();
  // Trusts exactly the certificates of the files (a ":"-separated list); an empty list trusts
  // nothing. On an error nothing changes.
  Status SetRootCAs(std::string_view file_list);
  // Pins (or with an empty thumbprint unpins) the SHA-1 thumbprint of host ("host" means
  // "host:443").
  void SetThumbprint(std::string_view host, std::string_view thumbprint);
  std::string Thumbprint(std::string_view host) const;
  // Pins the "host thumbprint" lines of the files (a ":"-separated list); missing files are
  // skipped.
  Status LoadThumbprints(std::string_view file_list);
  std::optional<soap::Certificate> Certificate() const;
  // Makes c the one client certificate (of every client sharing the TLS settings).
  Status SetCertificate(const soap::Certificate& c);
  CookieJar& Jar() const;

  // ---- JSON form {Cookies, URL, Insecure, Version} ----
  Result<std::string> MarshalJSON() const;
  // Replaces the client by a new one for the saved URL and insecure flag with the saved version
  // and cookies; on an error the client is unchanged.
  Status UnmarshalJSON(std::string_view json);

  // ---- Calls ----
  // One SOAP call: req and res are method body records; res is filled in place.
  Status RoundTrip(const Context& ctx, const xml::Value& req, xml::Value& res) override;
  // One HTTP exchange through the client's cookie jar and transport; handler gets the response,
  // whose body is closed after it returns.
  Status Do(const Context& ctx, platform::http::client::Request req, const ResponseHandler& handler);
  // Do, with the XML elements or JSON members of those names masked in the wire trace too (a REST
  // login reply, whose "value" is the new session id).
  Status Do(const Context& ctx, platform::http::client::Request req, const ResponseHandler& handler,
            std::vector<std::string> secret_elements);

  // ---- Transfers ----
  // Sends source as the body (method, Content-Type, length, headers and ticket of param); a status
  // other than 200 and 201 fails with the status line.
  Status Upload(const Context& ctx, platform::io::Reader& source, const soap::URL& url, const soap::Upload& param);
  // Uploads the file (DefaultUpload without param; the file's size becomes ContentLength, also in
  // *param).
  Status UploadFile(const Context& ctx, std::string_view file, const soap::URL& url, soap::Upload* param);
  // The response of a request without body, whatever its status; the caller owns it.
  Result<Response> DownloadRequest(const Context& ctx, const soap::URL& url, const soap::Download& param);
  // The body of a 200 answer and its length; another status fails with "download(<url>): <status>".
  Result<DownloadStream> Download(const Context& ctx, const soap::URL& url, const soap::Download& param);
  // Copies source into the file (created with mode 0600, or truncated), through a progress reader
  // of size bytes when progress is set, and to writer before the file when it is set.
  Status WriteFile(const Context& ctx, std::string_view file, platform::io::Reader& source, int64_t size,
                   progress::SinkerPtr progress, const WriteFn& writer);
  // Download, then WriteFile of the body (DefaultDownload without param).
  Status DownloadFile(const Context& ctx, std::string_view file, const soap::URL& url, const soap::Download* param);

  // ---- Members set by the creator ----
  std::string Namespace;
  std::string Version;
  types::Func Types;
  std::string UserAgent;

  // The session cookie value sent as crvSessionCookie (set by NewServiceClient).
  const std::string& SessionCookie() const;
  bool Insecure() const;
  bool InsecureCookies() const;

  struct State;

 private:
  std::shared_ptr<State> s_;
  friend ClientPtr NewClient(const soap::URL& url, bool insecure);
};

// "host:port" of a host; ":443" is added when it has no port.
std::string HostWithPort(std::string_view host);
// The SHA-1 thumbprint of a PEM certificate ("AA:BB:..", 59 characters); empty for no certificate.
std::string ThumbprintSHA1(std::string_view cert_pem);

}  // namespace zt::trelkit::trel25::soap
