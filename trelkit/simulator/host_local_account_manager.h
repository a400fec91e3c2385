// The local account manager of the simulated hosts: creates and removes user accounts in the
// simulator's one user directory, so that user searches find them.
#pragma once

#include <memory>

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

// The account manager's reference in the service content.
inline const MOR kHostLocalAccountManagerRef{"HostLocalAccountManager", "ha-localacctmgr"};

class HostLocalAccountManager : public Object {
 public:
  explicit HostLocalAccountManager(xml::Value mo) : Object(std::move(mo)) {}
  // A new manager under ref (not registered).
  static std::shared_ptr<HostLocalAccountManager> New(const MOR& ref);

  const Operations& Ops() const override;

  xml::Value CreateUser(Context& ctx, const xml::Value& req);
  xml::Value RemoveUser(Context& ctx, const xml::Value& req);
  xml::Value UpdateUser(Context& ctx, const xml::Value& req);
};

}  // namespace zt::trelkit::simulator
