#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/encoding/base64.h"
#include "platform/json/canonical.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "rellumrt/bindings/std_errors.h"
#include "rellumrt/core/method_result.h"
#include "rellumrt/provider/introspection/test_service.h"
#include "rellumrt/provider/local/local.h"
#include "rellumrt/security/authn_filter.h"
#include "rellumrt/security/identity.h"
#include "rellumrt/security/sso_verifier.h"
#include "testing/saml/saml.h"
#include "testing/tls/tls.h"

namespace zt::rellumrt::security {
namespace {

namespace json = platform::json;
using provider::testing::FirstMessageText;
using provider::testing::MessageIds;

std::string SignRS(const std::string& key_pem, const std::string& data) {
  return test::tls::SignRSA(key_pem, data).value();
}

std::string B64(const std::string& s) {
  return platform::encoding::Base64Encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

struct Keys {
  test::tls::TestCA ca = test::tls::TestCA::Create().value();
  test::tls::KeyPair issuer = ca.Issue({.common_name = "sts", .rsa = true}).value();
  test::tls::KeyPair holder = ca.Issue({.client = true, .common_name = "holder", .rsa = true}).value();
  std::string hok = test::saml::Assertion(issuer, {.holder_cert_pem = holder.cert_pem}).value();
  std::string bearer = test::saml::Assertion(issuer, {}).value();
};
const Keys& K() {
  static const Keys k;
  return k;
}

json::Value Req(const std::string& sc_json) {
  return json::Parse(R"({"jsonrpc":"2.0","id":"7","method":"invoke","params":{"serviceId":"a.b.svc","operationId":"op",)"
                     R"("input":{"STRUCTURE":{"x":{"v":0.25,"n":10}}},"ctx":{"appCtx":{},"securityCtx":)" +
                     sc_json + "}}}")
      .value();
}

// A holder-of-key request signed over the canonical form of the request without "signature".
json::Value SignedReq(const std::string& alg = "RS256", bool sign_with_signature_in = false) {
  json::Value req = Req(R"({"schemeId":"example.brannix.rellum.std.security.saml_hok_token","signatureAlgorithm":")" +
                        alg + "\"}");
  json::Value* sc = GetSecurityContext(req).value();
  json::Value sig;
  sig.Set("samlToken", K().hok);
  if (sign_with_signature_in) sc->Set("signature", sig);
  std::string bytes = json::Canonical(req).value();
  sig.Set("value", B64(SignRS(K().holder.key_pem, bytes)));
  sc->Set("signature", sig);
  return req;
}

TEST(Verifier, PassesWhatItDoesNotJudge) {
  JSONSsoVerifier v;
  for (const char* sc : {R"({"schemeId":"example.brannix.rellum.std.security.session_id"})",
                         R"({"schemeId":"example.brannix.rellum.std.security.no_authentication"})",
                         R"({"schemeId":"other"})", R"({"schemeId":5})"}) {
    json::Value r = Req(sc);
    EXPECT_TRUE(v.Process(r)) << sc;
  }
  json::Value noCtx = json::Parse(R"({"jsonrpc":"2.0","params":{"ctx":{}}})").value();
  EXPECT_TRUE(v.Process(noCtx));
  json::Value noScheme = Req("{}");
  auto st = v.Process(noScheme);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "Invalid signature.");
}

TEST(Verifier, BearerSchemeNeedsABearerToken) {
  JSONSsoVerifier v;
  json::Value hokAsBearer = Req(R"({"schemeId":"example.brannix.rellum.std.security.saml_bearer_token","samlToken":)" +
                                json::Quote(K().hok) + "}");
  auto st = v.Process(hokAsBearer);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "Invalid bearer token provided.");
  json::Value ok = Req(R"({"schemeId":"example.brannix.rellum.std.security.saml_bearer_token","signature":{},"samlToken":)" +
                       json::Quote(K().bearer) + "}");
  EXPECT_TRUE(v.Process(ok));
  EXPECT_NE(GetSecurityContext(ok).value()->Find("signature"), nullptr);
}

