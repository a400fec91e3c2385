#include "k8sapis/meta/clientset.h"

namespace zt::k8sapis::meta {

namespace k8s = platform::k8s;

Result<k8s::RestClient> NewGroupRestClient(k8s::RestConfig config, GroupVersion gv) {
  config.group_version = {std::string(gv.Group), std::string(gv.Version)};
  config.api_path = "/apis";
  if (config.user_agent.empty()) config.user_agent = k8s::DefaultUserAgent();
  return k8s::RestClient::Create(config);
}

Result<k8s::RestConfig> ClientsetConfig(const k8s::RestConfig& config) {
  k8s::RestConfig copy = config;
  if (auto s = k8s::SetSharedRateLimiter(copy); !s) return platform::errors::Fail(s.error());
  return copy;
}

Result<k8s::DynamicClient> NewDiscoveryClient(const k8s::RestConfig& config) {
  return k8s::DynamicClient::Create(k8s::WithDiscoveryDefaults(config));
}

}  // namespace zt::k8sapis::meta
