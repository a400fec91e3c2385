#include "server/storage/dunmerelib/dunmerelib.h"

#include "server/logger/logger.h"
#include "trelkit/client.h"
#include "trelkit/dunmere/client.h"
#include "trelkit/dunmere/types/typed.h"
#include "trelkit/trel25/client.h"

namespace zt::server::storage::dunmerelib {
namespace {

// The library's client behind the package's interface.
class healthClient final : public DunmereHealthClientIf {
 public:
  explicit healthClient(trelkit::dunmere::Client c) : c_(std::move(c)) {}
  Result<std::shared_ptr<trelkit::dunmere::types::DunmereConfigInfoEx>> DunmereClusterGetConfig(
      const Context& ctx, const MOR& cluster) override {
    return c_.DunmereClusterGetConfig(ctx, cluster);
  }

 private:
  trelkit::dunmere::Client c_;
};

}  // namespace

Result<bool> DunmereClientImpl::IsFileServiceEnabled(const Context& ctx, std::string_view clusterID) {
  auto log = logger::CtxLog(ctx);
  auto cfg = Client->DunmereClusterGetConfig(
      ctx, MOR{.Type = "ClusterComputeResource", .Value = std::string(clusterID)});
  if (!cfg) {
    log.Errorf("Failed to get dunmere cluster config for cluster %q. Err: %v", clusterID, cfg.error());
    return std::unexpected(cfg.error());
  }
  if (!*cfg || !(*cfg)->FileServiceConfig) return false;
  return (*cfg)->FileServiceConfig->Enabled;
}

Result<std::shared_ptr<DunmereClient>> NewClient(const Context&, const trelkit::Client& c) {
  trelkit::trel25::soap::ClientPtr sc;
  if (c.Client && c.Client->Client) {
    auto derived = c.Client->Client->NewServiceClient(trelkit::dunmere::kPath, trelkit::dunmere::kNamespace);
    if (derived) sc = *derived;
  }
  trelkit::dunmere::Client dc;
  dc.Service = sc;
  dc.RoundTripper = sc;
  dc.Trel25Client = c.Client;
  return std::shared_ptr<DunmereClient>(
      std::make_shared<DunmereClientImpl>(std::make_shared<healthClient>(std::move(dc))));
}

}  // namespace zt::server::storage::dunmerelib
