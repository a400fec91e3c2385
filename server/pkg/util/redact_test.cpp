#include "server/pkg/util/redact.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "server/pkg/util/deepcopy.h"

namespace zt::server::pkg::util_test {

using nlohmann::json;
using util::PrintStruct;
using util::PrintStructSkipFields;

struct Credential {
  std::string User;
  std::string Password;
  bool operator==(const Credential&) const = default;
};
ZT_UTIL_RECORD(Credential, User, Password)

struct LbConfig {
  std::string Name;
  std::string Password;
  std::vector<std::string> Passwords;
  Credential Admin;
  std::vector<Credential> Users;
  std::map<std::string, Credential> ByHost;
  int Port = 0;
  bool operator==(const LbConfig&) const = default;
};
ZT_UTIL_RECORD(LbConfig, Name, Password, Passwords, Admin, Users, ByHost, Port)

LbConfig SampleConfig() {
  return LbConfig{.Name = "lb1",
                  .Password = "hunter2",
                  .Passwords = {"a", "b"},
                  .Admin = {.User = "root", .Password = "toor"},
                  .Users = {{.User = "u1", .Password = "p1"}, {.User = "u2", .Password = ""}},
                  .ByHost = {{"h1", {.User = "u3", .Password = "p3"}}},
                  .Port = 443};
}

TEST(PrintStruct, MasksNamedMembersAtEveryDepth) {
  const LbConfig config = SampleConfig();
  json got = json::parse(PrintStructSkipFields(config, {"Password"}));
  EXPECT_EQ(got["Password"], "******");
  EXPECT_EQ(got["Admin"]["Password"], "******");
  EXPECT_EQ(got["Admin"]["User"], "root");
  EXPECT_EQ(got["Users"][0]["Password"], "******");
  EXPECT_EQ(got["Users"][1]["Password"], "******");  // an empty one too
  EXPECT_EQ(got["ByHost"]["h1"]["Password"], "******");
  // Another name, even one that starts alike, is not marked.
  EXPECT_EQ(got["Passwords"], json({"a", "b"}));
  EXPECT_EQ(got["Name"], "lb1");
  EXPECT_EQ(got["Port"], 443);
  EXPECT_EQ(config, SampleConfig());  // the record passed in is untouched

  // Without names nothing is masked; the text is the record's own JSON form.
  EXPECT_EQ(PrintStruct(config), json(config).dump());
}

TEST(PrintStruct, EmptyMarkedTextPrintsTheMask) {
  LbConfig config;
  EXPECT_EQ(json::parse(PrintStructSkipFields(config, {"Password"}))["Password"], "******");
}

// A record whose marked members are not texts: the whole member is masked.
struct Keys {
  std::vector<std::string> Passwords;
  std::map<std::string, std::string> Tokens;
  std::vector<std::uint8_t> PrivateKey;
  int Pin = 0;
  Credential Login;
  std::vector<Credential> Logins;
};
ZT_UTIL_RECORD(Keys, Passwords, Tokens, PrivateKey, Pin, Login, Logins)

TEST(PrintStruct, MasksMarkedMembersOfEveryKind) {
  Keys k{.Passwords = {"a", "b"},
         .Tokens = {{"api", "t0k"}},
         .PrivateKey = {1, 2, 3},
         .Pin = 1234,
         .Login = {.User = "u", .Password = "p"},
         .Logins = {{.User = "v", .Password = "q"}}};
  json got =
      json::parse(PrintStructSkipFields(k, {"Passwords", "Tokens", "PrivateKey", "Pin", "Login", "Logins"}));
  for (const char* key : {"Passwords", "Tokens", "PrivateKey", "Pin", "Login", "Logins"}) {
    EXPECT_EQ(got[key], "******") << key;
  }
  EXPECT_EQ(k.Pin, 1234);
  EXPECT_EQ(k.Tokens.at("api"), "t0k");
}

// References: shared targets, optional texts, lists of references, variants. The JSON form is
// written by hand here, as records with references do.
struct Refs {
  std::shared_ptr<Credential> Shared;
  std::shared_ptr<const Credential> Frozen;
  std::optional<std::string> Token;
  std::shared_ptr<std::string> Key;
  std::vector<std::shared_ptr<Credential>> List;
  std::optional<Credential> Maybe;
  std::variant<int, Credential> Either;
  std::shared_ptr<Credential> Missing;
};
ZT_REDACT_FIELDS(Refs, Shared, Frozen, Token, Key, List, Maybe, Either, Missing)

template <class P>
json Ref(const P& p) {
  return p ? json(*p) : json(nullptr);
}

void to_json(json& j, const Refs& r) {
  j = json::object();
  j["Shared"] = Ref(r.Shared);
  j["Frozen"] = Ref(r.Frozen);
  j["Token"] = Ref(r.Token);
  j["Key"] = Ref(r.Key);
  j["List"] = json::array();
  for (const auto& e : r.List)
    j["List"].push_back(Ref(e));
  j["Maybe"] = Ref(r.Maybe);
  std::visit([&](const auto& v) { j["Either"] = v; }, r.Either);
  j["Missing"] = Ref(r.Missing);
}

TEST(PrintStruct, WalksReferencesWithoutChangingSharedTargets) {
  auto shared = std::make_shared<Credential>(Credential{.User = "s", .Password = "sp"});
  auto frozen = std::make_shared<const Credential>(Credential{.User = "f", .Password = "fp"});
  auto key = std::make_shared<std::string>("k3y");
  Refs r{.Shared = shared,
         .Frozen = frozen,
         .Token = "tok",
         .Key = key,
         .List = {shared, nullptr},
         .Maybe = Credential{.User = "m", .Password = "mp"},
         .Either = Credential{.User = "e", .Password = "ep"},
         .Missing = nullptr};

  json got = json::parse(PrintStructSkipFields(r, {"Password", "Token", "Key", "Missing"}));
  EXPECT_EQ(got["Shared"]["Password"], "******");
  EXPECT_EQ(got["Frozen"]["Password"], "******");
  EXPECT_EQ(got["Token"], "******");
  EXPECT_EQ(got["Key"], "******");
  EXPECT_EQ(got["List"][0]["Password"], "******");
  EXPECT_TRUE(got["List"][1].is_null());
  EXPECT_EQ(got["Maybe"]["Password"], "******");
  EXPECT_EQ(got["Either"]["Password"], "******");
  EXPECT_TRUE(got["Missing"].is_null());  // a null reference has nothing to hide

  EXPECT_EQ(shared->Password, "sp");
  EXPECT_EQ(frozen->Password, "fp");
  EXPECT_EQ(*key, "k3y");
  EXPECT_EQ(*r.Token, "tok");
  EXPECT_EQ(r.List[0], shared);
}

TEST(PrintStruct, AcceptsAReferenceToTheRecord) {
  const LbConfig config = SampleConfig();
  EXPECT_EQ(PrintStructSkipFields(&config, {"Password"}), PrintStructSkipFields(config, {"Password"}));
  EXPECT_EQ(PrintStruct(std::make_shared<LbConfig>(config)), PrintStruct(config));
  EXPECT_EQ(PrintStruct(static_cast<const LbConfig*>(nullptr)), "<cannot print a null reference>");
}

// Members flagged secret in the description, JSON keys that differ from the member names, and a
// JSON form that leaves out empty members.
struct ApiUser {
  std::string Name;
  std::string Secret;
};

void RedactFields(util::Redactor& r, ApiUser& v) {
  r.Field("Name", v.Name, {.json_key = "name"});
  r.Field("Secret", v.Secret, {.json_key = "secret", .secret = true});
}

void to_json(json& j, const ApiUser& u) {
  j = json::object();
  if (!u.Name.empty()) j["name"] = u.Name;
  if (!u.Secret.empty()) j["secret"] = u.Secret;
}

// A secret value type of the API bindings: masked wherever it stands.
struct SecretValue {
  std::string text;
};
void to_json(json& j, const SecretValue& s) {
  j = json{{"SECRET", s.text}};
}

struct Login {
  std::string User;
  SecretValue Pass;
  std::vector<SecretValue> Keys;
  std::map<std::string, ApiUser> Accounts;
};
ZT_REDACT_FIELDS(Login, User, Pass, Keys, Accounts)
void to_json(json& j, const Login& l) {
  j = json{{"User", l.User}, {"Pass", l.Pass}, {"Keys", l.Keys}, {"Accounts", l.Accounts}};
}

}  // namespace zt::server::pkg::util_test

