#include "trelkit/lookup/client.h"

#include "platform/encoding/base64.h"
#include "platform/fmt/gofmt.h"
#include "platform/log/sink.h"
#include "platform/url/url.h"
#include "platform/x509/x509.h"
#include "trelkit/lookup/methods/calls.h"
#include "trelkit/object/option_manager.h"
#include "trelkit/trel25/types/family.h"

namespace zt::trelkit::lookup {
namespace {

namespace methods = ::zt::trelkit::lookup::methods;
namespace gofmt = ::zt::platform::gofmt;

// The scheme and host of the management server's token service setting, when it holds exactly
// one option whose value is a URL text.
std::optional<platform::url::URL> stsHost(const Context& ctx, const trel25::Client& c) {
  if (!c.ServiceContent.Setting || !c.Client) return std::nullopt;
  auto shared = std::make_shared<trel25::Client>(c);
  object::OptionManager om = object::NewOptionManager(shared, *c.ServiceContent.Setting);
  auto options = om.Query(ctx, std::string(kStsURIOption));
  if (!options || options->size() != 1) return std::nullopt;
  const xml::Value* value = (*options)[0].FieldByName("Value");
  const xml::Value* held = value != nullptr ? value->Elem() : nullptr;
  if (held == nullptr || !held->IsValid() || held->kind() != xml::Kind::kString) return std::nullopt;
  auto u = platform::url::Parse(held->Str());
  if (!u) return std::nullopt;
  platform::url::URL out;
  out.scheme = u->scheme;
  out.host = u->host;
  out.has_authority = u->has_authority;
  return out;
}

}  // namespace

MOR ServiceInstance() { return MOR{.Type = "LookupServiceInstance", .Value = "ServiceInstance"}; }

Status Client::RoundTrip(const Context& ctx, const xml::Value& req, xml::Value& res) {
  return RoundTripper->RoundTrip(ctx, req, res);
}

Result<ClientPtr> NewClient(const Context& ctx, const trel25::Client& c) {
  if (!c.Client) return std::unexpected(platform::errors::New("lookup: the management-API client has no SOAP client"));
  std::string path(kPath);
  if (auto host = stsHost(ctx, c); host && !host->host.empty()) {
    path = host->scheme + "://" + host->host + path;
  }
  ZT_TRY(trel25::soap::ClientPtr sc, c.Client->NewServiceClient(path, kNamespace));
  sc->Version = std::string(kVersion);
  types::RetrieveServiceContent req{.This = ServiceInstance()};
  ZT_TRY(std::optional<xml::Value> res, methods::RetrieveServiceContent(ctx, *sc, req.ToValue()));
  auto lc = std::make_shared<Client>();
  lc->Service = sc;
  lc->RoundTripper = sc;
  if (res) {
    if (const xml::Value* content = res->FieldByName("Returnval")) {
      ZT_TRY(lc->ServiceContent, types::LookupServiceContent::FromValue(*content));
    }
  }
  return lc;
}

Result<std::vector<LookupServiceRegistrationInfo>> Client::List(
    const Context& ctx, const std::optional<LookupServiceRegistrationFilter>& filter) {
  if (!ServiceContent.ServiceRegistration) return std::unexpected(platform::errors::New("lookup: no service registration"));
  types::List req{.This = *ServiceContent.ServiceRegistration, .FilterCriteria = filter};
  ZT_TRY(auto res, methods::List(ctx, *this, req.ToValue()));
  std::vector<LookupServiceRegistrationInfo> out;
  if (!res) return out;
  if (const xml::Value* list = res->FieldByName("Returnval")) {
    for (const xml::Value& item : list->Items()) {
      ZT_TRY(LookupServiceRegistrationInfo info, LookupServiceRegistrationInfo::FromValue(item));
      out.push_back(std::move(info));
    }
  }
  return out;
}

Result<std::string> Client::SiteID(const Context& ctx) {
  if (!ServiceContent.ServiceRegistration) return std::unexpected(platform::errors::New("lookup: no service registration"));
  types::GetSiteId req{.This = *ServiceContent.ServiceRegistration};
  ZT_TRY(auto res, methods::GetSiteId(ctx, *this, req.ToValue()));
  const xml::Value* ret = res ? res->FieldByName("Returnval") : nullptr;
  return ret != nullptr ? ret->Str() : std::string();
}

std::string EndpointThumbprint(const LookupServiceRegistrationEndpoint& e) {
  if (e.SslTrust.empty()) return {};
  const std::string& entry = e.SslTrust.front();
  auto der = platform::encoding::Base64Decode(entry);
  if (!der) {
    platform::log::WriteStderr(gofmt::Sprintf("base64.Decode(%q): %s", entry, der.error().Message()) + "\n");
    return {};
  }
  auto cert = platform::x509::ParseCertificateDER(*der);
  if (!cert) {
    platform::log::WriteStderr(gofmt::Sprintf("x509.ParseCertificate(%q): %s", entry, "malformed certificate") + "\n");
    return {};
  }
  return platform::x509::ThumbprintSHA1(cert->get());
}

std::string EndpointURL(const Context& ctx, const trel25::Client& c, std::string_view fallback,
                        const LookupServiceRegistrationFilter& filter) {
  std::string answer(fallback);
  auto lc = NewClient(ctx, c);
  if (!lc) return answer;
  auto infos = (*lc)->List(ctx, filter);
  if (!infos || infos->empty() || infos->front().ServiceEndpoints.empty()) return answer;
  const LookupServiceRegistrationEndpoint& endpoint = infos->front().ServiceEndpoints.front();
  answer = endpoint.Url;
  if (auto u = platform::url::Parse(answer); u && c.Client) {
    if (c.Client->Thumbprint(u->host).empty()) c.Client->SetThumbprint(u->host, EndpointThumbprint(endpoint));
  }
  return answer;
}

}  // namespace zt::trelkit::lookup
