#include "rellumrt/security/identity.h"

#include "rellumrt/l10n/error.h"
#include "rellumrt/log/log.h"

namespace zt::rellumrt::security {

std::shared_ptr<UserIdentity> NewUserIdentity(std::string user_name) {
  return std::make_shared<UserIdentity>(std::move(user_name));
}

Result<UserIdentityPtr> RetrieveUserIdentity(const core::ExecutionContextPtr& ec) {
  const core::SecurityContext* sc = ec ? ec->SecurityContext().get() : nullptr;
  if (sc == nullptr) {
    log::Error("securityCtx is empty when trying to retrieve UserIdentity");
    return std::unexpected(l10n::NewRuntimeError("rellum.security.authentication.failed.missing_security_context"));
  }
  if (sc->identity) return sc->identity;
  if (sc->Property(std::string(kAuthnIdentityKey)) != nullptr) {
    log::Infof("SecurityCtx property %s failed to assert (*UserIdentity)", kAuthnIdentityKey);
    return std::unexpected(l10n::NewRuntimeError("rellum.security.authentication.failed.identity_convert_error"));
  }
  log::Infof("SecurityCtx doesn't contain authentication information.Missing '%s' property.", kAuthnIdentityKey);
  return UserIdentityPtr{};
}

std::string RetrieveUserName(const UserIdentity& identity) {
  if (identity.Domain()) {
    log::Debug("User name and domain: ", *identity.Domain(), " ", identity.UserName());
    return *identity.Domain() + "\\" + identity.UserName();
  }
  log::Debug("User name: ", identity.UserName());
  return identity.UserName();
}

const std::vector<std::string>& RetrieveUserGroups(const UserIdentity& identity) { return identity.Groups(); }

const std::any* SessionSecurityContext::Property(const std::string& name) const {
  auto it = properties_.find(name);
  return it == properties_.end() ? nullptr : &it->second;
}

void SessionSecurityContext::SetProperty(const std::string& name, std::any value) {
  properties_[name] = std::move(value);
}

Result<std::string> SessionSecurityContext::MarshalJSON() const {
  core::SecurityContextImpl impl;
  impl.SetContextMap(properties_);
  return impl.MarshalJSON();
}

std::shared_ptr<SessionSecurityContext> NewSessionSecurityContext(std::string session_id) {
  auto sc = std::make_shared<SessionSecurityContext>();
  sc->SetProperty(std::string(kSessionIdKey), std::move(session_id));
  sc->SetProperty(std::string(kSchemeIdKey), std::string(kSessionIdScheme));
  return sc;
}

}  // namespace zt::rellumrt::security
