// The store of the supervisors' external OpenID Connect identity providers: the table
// "identity_providers", an in-memory cache of every row, validation of a configuration and the
// client secret kept encrypted with the service secret.
//
//   ZT_TRY(std::string table, identity::InitializeSchema(ctx, db));          // start-up, switch on
//   identity::IdentityProviderStorage& store = identity::InitializeIdentityProviderStorage(ctx, db, codec);
//   ZT_TRY(std::string id, store.Create(ctx, supervisor, spec));
//
// Reads are served from the cache; every write holds the store's lock for its whole run (the
// statement included) and changes the cache only after the statement succeeded. A supervisor has
// at most one provider.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/pg/schema.h"
#include "platform/sync/mutex.h"
#include "server/database/database.h"

namespace zt::server::pkg::identity {

using platform::context::Context;

// Stored as {"Scopes": [...]}, or {"Scopes": null} when the list is absent.
struct AdditionalScopes {
  std::optional<std::vector<std::string>> Scopes;
  bool operator==(const AdditionalScopes&) const = default;
};

// Stored as {"Params": {...}}, or {"Params": null} when the map is absent.
struct AdditionalAuthorizeParameters {
  std::optional<std::map<std::string, std::string>> Params;
  bool operator==(const AdditionalAuthorizeParameters&) const = default;
};

// The JSON text of the column.
std::string Value(const AdditionalScopes& v);
std::string Value(const AdditionalAuthorizeParameters& v);
// Decodes the column's bytes; a NULL column (nullopt) fails with "type assertion to []byte failed".
Status Scan(const std::optional<std::string>& src, AdditionalScopes& out);
Status Scan(const std::optional<std::string>& src, AdditionalAuthorizeParameters& out);

// One provider: the cached record and the row. ClientSecret is the plain secret in every record
// the store holds or returns; only the table holds it encrypted.
struct IdentityProvider {
  std::uint64_t ID = 0;
  std::string ProviderID;
  std::string DisplayName;
  std::string Supervisor;
  std::string UserClaims;
  std::string GroupClaims;
  std::string ClientID;
  std::string ClientSecret;
  std::string IssuerURL;
  std::string CertificateAuthorityData;
  identity::AdditionalAuthorizeParameters AdditionalAuthorizeParameters;
  identity::AdditionalScopes AdditionalScopes;
  bool operator==(const IdentityProvider&) const = default;
};

// The table's descriptor (columns in the record's order).
const platform::pg::Table& IdentityProviderModel();

struct IdentityProviderKey {
  std::string Supervisor;
  std::string ProviderID;
  auto operator<=>(const IdentityProviderKey&) const = default;
};

// What the identity-provider API asks for: a new provider, and a provider replaced whole.
struct ProvidersCreateSpec {
  std::string DisplayName;
  std::string IssuerURL;
  std::optional<std::string> UsernameClaim;
  std::optional<std::string> GroupsClaim;
  std::string ClientID;
  std::string ClientSecret;
  std::optional<std::string> CertificateAuthorityData;
  std::optional<std::vector<std::string>> AdditionalScopes;
  std::optional<std::map<std::string, std::string>> AdditionalAuthorizeParameters;
};
using ProvidersSetSpec = ProvidersCreateSpec;

// A provider changed in part: what is absent stays.
struct ProvidersUpdateSpec {
  std::optional<std::string> DisplayName;
  std::optional<std::string> IssuerURL;
  std::optional<std::string> UsernameClaim;
  std::optional<bool> UnsetUsernameClaim;
  std::optional<std::string> GroupsClaim;
  std::optional<bool> UnsetGroupsClaim;
  std::optional<std::string> ClientID;
  std::optional<std::string> ClientSecret;
  std::optional<std::string> CertificateAuthorityData;
  std::optional<bool> UnsetCertificateAuthorityData;
  std::optional<std::vector<std::string>> AdditionalScopes;
  std::optional<std::map<std::string, std::string>> AdditionalAuthorizeParameters;
};

// How the client secret is kept in the table.
struct SecretCodec {
  std::function<Result<std::string>(const Context& ctx, std::string_view plain)> Encrypt;
  std::function<Result<std::string>(const Context& ctx, std::string_view stored)> Decrypt;
};
// The service secret's text encryption (server/crypto), the store's default.
SecretCodec ServiceSecretCodec();

class IdentityProviderStorage {
 public:
  virtual ~IdentityProviderStorage() = default;
  // The new provider's identifier.
  virtual Result<std::string> Create(const Context& ctx, const std::string& supervisor,
                                     const ProvidersCreateSpec& spec) = 0;
  virtual Status Delete(const Context& ctx, const std::string& supervisor, const std::string& provider) = 0;
  virtual Status DeleteAllForSupervisor(const Context& ctx, const std::string& supervisor) = 0;
  virtual Result<IdentityProvider> Get(const Context& ctx, const std::string& supervisor,
                                       const std::string& provider) = 0;
  // In no fixed order.
  virtual std::vector<IdentityProvider> GetAllForSupervisor(const Context& ctx, const std::string& supervisor) = 0;
  virtual Status Set(const Context& ctx, const std::string& supervisor, const std::string& provider,
                     const ProvidersSetSpec& spec) = 0;
  virtual Status Update(const Context& ctx, const std::string& supervisor, const std::string& provider,
                        const ProvidersUpdateSpec& spec) = 0;
};

class identityProviderStorageImpl : public IdentityProviderStorage {
 public:
  explicit identityProviderStorageImpl(database::DB db, SecretCodec codec = ServiceSecretCodec())
      : db_(std::move(db)), codec_(std::move(codec)) {}

