// The service's client of the distributed-storage health service: whether the file service is
// enabled on a compute cluster. One SOAP call per question; no state, no cache, no login of its
// own (it rides on the management server's login it was made from).
#pragma once

#include <memory>
#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/trel25/types/mor.h"

namespace zt::trelkit {
class Client;
}  // namespace zt::trelkit
namespace zt::trelkit::dunmere::types {
struct DunmereConfigInfoEx;
}  // namespace zt::trelkit::dunmere::types

namespace zt::server::storage::dunmerelib {

using platform::context::Context;
using MOR = ::zt::trelkit::trel25::types::ManagedObjectReference;

// What the service asks of the distributed-storage health service.
class DunmereClient {
 public:
  virtual ~DunmereClient() = default;
  // clusterID: the compute cluster's managed-object id.
  virtual Result<bool> IsFileServiceEnabled(const Context& ctx, std::string_view clusterID) = 0;
};

// What the package needs of the library's distributed-storage client.
class DunmereHealthClientIf {
 public:
  virtual ~DunmereHealthClientIf() = default;
  virtual Result<std::shared_ptr<trelkit::dunmere::types::DunmereConfigInfoEx>> DunmereClusterGetConfig(
      const Context& ctx, const MOR& cluster) = 0;
};

class DunmereClientImpl final : public DunmereClient {
 public:
  explicit DunmereClientImpl(std::shared_ptr<DunmereHealthClientIf> client) : Client(std::move(client)) {}
  Result<bool> IsFileServiceEnabled(const Context& ctx, std::string_view clusterID) override;

  std::shared_ptr<DunmereHealthClientIf> Client;
};

// A client on the health endpoint ("/dunmereHealth") of the management server that c is
// connected to, under c's login. No network call; the error is always empty.
Result<std::shared_ptr<DunmereClient>> NewClient(const Context& ctx, const trelkit::Client& c);

}  // namespace zt::server::storage::dunmerelib
