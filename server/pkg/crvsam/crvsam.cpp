#include "server/pkg/crvsam/crvsam.h"

#include "platform/json/record.h"
#include "platform/json/writer.h"
#include "server/logger/logger.h"
#include "trelkit/rellum/rest/rest.h"

namespace zt::server::pkg::crvsam {

namespace json = ::zt::platform::json;

namespace {

struct accountSpec {
  std::string AccountName;
  static constexpr auto JSONFields() {
    return json::Fields("crvsam.accountSpec", json::Field("account_name", &accountSpec::AccountName));
  }
};

// The change of a password; the old one is a secret.
struct changeSpec {
  std::string AccountName;
  std::string OldPassword;
  static constexpr auto JSONFields() {
    return json::Fields("crvsam.changeSpec", json::Field("account_name", &changeSpec::AccountName),
                        json::Field("old_password", &changeSpec::OldPassword, json::kSecret));
  }
};

// {"<spec>": {"account_name": user}}
json::Value accountBody(std::string_view spec, std::string_view user) {
  // A record of texts always encodes.
  return *json::EncodeValue(trelkit::rellum::rest::Wrap(spec, accountSpec{std::string(user)}));
}

// The string entry key of the reply's "value" map.
Result<std::string> passwordFrom(const Context& ctx, const json::Value& reply, std::string_view key) {
  const json::Value* value = reply.Find("value");
  const json::Value* entry = value != nullptr ? value->Find(key) : nullptr;
  if (entry != nullptr && entry->GetString() != nullptr) return *entry->GetString();
  // The map is logged with every string (the passwords among them) masked.
  json::Value shown = value != nullptr ? *value : json::Value();
  if (json::Value::Object* o = shown.GetObject()) {
    for (auto& [name, v] : *o) {
      if (v.IsString()) v = json::Value("********");
    }
  }
  server::logger::CtxLog(ctx).Errorf("Service account response is missing string entry; key: '%s', res: %v",
                                     key, json::Encode(shown));
  return errors::Failf("service account response missing {}", key);
}

// A failure with status code wanted, as the failure it is.
const crvrestlib::ErrHTTPFailure* failureWithCode(const zt::Error& err, int wanted) {
  const auto* f = errors::As<crvrestlib::ErrHTTPFailure>(err);
  return f != nullptr && f->Code == wanted ? f : nullptr;
}

}  // namespace

Result<std::string> SvcAccountClient::postServiceAccountRequest(const Context& ctx, std::string_view path,
                                                                std::string_view query,
                                                                const json::Value& body,
                                                                std::string_view passwordKey) {
  json::Value reply;
  ZT_CHECK(client_->Do(ctx, "POST", path, query, &body, &reply));
  return passwordFrom(ctx, reply, passwordKey);
}

Result<std::string> SvcAccountClient::CreateServiceAccount(const Context& ctx, std::string_view user) {
  auto pw = postServiceAccountRequest(ctx, kServiceAccountPath, "action=create",
                                      accountBody("create_spec", user), "account_password");
  if (!pw) {
    if (const auto* f = failureWithCode(pw.error(), 400))
      return errors::Fail(errors::New(f->Error(), ErrAlreadyExists{*f}));
    return pw;
  }
  server::logger::CtxLog(ctx).Infof("Created service account; user: %s", user);
  return pw;
}

Result<std::string> SvcAccountClient::ResetServiceAccountPassword(const Context& ctx, std::string_view user) {
  auto pw = postServiceAccountRequest(ctx, kPasswordPath, "action=reset", accountBody("reset_spec", user),
                                      "new_password");
  if (!pw) {
    if (const auto* f = failureWithCode(pw.error(), 404))
      return errors::Fail(errors::New(f->Error(), ErrNotFound{*f}));
    return pw;
  }
  server::logger::CtxLog(ctx).Infof("Reset service account password; user: %s", user);
  return pw;
}

Status SvcAccountClient::DeleteServiceAccount(const Context& ctx, std::string_view user) {
  const auto log = server::logger::CtxLog(ctx);
  json::Value body = accountBody("delete_spec", user);
  if (auto st = client_->Do(ctx, "POST", kServiceAccountPath, "action=delete", &body, nullptr); !st) {
    if (failureWithCode(st.error(), 404) != nullptr) {
      log.Warnf("Ignore failure to delete non-existent service account; user: %s", user);
      return {};
    }
    log.Errorf("Failed to delete service account; user: %s, err: %v", user, st.error());
    return st;
  }
  log.Infof("Deleted service account; user: %s", user);
  return {};
}

Result<std::string> SvcAccountClient::ChangeSvcAccountPassword(const Context& ctx, std::string_view user,
                                                               std::string_view oldPassword) {
  json::Value body = *json::EncodeValue(
      trelkit::rellum::rest::Wrap("change_spec", changeSpec{std::string(user), std::string(oldPassword)}));
  json::Value reply;
  if (auto st = static_cast<crvrestlib::Client&>(*client_).Do(ctx, "POST", kPasswordPath, "action=change",
                                                              &body, &reply);
      !st) {
    // A reply that echoes the request must not carry the old password into the error.
    if (const auto* f = errors::As<crvrestlib::ErrHTTPFailure>(st.error())) {
      crvrestlib::ErrHTTPFailure masked = *f;
      masked.Body = trelkit::rellum::rest::Redact(masked.Body, {std::string(oldPassword)});
      return errors::Fail(crvrestlib::NewErrHTTPFailure(std::move(masked)));
    }
    return errors::Fail(st.error());
  }
  ZT_TRY(std::string pw, passwordFrom(ctx, reply, "new_password"));
  server::logger::CtxLog(ctx).Infof("Changed service account password; user: %s", user);
  return pw;
}

}  // namespace zt::server::pkg::crvsam
