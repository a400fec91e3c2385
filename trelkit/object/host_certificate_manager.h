// The certificate manager of a host.
#pragma once

#include "trelkit/object/host_system.h"
#include "trelkit/object/task.h"

namespace zt::trelkit::object {

// The certificate manager of a host, with the host it belongs to.
class HostCertificateManager : public Common {
 public:
  HostCertificateManager() = default;
  HostCertificateManager(trel25::ClientPtr c, MOR ref, MOR host)
      : Common(c, std::move(ref)), Host(std::move(c), std::move(host)) {}

  HostSystem Host;
};

inline HostCertificateManager NewHostCertificateManager(trel25::ClientPtr c, MOR ref, MOR host) {
  return HostCertificateManager(std::move(c), std::move(ref), std::move(host));
}

}  // namespace zt::trelkit::object
