// What every typed clientset of the custom resources shares: the group client's REST client
// (setConfigDefaults: the group/version, the API path "/apis", the default user agent), the
// clientset's copy of the configuration with its one shared rate limiter, the discovery client,
// and typed clients over a group client's REST client.
#pragma once

#include <memory>
#include <string>

#include "k8sapis/meta/meta.h"
#include "platform/errors/errors.h"
#include "platform/k8s/client.h"
#include "platform/k8s/config.h"
#include "platform/k8s/typed.h"

namespace zt::k8sapis::meta {

// The REST client of one group/version from a copy of config.
Result<platform::k8s::RestClient> NewGroupRestClient(platform::k8s::RestConfig config, GroupVersion gv);

// A group client G (constructed from its REST client) of one group/version.
template <class G>
Result<std::shared_ptr<G>> NewGroupClient(const platform::k8s::RestConfig& config, GroupVersion gv) {
  auto rest = NewGroupRestClient(config, gv);
  if (!rest) return platform::errors::Fail(rest.error());
  return std::make_shared<G>(std::move(*rest));
}

// The copy of config that a clientset builds its clients from: without a limiter and with QPS above
// 0 it gets one token bucket that all clients share; a burst below 1 then fails with "burst is
// required to be greater than 0 when RateLimiter is not set and QPS is set to greater than 0".
Result<platform::k8s::RestConfig> ClientsetConfig(const platform::k8s::RestConfig& config);

// The discovery client, with the discovery defaults on its own copy (32 s time-out, burst 100).
Result<platform::k8s::DynamicClient> NewDiscoveryClient(const platform::k8s::RestConfig& config);

// The verbs of kind T's typed client unless its clientset names fewer: all of them, without
// UpdateStatus where the resource has no status subresource.
template <class T>
inline constexpr platform::k8s::Verbs kDefaultVerbs =
    T::kStatusSubresource ? platform::k8s::kAllVerbs
                          : platform::k8s::kAllVerbs.Without(platform::k8s::Verbs::kUpdateStatus);

// The typed client of kind T over a group client's REST client; ns is the namespace of a namespaced
// kind ("" lists and watches across all namespaces), and empty for a cluster-scoped one.
template <class T, class TList, platform::k8s::Verbs kVerbs = kDefaultVerbs<T>>
using TypedClientFor = platform::k8s::TypedClient<T, TList, kVerbs>;

template <class T, class TList, platform::k8s::Verbs kVerbs = kDefaultVerbs<T>>
TypedClientFor<T, TList, kVerbs> NewTypedClient(const platform::k8s::RestClient& rest, GroupVersion gv,
                                                std::string ns = {}) {
  platform::k8s::GroupVersionResource gvr{std::string(gv.Group), std::string(gv.Version), std::string(T::kPlural)};
  return TypedClientFor<T, TList, kVerbs>(platform::k8s::ResourceClient(rest, std::move(gvr), std::move(ns)),
                                          std::string(T::kKind));
}

}  // namespace zt::k8sapis::meta
