#include "rellumrt/security/authn_filter.h"

#include <algorithm>

#include "platform/file/file.h"
#include "platform/json/reader.h"
#include "platform/strings/strings.h"
#include "rellumrt/bindings/error_values.h"
#include "rellumrt/bindings/std_errors.h"
#include "rellumrt/common/common.h"
#include "rellumrt/core/method_result.h"
#include "rellumrt/log/log.h"
#include "rellumrt/security/sso_verifier.h"

namespace zt::rellumrt::security {

namespace json = platform::json;
namespace errors = platform::errors;

const std::vector<std::string>& IntrospectionOperations() {
  static const std::vector<std::string> ops = {
      "example.brannix.rellum.std.introspection.operation.list",
      "example.brannix.rellum.std.introspection.operation.get",
      "example.brannix.rellum.std.introspection.provider.get",
      "example.brannix.rellum.std.introspection.service.list",
      "example.brannix.rellum.std.introspection.service.get",
  };
  return ops;
}

bool IsIntrospectionOperation(std::string_view service_id, std::string_view operation_id) {
  // Operation names hold no ".": "a.b" + "c.d" is never taken for "a.b.c" + "d".
  if (operation_id.find('.') != std::string_view::npos) return false;
  const std::string key = std::string(service_id) + "." + std::string(operation_id);
  return std::ranges::find(IntrospectionOperations(), key) != IntrospectionOperations().end();
}

namespace {

// The member whose name matches key without regard to case (the last one).
const json::Value* findFold(const json::Value* v, std::string_view key) {
  if (v == nullptr || !v->IsObject()) return nullptr;
  const json::Value* out = nullptr;
  for (const auto& [k, m] : *v->GetObject())
    if (platform::strings::EqualFold(k, key)) out = &m;
  return out;
}

// The scheme names of a string or a list of strings; anything else is an error.
Result<std::vector<std::string>> schemeNames(const json::Value& v) {
  if (const std::string* s = v.GetString()) return std::vector<std::string>{*s};
  if (const auto* a = v.GetArray()) {
    std::vector<std::string> out;
    for (const auto& e : *a) {
      if (!e.IsString()) return errors::Failf("Expected string or json array but found {}", JSONTypeName(e));
      out.push_back(*e.GetString());
    }
    return out;
  }
  return errors::Failf("Expected string or json array but found {}", JSONTypeName(v));
}

core::MethodResultPtr errorResult(const data::ErrorDefinitionPtr& def, std::string id,
                                  std::map<std::string, std::string> args = {}) {
  return core::NewErrorResult(bindings::CreateErrorValueFromMessageId(def, std::move(id), std::move(args)));
}

}  // namespace

Status AuthenticationFilter::load(std::string_view path) {
  auto text = platform::file::ReadFile(path);
  if (!text) {
    log::Errorf("Error reading authentication metadata file %s", path);
    return std::unexpected(text.error());
  }
  ZT_TRY(json::Value doc, json::Parse(*text));
  const json::Value* comp = findFold(findFold(&doc, "authentication"), "component");
  std::string c;
  if (const json::Value* n = findFold(comp, "name"); n && n->IsString()) c = *n->GetString();
  if (const json::Value* schemes = findFold(comp, "schemes"); schemes && schemes->IsObject()) {
    for (const auto& [name, s] : *schemes->GetObject()) {
      Scheme sch;
      if (const json::Value* t = findFold(&s, "type"); t && t->IsString()) sch.Type = *t->GetString();
      if (const json::Value* a = findFold(&s, "authenticationScheme"); a && a->IsString())
        sch.AuthenticationScheme = *a->GetString();
      schemes_[c + ":" + name] = std::move(sch);
    }
  }
  auto keys = [&](const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const auto& n : names) out.push_back(c + ":" + n);
    return out;
  };
  if (const json::Value* ops = findFold(comp, "operations"); ops && ops->IsObject()) {
    for (const auto& [name, v] : *ops->GetObject()) {
      auto names = schemeNames(v);
      if (!names) {
        // A list element that is not a string is not valid metadata: the load fails.
        if (v.IsArray()) return std::unexpected(names.error());
        log::Errorf("Expected string or json array but found %s", JSONTypeName(v));
        continue;
      }
      operations_[name] = keys(*names);
    }
  }
  auto checked = [&](const char* section, auto& into) -> Status {
    const json::Value* sec = findFold(comp, section);
    if (sec == nullptr || !sec->IsObject()) return {};
    for (const auto& [name, v] : *sec->GetObject()) {
      ZT_TRY(auto names, schemeNames(v));
      for (const auto& key : keys(names)) {
        auto it = schemes_.find(key);
        if (it != schemes_.end() && it->second.AuthenticationScheme == kNoAuthenticationScheme)
          return errors::Failf(
              "Invalid authentication metadata for {}. Anonymous scheme should be assigned to individual operations.",
              name);
      }
      into[name] = keys(names);
    }
    return {};
  };
  ZT_CHECK(checked("packages", packages_));
  ZT_CHECK(checked("services", services_));
  return {};
}

