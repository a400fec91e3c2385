#include "server/pkg/identity/identity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rellumlib/rellum/std/errors/errors.h"
#include "server/crypto/secret.h"
#include "server/locerrors/locerrors.h"
#include "testing/pg/harness.h"
#include "testing/support/support.h"
#include "testing/tls/tls.h"

namespace zt::server::pkg::identity {
namespace {

using platform::context::Context;
using test::Must;
using test::MustOk;

// Message texts for the ids the store uses (the catalog is empty in tests otherwise).
class CatalogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    pkg::locerror::MessageMap en;
    for (const char* id : {"corvel.zeltor.identity.provider.limit.reached",
                           "corvel.zeltor.identity.provider.invalid.authorize.params",
                           "corvel.zeltor.identity.provider.invalid.scopes",
                           "corvel.zeltor.identity.provider.invalid.url",
                           "corvel.zeltor.identity.provider.invalid.url.must.use.https",
                           "corvel.zeltor.identity.provider.invalid.port",
                           "corvel.zeltor.identity.provider.invalid.certificate.authority.data",
                           "corvel.zeltor.identity.provider.db.write.error", "corvel.zeltor.resource.notfound"}) {
      en[id] = std::string(id) + " {0} {1}";
    }
    locerrors::MsgCatalog catalog;
    catalog["en"] = std::move(en);
    locerrors::SetErrMsgMap(std::move(catalog));
  }
  void TearDown() override { locerrors::SetErrMsgMap({}); }
};
const auto* const kCatalog = ::testing::AddGlobalTestEnvironment(new CatalogEnvironment);

// The message id and arguments of the localized error that err carries ("" when it has none).
struct Loc {
  std::string id;
  std::vector<std::string> args;
};
Loc LocOf(const zt::Error& err) {
  const locerrors::LocErrorPtr* loc = platform::errors::As<locerrors::LocErrorPtr>(err);
  if (loc == nullptr || (*loc)->GetLocMsgs().empty()) return {};
  auto msg = (*loc)->GetLocMsgs().front();
  return {msg.Id, msg.Args};
}

IdentityProvider Valid() {
  IdentityProvider idp;
  idp.IssuerURL = "https://idp.example.com/realms/a";
  return idp;
}

