#include "trelkit/client.h"

#include <utility>

namespace zt::trelkit {

namespace errors = ::zt::platform::errors;
namespace soap = ::zt::trelkit::trel25::soap;

Result<ClientPtr> NewClient(const Context& ctx, const soap::URL& url, bool insecure) {
  soap::ClientPtr sc = soap::NewClient(url, insecure);
  ZT_TRY(trel25::ClientPtr mc, trel25::NewClient(ctx, sc));
  auto c = std::make_shared<trelkit::Client>();
  c->Client = mc;
  c->SessionManager = std::make_shared<session::Manager>(mc);
  if (auto user = session::UserInfoOf(url)) ZT_CHECK(c->SessionManager->Login(ctx, user));
  return c;
}

Status Client::Login(const Context& ctx, const std::optional<session::UserInfo>& user) {
  return SessionManager->Login(ctx, user);
}

Status Client::Logout(const Context& ctx) {
  Status out = SessionManager->Logout(ctx);
  if (Client && Client->Client) Client->Client->CloseIdleConnections();
  return out;
}

Status Client::RoundTrip(const Context& ctx, const trel25::xml::Value& req, trel25::xml::Value& res) {
  if (!Client) return errors::Failf("trelkit.Client: no management-API client");
  return Client->RoundTrip(ctx, req, res);
}

bool Client::IsCRV() const { return Client && Client->IsCRV(); }

bool Client::Valid() const { return Client && Client->Valid(); }

std::string Client::Path() const { return std::string(trel25::kPath); }

Status Client::UseServiceVersion(const Context& ctx, std::initializer_list<std::string_view> kind) {
  if (!Client) return errors::Failf("trelkit.Client: no management-API client");
  return Client->UseServiceVersion(ctx, kind);
}

Result<std::string> Client::MarshalJSON() const {
  if (!Client) return errors::Failf("trelkit.Client: no management-API client");
  return Client->MarshalJSON();
}

Status Client::UnmarshalJSON(std::string_view json) {
  auto mc = Client ? Client : std::make_shared<trel25::Client>();
  ZT_CHECK(mc->UnmarshalJSON(json));
  if (!Client) {
    Client = mc;
    SessionManager = std::make_shared<session::Manager>(mc);
  }
  return {};
}

}  // namespace zt::trelkit
