// The appliance's log forwarding configuration ("/rest/appliance/logging/forwarding").
//
//   logging::Manager m(restClient);
//   ZT_TRY(std::vector<logging::Forwarding> targets, m.Forwarding(ctx));
#pragma once

#include <string>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/rellum/rest/rest.h"

namespace zt::trelkit::rellum::appliance::logging {

namespace json = ::zt::platform::json;
using platform::context::Context;

inline constexpr std::string_view kForwardingPath = "/appliance/logging/forwarding";

// One forwarding target; each member is left out of JSON when empty or zero (callers re-encode the
// list for other systems).
struct Forwarding {
  std::string Hostname{};
  int64_t Port = 0;
  std::string Protocol{};
  static constexpr auto JSONFields() {
    return json::Fields("logging.Forwarding",
                        json::Field("hostname", &Forwarding::Hostname, json::kOmitEmpty),
                        json::Field("port", &Forwarding::Port, json::kOmitEmpty),
                        json::Field("protocol", &Forwarding::Protocol, json::kOmitEmpty));
  }
};

class Manager {
 public:
  explicit Manager(rest::ClientPtr c) : Client(std::move(c)) {}

  // The shared REST client (not owned).
  rest::ClientPtr Client;

  // The forwarding targets in reply order.
  Result<std::vector<logging::Forwarding>> Forwarding(const Context& ctx);

 private:
  rest::Resource getManagerResource() const;
};

}  // namespace zt::trelkit::rellum::appliance::logging
