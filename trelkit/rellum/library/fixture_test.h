// The fixture of the content-library and OVF client tests: the REST fake with its content
// services, and a REST client logged in to it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/json/reader.h"
#include "testing/restfake/content.h"
#include "testing/restfake/restfake.h"
#include "testing/support/support.h"
#include "trelkit/rellum/rest/rest.h"
#include "trelkit/rellum/rest/resttest/resttest.h"

namespace zt::trelkit::rellum::contenttest {

namespace fake = ::zt::test::restfake;
namespace json = ::zt::platform::json;
using test::Must;
using test::MustOk;

struct ContentFixture {
  rest::resttest::Fake<fake::Content> peer = Must(rest::resttest::Fake<fake::Content>::Start());
  fake::Server* srv = peer.srv.get();
  fake::Content* content = peer.service.get();
  rest::ClientPtr c = peer.client;
  std::string password = peer.password;
  Context ctx = Context::Background();

  ContentFixture() { srv->ClearCalls(); }

  // Another client logged in to the fake, trusting its authority and the further ones given.
  rest::ClientPtr newClient(std::vector<std::string> cas = {}) {
    rest::ClientPtr client = Must(rest::resttest::NewClient(*srv));
    cas.push_back(srv->CAPem());
    client->SoapClient()->DefaultTransport().TLSClientConfig()->SetRootCAs(cas);
    return client;
  }
  void login(const rest::ClientPtr& client) { MustOk(client->Login(ctx, rest::UserInfo{"u", password})); }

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
