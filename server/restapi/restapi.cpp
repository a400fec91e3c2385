#include "server/restapi/restapi.h"

#include "platform/fmt/gofmt.h"
#include "platform/http/server/mux.h"
#include "server/constant/paths.h"
#include "server/logger/logger.h"
#include "server/pkg/http/handlers/handlers.h"

namespace zt::server::restapi {
namespace {

namespace srv = platform::http::server;
namespace handlers = pkg::http::handlers;

// The plain error reply; every one is logged at debug level too.
void Fail(ResponseWriter& w, const std::string& text, int code) {
  logger::StdLog().Debugf("%s", text);
  srv::WriteError(w, text, code);
}

}  // namespace

std::string DescribeRequest(const Request& request) {
  return platform::gofmt::Sprintf("&{%s %s HTTP/%d.%d host:%s remote:%s}", request.method, request.target,
                                  request.proto_major, request.proto_minor, request.host,
                                  request.remote_address);
}

void Health::operator()(const Request&, ResponseWriter& w) const {
  w.WriteHeader(200);
}

void ResourceBundleHandler::operator()(const Request& request, ResponseWriter& w) const {
  if (request.method != "GET") {
    Fail(w,
         platform::gofmt::Sprintf(
             "Request %v was routed to Resource Bundle Handler, which only supports GETs.",
             DescribeRequest(request)),
         405);
    return;
  }
  if (request.path != platform::gofmt::Sprintf("/%szeltorsvcResourceBundle.zip", kResourceBundlePrefix)) {
    logger::StdLog().Debugf(
        "Request was routed to Resource Bundle Handler, and attempted to request a bogus file. Request was: "
        "%v.",
        DescribeRequest(request));
    Fail(w, "This request is not allowed.", 404);
    return;
  }
  auto file = handlers::OpenFile(constant::AppliancePath(constant::kMessageCatalogArchive));
  if (!file) {
    logger::StdLog().Errorf("zeltorsvc may not be installed properly. Open error was %v", file.error());
    Fail(w, "Bundle not found.", 404);
    return;
  }
  std::optional<std::chrono::system_clock::time_point> mod_time;
  if (auto info = (*file)->Stat(); info) {
    mod_time = info->mod_time;
  } else {
    logger::StdLog().Debugf(
        "Error statting bundle file: %v. Serving the resource bundle may not work as predicted.",
        info.error());
  }
  handlers::ServeContent(w, request, kResourceBundleName, mod_time, **file);
}

}  // namespace zt::server::restapi
