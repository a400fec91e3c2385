// The initial inventory of a simulated management server: the service instance with its service
// content ("CorvelHub" about record), its managers and an empty root folder, in the default
// registry; the task manager is registered as a change handler of it.
#pragma once

#include <memory>
#include <string>

#include "trelkit/simulator/registry.h"

namespace zt::trelkit::simulator {

struct ModelOptions {
  // The about record's API type: "CorvelHub" for a management server, "HostAgent" for a single
  // host.
  std::string ApiType = "CorvelHub";
  std::string ApiVersion = "8.0.2.0";
};

// Builds the inventory into a fresh default registry (ResetMap) and answers it. Starts the
// simulator first: InitVMs, which starts the libraries below it.
std::shared_ptr<Registry> BuildInventory(const ModelOptions& opts = {});

// The fixed references of the model's objects.
inline const MOR kRootFolderRef{"Folder", "group-d1"};
inline const MOR kPropertyCollectorRef{"PropertyCollector", "propertyCollector"};
inline const MOR kSessionManagerRef{"SessionManager", "SessionManager"};
inline const MOR kTaskManagerRef{"TaskManager", "TaskManager"};
inline const MOR kOptionManagerRef{"OptionManager", "OptionManager"};

}  // namespace zt::trelkit::simulator
