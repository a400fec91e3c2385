#include "server/compatibility/compatibility.h"

#include <mutex>
#include <optional>

#include "server/trustmanagement/trustmanagement.h"

namespace zt::server::compatibility {

namespace errors = ::zt::platform::errors;

namespace {
std::mutex g_mu;
std::optional<bool> g_is_cloud;
}  // namespace

IsCloudCrvFunc& IsCloudCrvFn() {
  static auto* f = new IsCloudCrvFunc(isCloudCrvImpl);
  return *f;
}

Result<bool> isCloudCrvImpl(const Context& ctx) {
  {
    std::lock_guard lock(g_mu);
    if (g_is_cloud) return *g_is_cloud;
  }
  auto info = trustmanagement::Get(ctx);
  if (!info) return errors::Failf("Failed to validate where Corvel is hosted. Error: {}", info.error().Message());
  const bool cloud = info->Type == trustmanagement::kDeploymentTypeCloud;
  std::lock_guard lock(g_mu);
  g_is_cloud = cloud;
  return cloud;
}

void ResetIsCloudCrvForTest() {
  std::lock_guard lock(g_mu);
  g_is_cloud.reset();
}

}  // namespace zt::server::compatibility
