// The authorization manager: roles, privileges and permissions.
#pragma once

#include "trelkit/object/task.h"

namespace zt::trelkit::object {

// The authorization manager.
class AuthorizationManager : public Common {
 public:
  using Common::Common;
};

// The service content's authorizationManager.
inline AuthorizationManager NewAuthorizationManager(const trel25::ClientPtr& c) {
  return AuthorizationManager(c, ServiceContentRef(c->ServiceContent.AuthorizationManager));
}

}  // namespace zt::trelkit::object
