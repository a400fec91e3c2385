// The fixture of the content-library and OVF client tests: the REST fake with its content
// services, and a REST client logged in to it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/json/reader.h"
#include "platform/url/url.h"
#include "testing/restfake/content.h"
#include "testing/restfake/restfake.h"
#include "testing/support/support.h"
#include "trelkit/rellum/rest/rest.h"

namespace zt::trelkit::rellum::contenttest {

namespace fake = ::zt::test::restfake;
namespace json = ::zt::platform::json;
using test::Must;
using test::MustOk;

struct ContentFixture {
  std::string password = fake::RandomID();
  std::unique_ptr<fake::Server> srv = Must(fake::Server::Start({.username = "admin", .password = password}));
  std::shared_ptr<fake::Content> content = install();
  rest::ClientPtr c = newClient();
  Context ctx = Context::Background();

  ContentFixture() {
    MustOk(c->Login(ctx, rest::UserInfo{"admin", password}));
    srv->ClearCalls();
  }

  std::shared_ptr<fake::Content> install() {
    auto s = std::make_shared<fake::Content>();
    srv->Install(s);
    return s;
  }

  // A client trusting the fake's authority (and the further ones given).
  rest::ClientPtr newClient(std::vector<std::string> cas = {}) {
    auto sc = trel25::soap::NewClient(Must(platform::url::Parse(srv->URL() + "/sdk")), false);
    cas.push_back(srv->CAPem());
    sc->DefaultTransport().TLSClientConfig()->SetRootCAs(cas);
    return Must(rest::NewClient(*sc));
  }

  // The calls so far other than the logins.
  std::vector<fake::Call> calls() const { return srv->Calls(); }
  // "METHOD /path?query" of the calls so far.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const fake::Call& c : srv->Calls()) out.push_back(c.method + " " + c.target);
    return out;
  }
  // The body of the last call as parsed JSON.
  json::Value lastBody() const {
    auto all = srv->Calls();
    if (all.empty()) return json::Value();
    return Must(json::Parse(all.back().body));
  }
  std::string url(std::string_view path) const { return srv->URL() + std::string(path); }
};

}  // namespace zt::trelkit::rellum::contenttest
