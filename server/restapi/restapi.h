// Plain HTTP handlers of the service next to its JSON-RPC endpoints: the health probe, the
// download of the message bundle and the download of a supervisor's support bundle.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context/context.h"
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

// ---- Support bundles ----

// The path of a support-bundle download; the group clusterMoid is the cluster's managed-object id.
inline constexpr std::string_view kSupportBundlePattern =
    R"(^\/zeltor\/namespace_management\/rest\/kubeInstances\/(?P<clusterMoid>[a-zA-Z0-9-_]+)\/support-bundle$)";
// Longest request body read (the body holds one token).
inline constexpr size_t kMaxSupportBundleBody = 64 * 1024;

// The answer of a ticket claim: status 0 when the ticket is now claimed, else the status and text
// of the refusal (401 "No download ticket was found for cluster with identifier %s.", "Invalid token
// value.", "Another support bundle download operation is already in progress for this cluster.").
struct TicketClaim {
  int status = 0;
  std::string text{};
};

// The one-time download tickets of support bundles, one per cluster (kept by the support-bundle
// operations, which create them).
class SupportBundleTickets {
 public:
  virtual ~SupportBundleTickets() = default;
  virtual TicketClaim ClaimTicket(const Context& ctx, std::string_view token, std::string_view cluster_moid) = 0;
  virtual void DeleteTicket(std::string_view cluster_moid) = 0;
};

// The supervisor of a cluster as the supervisor catalog holds it; opaque to the handler, handed to
// the bundler.
using Supervisor = std::any;

// Streams a supervisor's support bundle as the reply and handles its own failures.
class SupportBundler {
 public:
  virtual ~SupportBundler() = default;
  virtual void GenerateSupportBundle(const Context& ctx, const Supervisor& supervisor, ResponseWriter& w) = 0;
};

struct SupportBundleSources {
  // The catalog's supervisor of a cluster, or none.
  std::function<std::optional<Supervisor>(std::string_view cluster_moid)> find_supervisor;
  std::shared_ptr<SupportBundleTickets> tickets;
  // Makes the bundler of one download.
  std::function<std::unique_ptr<SupportBundler>()> new_support_bundler;
};

// POST "/zeltor/namespace_management/rest/kubeInstances/<cluster>/support-bundle" with the body
// {"zeltor-support-bundle-token": "<token>"}: claims the cluster's ticket with the token, streams
// the bundle and deletes the ticket afterwards (one download per ticket, whatever the outcome).
class SupportBundleHandler {
 public:
  explicit SupportBundleHandler(SupportBundleSources sources);
  void operator()(const Request& request, ResponseWriter& w) const;

 private:
  std::shared_ptr<const SupportBundleSources> sources_;
};

// One line describing a request for the handlers' answers and logs:
// "&{GET /zeltor/health HTTP/1.1 host:127.0.0.1:8080 remote:127.0.0.1:5432}".
std::string DescribeRequest(const Request& request);

}  // namespace zt::server::restapi