TEST(ValidateIdentityProvider, ChecksInOrderWithTheirMessages) {
  Context ctx = Context::Background();
  std::string ca = Must(test::tls::TestCA::Create()).CertPem();
  std::string key_only = Must(test::tls::TestCA::Create()).KeyPem();
  struct Case {
    const char* name;
    std::function<void(IdentityProvider&)> change;
    std::string id;  // empty: valid
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"valid", [](IdentityProvider&) {}, "", {}},
      {"reserved parameters, joined in key order",
       [](IdentityProvider& i) {
         i.AdditionalAuthorizeParameters.Params = {{{"scope", "x"}, {"nonce", "y"}, {"prompt", "login"}}};
       },
       "corvel.zeltor.identity.provider.invalid.authorize.params",
       {"'nonce': reserved authorization parameter,'scope': reserved authorization parameter"}},
      {"parameter names are compared with case",
       [](IdentityProvider& i) { i.AdditionalAuthorizeParameters.Params = {{{"Scope", "x"}}}; }, "", {}},
      {"three scope problems in list order",
       [](IdentityProvider& i) { i.AdditionalScopes.Scopes = {{"", "a\\b", "ok", "c\"d"}}; },
       "corvel.zeltor.identity.provider.invalid.scopes",
       {"'': scope cannot be empty,'a\\b': scope cannot contain '\\','c\"d': scope cannot contain '\"'"}},
      {"http issuer", [](IdentityProvider& i) { i.IssuerURL = "http://idp.example.com"; },
       "corvel.zeltor.identity.provider.invalid.url.must.use.https", {}},
      {"scheme in capitals", [](IdentityProvider& i) { i.IssuerURL = "HTTPS://idp.example.com"; }, "", {}},
      {"relative issuer", [](IdentityProvider& i) { i.IssuerURL = "idp.example.com/x"; },
       "corvel.zeltor.identity.provider.invalid.url", {}},
      {"absolute path without scheme", [](IdentityProvider& i) { i.IssuerURL = "/x"; },
       "corvel.zeltor.identity.provider.invalid.url.must.use.https", {}},
      {"port not all digits", [](IdentityProvider& i) { i.IssuerURL = "https://idp:8a/"; },
       "corvel.zeltor.identity.provider.invalid.url", {}},
      {"port 443", [](IdentityProvider& i) { i.IssuerURL = "https://idp:443/"; }, "", {}},
      {"port 65535", [](IdentityProvider& i) { i.IssuerURL = "https://idp:65535"; }, "", {}},
      {"port 0", [](IdentityProvider& i) { i.IssuerURL = "https://idp:0/"; },
       "corvel.zeltor.identity.provider.invalid.port", {"0"}},
      {"port 65536", [](IdentityProvider& i) { i.IssuerURL = "https://idp:65536/"; },
       "corvel.zeltor.identity.provider.invalid.port", {"65536"}},
      {"IPv6 host without port", [](IdentityProvider& i) { i.IssuerURL = "https://[::1]/x"; }, "", {}},
      {"CA certificate", [&](IdentityProvider& i) { i.CertificateAuthorityData = ca; }, "", {}},
      {"CA data of a key only", [&](IdentityProvider& i) { i.CertificateAuthorityData = key_only; },
       "corvel.zeltor.identity.provider.invalid.certificate.authority.data", {}},
      {"CA data not PEM", [](IdentityProvider& i) { i.CertificateAuthorityData = "hello"; },
       "corvel.zeltor.identity.provider.invalid.certificate.authority.data", {}},
      {"only the first failing check is reported",
       [](IdentityProvider& i) {
         i.AdditionalAuthorizeParameters.Params = {{{"hd", "x"}}};
         i.AdditionalScopes.Scopes = {{""}};
         i.IssuerURL = "http://x";
         i.CertificateAuthorityData = "junk";
       },
       "corvel.zeltor.identity.provider.invalid.authorize.params",
       {"'hd': reserved authorization parameter"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IdentityProvider idp = Valid();
    c.change(idp);
    Status st = validateIdentityProvider(ctx, idp);
    if (c.id.empty()) {
      EXPECT_TRUE(st) << st.error().Message();
      continue;
    }
    ASSERT_FALSE(st);
    Loc loc = LocOf(st.error());
    EXPECT_EQ(loc.id, c.id);
    EXPECT_EQ(loc.args, c.args);
    const locerrors::LocErrorPtr* p = platform::errors::As<locerrors::LocErrorPtr>(st.error());
    EXPECT_NE(dynamic_cast<const locerrors::InvalidArgumentError*>(p->get()), nullptr);
  }
}

TEST(MergeUpdateSpec, UnsetWinsAndAbsentStays) {
  IdentityProvider idp = Valid();
  idp.UserClaims = "u";
  idp.GroupClaims = "g";
  idp.CertificateAuthorityData = "ca";
  idp.AdditionalScopes.Scopes = {{"a"}};
  idp.AdditionalAuthorizeParameters.Params = {{{"k", "v"}}};

  EXPECT_EQ(mergeUpdateSpec(idp, {}), idp) << "an empty spec changes nothing";

  ProvidersUpdateSpec spec;
  spec.UnsetGroupsClaim = true;
  spec.GroupsClaim = "other";
  spec.UsernameClaim = "user";
  spec.UnsetCertificateAuthorityData = false;
  spec.AdditionalScopes = std::vector<std::string>{};
  spec.DisplayName = "New";
  IdentityProvider m = mergeUpdateSpec(idp, spec);
  EXPECT_EQ(m.GroupClaims, "");
  EXPECT_EQ(m.UserClaims, "user");
  EXPECT_EQ(m.CertificateAuthorityData, "ca");
  ASSERT_TRUE(m.AdditionalScopes.Scopes);
  EXPECT_TRUE(m.AdditionalScopes.Scopes->empty());
  EXPECT_EQ(Value(m.AdditionalScopes), R"({"Scopes":[]})");
  EXPECT_EQ(m.AdditionalAuthorizeParameters, idp.AdditionalAuthorizeParameters);
  EXPECT_EQ(m.DisplayName, "New");
}

TEST(JsonColumns, ValueAndScan) {
  EXPECT_EQ(Value(AdditionalScopes{}), R"({"Scopes":null})");
  EXPECT_EQ(Value(AdditionalAuthorizeParameters{}), R"({"Params":null})");
  EXPECT_EQ(Value(AdditionalAuthorizeParameters{{{{"b", "2"}, {"a", "1"}}}}), R"({"Params":{"a":"1","b":"2"}})");
  AdditionalScopes s;
  (void)Must(Scan(std::string(R"({"Scopes":["x","y"]})"), s));
  EXPECT_EQ(s.Scopes, (std::vector<std::string>{"x", "y"}));
  Status null_column = Scan(std::nullopt, s);
  ASSERT_FALSE(null_column);
  EXPECT_EQ(null_column.error().Message(), "type assertion to []byte failed");
  AdditionalAuthorizeParameters p;
  EXPECT_FALSE(Scan(std::string(R"({"Params":["x"]})"), p));
}

// A reversible stand-in for the service secret: the table must never hold the plain text.
SecretCodec TestCodec() {
  return {[](const Context&, std::string_view plain) -> Result<std::string> {
            std::string out = "enc:";
            for (char c : plain) out.push_back(static_cast<char>(c ^ 0x20));
            return out;
          },
          [](const Context&, std::string_view stored) -> Result<std::string> {
            if (!stored.starts_with("enc:")) return std::unexpected(platform::errors::New("not encrypted"));
            std::string out;
            for (char c : stored.substr(4)) out.push_back(static_cast<char>(c ^ 0x20));
            return out;
          }};
}

class StoreTest : public test::pg::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    // The supervisors' table as far as the foreign key needs it.
    (void)Must(pool().Exec(ctx_, "CREATE TABLE cluster_db_configs (instance_id text PRIMARY KEY)"));
    (void)Must(pool().Exec(ctx_, "INSERT INTO cluster_db_configs VALUES ('sup-1'), ('sup-2')"));
    db_.emplace(pool());
    EXPECT_EQ(Must(InitializeSchema(ctx_, *db_)), "identity_providers");
    store_ = std::make_unique<identityProviderStorageImpl>(*db_, TestCodec());
    (void)Must(store_->Initialize(ctx_));
  }

  static ProvidersCreateSpec Spec(std::string name = "Corp") {
    ProvidersCreateSpec s;
    s.DisplayName = std::move(name);
    s.IssuerURL = "https://idp.example.com";
    s.ClientID = "client";
    s.ClientSecret = "s3cret";
    s.GroupsClaim = "groups";
    s.CertificateAuthorityData = "";
    s.AdditionalScopes = std::vector<std::string>{"email"};
    s.AdditionalAuthorizeParameters = std::map<std::string, std::string>{{"prompt", "login"}};
    return s;
  }

  std::string StoredSecret(const std::string& id) {
    return Must(Must(pool().QueryRow(ctx_, "SELECT client_secret FROM identity_providers WHERE provider_id=$1", {id}))
                    .GetString(0));
  }

  Context ctx_ = Context::Background();
  std::optional<database::DB> db_;
  std::unique_ptr<identityProviderStorageImpl> store_;
};