TEST(Verifier, HolderOfKeySignatureOverTheCanonicalRequest) {
  JSONSsoVerifier v;
  json::Value good = SignedReq();
  bool authenticated = false;
  ASSERT_TRUE(v.Process(good, &authenticated));
  EXPECT_TRUE(authenticated);
  const json::Value* sc = GetSecurityContext(good).value();
  EXPECT_EQ(sc->Find("signature"), nullptr);
  EXPECT_EQ(*sc->Find("samlToken")->GetString(), K().hok);
  EXPECT_EQ(*sc->Find("signatureAlgorithm")->GetString(), "RS256");
  EXPECT_EQ(sc->Find("requestAuthenticated")->GetBool(), true);

  // Member order as sent does not matter; a changed input does.
  json::Value reordered = SignedReq();
  auto* params = reordered.Find("params")->GetObject();
  std::reverse(params->begin(), params->end());
  EXPECT_TRUE(v.Process(reordered));
  json::Value tampered = SignedReq();
  tampered.Find("params")->Set("operationId", "delete");
  authenticated = true;
  EXPECT_FALSE(v.Process(tampered, &authenticated));
  EXPECT_FALSE(authenticated);
  EXPECT_EQ(GetSecurityContext(tampered).value()->Find("requestAuthenticated"), nullptr);

  json::Value withSigInside = SignedReq("RS256", true);
  EXPECT_FALSE(v.Process(withSigInside));
  json::Value rs1 = SignedReq("RS1");
  auto st = v.Process(rs1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "Invalid hash algorithm.");
}

TEST(Verifier, CertificateOnlyFromTheRootAssertionsHolderOfKeyConfirmation) {
  // Certificate text with literal "\n" pairs and without PEM lines is accepted.
  std::string der = ExtractCertificate(K().hok).value();
  EXPECT_FALSE(der.empty());
  EXPECT_EQ(GetSamlTokenType(K().hok).value(), "SAML_HOK_TOKEN");
  EXPECT_EQ(GetSamlTokenType(K().bearer).value(), "SAML_BEARER_TOKEN");
  EXPECT_EQ(GetElementText("a\\nb"), "a\nb");
  EXPECT_EQ(PrepareCertificate("-----BEGIN CERTIFICATE-----\nx"), "-----BEGIN CERTIFICATE-----\nx");

  // A bearer assertion that hides a holder-of-key confirmation deeper down (in an inner assertion)
  // names no key.
  std::string inner = K().hok;
  std::string wrapped = K().bearer;
  auto pos = wrapped.find("</saml2:Assertion>");
  wrapped.insert(pos, "<saml2:Advice>" + inner.substr(0) + "</saml2:Advice>");
  EXPECT_EQ(GetSamlTokenType(wrapped).value(), "SAML_BEARER_TOKEN");
  auto cert = ExtractCertificate(wrapped);
  ASSERT_FALSE(cert);
  EXPECT_EQ(cert.error().Message(), "failed to parse certificate PEM");

  // Document type or entity declarations and oversized tokens are refused.
  std::string dtd = "<!DOCTYPE x [<!ENTITY e \"x\">]>" + K().hok;
  EXPECT_FALSE(ExtractCertificate(dtd));
  EXPECT_FALSE(GetSamlTokenType(dtd));
  std::string big = K().hok;
  big.insert(big.find("</saml2:Assertion>"), std::string(kMaxSamlTokenBytes, ' '));
  EXPECT_FALSE(ExtractCertificate(big));
}

TEST(Identity, UserNamesAndTheForgedProperty) {
  EXPECT_EQ(RetrieveUserName(UserIdentity("u1", std::string("D1"), {})), "D1\\u1");
  EXPECT_EQ(RetrieveUserName(UserIdentity("u1", std::string(""), {})), "\\u1");
  EXPECT_EQ(RetrieveUserName(UserIdentity("u1")), "u1");

  auto sc = std::make_shared<core::SecurityContextImpl>();
  auto ec = core::NewExecutionContext(nullptr, sc);
  EXPECT_EQ(RetrieveUserIdentity(ec).value(), nullptr);
  sc->SetProperty("authnIdentity", std::string("root"));
  auto forged = RetrieveUserIdentity(ec);
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error().Message(),
            "An error occurred when trying to convert security's context authentication identity information");
  sc->identity = std::make_shared<UserIdentity>("u");
  EXPECT_EQ(RetrieveUserIdentity(ec).value()->UserName(), "u");
  EXPECT_FALSE(RetrieveUserIdentity(core::NewExecutionContext(nullptr, nullptr)));

  auto ssc = NewSessionSecurityContext("s1");
  EXPECT_EQ(ssc->GetAllProperties().size(), 2u);
  EXPECT_EQ(ssc->MarshalJSON().value(),
            R"({"schemeId":"example.brannix.rellum.std.security.session_id","sessionId":"s1"})");
}

