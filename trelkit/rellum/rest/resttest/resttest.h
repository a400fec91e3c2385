// REST clients of the REST fake (testing/restfake), for the tests of the REST clients.
//
//   auto srv = test::Must(restfake::Server::Start({.username = "u", .password = pw}));
//   auto c = test::Must(resttest::NewClient(*srv, rest::UserInfo{"u", pw}));
#pragma once

#include <optional>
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

}  // namespace zt::trelkit::rellum::rest::resttest
