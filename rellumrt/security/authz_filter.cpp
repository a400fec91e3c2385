#include "rellumrt/security/authz_filter.h"

#include "rellumrt/bindings/error_values.h"
#include "rellumrt/bindings/std_errors.h"
#include "rellumrt/core/method_result.h"
#include "rellumrt/l10n/error.h"
#include "rellumrt/log/log.h"
#include "rellumrt/security/authn_filter.h"
#include "rellumrt/security/identity.h"

namespace zt::rellumrt::security {

namespace info = metadata::info;

namespace {

core::MethodResultPtr unauthorized() {
  return core::NewErrorResult(
      bindings::CreateErrorValueFromMessageId(bindings::UNAUTHORIZED_ERROR_DEF(), "rellum.security.authorization.invalid"));
}

core::MethodResultPtr fromError(const Error& err) { return core::NewErrorResult(bindings::GetRELLUMError(err)); }

Error exception(std::string msg) {
  return l10n::NewRuntimeError("rellum.security.authorization.exception", {{"msg", std::move(msg)}});
}

using ParamTable = std::map<std::string, std::vector<info::ParamPrivilegeInfoPtr>, std::less<>>;

// An identifier field's value: text gives one entry; lists and set optionals are walked; an unset
// optional names nothing; anything else cannot be checked and fails the call.
Status populatePrivilegesForId(const data::DataValuePtr& v, const std::string& type,
                               const std::vector<std::string>& privs, RequiredPrivileges& out) {
  if (auto s = data::As<data::StringValue>(v)) {
    out[ResourceIdentifier(false, s->Value(), type)] = privs;
    return {};
  }
  if (auto l = data::As<data::ListValue>(v)) {
    for (const auto& e : l->List()) ZT_CHECK(populatePrivilegesForId(e, type, privs, out));
    return {};
  }
  if (auto o = data::As<data::OptionalValue>(v)) {
    if (o->IsSet()) return populatePrivilegesForId(o->Value(), type, privs, out);
    return {};
  }
  return std::unexpected(exception("identifier of resource type " + type + " is of type " +
                                   std::string(data::TypeName(v)) + ", not a string"));
}

Status visitDataValue(const data::DataValuePtr& v, const ParamTable& table, RequiredPrivileges& out) {
  if (auto s = data::As<data::StructValue>(v)) {
    std::map<std::string, info::ParamPrivilegeInfoPtr, std::less<>> byParam;
    if (auto it = table.find(s->Name()); it != table.end())
      for (const auto& p : it->second) byParam[p->ParamName()] = p;
    for (const auto& [name, field] : s->Fields()) {
      if (auto it = byParam.find(name); it != byParam.end()) {
        ZT_CHECK(populatePrivilegesForId(field, it->second->ResourceType(), it->second->Privileges(), out));
      } else {
        ZT_CHECK(visitDataValue(field, table, out));
      }
    }
    return {};
  }
  if (auto l = data::As<data::ListValue>(v)) {
    for (const auto& e : l->List()) ZT_CHECK(visitDataValue(e, table, out));
    return {};
  }
  if (auto o = data::As<data::OptionalValue>(v)) {
    if (o->IsSet()) return visitDataValue(o->Value(), table, out);
  }
  return {};
}

}  // namespace

std::shared_ptr<AuthorizationFilter> NewAuthorizationFilter(core::APIProviderPtr provider,
                                                            PrivilegeProviderPtr privilegeProv,
                                                            PermissionValidatorPtr pValidator) {
  return std::make_shared<AuthorizationFilter>(std::move(provider), std::move(privilegeProv), std::move(pValidator));
}

core::MethodResultPtr AuthorizationFilter::Invoke(std::string_view service_id, std::string_view operation_id,
                                                  const data::DataValuePtr& input, const core::ExecutionContextPtr& ctx) {
  const std::string key = std::string(service_id) + "." + std::string(operation_id);
  auto identity = RetrieveUserIdentity(ctx);
  if (!identity) return fromError(identity.error());
  auto next = [&] { return provider_->Invoke(service_id, operation_id, input, ctx); };
  if (!*identity) {
    log::Debugf("Skipping authorization checks, because there is no authentication data for: %s", key);
    return next();
  }
  if (IsIntrospectionOperation(service_id, operation_id) && !privilegeProv_->Covers(key)) {
    log::Debugf("Skipping authorization checks of the introspection operation %s, which the metadata does not cover", key);
    return next();
  }
  const std::string user = RetrieveUserName(**identity);
  auto required = privilegeProv_->GetPrivilegeInfo(key, input);
  if (!required) return fromError(required.error());
  auto allowed = pValidator_->Validate(user, (*identity)->Groups(), *required);
  if (!allowed) return fromError(allowed.error());
  if (!*allowed) return unauthorized();
  auto& sc = *ctx->SecurityContext();
  if (handlers_.empty()) {
    sc.authorized = true;
    return next();
  }
  for (const auto& h : handlers_) {
    auto ok = h->Authorize(service_id, operation_id, sc);
    if (!ok) return fromError(ok.error());
    if (*ok) {
      sc.authorized = true;
      return next();
    }
  }
  return unauthorized();
}

PrivilegeProviderImpl::PrivilegeProviderImpl(std::shared_ptr<const metadata::ApiMetadata> md)
    : apiMetadata_(std::move(md)) {
  LoadMetadata();
}

std::shared_ptr<PrivilegeProviderImpl> NewPrivilegeProviderImpl(std::shared_ptr<const metadata::ApiMetadata> md) {
  return std::make_shared<PrivilegeProviderImpl>(std::move(md));
}

void PrivilegeProviderImpl::LoadMetadata() {
  operationInfo_.clear();
  packageInfo_.clear();
  structureInfo_.clear();
  if (!apiMetadata_) return;
  for (const auto& [_, comp] : apiMetadata_->ComponentInfo()) {
    for (const auto& [pkgName, pkg] : comp->PackageMap()) {
      for (const auto& [name, st] : pkg->StructureInfoMap()) structureInfo_[name] = st;
      for (const auto& [svcId, svc] : pkg->ServiceInfoMap()) {
        for (const auto& [name, st] : svc->StructureInfoMap()) structureInfo_[name] = st;
        for (const auto& [opName, op] : svc->OperationInfoMap()) operationInfo_[svcId + "." + opName] = op;
      }
      packageInfo_[pkgName] = pkg;
    }
  }
}

bool PrivilegeProviderImpl::Covers(std::string_view operation_key) const {
  return operationInfo_.contains(operation_key);
}

Result<RequiredPrivileges> PrivilegeProviderImpl::GetPrivilegeInfo(std::string_view key,
                                                                   const data::DataValuePtr& input) const {
  RequiredPrivileges out;
  auto op = operationInfo_.find(key);
  if (op == operationInfo_.end()) {
    log::Error("Given fullyQualifiedOperName doesnot exists i.e. " + std::string(key));
    return std::unexpected(exception("given fullyQualifiedOperName doesnot exists " + std::string(key)));
  }
  if (input == nullptr || input->Type() == data::DataType::kVoid) {
    log::Debug("No Operation Input provided");
  } else {
    auto s = data::As<data::StructValue>(input);
    if (!s) return std::unexpected(exception("Input Data value is not of type StructValue"));
    metadata::OperationMetadataParser parser(s->Name(), op->second, &structureInfo_);
    ZT_TRY(auto table, parser.GeneratePrivilegeInfo());
    // A privilege on a map key cannot be placed on any value of the input: refuse the call rather
    // than let it pass unchecked.
    for (const auto& [record, entries] : table)
      if (record.find('#') != std::string::npos && !entries.empty())
        return std::unexpected(exception("privilege on a map key cannot be checked: " + record));
    ZT_CHECK(visitDataValue(input, table, out));
  }
  out[ResourceIdentifier(true, std::string(key), "")] = op->second->Privileges();
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    auto dot = key.find('.', start);
    parts.emplace_back(key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 3)
    return std::unexpected(
        exception("Package level privilege extraction failed due to invalid fully qualified operation name"));
  std::string pkg;
  for (std::size_t i = 0; i + 2 < parts.size(); ++i) pkg += (i ? "." : "") + parts[i];
  if (auto it = packageInfo_.find(pkg); it != packageInfo_.end())
    out[ResourceIdentifier(false, pkg, "")] = it->second->Privileges();
  return out;
}

}  // namespace zt::rellumrt::security
