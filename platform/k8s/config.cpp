#include "platform/k8s/config.h"

#include <cerrno>

#include <fmt/format.h>

namespace zt::platform::k8s {

namespace {

std::string ProcessName() {
  const char* name = program_invocation_short_name;
  return name && *name ? name : "unknown";
}

constexpr std::string_view Arch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

}  // namespace

std::string DefaultUserAgent() {
  return fmt::format("{}/{} ({}/{}) kubernetes/{}", ProcessName(), kClientVersion, "linux", Arch(), kClientCommit);
}

Status SetSharedRateLimiter(RestConfig& config) {
  if (config.rate_limiter || !(config.qps > 0)) return {};
  if (config.burst <= 0) {
    return errors::Failf("burst is required to be greater than 0 when RateLimiter is not set and QPS is set to greater than 0");
  }
  config.rate_limiter = std::make_shared<RateLimiter>(config.qps, config.burst);
  return {};
}

RestConfig WithDiscoveryDefaults(RestConfig config) {
  if (config.timeout.count() == 0) config.timeout = std::chrono::seconds(32);
  if (config.burst == 0 && config.qps < 100) config.burst = 100;
  return config;
}

}  // namespace zt::platform::k8s
