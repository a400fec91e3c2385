// The single sign-on administration service's fault names, each entered into the type registry as
// a name of the management API's fault record it stands for, so that such a fault decodes as that
// record (a NotAuthenticated fault is recognised by its record type wherever it comes from).
#pragma once

#include <span>

#include "trelkit/trel25/types/registration.h"

namespace zt::trelkit::ssoadmin::types {

// "SsoFaultNotAuthenticated" -> NotAuthenticated, "SsoFaultNoPermission" -> NoPermission,
// "SsoFaultInvalidCredentials" -> InvalidLogin,
// "SsoAdminFaultDuplicateSolutionCertificateFaultFault" -> InvalidArgument.
std::span<const trel25::types::Registration> FaultRegistrations();

}  // namespace zt::trelkit::ssoadmin::types
