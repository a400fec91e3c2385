// Where the management server runs: IsCloudCrvFn asks its identity service for the deployment
// type once and remembers a successful answer ("CLOUD": the cloud service).
#pragma once

#include <functional>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/sync/setting.h"

namespace zt::server::compatibility {

using IsCloudCrvFunc = std::function<Result<bool>(const Context& ctx)>;
// The function in force: isCloudCrvImpl unless replaced (a test's Override).
platform::sync::Setting<IsCloudCrvFunc>& IsCloudCrvFn();
// The default: a failed query is "Failed to validate where Corvel is hosted. Error: <err>".
Result<bool> isCloudCrvImpl(const Context& ctx);
// Tests: forgets the remembered answer.
void ResetIsCloudCrvForTest();

}  // namespace zt::server::compatibility
