// Helpers over the management server: the extension monitor, which tells listeners when the
// extension registered under a key is added, changed or removed, and the conversion of the
// service's global object ids.
//
//   auto mon = crvhelper::NewExtensionMonitor(ctx, client->Client());
//   mon->AddExtensionChangeListener("example.brannix.lattix.management.lattixt", listener);
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/timex/clock.h"
#include "server/pkg/crvhelper/types/types.h"
#include "trelkit/trel25/client.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::server::pkg::crvhelper {

using platform::context::Context;
namespace tt = trelkit::trel25::types;

// The pause before a failed watch is made again.
inline constexpr std::chrono::seconds wfuRetryInterval{5};

class ExtensionChangeListener {
 public:
  virtual ~ExtensionChangeListener() = default;
  virtual void ExtensionAdded(const std::string& key, const tt::Extension& extension) = 0;
  virtual void ExtensionRemoved(const std::string& key) = 0;
  virtual void ExtensionUpdated(const std::string& key, const tt::Extension& extension) = 0;
};

class ExtensionMonitor {
 public:
  virtual ~ExtensionMonitor() = default;
  // Listeners of one key hear its changes in registration order, on the monitor's own task. A
  // listener must not add listeners or stop the monitor from inside its calls.
  virtual void AddExtensionChangeListener(const std::string& key, std::shared_ptr<ExtensionChangeListener> l) = 0;
  // Ends the watch, waits for it and forgets every listener; the monitor can be used again.
  virtual void Stop() = 0;
};

// A monitor of the extension manager's extensionList over the client's session; no watch runs
// until the first listener is added. The watch is the task of a task group the monitor owns (a new
// group for each restart). retry: the pause after a failed watch, measured on clock (tests).
std::shared_ptr<ExtensionMonitor> NewExtensionMonitor(const Context& ctx, trelkit::trel25::ClientPtr crvClient,
                                                      std::chrono::steady_clock::duration retry = wfuRetryInterval,
                                                      const platform::timex::Clock& clock = platform::timex::RealClock());

// The key of a change's property name: `extensionList["key"]` gives key (white space trimmed).
std::string parseExtensionKey(std::string_view name);
// `extensionList["key"]`.
std::string formatPropertyPath(std::string_view key);

// Global ids: the object id, ":" and the server's instance UUID.
class Client {
 public:
  // The text before the last ":" when it stands after the first character; otherwise the id
  // unchanged with the error "invalid IDLANG1 ID format: %s".
  std::pair<std::string, Status> FromIdlang1ID(const std::string& id) const;
};

}  // namespace zt::server::pkg::crvhelper
