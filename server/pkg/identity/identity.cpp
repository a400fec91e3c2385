#include "server/pkg/identity/identity.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/json/reader.h"
#include "platform/json/record.h"
#include "platform/strings/numbers.h"
#include "platform/url/url.h"
#include "platform/uuid/uuid.h"
#include "rellumlib/rellum/std/errors/errors.h"
#include "server/crypto/secret.h"
#include "server/locerrors/locerrors.h"
#include "server/logger/logger.h"
#include "server/pkg/locerror/locmsg.h"

namespace zt::server::pkg::identity {

namespace pg = ::zt::platform::pg;
namespace stderrors = ::zt::rellumlib::rellum::std_::errors;
namespace json = ::zt::platform::json;

namespace {

constexpr std::string_view kTable = "identity_providers";

zt::Error invalidArgument(const Context& ctx, std::string_view id,
                          const std::vector<std::string>& args = {}) {
  return locerrors::ToError(std::make_shared<locerrors::InvalidArgumentError>(
      locerrors::baseError({locerror::CreateSingleLocMsgCtxArgs(ctx, *locerrors::ErrMsgMap(), id, args)})));
}

zt::Error newIdentityProviderNotFoundError(const Context& ctx, const std::string& provider) {
  return locerrors::ToError(locerrors::NewResourceNotFoundError(ctx, "IdentityProvider", provider));
}

// The generic standard error of type ERROR that every failed write answers (never the driver's).
zt::Error newDBWriteError(const Context& ctx) {
  auto e = stderrors::NewError();
  e->Messages.push_back(locerror::CreateSingleLocMsgCtx(ctx, *locerrors::ErrMsgMap(),
                                                        "corvel.zeltor.identity.provider.db.write.error"));
  return stderrors::ToError(*e);
}

std::string getNewUUID() {
  return platform::uuid::New();
}

// The record a create or set spec describes: absent claims and CA data are empty.
IdentityProvider fromSpec(const ProvidersCreateSpec& spec) {
  IdentityProvider idp;
  idp.DisplayName = spec.DisplayName;
  idp.IssuerURL = spec.IssuerURL;
  idp.UserClaims = spec.UsernameClaim.value_or("");
  idp.GroupClaims = spec.GroupsClaim.value_or("");
  idp.ClientID = spec.ClientID;
  idp.ClientSecret = spec.ClientSecret;
  idp.CertificateAuthorityData = spec.CertificateAuthorityData.value_or("");
  idp.AdditionalScopes.Scopes = spec.AdditionalScopes;
  idp.AdditionalAuthorizeParameters.Params = spec.AdditionalAuthorizeParameters;
  return idp;
}

Result<json::Value> parseColumn(const std::optional<std::string>& src) {
  if (!src) return std::unexpected(platform::errors::New("type assertion to []byte failed"));
  auto j = json::Parse(*src);
  if (!j) return std::unexpected(platform::errors::New("invalid JSON in column"));
  if (!j->IsObject()) return std::unexpected(platform::errors::New("the column holds no JSON object"));
  return std::move(*j);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The JSON columns

// The column records' tables.
constexpr auto JSONFields(const AdditionalScopes*) {
  return json::Fields("identity.AdditionalScopes", json::Field("Scopes", &AdditionalScopes::Scopes));
}
constexpr auto JSONFields(const AdditionalAuthorizeParameters*) {
  return json::Fields("identity.AdditionalAuthorizeParameters",
                      json::Field("Params", &AdditionalAuthorizeParameters::Params));
}

// Texts only: the encoding cannot fail.
std::string Value(const AdditionalScopes& v) {
  return json::EncodeText(v).value_or(std::string());
}

std::string Value(const AdditionalAuthorizeParameters& v) {
  return json::EncodeText(v).value_or(std::string());
}

Status Scan(const std::optional<std::string>& src, AdditionalScopes& out) {
  ZT_TRY(json::Value j, parseColumn(src));
  AdditionalScopes v;
  ZT_CHECK(json::Decode(j, v));
  out = std::move(v);
  return {};
}

Status Scan(const std::optional<std::string>& src, AdditionalAuthorizeParameters& out) {
  ZT_TRY(json::Value j, parseColumn(src));
  AdditionalAuthorizeParameters v;
  ZT_CHECK(json::Decode(j, v));
  out = std::move(v);
  return {};
}

const pg::Table& IdentityProviderModel() {
  static const pg::Table t{
      .name = std::string(kTable),
      .columns = {{.name = "id", .type = "bigserial", .not_null = true, .primary_key = true},
                  {.name = "provider_id", .type = "text", .not_null = true},
                  {.name = "display_name", .type = "text", .not_null = true},
                  {.name = "supervisor", .type = "text", .not_null = true},
                  {.name = "user_claims", .type = "text"},
                  {.name = "group_claims", .type = "text"},
                  {.name = "client_id", .type = "text", .not_null = true},
                  {.name = "client_secret", .type = "text", .not_null = true},
                  {.name = "issuer_url", .type = "text", .not_null = true},
                  {.name = "certificate_authority_data", .type = "text"},
                  {.name = "additional_authorize_parameters", .type = "jsonb"},
                  {.name = "additional_scopes", .type = "jsonb"}},
  };
  return t;
}

// ---------------------------------------------------------------------------------------------
// Validation

Status validateAdditionalAuthorizeParameters(const Context& ctx,
                                             const AdditionalAuthorizeParameters& params) {
  static constexpr std::string_view kReserved[] = {
      "response_type",         "scope",        "client_id", "state", "nonce", "code_challenge",
      "code_challenge_method", "redirect_uri", "hd"};
  if (!params.Params) return {};
  std::vector<std::string> problems;
  for (const auto& [key, value] : *params.Params) {  // byte order of the keys
    for (std::string_view r : kReserved) {
      if (key == r) {
        problems.push_back(fmt::format("'{}': reserved authorization parameter", key));
        break;
      }
    }
  }
  if (problems.empty()) return {};
  std::string joined = fmt::format("{}", fmt::join(problems, ","));
  ::zt::server::logger::CtxLog(ctx).Errorf("Failed to validate additional authorize parameters: %s", joined);
  return std::unexpected(
      invalidArgument(ctx, "corvel.zeltor.identity.provider.invalid.authorize.params", {joined}));
}

Status validateAdditionalScopes(const Context& ctx, const AdditionalScopes& scopes) {
  if (!scopes.Scopes) return {};
  std::vector<std::string> problems;
  for (const std::string& s : *scopes.Scopes) {
    if (s.empty()) problems.push_back(fmt::format("'{}': scope cannot be empty", s));
    if (s.find('\\') != std::string::npos)
      problems.push_back(fmt::format("'{}': scope cannot contain '\\'", s));
    if (s.find('"') != std::string::npos)
      problems.push_back(fmt::format("'{}': scope cannot contain '\"'", s));
  }
  if (problems.empty()) return {};
  std::string joined = fmt::format("{}", fmt::join(problems, ","));
  ::zt::server::logger::CtxLog(ctx).Errorf("Failed to validate scopes: %s", joined);
  return std::unexpected(invalidArgument(ctx, "corvel.zeltor.identity.provider.invalid.scopes", {joined}));
}

Status validatePort(const Context& ctx, std::string_view port) {
  auto n = platform::strings::ParseInt(port, 10, 64);
  if (!n || *n < 1 || *n > 65535) {
    ::zt::server::logger::CtxLog(ctx).Errorf("Invalid port: %s", port);
    return std::unexpected(
        invalidArgument(ctx, "corvel.zeltor.identity.provider.invalid.port", {std::string(port)}));
  }
  return {};
}

Status validateIssuerURL(const Context& ctx, std::string_view issuer) {
  auto invalid = [&](const zt::Error& cause) -> Status {
    ::zt::server::logger::CtxLog(ctx).Errorf("invalid URL: %s: %+v", issuer, cause);
    return std::unexpected(invalidArgument(ctx, "corvel.zeltor.identity.provider.invalid.url"));
  };
  auto parsed = platform::url::Parse(issuer);
  if (!parsed) return invalid(parsed.error());
  const platform::url::URL& u = *parsed;
  // An absolute URL or an absolute path; anything else is not a request URI.
  if (u.scheme.empty() && (u.path.empty() || u.path.front() != '/')) {
    return invalid(platform::errors::New("invalid URI for request"));
  }
  // The port of the host part: after the last ':' outside an IPv6 literal.
  std::string_view host = u.host;
  std::optional<std::string_view> port;
  if (std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::size_t bracket = host.rfind(']');
    if (bracket == std::string_view::npos || bracket < colon) port = host.substr(colon + 1);
  }
  if (port) {
    for (char c : *port) {
      if (c < '0' || c > '9')
        return invalid(platform::errors::New(fmt::format("invalid port \"{}\" after host", *port)));
    }
  }
  if (u.scheme != "https") {
    return std::unexpected(
        invalidArgument(ctx, "corvel.zeltor.identity.provider.invalid.url.must.use.https"));
  }
  if (port && !port->empty()) return validatePort(ctx, *port);
  return {};
}

Status validateCAData(const Context& ctx, std::string_view pem) {
  if (pem.empty()) return {};
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                BIO_free);
  int found = 0;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) break;
    bool cert = std::string_view(name) == "CERTIFICATE" && header != nullptr && header[0] == '\0';
    if (cert) {
      const unsigned char* p = data;
      if (X509* x = d2i_X509(nullptr, &p, len); x != nullptr) {
        ++found;
        X509_free(x);
      }
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  ERR_clear_error();
  if (found > 0) return {};
  return std::unexpected(
      invalidArgument(ctx, "corvel.zeltor.identity.provider.invalid.certificate.authority.data"));
}

Status validateIdentityProvider(const Context& ctx, const IdentityProvider& idp) {
  ZT_CHECK(validateAdditionalAuthorizeParameters(ctx, idp.AdditionalAuthorizeParameters));
  ZT_CHECK(validateAdditionalScopes(ctx, idp.AdditionalScopes));
  ZT_CHECK(validateIssuerURL(ctx, idp.IssuerURL));
  return validateCAData(ctx, idp.CertificateAuthorityData);
}

IdentityProvider mergeUpdateSpec(IdentityProvider idp, const ProvidersUpdateSpec& spec) {
  if (spec.AdditionalAuthorizeParameters)
    idp.AdditionalAuthorizeParameters.Params = spec.AdditionalAuthorizeParameters;
  if (spec.AdditionalScopes) idp.AdditionalScopes.Scopes = spec.AdditionalScopes;
  if (spec.ClientID) idp.ClientID = *spec.ClientID;
  if (spec.ClientSecret) idp.ClientSecret = *spec.ClientSecret;
  if (spec.IssuerURL) idp.IssuerURL = *spec.IssuerURL;
  if (spec.DisplayName) idp.DisplayName = *spec.DisplayName;
  auto field = [](std::string& f, const std::optional<bool>& unset, const std::optional<std::string>& given) {
    if (unset.value_or(false)) {
      f.clear();
    } else if (given) {
      f = *given;
    }
  };
  field(idp.UserClaims, spec.UnsetUsernameClaim, spec.UsernameClaim);
  field(idp.GroupClaims, spec.UnsetGroupsClaim, spec.GroupsClaim);
  field(idp.CertificateAuthorityData, spec.UnsetCertificateAuthorityData, spec.CertificateAuthorityData);
  return idp;
}

// ---------------------------------------------------------------------------------------------
// The store

SecretCodec ServiceSecretCodec() {
  return {
      [](const Context& ctx, std::string_view plain) { return crypto::EncryptWithServiceSecret(ctx, plain); },
      [](const Context& ctx, std::string_view stored) {
        return crypto::DecryptWithServiceSecret(ctx, stored);
      }};
}

Result<std::string> identityProviderStorageImpl::encryptClientSecret(const Context& ctx,
                                                                     std::string_view secret) const {
  if (!codec_.Encrypt) return std::unexpected(platform::errors::New("no service secret to encrypt with"));
  return codec_.Encrypt(ctx, secret);
}

std::vector<IdentityProvider> identityProviderStorageImpl::getIDPsForSupervisor(
    const std::string& supervisor) const {
  std::vector<IdentityProvider> out;
  for (const auto& [key, idp] : cache_) {
    if (key.Supervisor == supervisor) out.push_back(idp);
  }
  return out;
}

Status identityProviderStorageImpl::Initialize(const Context& ctx) {
  std::unique_lock lk(lock_);
  cache_.clear();
  ::zt::server::logger::CtxLog(ctx).Debugf("Loading IDP configuration from DB");
  ZT_TRY(pg::Rows rows, database::BaseDB(db_).Query(
                            ctx,
                            "SELECT id, provider_id, supervisor, display_name, client_id, issuer_url, "
                            "certificate_authority_data, user_claims, group_claims, additional_scopes, "
                            "additional_authorize_parameters, client_secret from identity_providers "
                            "ORDER BY id"));
  int index = 0;
  for (pg::Row row : rows) {
    IdentityProvider idp;
    std::string secret;
    Status scanned = [&]() -> Status {
      ZT_TRY(std::int64_t id, row.GetInt64(0));
      idp.ID = static_cast<std::uint64_t>(id);
      ZT_TRY(idp.ProviderID, row.GetString(1));
      ZT_TRY(idp.Supervisor, row.GetString(2));
      ZT_TRY(idp.DisplayName, row.GetString(3));
      ZT_TRY(idp.ClientID, row.GetString(4));
      ZT_TRY(idp.IssuerURL, row.GetString(5));
      ZT_TRY(auto ca, row.GetOptString(6));
      idp.CertificateAuthorityData = ca.value_or("");
      ZT_TRY(auto user, row.GetOptString(7));
      idp.UserClaims = user.value_or("");
      ZT_TRY(auto group, row.GetOptString(8));
      idp.GroupClaims = group.value_or("");
      ZT_TRY(auto scopes, row.GetOptString(9));
      ZT_CHECK(Scan(scopes, idp.AdditionalScopes));
      ZT_TRY(auto params, row.GetOptString(10));
      ZT_CHECK(Scan(params, idp.AdditionalAuthorizeParameters));
      ZT_TRY(secret, row.GetString(11));
      return {};
    }();
    if (!scanned) {
      ::zt::server::logger::CtxLog(ctx).Errorf("Failed to load IDP at index %d", index);
      cache_.clear();
      return scanned;
    }
    auto plain = codec_.Decrypt
                     ? codec_.Decrypt(ctx, secret)
                     : Result<std::string>(std::unexpected(platform::errors::New("no service secret")));
    if (!plain) {
      ::zt::server::logger::CtxLog(ctx).Errorf("Failed to decrypt client secret at index %d", index);
      cache_.clear();
      return std::unexpected(plain.error());
    }
    idp.ClientSecret = std::move(*plain);
    IdentityProviderKey key{idp.Supervisor, idp.ProviderID};
    cache_[std::move(key)] = std::move(idp);
    ++index;
  }
  return {};
}

Result<std::string> identityProviderStorageImpl::Create(const Context& ctx, const std::string& supervisor,
                                                        const ProvidersCreateSpec& spec) {
  std::unique_lock lk(lock_);
  ::zt::server::logger::CtxLog(ctx).Debugf("Creating IDP for Supervisor %s", supervisor);
  std::vector<IdentityProvider> existing = getIDPsForSupervisor(supervisor);
  if (!existing.empty()) {
    ::zt::server::logger::CtxLog(ctx).Errorf(
        "Already found at least one identity provider registered for the given supervisor %s. Found %d",
        supervisor, existing.size());
    return std::unexpected(
        invalidArgument(ctx, "corvel.zeltor.identity.provider.limit.reached", {supervisor, "1"}));
  }
  IdentityProvider idp = fromSpec(spec);
  idp.Supervisor = supervisor;
  ZT_CHECK(validateIdentityProvider(ctx, idp));
  idp.ProviderID = getNewUUID();
  ZT_TRY(std::string encrypted, encryptClientSecret(ctx, idp.ClientSecret));
  auto inserted =
      database::BaseDB(db_).Exec(ctx,
                                 "INSERT INTO identity_providers (provider_id, supervisor, display_name, "
                                 "client_id, client_secret, issuer_url, "
                                 "certificate_authority_data, user_claims, group_claims, additional_scopes, "
                                 "additional_authorize_parameters) "
                                 "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)",
                                 {idp.ProviderID, idp.Supervisor, idp.DisplayName, idp.ClientID, encrypted,
                                  idp.IssuerURL, idp.CertificateAuthorityData, idp.UserClaims,
                                  idp.GroupClaims, pg::Param::Jsonb(Value(idp.AdditionalScopes)),
                                  pg::Param::Jsonb(Value(idp.AdditionalAuthorizeParameters))});
  if (!inserted) {
    ::zt::server::logger::CtxLog(ctx).Errorf("Failed to create IDP in database: %+v", inserted.error());
    return std::unexpected(newDBWriteError(ctx));
  }
  std::string id = idp.ProviderID;
  cache_[{supervisor, id}] = std::move(idp);
  return id;
}

Status identityProviderStorageImpl::write(const Context& ctx, const IdentityProvider& merged,
                                          std::string_view failure_line) {
  ZT_CHECK(validateIdentityProvider(ctx, merged));
  ZT_TRY(std::string encrypted, encryptClientSecret(ctx, merged.ClientSecret));
  auto updated = database::BaseDB(db_).Exec(
      ctx,
      "UPDATE identity_providers SET display_name=$2, client_id=$3, client_secret=$4, issuer_url=$5, "
      "certificate_authority_data=$6, user_claims=$7, group_claims=$8, additional_scopes=$9, "
      "additional_authorize_parameters=$10 WHERE provider_id=$1",
      {merged.ProviderID, merged.DisplayName, merged.ClientID, encrypted, merged.IssuerURL,
       merged.CertificateAuthorityData, merged.UserClaims, merged.GroupClaims,
       pg::Param::Jsonb(Value(merged.AdditionalScopes)),
       pg::Param::Jsonb(Value(merged.AdditionalAuthorizeParameters))});
  if (!updated) {
    ::zt::server::logger::CtxLog(ctx).Errorf(std::string(failure_line), updated.error());
    return std::unexpected(newDBWriteError(ctx));
  }
  cache_[{merged.Supervisor, merged.ProviderID}] = merged;
  return {};
}

Status identityProviderStorageImpl::Update(const Context& ctx, const std::string& supervisor,
                                           const std::string& provider, const ProvidersUpdateSpec& spec) {
  std::unique_lock lk(lock_);
  ::zt::server::logger::CtxLog(ctx).Debugf("Updating IDP %s for Supervisor %s", provider, supervisor);
  IdentityProviderKey key{supervisor, provider};
  auto it = cache_.find(key);
  if (it == cache_.end()) {
    ::zt::server::logger::CtxLog(ctx).Errorf(
        "Failed to find key %+v in cache",
        fmt::format("{{Supervisor:{} ProviderID:{}}}", supervisor, provider));
    return std::unexpected(newIdentityProviderNotFoundError(ctx, provider));
  }
  return write(ctx, mergeUpdateSpec(it->second, spec), "Failed to update IDP in database: %+v");
}

Status identityProviderStorageImpl::Set(const Context& ctx, const std::string& supervisor,
                                        const std::string& provider, const ProvidersSetSpec& spec) {
  std::unique_lock lk(lock_);
  ::zt::server::logger::CtxLog(ctx).Debugf("Updating IDP %s for Supervisor %s", provider, supervisor);
  auto it = cache_.find({supervisor, provider});
  if (it == cache_.end()) return std::unexpected(newIdentityProviderNotFoundError(ctx, provider));
  IdentityProvider idp = fromSpec(spec);
  idp.ID = it->second.ID;
  idp.Supervisor = supervisor;
  idp.ProviderID = provider;
  return write(ctx, idp, "Failed to set IDP in database: %+v");
}

Status identityProviderStorageImpl::Delete(const Context& ctx, const std::string& supervisor,
                                           const std::string& provider) {
  std::unique_lock lk(lock_);
  ::zt::server::logger::CtxLog(ctx).Debugf("Deleting IDP %s for Supervisor %s", provider, supervisor);
  auto it = cache_.find({supervisor, provider});
  if (it == cache_.end()) return std::unexpected(newIdentityProviderNotFoundError(ctx, provider));
  auto deleted = database::BaseDB(db_).Exec(
      ctx, "DELETE FROM identity_providers WHERE provider_id=$1 AND supervisor=$2", {provider, supervisor});
  if (!deleted) {
    ::zt::server::logger::CtxLog(ctx).Errorf("Failed to remove IDP from database: %+v", deleted.error());
    return std::unexpected(newDBWriteError(ctx));
  }
  cache_.erase(it);
  return {};
}

Status identityProviderStorageImpl::DeleteAllForSupervisor(const Context& ctx,
                                                           const std::string& supervisor) {
  std::unique_lock lk(lock_);
  ::zt::server::logger::CtxLog(ctx).Debugf("Deleting all IDPs for Supervisor %s", supervisor);
  auto deleted =
      database::BaseDB(db_).Exec(ctx, "DELETE FROM identity_providers WHERE supervisor=$1", {supervisor});
  if (!deleted) {
    ::zt::server::logger::CtxLog(ctx).Errorf("Failed to remove IDPs for supervisor %s from database: %+v",
                                             supervisor, deleted.error());
    return std::unexpected(newDBWriteError(ctx));
  }
  std::erase_if(cache_, [&](const auto& entry) { return entry.first.Supervisor == supervisor; });
  return {};
}

Result<IdentityProvider> identityProviderStorageImpl::Get(const Context& ctx, const std::string& supervisor,
                                                          const std::string& provider) {
  std::shared_lock lk(lock_);
  ::zt::server::logger::CtxLog(ctx).Debugf("Getting IDP %s for Supervisor %s", provider, supervisor);
  auto it = cache_.find({supervisor, provider});
  if (it == cache_.end()) return std::unexpected(newIdentityProviderNotFoundError(ctx, provider));
  return it->second;
}

std::vector<IdentityProvider> identityProviderStorageImpl::GetAllForSupervisor(
    const Context& ctx, const std::string& supervisor) {
  std::shared_lock lk(lock_);
  ::zt::server::logger::CtxLog(ctx).Debugf("Listing all IDPs for Supervisor %s", supervisor);
  return getIDPsForSupervisor(supervisor);
}

// ---------------------------------------------------------------------------------------------
// Start-up

Result<std::string> InitializeSchema(const Context& ctx, const database::DB& db) {
  ZT_CHECK(pg::EnsureTable(ctx, db.Pool(), IdentityProviderModel()));
  ZT_CHECK(database::AddForeignKey(ctx, db, IdentityProviderModel(), "supervisor",
                                   "cluster_db_configs(instance_id)", "CASCADE", "NO ACTION"));
  return std::string(kTable);
}

namespace {
std::mutex instanceMu;
std::unique_ptr<identityProviderStorageImpl> instance;
}  // namespace

Result<IdentityProviderStorage*> InitializeIdentityProviderStorage(const Context& ctx, const database::DB& db,
                                                                   SecretCodec codec) {
  std::lock_guard lk(instanceMu);
  if (instance) return instance.get();
  auto store = std::make_unique<identityProviderStorageImpl>(db, std::move(codec));
  ZT_CHECK(store->Initialize(ctx));
  instance = std::move(store);
  return instance.get();
}

IdentityProviderStorage* identityProviderStorageInstance() {
  std::lock_guard lk(instanceMu);
  return instance.get();
}

void ResetIdentityProviderStorageForTest() {
  std::lock_guard lk(instanceMu);
  instance.reset();
}

}  // namespace zt::server::pkg::identity
