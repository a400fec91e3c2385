#include "server/crvlib/client.h"
#include "server/crvlib/internal.h"

#include <pugixml.hpp>

#include <condition_variable>

#include "platform/fmt/gofmt.h"
#include "platform/sync/setting.h"
#include "platform/task/task.h"
#include "server/crvlib/helper/pnid.h"
#include "server/locerrors/idlang1.h"
#include "server/locerrors/locerrors.h"
#include "server/logger/logger.h"
#include "server/pkg/logger/logger.h"
#include "server/serviceconfig/serviceconfig.h"
#include "trelkit/session/keepalive/keepalive.h"
#include "trelkit/session/manager.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::server::crvlib {

namespace errors = platform::errors;
namespace gofmt = platform::gofmt;
namespace context = platform::context;
namespace methods = trelkit::trel25::methods;
namespace keepalive = trelkit::session::keepalive;

namespace {

platform::sync::Setting<GetHOKSignerFunc>& source() {
  static auto* s = new platform::sync::Setting<GetHOKSignerFunc>("crvlib.hokSignerSource");
  return *s;
}

// Handlers and monitors read it while the start-up stores it and the shutdown takes it away; a
// reader keeps the client it got alive for as long as it holds it.
platform::sync::Setting<types::TrelxClientPtr>& persistent() {
  static auto* s = new platform::sync::Setting<types::TrelxClientPtr>("crvlib.persistentCRVClient");
  return *s;
}

const xml::TypeDescription* bodyType(const xml::Value& req) {
  if (req.IsValid() && req.kind() == xml::Kind::kPtr && !req.IsNil()) return req.Elem()->Type();
  return req.Type();
}

// Only the management API's own NotAuthenticated fault in a SOAP fault's detail counts.
bool isNotAuthenticated(const Error& err) {
  if (!soap::IsSoapFault(err)) return false;
  const xml::Value* fault = soap::ToSoapFault(err);
  const xml::Value* detail = fault == nullptr ? nullptr : soap::TrelxFault(*fault);
  return detail != nullptr && soap::RecordTypeName(*detail) == "NotAuthenticated";
}

}  // namespace

// ---- the token signer ----

void SetHOKSignerSource(GetHOKSignerFunc f) {
  source().Set(std::move(f));
}

bool HOKSignerSourceSet() {
  return static_cast<bool>(source().Get());
}

Result<std::shared_ptr<soap::Signer>> GetHOKSigner(const Context& ctx, const std::string& store,
                                                   const std::string& alias, bool forceRefresh) {
  GetHOKSignerFunc f = source().Get();
  if (!f) return errors::Failf("no token signer source");
  return f(ctx, store, alias, forceRefresh);
}

// ---- the login ----

Status crvSessionMgr::LoginByToken(const Context& ctx, soap::Header header) {
  trelkit::ClientPtr c = cl.lock();
  if (!c) return errors::Failf("the client is gone");
  return c->SessionManager->LoginByToken(soap::WithHeader(ctx, std::move(header)));
}

Status loginToCRVHelper(const Context& ctx, crvSessionMgrIf& mgr) {
  mgr.PreLogin();
  pkg::logger::Logger log = internal::CtxLog(ctx);
  const std::string user(kSolutionUser);
  auto signer = GetHOKSigner(ctx.WithValue(pkg::logger::kLoggerKey, logger::StdLog()), user, user, true);
  if (!signer) {
    log.Errorf("Failed to get STS token: %v", signer.error());
    return errors::Fail(signer.error());
  }
  soap::Header header;
  header.SecuritySigner = std::move(*signer);
  if (Status st = mgr.LoginByToken(ctx, std::move(header)); !st) {
    log.Errorf("Failed to login to crv. err: %v", st.error());
    return st;
  }
  return {};
}

// ---- the re-login round tripper ----

bool IsLoginRequest(const xml::Value& req) {
  const xml::TypeDescription* t = bodyType(req);
  return t == &methods::desc::LoginBody || t == &methods::desc::LoginByTokenBody ||
         t == &methods::desc::LoginExtensionByCertificateBody;
}