Result<AuthenticationFilterPtr> NewAuthenticationFilter(std::vector<AuthenticationHandlerPtr> authHandlers,
                                                        core::APIProviderPtr provider,
                                                        const std::vector<std::string>& authnMetadataFilePath) {
  auto f = std::make_shared<AuthenticationFilter>();
  f->authHandlers_ = std::move(authHandlers);
  f->provider_ = std::move(provider);
  for (const auto& path : authnMetadataFilePath) {
    if (auto st = f->load(path); !st) {
      log::Error("Failed to load authentication metadata:", st.error().Message());
      return std::unexpected(st.error());
    }
  }
  return f;
}

std::string AuthenticationFilter::FindClosestPackage(std::string_view service_id) const {
  auto dot = service_id.rfind('.');
  std::string_view prefix = dot == std::string_view::npos ? service_id : service_id.substr(0, dot);
  std::string best;
  // A package holds the services below it: its name must end at a "." of the prefix (a.b holds
  // a.b.svc and a.b.c.svc, never a.bx.svc).
  for (const auto& [pkg, _] : packages_)
    if (prefix.starts_with(pkg) && (prefix.size() == pkg.size() || prefix[pkg.size()] == '.') &&
        pkg.size() > best.size())
      best = pkg;
  return best;
}

std::vector<std::string> AuthenticationFilter::AllowedSchemes(std::string_view service_id,
                                                              std::string_view operation_id) const {
  std::string opKey = std::string(service_id) + "." + std::string(operation_id);
  std::vector<std::string> all;
  auto level = [&](const auto& map, std::string_view name, const char* missing) {
    auto it = map.find(name);
    if (it == map.end()) {
      log::Debugf(missing, name);
      return;
    }
    for (const auto& key : it->second)
      if (auto s = schemes_.find(key); s != schemes_.end()) all.push_back(s->second.AuthenticationScheme);
  };
  level(operations_, opKey, "Operation specific authentication scheme for %s not found.");
  level(services_, service_id, "Service specific authentication scheme for %s not found.");
  std::string pkg = FindClosestPackage(service_id);
  level(packages_, pkg, "Could not find package specific auth scheme for %s");
  if (all.empty() && IsIntrospectionOperation(service_id, operation_id)) all.emplace_back(kNoAuthenticationScheme);
  std::vector<std::string> unique;
  for (auto& s : all)
    if (!common::StringSliceContains(unique, s)) unique.push_back(std::move(s));
  return unique;
}

core::MethodResultPtr AuthenticationFilter::Invoke(std::string_view service_id, std::string_view operation_id,
                                                   const data::DataValuePtr& input,
                                                   const core::ExecutionContextPtr& ctx) {
  auto allowed = AllowedSchemes(service_id, operation_id);
  if (allowed.empty())
    return errorResult(bindings::OP_NOT_FOUND_ERROR_DEF(), "rellum.authentication.metadata.required");
  const bool anonymous = common::StringSliceContains(allowed, kNoAuthenticationScheme);
  auto next = [&] { return provider_->Invoke(service_id, operation_id, input, ctx); };
  const std::shared_ptr<core::SecurityContext> sc = ctx ? ctx->SecurityContext() : nullptr;
  const std::any* scheme = sc ? sc->Property(std::string(kSchemeIdKey)) : nullptr;
  if (scheme == nullptr || !scheme->has_value() || scheme->type() == typeid(std::nullptr_t)) {
    if (anonymous) {
      log::Debug("Authn scheme Id is not provided but NO AUTH is allowed hence invoking the operation");
      return next();
    }
    return errorResult(bindings::UNAUTHENTICATED_ERROR_DEF(), "rellum.security.authentication.invalid");
  }
  const std::string* requested = std::any_cast<std::string>(scheme);
  if (requested == nullptr) {
    std::string type = scheme->type().name();
    if (scheme->type() == typeid(double) || scheme->type() == typeid(int64_t) || scheme->type() == typeid(int))
      type = "float64";
    else if (scheme->type() == typeid(bool))
      type = "bool";
    log::Debugf("Invalid Authentication Scheme present in request, invalid type : %s", type);
    return errorResult(bindings::UNAUTHENTICATED_ERROR_DEF(), "rellum.security.authentication.scheme.invalid",
                       {{"type", type}});
  }
  if (*requested == kNoAuthenticationScheme && anonymous) {
    log::Debug("Provided requestScheme is NO_AUTH hence invoking api provider");
    return next();
  }
  if (common::StringSliceContains(allowed, *requested)) {
    log::Debug("Required Authentication scheme is provided");
  } else if (!anonymous) {
    log::Debug("Provided Authentication Scheme is not valid to invoke this operation ", operation_id);
    std::string joined;
    for (const auto& a : allowed) joined += (joined.empty() ? "" : ",") + a;
    return errorResult(bindings::UNAUTHENTICATED_ERROR_DEF(), "rellum.security.authentication.scheme",
                       {{"allowedSchemes", joined}, {"providedScheme", *requested}});
  }
  for (const auto& h : authHandlers_) {
    auto id = h->Authenticate(*sc);
    if (!id) {
      log::Error("Authentication failed.");
      return core::NewErrorResult(bindings::GetRELLUMError(id.error()));
    }
    if (*id) {
      sc->identity = *id;
      return next();
    }
  }
  if (anonymous) return next();
  log::Info("Could not find supporting authentication handler");
  return errorResult(bindings::UNAUTHENTICATED_ERROR_DEF(), "rellum.security.authentication.invalid");
}

}  // namespace zt::rellumrt::security
