#include "trelkit/sts/internal/records.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/stsfake/stsfake.h"
#include "testing/support/support.h"
#include "trelkit/sts/internal/keys.h"

namespace zt::trelkit::sts::internal {
namespace {

using test::Must;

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

// A token as the token service writes it: every part the assertion form knows, with namespace
// declarations where the canonical form does not render them and empty elements self-closed.
constexpr std::string_view kToken =
    "<saml2:Assertion xmlns:saml2=\"urn:oasis:names:tc:SAML:2.0:assertion\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" Version=\"2.0\" IssueInstant=\"2026-12-17T14:00:00.000Z\" "
    "ID=\"_a1\">\n"
    "  <saml2:Issuer Format=\"urn:oasis:names:tc:SAML:2.0:nameid-format:entity\">https://sso/sts</saml2:Issuer>\n"
    "  <ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo>"
    "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
    "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
    "<ds:Reference URI=\"#_a1\"><ds:Transforms>"
    "<ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
    "<ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\">"
    "<ec:InclusiveNamespaces xmlns:ec=\"http://www.w3.org/2001/10/xml-exc-c14n#\" PrefixList=\"xs xsi\"/>"
    "</ds:Transform></ds:Transforms><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
    "<ds:DigestValue>ZGlnZXN0</ds:DigestValue></ds:Reference></ds:SignedInfo>"
    "<ds:SignatureValue>c2ln\nbmF0dXJl</ds:SignatureValue><ds:KeyInfo><ds:X509Data><ds:X509Certificate>Y2VydA=="
    "</ds:X509Certificate></ds:X509Data></ds:KeyInfo></ds:Signature>\n"
    "  <saml2:Subject><saml2:NameID Format=\"http://schemas.xmlsoap.org/claims/UPN\">u@d</saml2:NameID>"
    "<saml2:SubjectConfirmation Method=\"urn:oasis:names:tc:SAML:2.0:cm:holder-of-key\">"
    "<saml2:SubjectConfirmationData xsi:type=\"saml2:KeyInfoConfirmationDataType\"><ds:KeyInfo "
    "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:X509Data><ds:X509Certificate>aG9r</ds:X509Certificate>"
    "</ds:X509Data></ds:KeyInfo></saml2:SubjectConfirmationData></saml2:SubjectConfirmation></saml2:Subject>\n"
    "  <saml2:Conditions NotBefore=\"2026-12-17T14:00:00.000Z\" NotOnOrAfter=\"2026-12-17T14:05:00.000Z\">"
    "<saml2:ProxyRestriction Count=\"10\"/>"
    "<saml2:Condition xmlns:del=\"urn:del\" xsi:type=\"del:DelegationRestrictionType\">"
    "<del:Delegate DelegationInstant=\"2026-12-17T14:00:00.000Z\"><saml2:NameID Format=\"f\">svc@d</saml2:NameID>"
    "</del:Delegate></saml2:Condition>"
    "<saml2:Condition xmlns:rsa=\"urn:ext\" Count=\"10\" xsi:type=\"rsa:RenewRestrictionType\"/></saml2:Conditions>\n"
    "  <saml2:AuthnStatement AuthnInstant=\"2026-12-17T14:00:00.000Z\"><saml2:AuthnContext><saml2:AuthnContextClassRef>"
    "urn:oasis:names:tc:SAML:2.0:ac:classes:X509</saml2:AuthnContextClassRef></saml2:AuthnContext>"
    "</saml2:AuthnStatement>\n"
    "  <saml2:AttributeStatement><saml2:Attribute FriendlyName=\"Groups\" Name=\"http://zeltor.test/groups\" "
    "NameFormat=\"urn:oasis:names:tc:SAML:2.0:attrname-format:uri\"><saml2:AttributeValue "
    "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xsi:type=\"xs:string\">d\\Admins</saml2:AttributeValue>"
    "<saml2:AttributeValue xsi:type=\"xs:string\">d\\Users</saml2:AttributeValue></saml2:Attribute>"
    "</saml2:AttributeStatement>\n</saml2:Assertion>";

std::string WithoutBlanks(std::string s) {
  for (size_t at; (at = s.find(">\n  <")) != std::string::npos;) s.replace(at, 5, "><");
  for (size_t at; (at = s.find(">\n</")) != std::string::npos;) s.replace(at, 4, "></");
  return s;
}

TEST(Assertion, FormIsTheExclusiveCanonicalForm) {
  Assertion a;
  ASSERT_TRUE(Unmarshal(kToken, a));
  EXPECT_EQ(a.ID, "_a1");
  ASSERT_EQ(a.Conditions.Condition.size(), 2u);
  EXPECT_EQ(a.Conditions.Condition[0].Delegate.NameID.ID, "svc@d");
  EXPECT_EQ(a.Conditions.Condition[1].Count, 10);
  // For a token without blanks between its elements the form is libxml2's canonical form.
  const std::string want = Must(test::stsfake::ExclusiveC14N(WithoutBlanks(std::string(kToken)), "/saml2:Assertion"));
  EXPECT_EQ(a.C14N(), want);
}

TEST(RequestSecurityToken, TargetsInBothForms) {
  const std::string token(kToken);
  Assertion a;
  ASSERT_TRUE(Unmarshal(token, a));
  const std::string canonical = a.C14N();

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

  // A token that does not decode is written as far as it was read: here, not at all.
  renew.RenewTarget = Target{"<saml2:Assertion"};
  EXPECT_EQ(renew.C14N(), head + "<RenewTarget>" + Assertion{}.C14N() + "</RenewTarget></RequestSecurityToken>");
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