TEST_F(StoreTest, CreateGetAndOneProviderPerSupervisor) {
  std::string id = Must(store_->Create(ctx_, "sup-1", Spec()));
  EXPECT_EQ(id.size(), 36u);
  IdentityProvider got = Must(store_->Get(ctx_, "sup-1", id));
  EXPECT_EQ(got.ClientSecret, "s3cret");
  EXPECT_EQ(got.GroupClaims, "groups");
  EXPECT_EQ(got.UserClaims, "");
  EXPECT_NE(StoredSecret(id), "s3cret");
  EXPECT_EQ(Must(TestCodec().Decrypt(ctx_, StoredSecret(id))), "s3cret");

  auto second = store_->Create(ctx_, "sup-1", Spec("Other"));
  ASSERT_FALSE(second);
  Loc loc = LocOf(second.error());
  EXPECT_EQ(loc.id, "corvel.zeltor.identity.provider.limit.reached");
  EXPECT_EQ(loc.args, (std::vector<std::string>{"sup-1", "1"}));

  // Another supervisor may have its own; a deleted one makes room for a new identifier.
  (void)Must(store_->Create(ctx_, "sup-2", Spec()));
  (void)Must(store_->Delete(ctx_, "sup-1", id));
  std::string again = Must(store_->Create(ctx_, "sup-1", Spec()));
  EXPECT_NE(again, id);
  EXPECT_EQ(store_->GetAllForSupervisor(ctx_, "sup-1").size(), 1u);
  EXPECT_TRUE(store_->GetAllForSupervisor(ctx_, "sup-9").empty());
}

