// REST clients of the REST fake (testing/restfake), for the tests of the REST clients.
//
//   auto srv = test::Must(restfake::Server::Start({.username = "u", .password = pw}));
//   auto c = test::Must(resttest::NewClient(*srv, rest::UserInfo{"u", pw}));
//   auto f = test::Must(resttest::Fake<restfake::Tagging>::Start());  // f.srv, f.service, f.client
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"
#include "testing/restfake/restfake.h"
#include "trelkit/rellum/rest/rest.h"

namespace zt::trelkit::rellum::rest::resttest {

// A client of the fake's endpoint (a path after the host, possibly with a query), trusting the
// fake's CA; logged in when login is given.
Result<ClientPtr> NewClient(const test::restfake::Server& srv,
                            const std::optional<UserInfo>& login = std::nullopt,
                            std::string_view endpoint = "/sdk");

// A fake with one service of type S installed and a client logged in to it as "u" with a random
// password.
template <class S>
struct Fake {
  std::string password;
  std::unique_ptr<test::restfake::Server> srv;
  std::shared_ptr<S> service;
  ClientPtr client;

  static Result<Fake> Start() {
    Fake f;
    f.password = test::restfake::RandomID();
    ZT_TRY(f.srv, test::restfake::Server::Start({.username = "u", .password = f.password}));
    f.service = std::make_shared<S>();
    f.srv->Install(f.service);
    ZT_TRY(f.client, NewClient(*f.srv, UserInfo{"u", f.password}));
    return f;
  }
};

}  // namespace zt::trelkit::rellum::rest::resttest
