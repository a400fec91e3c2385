// The authorization filter: the provider between the authentication filter and the local provider.
// For a call with an authenticated identity it asks the privilege provider which privileges the
// call needs on which objects (from the API metadata and the input), asks the permission validator
// and the handlers, and only then passes the call on (marking the security context `authorized`).
// A call without an identity (let through anonymously) is passed on unchecked, and so is a call of
// one of the framework's introspection operations (IsIntrospectionOperation) that the privilege
// provider does not cover: a caller with a session gets what an anonymous caller gets. Every
// other operation the metadata lacks is refused.
//
// The privilege provider fails closed: an operation missing from the metadata, a privilege path
// that does not resolve, a privilege on a map key ("#key") and an identifier field holding anything
// but text are errors, never skipped.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "rellumrt/core/method.h"
#include "rellumrt/metadata/metadata.h"

namespace zt::rellumrt::security {

class ResourceIdentifier {
 public:
  ResourceIdentifier(bool is_operation, std::string id, std::string resource_type)
      : is_operation_(is_operation), id_(std::move(id)), resource_type_(std::move(resource_type)) {}
  bool IsOperation() const { return is_operation_; }
  const std::string& Id() const { return id_; }
  const std::string& ResourceType() const { return resource_type_; }
  auto operator<=>(const ResourceIdentifier&) const = default;
  bool operator==(const ResourceIdentifier&) const = default;

 private:
  bool is_operation_;
  std::string id_;
  std::string resource_type_;
};

// Required privileges: object -> privilege names (metadata order).
using RequiredPrivileges = std::map<ResourceIdentifier, std::vector<std::string>>;

class AuthorizationHandler {
 public:
  virtual ~AuthorizationHandler() = default;
  virtual Result<bool> Authorize(std::string_view service_id, std::string_view operation_id,
                                 const core::SecurityContext& sc) = 0;
};
using AuthorizationHandlerPtr = std::shared_ptr<AuthorizationHandler>;

class PrivilegeProvider {
 public:
  virtual ~PrivilegeProvider() = default;
  virtual Result<RequiredPrivileges> GetPrivilegeInfo(std::string_view operation_key,
                                                      const data::DataValuePtr& input) const = 0;
  // Whether the provider holds privileges of the operation; a provider that cannot tell covers
  // every operation, so that nothing passes unchecked.
  virtual bool Covers(std::string_view /*operation_key*/) const { return true; }
};
using PrivilegeProviderPtr = std::shared_ptr<PrivilegeProvider>;

class PermissionValidator {
 public:
  virtual ~PermissionValidator() = default;
  virtual Result<bool> Validate(const std::string& user_name, const std::vector<std::string>& groups,
                                const RequiredPrivileges& required) = 0;
};
using PermissionValidatorPtr = std::shared_ptr<PermissionValidator>;

class AuthorizationFilter final : public core::APIProvider {
 public:
  AuthorizationFilter(core::APIProviderPtr provider, PrivilegeProviderPtr privilegeProv,
                      PermissionValidatorPtr pValidator)
      : provider_(std::move(provider)), privilegeProv_(std::move(privilegeProv)), pValidator_(std::move(pValidator)) {}
  void AddHandler(AuthorizationHandlerPtr h) { handlers_.push_back(std::move(h)); }
  core::MethodResultPtr Invoke(std::string_view service_id, std::string_view operation_id,
                               const data::DataValuePtr& input, const core::ExecutionContextPtr& ctx) override;

 private:
  std::vector<AuthorizationHandlerPtr> handlers_;
  core::APIProviderPtr provider_;
  PrivilegeProviderPtr privilegeProv_;
  PermissionValidatorPtr pValidator_;
};
using AuthorizationFilterPtr = std::shared_ptr<AuthorizationFilter>;

std::shared_ptr<AuthorizationFilter> NewAuthorizationFilter(core::APIProviderPtr provider,
                                                            PrivilegeProviderPtr privilegeProv,
                                                            PermissionValidatorPtr pValidator);

class PrivilegeProviderImpl final : public PrivilegeProvider {
 public:
  explicit PrivilegeProviderImpl(std::shared_ptr<const metadata::ApiMetadata> md);
  Result<RequiredPrivileges> GetPrivilegeInfo(std::string_view operation_key,
                                              const data::DataValuePtr& input) const override;
  // Whether the metadata holds the operation.
  bool Covers(std::string_view operation_key) const override;
  // Indexes the metadata again.
  void LoadMetadata();

 private:
  std::shared_ptr<const metadata::ApiMetadata> apiMetadata_;
  std::map<std::string, metadata::info::OperationInfoPtr, std::less<>> operationInfo_;
  std::map<std::string, metadata::info::PackageInfoPtr, std::less<>> packageInfo_;
  metadata::info::InfoMap<metadata::info::StructureInfo> structureInfo_;
};

std::shared_ptr<PrivilegeProviderImpl> NewPrivilegeProviderImpl(std::shared_ptr<const metadata::ApiMetadata> md);

}  // namespace zt::rellumrt::security
