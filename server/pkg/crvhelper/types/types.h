// The extension manager as the extension monitor and its users see it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/context/context.h"
#include "platform/errors/errors.h"

namespace zt::trelkit::trel25::types {
struct Extension;
}  // namespace zt::trelkit::trel25::types

namespace zt::server::pkg::crvhelper::types {

using platform::context::Context;

class ExtensionManagerIf {
 public:
  virtual ~ExtensionManagerIf() = default;
  // The extension registered under key, or none when there is no such extension.
  virtual Result<std::optional<trelkit::trel25::types::Extension>> Find(const Context& ctx,
                                                                        const std::string& key) const = 0;
};

using ExtensionManagerPtr = std::shared_ptr<ExtensionManagerIf>;

}  // namespace zt::server::pkg::crvhelper::types
