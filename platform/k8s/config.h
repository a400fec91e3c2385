// The REST configuration of a Kubernetes client: where the API server is, how it is trusted and
// how the client authenticates and paces itself.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/k8s/types.h"
#include "platform/workqueue/ratelimit.h"

namespace zt::platform::k8s {

using RateLimiter = workqueue::TokenBucket;

// Gives a new bearer token when the server refused the current one (401); the request is then
// sent once more with it.
using TokenRefresh = std::function<Result<std::string>(const Context&)>;

// The default pacing of a client without a limiter of its own: 5 requests per second, bursts of 10.
inline constexpr float kDefaultQPS = 5;
inline constexpr int kDefaultBurst = 10;

struct RestConfig {
  // "https://127.0.0.2:6443"; a path after the address prefixes every request.
  std::string host{};
  // "/api" or "/apis" and the group/version of a typed group client; the dynamic client builds
  // its paths from each resource's group instead.
  std::string api_path{};
  GroupVersion group_version{};
  // Trust: the CA bundle (PEM text or file) the server's certificate must chain to; insecure skips
  // the check (never the default).
  std::string ca_pem{};
  std::string ca_file{};
  bool insecure = false;
  // Secret: never logged, never in an error text.
  std::string bearer_token{};
  TokenRefresh token_refresh{};
  // Empty: DefaultUserAgent().
  std::string user_agent{};
  // Limit of each request except watches (0: none beyond the caller's context).
  std::chrono::milliseconds timeout{0};
  // Pacing when no rate_limiter is given: QPS 0 counts as kDefaultQPS, burst 0 as kDefaultBurst.
  float qps = 0;
  int burst = 0;
  std::shared_ptr<RateLimiter> rate_limiter{};
  // Content type of request bodies; empty: "application/json".
  std::string content_type{};
};

// The version and commit this client reports in its user agent.
inline constexpr std::string_view kClientVersion = "v0.1.0";
inline constexpr std::string_view kClientCommit = "unknown";

// "%s/%s (%s/%s) kubernetes/%s": process name, client version, operating system, processor
// architecture and commit ("zeltorsvc/v0.1.0 (linux/amd64) kubernetes/unknown").
std::string DefaultUserAgent();

// The clientset rule: a configuration without a limiter whose QPS is above 0 gets one token bucket
// (QPS per second, bucket of burst), shared by every client built from it; a burst below 1 then
// fails with "burst is required to be greater than 0 when RateLimiter is not set and QPS is set to
// greater than 0". QPS 0 leaves the configuration as it is.
Status SetSharedRateLimiter(RestConfig& config);

// The discovery client's defaults on a copy: a timeout of 32 s when none is set, burst 100 when
// burst is 0 and QPS below 100.
RestConfig WithDiscoveryDefaults(RestConfig config);

}  // namespace zt::platform::k8s