TEST_F(StoreTest, InvalidSpecAndUnknownSupervisorChangeNothing) {
  ProvidersCreateSpec bad = Spec();
  bad.IssuerURL = "http://idp";
  auto r = store_->Create(ctx_, "sup-1", bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(LocOf(r.error()).id, "corvel.zeltor.identity.provider.invalid.url.must.use.https");

  // The foreign key refuses a supervisor that does not exist: the database write error.
  auto orphan = store_->Create(ctx_, "nobody", Spec());
  ASSERT_FALSE(orphan);
  const auto* rec = ::zt::rellumlib::rellum::std_::errors::RecordOf<::zt::rellumlib::rellum::std_::errors::Error>(orphan.error());
  ASSERT_NE(rec, nullptr) << orphan.error().Message();
  ASSERT_EQ(rec->Messages.size(), 1u);
  EXPECT_EQ(rec->Messages[0].Id, "corvel.zeltor.identity.provider.db.write.error");
  EXPECT_EQ(rec->ErrorType->value, "ERROR");
  EXPECT_TRUE(store_->GetAllForSupervisor(ctx_, "nobody").empty());
  EXPECT_EQ(Must(Must(pool().QueryRow(ctx_, "SELECT count(*) FROM identity_providers")).GetInt64(0)), 0);
}

TEST_F(StoreTest, UpdateSetAndNotFound) {
  std::string id = Must(store_->Create(ctx_, "sup-1", Spec()));
  ProvidersUpdateSpec up;
  up.UnsetGroupsClaim = true;
  up.GroupsClaim = "ignored";
  up.AdditionalScopes = std::vector<std::string>{};
  up.ClientSecret = "new-secret";
  MustOk(store_->Update(ctx_, "sup-1", id, up));
  IdentityProvider got = Must(store_->Get(ctx_, "sup-1", id));
  EXPECT_EQ(got.GroupClaims, "");
  EXPECT_EQ(got.ClientSecret, "new-secret");
  EXPECT_EQ(Must(TestCodec().Decrypt(ctx_, StoredSecret(id))), "new-secret");
  auto scopes = Must(Must(pool().QueryRow(ctx_, "SELECT additional_scopes::text FROM identity_providers")).GetString(0));
  EXPECT_EQ(scopes, R"({"Scopes": []})");

  ProvidersSetSpec set = Spec("Replaced");
  set.CertificateAuthorityData.reset();
  set.GroupsClaim.reset();
  MustOk(store_->Set(ctx_, "sup-1", id, set));
  got = Must(store_->Get(ctx_, "sup-1", id));
  EXPECT_EQ(got.DisplayName, "Replaced");
  EXPECT_EQ(got.CertificateAuthorityData, "");
  EXPECT_EQ(got.ProviderID, id);

  // An invalid update leaves the provider as it was.
  ProvidersUpdateSpec bad;
  bad.IssuerURL = "ftp://x";
  EXPECT_FALSE(store_->Update(ctx_, "sup-1", id, bad));
  EXPECT_EQ(Must(store_->Get(ctx_, "sup-1", id)).IssuerURL, "https://idp.example.com");

  // A provider unknown, or held by another supervisor, is not found under its identifier.
  for (auto [sup, prov] : std::vector<std::pair<std::string, std::string>>{{"sup-2", id}, {"sup-1", "nope"}}) {
    SCOPED_TRACE(sup + "/" + prov);
    std::vector<zt::Error> errs = {store_->Get(ctx_, sup, prov).error(), store_->Update(ctx_, sup, prov, up).error(),
                                   store_->Set(ctx_, sup, prov, set).error(), store_->Delete(ctx_, sup, prov).error()};
    for (const zt::Error& e : errs) {
      Loc loc = LocOf(e);
      EXPECT_EQ(loc.id, "corvel.zeltor.resource.notfound");
      EXPECT_EQ(loc.args, (std::vector<std::string>{"IdentityProvider", prov}));
    }
  }
}

TEST_F(StoreTest, RestartReloadsPlainSecretsAndFailedWritesKeepTheCache) {
  std::string id = Must(store_->Create(ctx_, "sup-1", Spec()));
  (void)Must(store_->Create(ctx_, "sup-2", Spec("Two")));

  identityProviderStorageImpl reloaded(*db_, TestCodec());
  (void)Must(reloaded.Initialize(ctx_));
  IdentityProvider after = Must(reloaded.Get(ctx_, "sup-1", id));
  EXPECT_GT(after.ID, 0u) << "the row number is read back";
  after.ID = 0;  // the store never reads the row number it did not insert
  EXPECT_EQ(after, Must(store_->Get(ctx_, "sup-1", id)));
  EXPECT_EQ(after.ClientSecret, "s3cret");

  // A secret that does not decrypt ends the load.
  (void)Must(pool().Exec(ctx_, "UPDATE identity_providers SET client_secret='plain' WHERE supervisor='sup-2'")
             );
  identityProviderStorageImpl broken(*db_, TestCodec());
  EXPECT_FALSE(broken.Initialize(ctx_));

  // With the table gone, writes fail with the write error and the cache stays as it was.
  (void)Must(pool().Exec(ctx_, "ALTER TABLE identity_providers RENAME TO gone"));
  ProvidersUpdateSpec up;
  up.DisplayName = "Changed";
  EXPECT_FALSE(store_->Update(ctx_, "sup-1", id, up));
  EXPECT_FALSE(store_->Delete(ctx_, "sup-1", id));
  EXPECT_FALSE(store_->DeleteAllForSupervisor(ctx_, "sup-1"));
  EXPECT_EQ(Must(store_->Get(ctx_, "sup-1", id)).DisplayName, "Corp");
  (void)Must(pool().Exec(ctx_, "ALTER TABLE gone RENAME TO identity_providers"));

  (void)Must(store_->DeleteAllForSupervisor(ctx_, "sup-1"));
  EXPECT_TRUE(store_->GetAllForSupervisor(ctx_, "sup-1").empty());
  EXPECT_EQ(store_->GetAllForSupervisor(ctx_, "sup-2").size(), 1u);
}

TEST_F(StoreTest, RemovingTheSupervisorCascades) {
  (void)Must(store_->Create(ctx_, "sup-1", Spec()));
  (void)Must(InitializeSchema(ctx_, *db_)) ;  // the foreign key is added once
  (void)Must(pool().Exec(ctx_, "DELETE FROM cluster_db_configs WHERE instance_id='sup-1'"));
  EXPECT_EQ(Must(Must(pool().QueryRow(ctx_, "SELECT count(*) FROM identity_providers")).GetInt64(0)), 0);
}

TEST_F(StoreTest, TheServiceSecretKeepsTheTableFreeOfPlainSecrets) {
  crypto::SetServiceSecretForTest(std::string(32, 'k'));
  identityProviderStorageImpl store(*db_);  // the service secret's codec
  MustOk(store.Initialize(ctx_));
  std::string id = Must(store.Create(ctx_, "sup-1", Spec()));
  std::string stored = StoredSecret(id);
  EXPECT_EQ(stored.find("s3cret"), std::string::npos);
  EXPECT_EQ(Must(crypto::DecryptWithServiceSecret(ctx_, stored)), "s3cret");
  identityProviderStorageImpl again(*db_);
  MustOk(again.Initialize(ctx_));
  EXPECT_EQ(Must(again.Get(ctx_, "sup-1", id)).ClientSecret, "s3cret");

  // Under another key the table does not load.
  crypto::SetServiceSecretForTest(std::string(32, 'x'));
  identityProviderStorageImpl other(*db_);
  EXPECT_FALSE(other.Initialize(ctx_));
}

TEST_F(StoreTest, TheProcessWideStoreIsMadeOnce) {
  ResetIdentityProviderStorageForTest();
  IdentityProviderStorage* first = Must(InitializeIdentityProviderStorage(ctx_, *db_, TestCodec()));
  EXPECT_EQ(Must(InitializeIdentityProviderStorage(ctx_, *db_, SecretCodec{})), first);
  EXPECT_EQ(identityProviderStorageInstance(), first);
  ResetIdentityProviderStorageForTest();
}

}  // namespace
}  // namespace zt::server::pkg::identity
