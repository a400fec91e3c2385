// Plain HTTP handlers of the service next to its JSON-RPC endpoints: the health probe and the
// download of the message bundle.
#pragma once

#include <string>
#include <string_view>

#include "platform/http/server/server.h"

namespace zt::server::restapi {

using platform::http::server::Request;
using platform::http::server::ResponseWriter;

// The path prefix the message bundle handler is mounted at, and the bundle's file name.
inline constexpr std::string_view kResourceBundlePrefix = "zeltor/resourcebundle/";
inline constexpr std::string_view kResourceBundleName = "zeltorsvcResourceBundle.zip";

// 200 with an empty body, for any method.
struct Health {
  void operator()(const Request& request, ResponseWriter& w) const;
};

// GET "/zeltor/resourcebundle/zeltorsvcResourceBundle.zip": the message catalog archive of the
// appliance, with Last-Modified, conditional requests and byte ranges.
struct ResourceBundleHandler {
  void operator()(const Request& request, ResponseWriter& w) const;
};

// One line describing a request for the handlers' answers and logs:
// "&{GET /zeltor/health HTTP/1.1 host:127.0.0.1:8080 remote:127.0.0.1:5432}".
std::string DescribeRequest(const Request& request);

}  // namespace zt::server::restapi
