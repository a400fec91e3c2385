// The simulator's HTTP face: a Service gathers the SOAP endpoints (one registry per URL path),
// the extra handlers and the settings; NewServer routes them on one multiplexer, publishes the
// server's address in the inventory and starts serving, plain or over TLS with a fresh
// certificate. The Service is also an in-process SOAP transport (RoundTrip).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/http/server/mux.h"
#include "platform/http/server/server.h"
#include "platform/url/url.h"
#include "platform/xmldsig/xmldsig.h"
#include "trelkit/simulator/context.h"
#include "trelkit/simulator/internal/server.h"
#include "trelkit/simulator/option_manager.h"
#include "trelkit/simulator/registry.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/trel25/soap/roundtripper.h"

namespace zt::trelkit::simulator {

class Server;
class Service;

// Certificate and key (PEM) a TLS server serves.
struct TLSSettings {
  std::string CertPEM;
  std::string KeyPEM;  // secret
};

class Service : public trel25::soap::RoundTripper {
 public:
  Service();
  ~Service() override;

  // The session manager of the default registry (set by the constructor once the inventory is
  // built).
  std::shared_ptr<SessionManager> sm;
  // The SOAP endpoints by path.
  std::map<std::string, std::shared_ptr<Registry>, std::less<>> sdk;
  DelayConfig Delay;
  // Where to listen (host and port; empty host: a free port on 127.0.0.1) and the login that
  // the server accepts and the URL carries ("user:password"; none: DefaultLogin()).
  std::optional<platform::url::URL> Listen;
  // Serve over TLS; without a certificate of its own the test server's, made for this process
  // (127.0.0.1, ::1 and localhost), is served.
  bool UseTLS = false;
  std::optional<TLSSettings> TLS;
  bool RegisterEndpoints = false;
  platform::http::server::Mux ServeMux;
  std::chrono::milliseconds IdleTimeout{std::chrono::seconds(120)};

  // Checks of the logins that carry credentials of their own, on once a CA bundle (PEM) is
  // trusted: LoginByToken then takes only a request whose assertion is signed by a certificate
  // that chains to the bundle and is valid now, and, when the assertion confirms a key, whose
  // timestamp and body that key signed; LoginExtensionByCertificate takes only a TLS client
  // certificate that chains to the bundle. Refusals answer "Login failure". Without a bundle (the
  // default) neither the token's signature nor the certificate's content is examined. Set before
  // the server serves; an error when the bundle holds no certificate.
  Status SetTrustCA(std::string_view caPem, const platform::timex::Clock* clock = nullptr);
  const platform::xmldsig::Verifier* Trust() const { return trust_.get(); }

  // The login this service accepts.
  Login Credentials() const;

  void RegisterSDK(std::shared_ptr<Registry> r);
  void Handle(std::string pattern, platform::http::server::Handler h);
  void HandleFunc(std::string pattern, platform::http::server::Handler h);

  // Routes everything and starts serving.
  Result<std::unique_ptr<Server>> NewServer();

  void ServeSDK(const platform::http::server::Request& r, platform::http::server::ResponseWriter& w);
  void ServiceVersions(const platform::http::server::Request& r, platform::http::server::ResponseWriter& w);
  void About(const platform::http::server::Request& r, platform::http::server::ResponseWriter& w);

  // In-process call: req and res are method body records; res's Res is set to the answer's.
  // A fault comes back as a SOAP fault error ("ServerFaultCode: <faultstring>").
  Status RoundTrip(const zt::Context& ctx, const xml::Value& req, xml::Value& res) override;

 private:
  std::vector<std::pair<std::string, platform::http::server::Handler>> funcs_;
  std::shared_ptr<const platform::xmldsig::Verifier> trust_;
};

// A function that adds an endpoint (a registry at its own path, handlers) to a service before it
// serves; NewServer calls the registered ones, in order, when RegisterEndpoints is set. Register
// at start-up, before any service is built.
using EndpointFn = std::function<void(Service& svc, Registry& map)>;
void RegisterEndpoint(EndpointFn fn);

// A handler of every service for the requests below prefix, served by a library above the core:
// the datastores' files ("/folder/", InitInventory), the guests' files ("/guestFile/") and the
// transfer links (InitVMs). Paths below the prefix of a file service (files) are checked before
// the router, which would answer a ".." (an escaped one too) with a redirect to the cleaned path,
// outside the file service: such a request is answered 400. Register at start-up, before any
// service is built.
using ServiceHandlerFn = std::function<void(Service& svc, const platform::http::server::Request& r,
                                            platform::http::server::ResponseWriter& w)>;
void RegisterServiceHandler(std::string prefix, ServiceHandlerFn fn, bool files);

// A started simulator.
class Server {
 public:
  ~Server();
  // The server URL (with the login as user information) and its text without user information.
  platform::url::URL URL;
  std::string URLString() const;
  // The certificate served (PEM; empty for plain HTTP), its SHA-1 thumbprint.
  const std::string& CertificatePEM() const { return certPem_; }
  std::string Thumbprint() const;
  // Writes the certificate to a new temporary file "crvsim-*" (once) and answers its path.
  Result<std::string> CertificateFile();
  // The port of the CONNECT tunnel (0 before StartTunnel).
  int Tunnel = 0;
  // Listens for CONNECT requests and joins each tunnelled connection to the server itself; the
  // URL's query gains TRELKIT_TUNNEL_PROXY_PORT.
  Status StartTunnel();
  // Stops serving and removes the certificate file.
  void Close();

  internal::Server& HTTP() { return *http_; }

 private:
  friend class Service;
  Server() = default;
  std::unique_ptr<internal::Server> http_;
  std::unique_ptr<platform::http::server::Server> tunnel_;
  std::string certPem_;
  std::string caFile_;
  bool closed_ = false;
};

}  // namespace zt::trelkit::simulator
