// Compute resources: standalone hosts and clusters.
#pragma once

#include "trelkit/object/task.h"

namespace zt::trelkit::object {

// A compute resource (a standalone host's).
class ComputeResource : public Common {
 public:
  using Common::Common;
};

inline ComputeResource NewComputeResource(trel25::ClientPtr c, MOR ref) {
  return ComputeResource(std::move(c), std::move(ref));
}

// A cluster: a compute resource of several hosts.
class ClusterComputeResource : public ComputeResource {
 public:
  using ComputeResource::ComputeResource;
};

inline ClusterComputeResource NewClusterComputeResource(trel25::ClientPtr c, MOR ref) {
  return ClusterComputeResource(std::move(c), std::move(ref));
}

}  // namespace zt::trelkit::object
