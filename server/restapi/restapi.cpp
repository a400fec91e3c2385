#include "server/restapi/restapi.h"

#include <re2/re2.h>

#include "platform/fmt/gofmt.h"
#include "platform/http/server/fileserver.h"
#include "platform/http/server/mux.h"
#include "platform/json/reader.h"
#include "platform/strings/strings.h"
#include "server/constant/paths.h"
#include "server/logger/logger.h"

namespace zt::server::restapi {
namespace {

namespace srv = platform::http::server;

// The plain error reply; every one is logged at debug level too.
void Fail(ResponseWriter& w, const std::string& text, int code) {
  logger::StdLog().Debugf("%s", text);
  srv::WriteError(w, text, code);
}

// The token of a support-bundle request body, or none when the body is not the JSON record (a
// member matches its key exactly, or else without regard to case; other members are ignored).
std::optional<std::string> SupportBundleToken(std::string_view body) {
  if (body.size() > kMaxSupportBundleBody) return std::nullopt;
  auto doc = platform::json::Parse(body, {.max_depth = 64});
  if (!doc) return std::nullopt;
  if (doc->IsNull()) return std::string();
  const auto* obj = doc->GetObject();
  if (obj == nullptr) return std::nullopt;
  constexpr std::string_view kKey = "zeltor-support-bundle-token";
  const platform::json::Value* token = doc->Find(kKey);
  if (token == nullptr) {
    for (const auto& [name, value] : *obj) {
      if (platform::strings::EqualFold(name, kKey)) token = &value;
    }
  }
  if (token == nullptr || token->IsNull()) return std::string();
  if (const std::string* s = token->GetString()) return *s;
  return std::nullopt;
}

const re2::RE2& SupportBundleMatcher() {
  static const re2::RE2 matcher{std::string(kSupportBundlePattern)};
  return matcher;
}

}  // namespace

SupportBundleHandler::SupportBundleHandler(SupportBundleSources sources)
    : sources_(std::make_shared<const SupportBundleSources>(std::move(sources))) {}

void SupportBundleHandler::operator()(const Request& request, ResponseWriter& w) const {
  std::string cluster;
  if (!re2::RE2::FullMatch(request.path, SupportBundleMatcher(), &cluster)) {
    Fail(w,
         platform::gofmt::Sprintf(
             "Request %v was routed to Support Bundle Handler, but its url path cannot be successfully parsed",
             DescribeRequest(request)),
         404);
    return;
  }
  if (request.method != "POST") {
    Fail(w,
         platform::gofmt::Sprintf("Request %v was routed to Support Bundle Handler, which only supports POSTs",
                                  DescribeRequest(request)),
         405);
    return;
  }
  std::optional<Supervisor> supervisor = sources_->find_supervisor(cluster);
  if (!supervisor) {
    Fail(w, platform::gofmt::Sprintf("KubeInstance by clusterMoid: %s not found in catalog", cluster), 404);
    return;
  }
  std::optional<std::string> token = SupportBundleToken(request.body);
  if (!token) {
    Fail(w,
         "Invalid request body. API expects a json-encoded request body containing a single field called "
         "`zeltor-support-bundle-token`",
         400);
    return;
  }
  if (token->empty()) {
    Fail(w, "zeltor-support-bundle-token required in request body but not specified", 401);
    return;
  }
  TicketClaim claim = sources_->tickets->ClaimTicket(request.context, *token, cluster);
  if (claim.status != 0) {
    Fail(w, claim.text, claim.status);
    return;
  }
  // The ticket serves this one download, however it ends.
  struct DeleteAfter {
    SupportBundleTickets& tickets;
    const std::string& cluster;
    ~DeleteAfter() { tickets.DeleteTicket(cluster); }
  } delete_after{*sources_->tickets, cluster};
  std::unique_ptr<SupportBundler> bundler = sources_->new_support_bundler();
  bundler->GenerateSupportBundle(request.context, *supervisor, w);
}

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
  auto file = srv::OpenFile(constant::AppliancePath(constant::kMessageCatalogArchive));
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
  srv::ServeContent(w, request, kResourceBundleName, mod_time, **file);
}

}  // namespace zt::server::restapi