  // Fills the cache from the table (the secrets decrypted). Any failure is the start-up's end.
  Status Initialize(const Context& ctx);

  Result<std::string> Create(const Context& ctx, const std::string& supervisor,
                             const ProvidersCreateSpec& spec) override;
  Status Delete(const Context& ctx, const std::string& supervisor, const std::string& provider) override;
  Status DeleteAllForSupervisor(const Context& ctx, const std::string& supervisor) override;
  Result<IdentityProvider> Get(const Context& ctx, const std::string& supervisor,
                               const std::string& provider) override;
  std::vector<IdentityProvider> GetAllForSupervisor(const Context& ctx, const std::string& supervisor) override;
  Status Set(const Context& ctx, const std::string& supervisor, const std::string& provider,
             const ProvidersSetSpec& spec) override;
  Status Update(const Context& ctx, const std::string& supervisor, const std::string& provider,
                const ProvidersUpdateSpec& spec) override;

 private:
  std::vector<IdentityProvider> getIDPsForSupervisor(const std::string& supervisor) const;
  Status write(const Context& ctx, const IdentityProvider& merged, std::string_view failure_line);
  Result<std::string> encryptClientSecret(const Context& ctx, std::string_view secret) const;

  database::DB db_;
  SecretCodec codec_;
  mutable platform::sync::RWMutex lock_{"identity.providers"};
  std::map<IdentityProviderKey, IdentityProvider> cache_;
};

// Migrates the table and adds its foreign key to the supervisors' table; answers the table name.
Result<std::string> InitializeSchema(const Context& ctx, const database::DB& db);

// The process-wide store: the first call makes it with db and codec and loads the cache (its
// failure is returned, and a later call tries again); later calls return the same store and ignore
// their arguments.
Result<IdentityProviderStorage*> InitializeIdentityProviderStorage(const Context& ctx, const database::DB& db,
                                                                   SecretCodec codec = ServiceSecretCodec());
// The process-wide store, or null before InitializeIdentityProviderStorage.
IdentityProviderStorage* identityProviderStorageInstance();
// Forgets the process-wide store (tests).
void ResetIdentityProviderStorageForTest();

// The checks of a configuration, in order; the first failure is the answer.
Status validateIdentityProvider(const Context& ctx, const IdentityProvider& idp);
Status validateAdditionalAuthorizeParameters(const Context& ctx, const AdditionalAuthorizeParameters& params);
Status validateAdditionalScopes(const Context& ctx, const AdditionalScopes& scopes);
Status validateIssuerURL(const Context& ctx, std::string_view issuer);
Status validatePort(const Context& ctx, std::string_view port);
Status validateCAData(const Context& ctx, std::string_view pem);

// The update request merged into a copy of the record.
IdentityProvider mergeUpdateSpec(IdentityProvider idp, const ProvidersUpdateSpec& spec);

}  // namespace zt::server::pkg::identity