struct retryLogin::Flight {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool ok = false;
};

std::shared_ptr<retryLogin> NewRetryLogin(std::shared_ptr<crvSessionMgrIf> crvClient,
                                          std::shared_ptr<soap::RoundTripper> roundTripper) {
  return std::make_shared<retryLogin>(std::move(crvClient), std::move(roundTripper));
}

bool retryLogin::relogin(const Context& ctx, std::uint64_t seenGeneration) {
  std::shared_ptr<Flight> flight;
  bool leader = false;
  {
    std::lock_guard lock(mu_);
    // A login that ended after this call was sent renewed the session already.
    if (generation_.load() != seenGeneration) return true;
    if (flight_) {
      flight = flight_;
    } else {
      flight = flight_ = std::make_shared<Flight>();
      leader = true;
    }
  }
  if (leader) {
    logins_.fetch_add(1);
    // The lock is not held during the login, which itself passes through this round tripper.
    bool ok = static_cast<bool>(loginToCRVHelper(ctx, *crvClient));
    {
      std::lock_guard lock(mu_);
      if (ok) generation_.fetch_add(1);
      flight_.reset();
    }
    {
      std::lock_guard lock(flight->mu);
      flight->done = true;
      flight->ok = ok;
    }
    flight->cv.notify_all();
    return ok;
  }
  std::unique_lock lock(flight->mu);
  flight->cv.wait(lock, [&] { return flight->done; });
  return flight->ok;
}

Status retryLogin::RoundTrip(const Context& ctx, const xml::Value& req, xml::Value& res) {
  const std::uint64_t seen = generation_.load();
  Status first = roundTripper->RoundTrip(ctx, req, res);
  // A login is never answered with a login of its own: that bounds the nesting.
  if (first || IsLoginRequest(req) || !isNotAuthenticated(first.error())) return first;
  if (!relogin(ctx, seen)) return first;
  xml::Value* fault = res.FieldByName("Fault_");
  if (fault == nullptr) return first;
  if (!fault->IsNil()) fault->SetNil();
  return roundTripper->RoundTrip(ctx, req, res);
}

// ---- the version probe ----

Result<std::string> getTrelxServiceVersionsXMLBytes(const Context& ctx, const trelkit::Client& cl) {
  const soap::ClientPtr& sc = cl.Client->Client;
  if (!sc) return errors::Failf("no SOAP client");
  platform::url::URL u = sc->URL();
  u.path = "/sdk/trelxServiceVersions.xml";
  u.raw_query.clear();
  u.has_query = false;
  const std::string url = platform::url::String(u);
  pkg::logger::Logger log = internal::CtxLog(ctx);

  platform::http::client::Request r;
  r.method = "GET";
  r.url = url;
  int code = 0;
  std::string body;
  std::optional<Error> readErr;
  Status st = sc->Do(ctx, r, [&](soap::Response& res) -> Status {
    code = res.StatusCode;
    if (code != 200) return {};
    if (Status rs = platform::io::ReadAll(*res.Body, body); !rs) readErr = rs.error();
    return {};
  });
  if (!st) {
    log.Errorf("GET on %s failed: %v", url, st.error());
    return errors::Fail(st.error());
  }
  if (code != 200) {
    log.Errorf("GET on %s returned bad status: %v", url, code);
    return errors::Fail(errors::New(gofmt::Sprintf("GET on %s returned bad status: %v", url, code)));
  }
  if (readErr) {
    log.Errorf("Failed to read response from %s. Body [%s]. Err: %v", url, "<response body>", *readErr);
    return errors::Fail(*readErr);
  }
  return body;
}

Result<std::string> getNewestTrelxVersionHash(std::string_view doc) {
  pugi::xml_document d;
  pugi::xml_parse_result pr = d.load_buffer(doc.data(), doc.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!pr) {
    logger::StdLog().Errorf("Failed to unmarshal %s: %v", std::string(doc), std::string(pr.description()));
    return errors::Fail(errors::New(pr.description()));
  }
  std::string version = "none";
  pugi::xml_node root = d.document_element();
  for (pugi::xml_node ns = root.child("namespace"); ns; ns = ns.next_sibling("namespace")) {
    for (pugi::xml_node v = ns.child("version"); v; v = v.next_sibling("version")) version = v.text().get();
  }
  return version;
}

