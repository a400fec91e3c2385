#include "server/pkg/crvrestlib/crvresttest/crvresttest.h"

#include "platform/url/url.h"

namespace zt::server::pkg::crvrestlib::crvresttest {

Status TestSigner::SignRequest(trelkit::rellum::rest::HTTPRequest& req) {
  req.headers.Set("Authorization", "SIGN token=" + token_);
  signed_.fetch_add(1);
  return {};
}

Result<Fake> Fake::Start() {
  Fake f;
  f.signer = std::make_shared<TestSigner>(test::restfake::RandomID());
  std::string want = "SIGN token=" + f.signer->Token();
  test::restfake::Options o;
  o.token_login = [want](const test::restfake::HTTPRequest& r) -> std::optional<std::string> {
    if (r.headers.GetOr("Authorization", "") != want) return std::nullopt;
    return std::string("corveld-extension");
  };
  ZT_TRY(f.srv, test::restfake::Server::Start(std::move(o)));
  ZT_TRY(platform::url::URL u, platform::url::Parse(f.srv->URL()));
  size_t colon = u.host.rfind(':');
  f.host = u.host.substr(0, colon);
  f.port = std::stoi(u.host.substr(colon + 1));
  f.dir = std::make_shared<test::TempDir>();
  ZT_TRY(f.caFile, f.dir->Write("ca.pem", f.srv->CAPem()));
  return f;
}

GetSignerFunc Fake::Getter(std::shared_ptr<std::atomic<int>> calls) const {
  return [s = signer, calls](const Context&) -> Result<std::shared_ptr<trelkit::rellum::rest::Signer>> {
    if (calls) calls->fetch_add(1);
    return std::static_pointer_cast<trelkit::rellum::rest::Signer>(s);
  };
}

Result<std::shared_ptr<SessionOrientedClient>> Fake::Client() const {
  auto c = NewSessionOrientedClient(host, port, Getter());
  ZT_CHECK(Trust(*c));
  return c;
}

Status Fake::Trust(SessionOrientedClient& c) const {
  return c.SoapClient()->SetRootCAs(caFile);
}

}  // namespace zt::server::pkg::crvrestlib::crvresttest
