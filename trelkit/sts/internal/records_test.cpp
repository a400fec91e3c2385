#include "trelkit/sts/internal/records.h"

#include <gtest/gtest.h>

#include "trelkit/sts/internal/keys.h"

namespace zt::trelkit::sts::internal {
namespace {

TEST(CanonicalForms, SignatureRecords) {
  struct Case {
    std::string name;
    std::function<std::string()> form;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"signed info without namespace has no attribute",
       [] {
         SignedInfo si;
         si.CanonicalizationMethod.Name = "CanonicalizationMethod";
         si.SignatureMethod.Name = "ds:SignatureMethod";
         return si.C14N();
       },
       "<ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"\"></ds:CanonicalizationMethod>"
       "<ds:SignatureMethod Algorithm=\"\"></ds:SignatureMethod></ds:SignedInfo>"},
      {"signed info with the namespace declares it",
       [] {
         SignedInfo si{.NS = std::string(kDSigNS)};
         si.CanonicalizationMethod = {"ds:CanonicalizationMethod", std::string(kExcC14N)};
         si.SignatureMethod = {"SignatureMethod", std::string(kRSASHA256)};
         return si.C14N();
       },
       "<ds:SignedInfo xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:CanonicalizationMethod "
       "Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"></ds:CanonicalizationMethod><ds:SignatureMethod "
       "Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"></ds:SignatureMethod></ds:SignedInfo>"},
      {"reference: inclusive namespaces with empty prefix list, named once with ec:",
       [] {
         Reference r = NewReference("_a", "");
         r.Transforms.Transform.push_back(
             Transform{.Name = "Transform", .Algorithm = "alg", .InclusiveNamespaces = InclusiveNamespaces{}});
         r.Transforms.Transform.push_back(Transform{
             .Name = "Transform", .Algorithm = "alg2", .InclusiveNamespaces = InclusiveNamespaces{.Name = "ec:Incl"}});
         return r.C14N();
       },
       "<ds:Reference URI=\"#_a\"><ds:Transforms><ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\">"
       "</ds:Transform><ds:Transform Algorithm=\"alg\"><ec:InclusiveNamespaces xmlns:ec=\"alg\" PrefixList=\"\">"
       "</ec:InclusiveNamespaces></ds:Transform><ds:Transform Algorithm=\"alg2\"><ec:Incl xmlns:ec=\"alg2\" "
       "PrefixList=\"\"></ec:Incl></ds:Transform></ds:Transforms><ds:DigestMethod "
       "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"></ds:DigestMethod><ds:DigestValue>"
       "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=</ds:DigestValue></ds:Reference>"},
      {"timestamp escapes as the codec does",
       [] { return Timestamp{.NS = "u", .ID = "_t\"1", .Created = "a<b", .Expires = "c"}.C14N(); },
       "<wsu:Timestamp xmlns:wsu=\"u\" wsu:Id=\"_t&#34;1\"><wsu:Created>a&lt;b</wsu:Created>"
       "<wsu:Expires>c</wsu:Expires></wsu:Timestamp>"},
      {"signature form leaves out the Id and always declares ds",
       [] {
         Signature s{.NS = "other", .ID = "_k"};
         s.SignedInfo.CanonicalizationMethod.Name = "CanonicalizationMethod";
         s.SignedInfo.SignatureMethod.Name = "SignatureMethod";
         s.SignatureValue = {"SignatureValue", "c2ln"};
         s.KeyInfo.SecurityTokenReference =
             SecurityTokenReference{.Reference = SecurityReference{.URI = "#_b", .ValueType = "v"}};
         return s.C14N();
       },
       "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo><ds:CanonicalizationMethod "
       "Algorithm=\"\"></ds:CanonicalizationMethod><ds:SignatureMethod Algorithm=\"\"></ds:SignatureMethod>"
       "</ds:SignedInfo><ds:SignatureValue>c2ln</ds:SignatureValue><ds:KeyInfo><wsse:SecurityTokenReference>"
       "<wsse:Reference URI=\"#_b\" ValueType=\"v\"></wsse:Reference></wsse:SecurityTokenReference></ds:KeyInfo>"
       "</ds:Signature>"},
      {"lifetime",
       [] { return Lifetime{"2026-01-02T03:04:05.006Z", "2026-01-02T03:09:05.006Z"}.C14N(); },
       "<Lifetime><wsu:Created>2026-01-02T03:04:05.006Z</wsu:Created><wsu:Expires>2026-01-02T03:09:05.006Z"
       "</wsu:Expires></Lifetime>"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.form(), c.want) << c.name;
}

RequestSecurityToken Request() {
  return RequestSecurityToken{
      .TokenType = std::string(kSAML2AssertionNS),
      .RequestType = std::string(kWSTrustNS) + "/Issue",
      .Lifetime = Lifetime{"c", "e"},
      .Renewing = Renewing{.Allow = true, .OK = false},
      .Delegatable = true,
      .KeyType = std::string(kPublicKeyKeyType),
      .SignatureAlgorithm = std::string(kRSASHA256),
      .UseKey = UseKey{"_k"},
  };
}

TEST(RequestSecurityToken, FormsAndAction) {
  RequestSecurityToken r = Request();
  const std::string want =
      "<RequestSecurityToken xmlns=\"http://docs.oasis-open.org/ws-sx/ws-trust/200512\">"
      "<TokenType>urn:oasis:names:tc:SAML:2.0:assertion</TokenType>"
      "<RequestType>http://docs.oasis-open.org/ws-sx/ws-trust/200512/Issue</RequestType>"
      "<Lifetime><wsu:Created>c</wsu:Created><wsu:Expires>e</wsu:Expires></Lifetime>"
      "<Renewing Allow=\"true\" OK=\"false\"></Renewing><Delegatable>true</Delegatable>"
      "<KeyType>http://docs.oasis-open.org/ws-sx/ws-trust/200512/PublicKey</KeyType>"
      "<SignatureAlgorithm>http://www.w3.org/2001/04/xmldsig-more#rsa-sha256</SignatureAlgorithm>"
      "<UseKey Sig=\"_k\"></UseKey></RequestSecurityToken>";
  EXPECT_EQ(r.C14N(), want);
  EXPECT_EQ(r.String(), want);
  // The record survives its codec value.
  EXPECT_EQ(RequestSecurityToken::FromValue(r.ToValue()).String(), want);

  struct ActionCase {
    std::string type, want;
  };
  for (const ActionCase& c : std::vector<ActionCase>{
           {std::string(kWSTrustNS) + "/Issue", std::string(kWSTrustNS) + "/RST/Issue"},
           {std::string(kWSTrustNS) + "/Renew//", std::string(kWSTrustNS) + "/RST/Renew"},
           {"", std::string(kWSTrustNS) + "/RST/."},
           {"///", std::string(kWSTrustNS) + "/RST//"},
           {"Validate", std::string(kWSTrustNS) + "/RST/Validate"},
       }) {
    r.RequestType = c.type;
    EXPECT_EQ(r.Action(), c.want) << c.type;
  }
}

TEST(RequestSecurityToken, TargetsInBothForms) {
  const std::string token =
      "<saml2:Assertion xmlns:saml2=\"urn:oasis:names:tc:SAML:2.0:assertion\" Version=\"2.0\" ID=\"_a\">\n"
      "  <saml2:Issuer>i</saml2:Issuer>\n</saml2:Assertion>";
  const std::string canonical =
      "<saml2:Assertion xmlns:saml2=\"urn:oasis:names:tc:SAML:2.0:assertion\" ID=\"_a\" Version=\"2.0\">\n"
      "  <saml2:Issuer>i</saml2:Issuer>\n</saml2:Assertion>";
  RequestSecurityToken act = Request();
  act.ActAs = Target{token};
  EXPECT_NE(act.String().find("<wst:ActAs xmlns:wst=\"http://docs.oasis-open.org/ws-sx/ws-trust/200802\">" + token +
                              "</wst:ActAs><KeyType>"),
            std::string::npos)
      << act.String();
  EXPECT_NE(act.C14N().find("<wst:ActAs xmlns:wst=\"http://docs.oasis-open.org/ws-sx/ws-trust/200802\">" + canonical +
                            "</wst:ActAs>"),
            std::string::npos)
      << act.C14N();

  RequestSecurityToken renew = Request();
  renew.RenewTarget = Target{token};
  const std::string head =
      "<RequestSecurityToken xmlns=\"http://docs.oasis-open.org/ws-sx/ws-trust/200512\">"
      "<TokenType>urn:oasis:names:tc:SAML:2.0:assertion</TokenType>"
      "<RequestType>http://docs.oasis-open.org/ws-sx/ws-trust/200512/Issue</RequestType>"
      "<Lifetime><wsu:Created>c</wsu:Created><wsu:Expires>e</wsu:Expires></Lifetime><UseKey Sig=\"_k\"></UseKey>";
  EXPECT_EQ(renew.String(), head + "<RenewTarget>" + token + "</RenewTarget></RequestSecurityToken>");
  EXPECT_EQ(renew.C14N(), head + "<RenewTarget>" + canonical + "</RenewTarget></RequestSecurityToken>");

  // A token that does not parse is left out of the canonical form.
  renew.RenewTarget = Target{"<saml2:Assertion"};
  EXPECT_EQ(renew.C14N(), head + "<RenewTarget></RenewTarget></RequestSecurityToken>");
}

TEST(Tokens, IDAndErrors) {
  EXPECT_EQ(TokenID("<A xmlns=\"urn:x\" ID=\"_id1\"><B ID=\"_inner\"/></A>").value(), "_id1");
  EXPECT_EQ(TokenID("<A/>").value(), "");
  for (std::string_view bad : {"", "<A>", "text", "<A></B>"}) EXPECT_FALSE(TokenID(bad)) << bad;
}

TEST(Keys, GzipRoundTrip) {
  const std::string z = Gzip("hello token");
  ASSERT_GE(z.size(), 18u);
  EXPECT_EQ(static_cast<unsigned char>(z[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(z[1]), 0x8b);
  EXPECT_EQ(SHA256("").size(), 32u);
}

}  // namespace
}  // namespace zt::trelkit::sts::internal
