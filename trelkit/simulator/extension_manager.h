// The extension manager: the extensions other components register under their keys. Every change
// of an extension is reported as a change of the keyed property extensionList["<key>"] ("add" for
// a new key, "assign" for an update, "remove" for an unregistered key), the form in which clients
// watch single extensions.
#pragma once

#include <memory>

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

class ExtensionManager : public Object {
 public:
  explicit ExtensionManager(xml::Value mo) : Object(std::move(mo)) {}
  // A new, unregistered manager with the reference ("ExtensionManager", "ExtensionManager") and no
  // extension.
  static std::shared_ptr<ExtensionManager> New();

  const Operations& Ops() const override;

  // The extension of the key, or none.
  xml::Value FindExtension(Context& ctx, const xml::Value& req);
  // A key registered already: InvalidArgument.
  xml::Value RegisterExtension(Context& ctx, const xml::Value& req);
  // A key not registered: NotFound.
  xml::Value UpdateExtension(Context& ctx, const xml::Value& req);
  xml::Value UnregisterExtension(Context& ctx, const xml::Value& req);
};

inline const MOR kExtensionManagerRef{"ExtensionManager", "ExtensionManager"};

}  // namespace zt::trelkit::simulator
