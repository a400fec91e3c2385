// The resources of a kind registry served by a fake API server.
#pragma once

#include <algorithm>
#include <cctype>

#include "k8sapis/meta/scheme.h"
#include "testing/k8sfake/k8sfake.h"

namespace zt::test::k8sfake {

inline void ServeResources(Fake& fake, const k8sapis::meta::Scheme& scheme) {
  for (const auto& [gvk, info] : scheme.Resources()) {
    if (info.Plural.empty()) continue;
    std::string singular = gvk.Kind;
    std::transform(singular.begin(), singular.end(), singular.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    fake.AddResource({.group = gvk.Group,
                      .version = gvk.Version,
                      .resource = info.Plural,
                      .kind = gvk.Kind,
                      .singular = singular,
                      .namespaced = info.Namespaced,
                      .status = info.StatusSubresource});
  }
}

}  // namespace zt::test::k8sfake
