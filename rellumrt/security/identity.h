// Who is calling: the caller's identity that the authentication filter stores in the call's
// security context, the helpers that read it back, the scheme identifiers, and the plain security
// context that client-side connectors use to present an API session id.
//
// The identity lives in the security context's typed member `identity` (never in its property
// map, which holds what the caller sent). A stored identity is shared by the calls of one API
// session and never changed once stored.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "rellumrt/core/context.h"

namespace zt::rellumrt::security {

inline constexpr std::string_view kNoAuthenticationScheme = "example.brannix.rellum.std.security.no_authentication";
inline constexpr std::string_view kSessionIdScheme = "example.brannix.rellum.std.security.session_id";
inline constexpr std::string_view kSamlHokTokenScheme = "example.brannix.rellum.std.security.saml_hok_token";
inline constexpr std::string_view kSamlBearerTokenScheme = "example.brannix.rellum.std.security.saml_bearer_token";

// Security-context property names.
inline constexpr std::string_view kSchemeIdKey = "schemeId";
inline constexpr std::string_view kSessionIdKey = "sessionId";
inline constexpr std::string_view kSamlTokenKey = "samlToken";
inline constexpr std::string_view kSignatureKey = "signature";
inline constexpr std::string_view kSignatureAlgorithmKey = "signatureAlgorithm";
inline constexpr std::string_view kRequestAuthenticatedKey = "requestAuthenticated";
inline constexpr std::string_view kAuthnIdentityKey = "authnIdentity";

class UserIdentity {
 public:
  explicit UserIdentity(std::string user_name) : user_name_(std::move(user_name)) {}
  UserIdentity(std::string user_name, std::optional<std::string> domain, std::vector<std::string> groups)
      : user_name_(std::move(user_name)), domain_(std::move(domain)), groups_(std::move(groups)) {}

  const std::string& UserName() const { return user_name_; }
  const std::optional<std::string>& Domain() const { return domain_; }
  const std::vector<std::string>& Groups() const { return groups_; }
  void SetDomain(std::optional<std::string> domain) { domain_ = std::move(domain); }
  void SetGroups(std::vector<std::string> groups) { groups_ = std::move(groups); }

  bool operator==(const UserIdentity&) const = default;

 private:
  std::string user_name_;
  std::optional<std::string> domain_;
  std::vector<std::string> groups_;
};
using UserIdentityPtr = std::shared_ptr<const UserIdentity>;

// An identity with that name, no domain and no groups.
std::shared_ptr<UserIdentity> NewUserIdentity(std::string user_name);

// The caller's identity: none (no error) for a call let through anonymously. No security context:
// the runtime error "rellum.security.authentication.failed.missing_security_context". No typed
// identity while the property map holds "authnIdentity" (something a caller put there): the runtime
// error "rellum.security.authentication.failed.identity_convert_error", so that it never reads as
// an anonymous call.
Result<UserIdentityPtr> RetrieveUserIdentity(const core::ExecutionContextPtr& ec);
// The name privileges are checked under: domain, "\" and name with a domain (also an empty one),
// else the name alone.
std::string RetrieveUserName(const UserIdentity& identity);
const std::vector<std::string>& RetrieveUserGroups(const UserIdentity& identity);

// A plain security context over a property map.
class SessionSecurityContext : public core::SecurityContext {
 public:
  core::SecurityProperties& GetAllProperties() override { return properties_; }
  const std::any* Property(const std::string& name) const override;
  void SetProperty(const std::string& name, std::any value) override;
  // The map as one JSON object (the framework's security-context writer).
  Result<std::string> MarshalJSON() const;

 private:
  core::SecurityProperties properties_;
};

// "sessionId" = id and "schemeId" = the session scheme.
std::shared_ptr<SessionSecurityContext> NewSessionSecurityContext(std::string session_id);

}  // namespace zt::rellumrt::security