// A handler of one scheme that answers from a table of session ids.
class StubHandler : public AuthenticationHandler {
 public:
  explicit StubHandler(std::string scheme) : scheme_(std::move(scheme)) {}
  Result<std::shared_ptr<const UserIdentity>> Authenticate(core::SecurityContext& sc) override {
    ++calls;
    const std::any* s = sc.Property("schemeId");
    if (!s || !std::any_cast<std::string>(s) || *std::any_cast<std::string>(s) != scheme_)
      return std::shared_ptr<const UserIdentity>{};
    const std::any* id = sc.Property("sessionId");
    if (id && std::any_cast<std::string>(id) && *std::any_cast<std::string>(id) == "good")
      return std::make_shared<const UserIdentity>("alice", std::string("example.test"), std::vector<std::string>{});
    return std::unexpected(platform::errors::New("no such session"));
  }
  std::string SupportedScheme() const override { return scheme_; }
  int calls = 0;

 private:
  std::string scheme_;
};

struct Chain {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("authn-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::shared_ptr<provider::testing::TestService> svc = std::make_shared<provider::testing::TestService>("a.b.svc");
  std::shared_ptr<StubHandler> session = std::make_shared<StubHandler>(std::string(kSessionIdScheme));
  std::shared_ptr<StubHandler> bearer = std::make_shared<StubHandler>(std::string(kSamlBearerTokenScheme));
  core::APIProviderPtr local;
  std::shared_ptr<const UserIdentity> seen;
  static inline int counter = 0;

  Chain() {
    std::filesystem::create_directories(dir);
    svc->Op("op", provider::testing::StructDef("a.b.svc.op_input"), std::make_shared<data::VoidDefinition>());
    svc->Op("anon", provider::testing::StructDef("a.b.svc.anon_input"), std::make_shared<data::VoidDefinition>());
    auto lp = provider::local::NewLocalProvider("test", true).value();
    EXPECT_TRUE(lp->AddInterface(svc));
    local = lp;
  }
  ~Chain() { std::filesystem::remove_all(dir); }
  std::string File(const std::string& text) {
    auto p = dir / ("m" + std::to_string(files++) + ".json");
    std::ofstream(p) << text;
    return p.string();
  }
  int files = 0;
};

constexpr const char* kMeta = R"({"authentication":{"component":{"name":"c",
  "schemes":{"session":{"type":"SESSION_AUTHENTICATION","authenticationScheme":"example.brannix.rellum.std.security.session_id"},
             "bearer":{"type":"SAML_BEARER","authenticationScheme":"example.brannix.rellum.std.security.saml_bearer_token"},
             "none":{"type":"NONE","authenticationScheme":"example.brannix.rellum.std.security.no_authentication"}},
  "packages":{"a.b":["session","bearer"]},
  "operations":{"a.b.svc.op":"session","a.b.svc.anon":["none"]}}}})";

core::MethodResultPtr Call(core::APIProvider& p, const std::string& op, core::SecurityProperties props,
                           std::shared_ptr<core::SecurityContextImpl>* out = nullptr, std::string svc = "a.b.svc") {
  auto sc = std::make_shared<core::SecurityContextImpl>();
  sc->SetContextMap(std::move(props));
  if (out) *out = sc;
  auto ec = core::NewExecutionContext(nullptr, sc);
  return p.Invoke(svc, op, data::NewStructValue(svc + "." + op + "_input"), ec);
}