// ---- making a client ----

std::pair<std::shared_ptr<TrelxClient>, Status> NewCrvClient(const Context& ctx, bool keepAlive,
                                                             const CrvClientOptions& opts) {
  pkg::logger::Logger log = internal::CtxLog(ctx);
  platform::url::URL u;
  if (opts.URL) {
    u = *opts.URL;
  } else {
    u.scheme = "https";
    u.has_authority = true;
    const std::string& host = helper::GetCrvPNID();
    const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    u.host = h + ":" + std::to_string(serviceconfig::GetServiceConfig().CRVPort);
    u.path = "/sdk";
  }
  Result<trelkit::ClientPtr> made =
      opts.NewClient ? opts.NewClient(ctx, u) : trelkit::NewClient(ctx, u, /*insecure=*/false);
  if (!made) {
    log.Errorf("Failed to create new client: %v", made.error());
    return {nullptr, errors::Fail(made.error())};
  }
  trelkit::ClientPtr cl = *made;
  auto doc = getTrelxServiceVersionsXMLBytes(ctx, *cl);
  if (!doc) return {nullptr, errors::Fail(doc.error())};
  auto version = getNewestTrelxVersionHash(*doc);
  if (!version) return {nullptr, errors::Fail(version.error())};
  log.Infof("Using trelx.version hash: %s", *version);
  cl->Client->Client->Version = *version;

  auto client = std::make_shared<TrelxClient>(cl);
  if (keepAlive) {
    client->relogin_ = NewRetryLogin(std::make_shared<crvSessionMgr>(cl), cl->Client->RoundTripper);
    client->keepalive_ = std::make_shared<keepalive::HandlerSOAP>(client->relogin_, opts.KeepAlivePeriod);
    cl->Client->RoundTripper = client->keepalive_;
  }
  crvSessionMgr mgr(cl);
  Status st = loginToCRVHelper(ctx, mgr);
  return {client, std::move(st)};
}

TrelxClient::~TrelxClient() {
  // The probe's re-login holds the library client while it runs: once the probe has ended, the
  // last reference to the handler is never dropped from inside its own task.
  if (keepalive_) keepalive_->Stop();
}

void TrelxClient::StopKeepAlive() {
  if (keepalive_) keepalive_->Stop();
}

void StopPersistentCRVClient() {
  types::TrelxClientPtr c = persistent().Exchange(nullptr);
  if (auto* t = dynamic_cast<TrelxClient*>(c.get())) t->StopKeepAlive();
}

void InitPersistentCRVClient(const Context& ctx, const PersistentClientOptions& opts) {
  pkg::logger::Logger log = internal::CtxLog(ctx);
  while (true) {
    auto [attempt, cancel] = context::WithTimeout(ctx, opts.AttemptTimeout);
    auto [client, st] = NewCrvClient(attempt, true, opts.Client);
    cancel();
    // Only a logged-in client is handed out; one whose login failed goes (with its probe) here.
    if (st) {
      persistent().Set(std::move(client));
      return;
    }
    client.reset();
    log.Errorf("Failed to login to crv. Err: %v. Retrying.", st.error());
    if (!platform::task::Sleep(ctx, opts.RetryDelay)) return;
  }
}

types::TrelxClientPtr PersistentCRVClient() {
  return persistent().Get();
}

void SetPersistentCRVClientForTest(types::TrelxClientPtr c) {
  persistent().Set(std::move(c));
}

Error CorveldApiError(const Context& ctx, Error err) {
  auto e = std::make_shared<locerrors::Idlang1ApiError>(std::move(err), std::string(locerrors::kCorveldEndpointName),
                                                         ctx, locerrors::CorveldLocMsgsGetter());
  return locerrors::ToError(e);
}

}  // namespace zt::server::crvlib
