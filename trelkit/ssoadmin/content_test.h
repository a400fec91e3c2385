// The administration service's answers to the two service-content requests, as a scripted peer
// gives them in tests: every managed object of the content is named after its member.
#pragma once

#include <string>

namespace zt::trelkit::ssoadmin::testcontent {

inline std::string AdminContent() {
  std::string out = "<SsoAdminServiceInstanceResponse xmlns=\"urn:sso\"><returnval>";
  for (const char* f : {"sessionManager", "configurationManagementService", "smtpManagementService",
                        "principalDiscoveryService", "principalManagementService", "roleManagementService",
                        "passwordPolicyService", "lockoutPolicyService", "domainManagementService",
                        "identitySourceManagementService", "systemManagementService", "computerManagementService",
                        "ssoHealthManagementService", "deploymentInformationService", "replicationService"}) {
    out += std::string("<") + f + " type=\"Sso" + f + "\">" + f + "</" + f + ">";
  }
  return out + "</returnval></SsoAdminServiceInstanceResponse>";
}

inline constexpr const char* kGroupCheck =
    "<SsoGroupcheckServiceInstanceResponse xmlns=\"urn:sso\"><returnval>"
    "<sessionManager type=\"SsoSessionManager\">gcSession</sessionManager>"
    "<groupCheckService type=\"SsoGroupCheckService\">groupCheck</groupCheckService>"
    "</returnval></SsoGroupcheckServiceInstanceResponse>";

}  // namespace zt::trelkit::ssoadmin::testcontent