TEST(AuthenticationFilter, SchemesAndHandlers) {
  Chain c;
  auto f = NewAuthenticationFilter({c.session, c.bearer}, c.local, {c.File(kMeta)}).value();
  EXPECT_EQ(f->AllowedSchemes("a.b.svc", "op"),
            (std::vector<std::string>{std::string(kSessionIdScheme), std::string(kSamlBearerTokenScheme)}));

  // The session scheme with a good id: the identity lands in the typed member.
  std::shared_ptr<core::SecurityContextImpl> sc;
  auto r = Call(*f, "op", {{"schemeId", std::string(kSessionIdScheme)}, {"sessionId", std::string("good")}}, &sc);
  ASSERT_TRUE(r->IsSuccess()) << FirstMessageText(r->Error());
  ASSERT_NE(sc->identity, nullptr);
  EXPECT_EQ(sc->identity->UserName(), "alice");
  EXPECT_EQ(sc->Property("authnIdentity"), nullptr);
  EXPECT_EQ(c.bearer->calls, 0);  // the first identity ends the loop

  struct Case {
    const char* name;
    std::string op;
    core::SecurityProperties props;
    const char* error;  // error value name, or nullptr for success
    const char* text;
  } cases[] = {
      {"no scheme", "op", {}, "unauthenticated", "Unable to authenticate user"},
      {"wrong scheme", "op", {{"schemeId", std::string("example.brannix.rellum.std.security.saml_hok_token")}},
       "unauthenticated",
       "Expected one of the following schemes example.brannix.rellum.std.security.session_id,"
       "example.brannix.rellum.std.security.saml_bearer_token, but got "
       "example.brannix.rellum.std.security.saml_hok_token"},
      {"scheme not a string", "op", {{"schemeId", 5.0}}, "unauthenticated", "rellum.security.authentication.scheme.invalid"},
      {"anonymous op, no scheme", "anon", {}, nullptr, ""},
      {"anonymous op, anonymous scheme", "anon", {{"schemeId", std::string(kNoAuthenticationScheme)}}, nullptr, ""},
      {"anonymous op, unknown scheme: handlers run, none accepts, passes", "anon",
       {{"schemeId", std::string("x")}}, nullptr, ""},
      {"no metadata", "other", {{"schemeId", std::string(kSessionIdScheme)}}, "operation_not_found",
       "AuthenticationFilter has no authentication metadata for this method."},
  };
  for (const auto& cs : cases) {
    auto res = cs.op == "other" ? Call(*f, "op", cs.props, nullptr, "x.y.svc") : Call(*f, cs.op, cs.props);
    if (cs.error == nullptr) {
      EXPECT_TRUE(res->IsSuccess()) << cs.name << ": " << FirstMessageText(res->Error());
    } else {
      ASSERT_FALSE(res->IsSuccess()) << cs.name;
      EXPECT_EQ(res->Error()->Name(), std::string("example.brannix.rellum.std.errors.") + cs.error) << cs.name;
      std::string text = FirstMessageText(res->Error());
      if (std::string_view(cs.text).starts_with("rellum."))
        EXPECT_EQ(MessageIds(res->Error()), std::vector<std::string>{cs.text}) << cs.name;
      else
        EXPECT_EQ(text, cs.text) << cs.name;
    }
  }
  // The session scheme on an anonymous operation still runs the handlers: a bad id fails.
  auto bad = Call(*f, "anon", {{"schemeId", std::string(kSessionIdScheme)}, {"sessionId", std::string("bad")}});
  ASSERT_FALSE(bad->IsSuccess());
  EXPECT_EQ(bad->Error()->Name(), "example.brannix.rellum.std.errors.internal_server_error");
  EXPECT_EQ(FirstMessageText(bad->Error()), "Internal server error occured on authorization: no such session");
}

TEST(AuthenticationFilter, MetadataRules) {
  Chain c;
  auto anonPackage = NewAuthenticationFilter(
      {}, c.local,
      {c.File(R"({"authentication":{"component":{"name":"c","schemes":{"none":{"authenticationScheme":
      "example.brannix.rellum.std.security.no_authentication"}},"packages":{"a.b":"none"}}}})")});
  ASSERT_FALSE(anonPackage);
  EXPECT_EQ(anonPackage.error().Message(),
            "Invalid authentication metadata for a.b. Anonymous scheme should be assigned to individual operations.");
  EXPECT_FALSE(NewAuthenticationFilter({}, c.local, {(c.dir / "missing.json").string()}));
  EXPECT_FALSE(NewAuthenticationFilter({}, c.local, {c.File("{not json")}));
  EXPECT_FALSE(NewAuthenticationFilter(
      {}, c.local, {c.File(R"({"authentication":{"component":{"name":"c","operations":{"a.b.svc.op":["s",1]}}}})")}));

  auto f = NewAuthenticationFilter(
               {}, c.local,
               {c.File(R"({"AUTHENTICATION":{"Component":{"name":"c","packages":{"a.b":"s","a.bc":"s"}}}})")})
               .value();
  EXPECT_EQ(f->FindClosestPackage("a.bc.svc"), "a.bc");
  EXPECT_EQ(f->FindClosestPackage("a.b.c.svc"), "a.b");
  EXPECT_EQ(f->FindClosestPackage("a.bcd.svc"), "") << "a package ends at a dot";
  EXPECT_EQ(f->FindClosestPackage("a.bx.svc"), "");
  EXPECT_EQ(f->FindClosestPackage("z.svc"), "");
}

}  // namespace
}  // namespace zt::rellumrt::security
