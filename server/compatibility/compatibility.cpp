#include "server/compatibility/compatibility.h"

#include <optional>

#include "server/trustmanagement/trustmanagement.h"

namespace zt::server::compatibility {

namespace errors = ::zt::platform::errors;

namespace {
// The answer once one was had.
platform::sync::Setting<std::optional<bool>>& remembered() {
  static auto* s = new platform::sync::Setting<std::optional<bool>>("compatibility.isCloud");
  return *s;
}
}  // namespace

platform::sync::Setting<IsCloudCrvFunc>& IsCloudCrvFn() {
  static auto* s = new platform::sync::Setting<IsCloudCrvFunc>("compatibility.IsCloudCrvFn", isCloudCrvImpl);
  return *s;
}

Result<bool> isCloudCrvImpl(const Context& ctx) {
  if (std::optional<bool> known = remembered().Get()) return *known;
  auto info = trustmanagement::Get(ctx);
  if (!info) return errors::Failf("Failed to validate where Corvel is hosted. Error: {}", info.error().Message());
  const bool cloud = info->Type == trustmanagement::kDeploymentTypeCloud;
  remembered().Set(cloud);
  return cloud;
}

void ResetIsCloudCrvForTest() {
  remembered().Set(std::nullopt);
}

}  // namespace zt::server::compatibility
