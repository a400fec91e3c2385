// The authentication filter: the provider in front of an endpoint's chain that finds the schemes
// an operation accepts (from the "authentication" section of the API metadata files), checks the
// scheme the caller names, lets the handlers establish the caller's identity, stores it in the
// security context's typed member `identity` and only then passes the call on unchanged.
//
// Anonymous access ("...no_authentication") can be granted per operation only; five
// introspection operations are anonymous when no metadata names a scheme for them.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "rellumrt/core/method.h"
#include "rellumrt/security/identity.h"

namespace zt::rellumrt::security {

// The framework's introspection operations ("<service id>.<operation id>"), which every local
// provider serves: anonymous when no metadata names a scheme for them, and passed on by the
// authorization filter when its metadata does not cover them.
const std::vector<std::string>& IntrospectionOperations();
bool IsIntrospectionOperation(std::string_view service_id, std::string_view operation_id);

class AuthenticationHandler {
 public:
  virtual ~AuthenticationHandler() = default;
  // No identity and no error: not this handler's scheme. An identity: authenticated. An error:
  // authentication failed. Must be safe for concurrent calls.
  virtual Result<std::shared_ptr<const UserIdentity>> Authenticate(core::SecurityContext& sc) = 0;
  virtual std::string SupportedScheme() const = 0;
};
using AuthenticationHandlerPtr = std::shared_ptr<AuthenticationHandler>;

struct Scheme {
  std::string Type;
  std::string AuthenticationScheme;
};

class AuthenticationFilter final : public core::APIProvider {
 public:
  core::MethodResultPtr Invoke(std::string_view service_id, std::string_view operation_id,
                               const data::DataValuePtr& input, const core::ExecutionContextPtr& ctx) override;

  // The schemes the operation accepts: operation, service and closest package level in this
  // order, duplicates dropped; the anonymous scheme for a listed introspection operation without
  // any.
  std::vector<std::string> AllowedSchemes(std::string_view service_id, std::string_view operation_id) const;
  // The longest package key that the service id without its last part equals or begins with up to
  // a ".".
  std::string FindClosestPackage(std::string_view service_id) const;

 private:
  friend Result<std::shared_ptr<AuthenticationFilter>> NewAuthenticationFilter(
      std::vector<AuthenticationHandlerPtr>, core::APIProviderPtr, const std::vector<std::string>&);
  Status load(std::string_view path);

  std::vector<AuthenticationHandlerPtr> authHandlers_;
  core::APIProviderPtr provider_;
  std::map<std::string, Scheme, std::less<>> schemes_;
  std::map<std::string, std::vector<std::string>, std::less<>> packages_;
  std::map<std::string, std::vector<std::string>, std::less<>> services_;
  std::map<std::string, std::vector<std::string>, std::less<>> operations_;
};
using AuthenticationFilterPtr = std::shared_ptr<AuthenticationFilter>;

// Loads every file in order; the first file that cannot be read ("Error reading authentication
// metadata file %s" logged) or decoded, or that assigns the anonymous scheme to a package or
// service, fails the whole construction.
Result<AuthenticationFilterPtr> NewAuthenticationFilter(std::vector<AuthenticationHandlerPtr> authHandlers,
                                                        core::APIProviderPtr provider,
                                                        const std::vector<std::string>& authnMetadataFilePath);

}  // namespace zt::rellumrt::security
