// The guest-cluster telemetry fragment over the mirror tables kube_pods and
// kube_merrow_kubernetes_clusters.
#pragma once

#include <string>

#include "platform/context/context.h"
#include "platform/errors/errors.h"

namespace zt::server::stats {

// One collection; ctx carries the logger, the database handle and the statements' deadline.
class tClusterMetricsSrv {
 public:
  explicit tClusterMetricsSrv(Context ctx);
  // The JSON array of one record per namespace.
  Result<std::string> GetMetrics();

 private:
  Context ctx_;
};

}  // namespace zt::server::stats
