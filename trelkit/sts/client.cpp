#include "trelkit/sts/client.h"

#include <mutex>

#include <fmt/format.h>

#include "platform/sync/mutex.h"
#include "platform/timex/rfc3339.h"
#include "trelkit/sts/internal/records.h"

namespace zt::trelkit::sts {

namespace errors = platform::errors;
namespace soap = trel25::soap;
namespace in = internal;

namespace {

struct EndpointLookup {
  platform::sync::Mutex mu{"sts.endpointURL"};
  EndpointURLFn fn;
};

EndpointLookup& Lookup() {
  static EndpointLookup l;
  return l;
}

}  // namespace

void SetEndpointURL(EndpointURLFn fn) {
  std::lock_guard l(Lookup().mu);
  Lookup().fn = std::move(fn);
}

Result<ClientPtr> NewClient(const Context& ctx, trel25::Client& c) {
  EndpointURLFn fn;
  {
    std::lock_guard l(Lookup().mu);
    fn = Lookup().fn;
  }
  return NewClient(ctx, c, fn);
}

Result<ClientPtr> NewClient(const Context& ctx, trel25::Client& c, const EndpointURLFn& fn) {
  std::string url(kFallbackPath);
  if (fn) {
    url = fn(ctx, c, kFallbackPath,
             EndpointFilter{std::string(kServiceProduct), std::string(kServiceType), std::string(kEndpointProtocol),
                            std::string(kEndpointType)});
  }
  if (!c.Client) return errors::Failf("sts: the management-API client has no SOAP client");
  // The service client puts "urn:" in front: its namespace is the SAML 2.0 assertion namespace.
  std::string_view ns = in::kSAML2AssertionNS;
  ns.remove_prefix(std::string_view("urn:").size());
  ZT_TRY(soap::ClientPtr sc, c.Client->NewServiceClient(url, ns));
  return std::make_shared<Client>(std::move(sc));
}

Client::Client(soap::ClientPtr s) : SoapClient(s), RoundTripper(std::move(s)) {}

Status Client::RoundTrip(const Context& ctx, const trel25::xml::Value& req, trel25::xml::Value& res) {
  return RoundTripper->RoundTrip(ctx, req, res);
}

namespace {

// Sets the signer's lifetime from the response's; a time that does not parse stays the epoch and
// ends the reading.
Status SetLifetime(Signer& s, const std::optional<in::Lifetime>& l) {
  if (!l) return {};
  auto created = platform::timex::ParseRFC3339Milli(l->Created);
  if (!created) return errors::Fail(created.error());
  s.Lifetime.Created = *created;
  auto expires = platform::timex::ParseRFC3339Milli(l->Expires);
  if (!expires) return errors::Fail(expires.error());
  s.Lifetime.Expires = *expires;
  return {};
}

}  // namespace

Result<SignerPtr> Client::call(const Context& ctx, const TokenRequest& req, bool renew) {
  auto s = std::make_shared<Signer>();
  s->Clock = Clock;
  s->NewID = NewID;
  s->Certificate = req.Certificate;
  if (!renew) {
    s->keyID_ = req.KeyID;
    s->Token = req.Token;
    s->user_ = req.Userinfo;
  }

  // The request.
  const auto lifetime = req.Lifetime == std::chrono::milliseconds::zero()
                            ? std::chrono::duration_cast<std::chrono::milliseconds>(kDefaultLifetime)
                            : req.Lifetime;
  const SysTime created = Clock->Now();
  in::RequestSecurityToken rst{
      .TokenType = std::string(in::kSAML2AssertionNS),
      .RequestType = fmt::format("{}/{}", in::kWSTrustNS, renew ? "Renew" : "Issue"),
      .Lifetime = in::Lifetime{platform::timex::FormatRFC3339Milli(created), platform::timex::FormatRFC3339Milli(created + lifetime)},
      .Renewing = in::Renewing{.Allow = req.Renewable, .OK = false},
      .Delegatable = req.Delegatable,
      .KeyType = req.KeyType,
      .SignatureAlgorithm = std::string(in::kRSASHA256),
  };
  std::string keyID = req.KeyID;
  if (req.KeyType.empty()) {
    if (req.Certificate) {
      rst.KeyType = std::string(in::kPublicKeyKeyType);
      if (keyID.empty()) keyID = NewID();
    } else if (req.Userinfo) {
      rst.KeyType = std::string(in::kBearerKeyType);
    } else {
      return errors::Failf("one of TokenRequest Certificate or Userinfo is required");
    }
  }
  if (!keyID.empty()) {
    rst.UseKey = in::UseKey{keyID};
    s->keyID_ = keyID;
  }

  if (renew) {
    if (req.Token.empty()) return errors::Failf("TokenRequest Token is required");
    rst.RenewTarget = in::Target{req.Token};
  } else if (req.ActAs) {
    rst.ActAs = in::Target{req.Token};
  }

  soap::Header h;
  if (const soap::Header* given = soap::HeaderFromContext(ctx)) h = *given;
  h.Action = rst.Action();
  h.SecuritySigner = s;
  const Context call = soap::WithHeader(ctx, std::move(h));
  ZT_TRY(in::RequestSecurityTokenResponse res, renew ? in::Renew(call, *this, rst) : in::Issue(call, *this, rst));

  s->Token = std::move(res.Assertion);
  if (Status st = SetLifetime(*s, res.Lifetime); !st) {
    return errors::Fail(errors::WithCause(st.error().Message(), st.error(), LifetimeError{s}));
  }
  return s;
}

Result<SignerPtr> Client::Issue(const Context& ctx, const TokenRequest& req) { return call(ctx, req, false); }

Result<SignerPtr> Client::Renew(const Context& ctx, const TokenRequest& req) { return call(ctx, req, true); }

}  // namespace zt::trelkit::sts
