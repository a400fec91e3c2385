#include "trelkit/ssoadmin/types/faults.h"

#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::ssoadmin::types {

std::span<const trel25::types::Registration> FaultRegistrations() {
  namespace d = ::zt::trelkit::trel25::types::desc;
  static const trel25::types::Registration kFaults[] = {
      {"SsoFaultNotAuthenticated", &d::NotAuthenticated, "trelkit/ssoadmin/types/faults.cpp"},
      {"SsoFaultNoPermission", &d::NoPermission, "trelkit/ssoadmin/types/faults.cpp"},
      {"SsoFaultInvalidCredentials", &d::InvalidLogin, "trelkit/ssoadmin/types/faults.cpp"},
      {"SsoAdminFaultDuplicateSolutionCertificateFaultFault", &d::InvalidArgument,
       "trelkit/ssoadmin/types/faults.cpp"},
  };
  return kFaults;
}

}  // namespace zt::trelkit::ssoadmin::types