template <>
struct zt::server::pkg::util::IsSecretKind<zt::server::pkg::util_test::SecretValue> : std::true_type {};

namespace zt::server::pkg::util_test {

TEST(PrintStruct, SecretMembersAndSecretKindsNeedNoNames) {
  EXPECT_EQ(PrintStruct(ApiUser{.Name = "bob", .Secret = "s3"}), R"({"name":"bob","secret":"******"})");
  // Masked in place, so the emptiness test of the JSON form no longer drops it.
  EXPECT_EQ(PrintStruct(ApiUser{.Name = "bob", .Secret = ""}), R"({"name":"bob","secret":"******"})");
  // The caller's names are member names, not JSON keys.
  EXPECT_EQ(PrintStructSkipFields(ApiUser{.Name = "bob", .Secret = ""}, {"name"}),
            R"({"name":"bob","secret":"******"})");
  EXPECT_EQ(PrintStructSkipFields(ApiUser{.Name = "bob", .Secret = ""}, {"Name"}),
            R"({"name":"******","secret":"******"})");

  Login l{.User = "u",
          .Pass = {"p"},
          .Keys = {{"k1"}, {"k2"}},
          .Accounts = {{"a", {.Name = "n", .Secret = "x"}}}};
  EXPECT_EQ(
      PrintStruct(l),
      R"({"Accounts":{"a":{"name":"n","secret":"******"}},"Keys":["******","******"],"Pass":"******","User":"u"})");
}

// An interface member whose concrete type the encoder does not know.
struct Shape {
  virtual ~Shape() = default;
  virtual std::string Kind() const = 0;
};
struct Circle : Shape {
  std::string Kind() const override { return "Circle"; }
};
struct Drawing {
  std::string Title;
  std::shared_ptr<Shape> Body;
};
ZT_REDACT_FIELDS(Drawing, Title, Body)
void to_json(json& j, const Drawing& d) {
  j = json{{"Title", d.Title}};
  if (d.Body) throw std::runtime_error("type not registered for interface: " + d.Body->Kind());
}

TEST(PrintStruct, EncodingFailurePrintsTheErrorInAngleBrackets) {
  Drawing d{.Title = "t", .Body = std::make_shared<Circle>()};
  EXPECT_EQ(PrintStruct(d), "<type not registered for interface: Circle>");
  EXPECT_EQ(PrintStructSkipFields(d, {"Title"}), "<type not registered for interface: Circle>");
  EXPECT_EQ(PrintStruct(Drawing{.Title = "t", .Body = nullptr}), R"({"Title":"t"})");
}

TEST(PrintStruct, TextThatIsNotUTF8StillPrints) {
  Credential c{.User = std::string("a\xff", 2), .Password = "p"};
  EXPECT_EQ(PrintStructSkipFields(c, {"Password"}), "{\"Password\":\"******\",\"User\":\"a\xEF\xBF\xBD\"}");
}

// Records with the same member names copy into each other.
struct NetworkA {
  std::string Name;
  int Mtu = 0;
  std::vector<std::string> Servers;
  std::string Extra;
};
ZT_UTIL_RECORD(NetworkA, Name, Mtu, Servers, Extra)
struct NetworkB {
  std::string Name;
  int Mtu = 1500;
  std::vector<std::string> Servers;
  std::string Gateway = "gw";
  bool operator==(const NetworkB&) const = default;
};
ZT_UTIL_RECORD(NetworkB, Name, Mtu, Servers, Gateway)
struct NetworkC {
  int Name = 0;
};
ZT_UTIL_RECORD(NetworkC, Name)

TEST(DeepCopy, CopiesThroughTheJSONForm) {
  LbConfig src = SampleConfig();
  LbConfig dst;
  ASSERT_TRUE(util::DeepCopy(src, dst).has_value());
  EXPECT_EQ(dst, src);
  dst.Users[0].Password = "changed";
  EXPECT_EQ(src.Users[0].Password, "p1");

  NetworkB b;
  ASSERT_TRUE(
      util::DeepCopy(NetworkA{.Name = "n", .Mtu = 9000, .Servers = {"s"}, .Extra = "x"}, b).has_value());
  EXPECT_EQ(b, (NetworkB{.Name = "n", .Mtu = 9000, .Servers = {"s"}, .Gateway = "gw"}));
}

TEST(DeepCopy, FailureLeavesTheDestination) {
  NetworkC c{.Name = 7};
  auto st = util::DeepCopy(NetworkA{.Name = "n", .Mtu = 1, .Servers = {}, .Extra = {}}, c);
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().Message().find("type must be number"), std::string::npos) << st.error().Message();
  EXPECT_EQ(c.Name, 7);

  Drawing d{.Title = "t", .Body = std::make_shared<Circle>()};
  json out;
  st = util::DeepCopy(d, out);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "type not registered for interface: Circle");
}

}  // namespace zt::server::pkg::util_test
