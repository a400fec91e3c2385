// The extension manager: extensions registered with the server.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "trelkit/object/task.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::trelkit::object {

// The extension manager.
class ExtensionManager : public Common {
 public:
  using Common::Common;

  // The "extensionList" property, as the server holds it (empty when unset).
  Result<std::vector<types::Extension>> List(const Context& ctx) const;
  // FindExtension: the extension registered under key, or none when the server has none.
  Result<std::optional<types::Extension>> Find(const Context& ctx, const std::string& key) const;
  // RegisterExtension of the whole record.
  Status Register(const Context& ctx, const types::Extension& extension) const;
  // UpdateExtension.
  Status Update(const Context& ctx, const types::Extension& extension) const;
  // UnregisterExtension.
  Status Unregister(const Context& ctx, const std::string& key) const;
  // SetExtensionCertificate: the extension's certificate (PEM; left out when empty, so that the
  // server takes the session's own).
  Status SetCertificate(const Context& ctx, const std::string& key, const std::string& certificatePem) const;
};

// The service content's extensionManager.
inline ExtensionManager NewExtensionManager(const trel25::ClientPtr& c) {
  return ExtensionManager(c, ServiceContentRef(c->ServiceContent.ExtensionManager));
}

}  // namespace zt::trelkit::object
