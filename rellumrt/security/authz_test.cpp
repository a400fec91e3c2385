// The authorization filter over a stub provider, and the privilege provider over metadata documents.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/errors/errors.h"
#include "rellumrt/core/method_result.h"
#include "rellumrt/provider/introspection/test_service.h"
#include "rellumrt/provider/local/local.h"
#include "rellumrt/security/authn_filter.h"
#include "rellumrt/security/authz_filter.h"
#include "rellumrt/security/identity.h"

namespace zt::rellumrt::security {
namespace authz_test {
namespace {

using provider::testing::FirstMessageText;
using provider::testing::MessageIds;

std::string Field(std::string_view name, std::string_view type, std::string_view md = "{}") {
  return R"({"name":")" + std::string(name) + R"(","metadata":)" + std::string(md) + R"(,"type":)" + std::string(type) + "}";
}
constexpr std::string_view kStr = R"({"category":"primitive","primitive_type":"string"})";
const std::string kCluster = R"({"Resource":{"value":"ClusterComputeResource"}})";
std::string Generic(std::string_view kind, std::string_view element) {
  return R"({"category":"generic","generic_type":")" + std::string(kind) + R"(","element_type":)" + std::string(element) + "}";
}

std::string Doc() {
  std::string spec = R"({"name":"a.b.svc.spec","fields":[)" + Field("cluster", kStr, kCluster) + "," +
                     Field("tags", R"({"category":"generic","generic_type":"Map","map_key_type":)" + std::string(kStr) +
                                       R"(,"map_value_type":)" + std::string(kStr) + "}",
                           R"({"Resource":{"value":"Tag"}})") +
                     "]}";
  std::string user = R"({"category":"user_defined","user_defined_type_name":"a.b.svc.spec"})";
  std::string op = R"({"name":"op","params":[)" + Field("spec", user) + "," + Field("cluster", kStr, kCluster) + "," +
                   Field("clusters", Generic("List", kStr), kCluster) + "," +
                   Field("opt", Generic("Optional", kStr), kCluster) + "]}";
  std::string mapop = R"({"name":"mapop","params":[)" + Field("spec", user) + "]}";
  std::string plain = R"({"name":"plain","params":[]})";
  return R"({"metamodel":{"component":{"name":"comp","packages":[{"name":"a.b","services":[{"name":"a.b.svc",)"
         R"("structures":[)" + spec + R"(],"operations":[)" + op + "," + mapop + "," + plain + R"(]}]}]}},)"
         R"("privilege":{"component":{"name":"comp","default":{"a.b":["System.Read"],"a":["Never"]},"a.b.svc":{)"
         R"("op":["Op.Run"],"op.cluster":["C"],"op.clusters":["L"],"op.opt":["O"],"op.spec.cluster":["S"],)"
         R"("mapop":["M"],"mapop.spec.tags#key":["K"],"plain":[]}}}})";
}

data::StructValuePtr Input(std::string name = "op_input") { return data::NewStructValue(std::move(name)); }

// Metadata that covers one introspection operation (with a privilege of its own).
std::string IntrospectionDoc() {
  return R"({"metamodel":{"component":{"name":"comp","packages":[{"name":"example.brannix.rellum.std.introspection",)"
         R"("services":[{"name":"example.brannix.rellum.std.introspection.provider","structures":[],)"
         R"("operations":[{"name":"get","params":[]}]}]}]}},)"
         R"("privilege":{"component":{"name":"comp","default":{},)"
         R"("example.brannix.rellum.std.introspection.provider":{"get":["Introspect"]}}}})";
}

struct Fixture {
  static inline int made = 0;
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("authz-" + std::to_string(::getpid()) + "-" + std::to_string(made++));
  std::shared_ptr<PrivilegeProviderImpl> provider;
  explicit Fixture(const std::string& doc = Doc()) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "m.json") << doc;
    std::vector<std::string> files = {(dir / "m.json").string()};
    auto md = metadata::NewApiMetadata(files, files);
    EXPECT_TRUE(md) << (md ? "" : md.error().Message());
    provider = NewPrivilegeProviderImpl(*md);
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

TEST(PrivilegeProvider, EntriesFromMetadataAndInput) {
  Fixture f;
  auto in = Input();
  auto spec = data::NewStructValue("a.b.svc.spec");
  spec->SetStringField("cluster", "domain-c1");
  in->SetField("spec", spec);
  in->SetStringField("cluster", "domain-c2:uuid");
  auto list = data::NewListValue();
  list->Add(data::NewStringValue("domain-c3"));
  list->Add(data::NewStringValue("domain-c4"));
  in->SetField("clusters", list);
  in->SetField("opt", data::NewOptionalValue(nullptr));
  auto got = f.provider->GetPrivilegeInfo("a.b.svc.op", in);
  ASSERT_TRUE(got) << got.error().Message();
  const std::string cl = "ClusterComputeResource";
  RequiredPrivileges want = {
      {ResourceIdentifier(true, "a.b.svc.op", ""), {"Op.Run"}},
      {ResourceIdentifier(false, "a.b", ""), {"System.Read"}},
      {ResourceIdentifier(false, "domain-c1", cl), {"S"}},
      {ResourceIdentifier(false, "domain-c2:uuid", cl), {"C"}},
      {ResourceIdentifier(false, "domain-c3", cl), {"L"}},
      {ResourceIdentifier(false, "domain-c4", cl), {"L"}},
  };
  EXPECT_EQ(*got, want);

  // A void input: the operation and the package only.
  auto plain = f.provider->GetPrivilegeInfo("a.b.svc.plain", std::make_shared<data::VoidValue>());
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->size(), 2u);
}

TEST(PrivilegeProvider, FailsClosed) {
  Fixture f;
  auto numberId = Input();
  numberId->SetField("cluster", data::NewIntegerValue(7));
  auto structId = Input();
  structId->SetField("cluster", data::NewStructValue("x"));
  auto mapInput = Input("mapop_input");
  struct Case {
    const char* name;
    std::string key;
    data::DataValuePtr input;
    std::string text;
  } cases[] = {
      {"identifier is a number", "a.b.svc.op", numberId, "is of type INTEGER, not a string"},
      {"identifier is a structure", "a.b.svc.op", structId, "not a string"},
      {"privilege on a map key", "a.b.svc.mapop", mapInput, "privilege on a map key cannot be checked"},
      {"unknown operation", "a.b.svc.nosuch", Input(), "given fullyQualifiedOperName doesnot exists a.b.svc.nosuch"},
      {"input not a structure", "a.b.svc.op", data::NewStringValue("x"), "Input Data value is not of type StructValue"},
  };
  for (const auto& c : cases) {
    auto r = f.provider->GetPrivilegeInfo(c.key, c.input);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().Message().find(c.text), std::string::npos) << c.name << ": " << r.error().Message();
  }
}

class StubValidator : public PermissionValidator {
 public:
  Result<bool> Validate(const std::string& user, const std::vector<std::string>& groups,
                        const RequiredPrivileges& required) override {
    ++calls;
    seenUser = user;
    seenGroups = groups;
    seen = required;
    return answer;
  }
  Result<bool> answer = true;
  int calls = 0;
  std::string seenUser;
  std::vector<std::string> seenGroups;
  RequiredPrivileges seen;
};

class StubHandler : public AuthorizationHandler {
 public:
  explicit StubHandler(Result<bool> a) : answer(std::move(a)) {}
  Result<bool> Authorize(std::string_view, std::string_view, const core::SecurityContext&) override {
    ++calls;
    return answer;
  }
  Result<bool> answer;
  int calls = 0;
};

TEST(AuthorizationFilter, GrantedRefusedFailingAndAnonymous) {
  Fixture f;
  auto svc = std::make_shared<provider::testing::TestService>("a.b.svc");
  svc->Op("plain", provider::testing::StructDef("plain_input"), std::make_shared<data::VoidDefinition>());
  auto lp = provider::local::NewLocalProvider("test", false).value();
  ASSERT_TRUE(lp->AddInterface(svc));
  auto validator = std::make_shared<StubValidator>();
  auto filter = NewAuthorizationFilter(lp, f.provider, validator);
  auto call = [&](std::shared_ptr<const UserIdentity> id, std::shared_ptr<core::SecurityContextImpl>* out = nullptr) {
    auto sc = std::make_shared<core::SecurityContextImpl>();
    sc->identity = std::move(id);
    if (out) *out = sc;
    return filter->Invoke("a.b.svc", "plain", data::NewStructValue("plain_input"), core::NewExecutionContext(nullptr, sc));
  };
  auto alice = std::make_shared<const UserIdentity>("alice", std::string("D"), std::vector<std::string>{"D\\g"});

  // Anonymous: passed on unchecked.
  EXPECT_TRUE(call(nullptr)->IsSuccess());
  EXPECT_EQ(validator->calls, 0);

  std::shared_ptr<core::SecurityContextImpl> sc;
  auto ok = call(alice, &sc);
  ASSERT_TRUE(ok->IsSuccess()) << FirstMessageText(ok->Error());
  EXPECT_TRUE(sc->authorized);
  EXPECT_EQ(validator->seenUser, "D\\alice");
  EXPECT_EQ(validator->seenGroups, std::vector<std::string>{"D\\g"});
  EXPECT_EQ(validator->seen.size(), 2u);

  validator->answer = false;
  auto refused = call(alice, &sc);
  ASSERT_FALSE(refused->IsSuccess());
  EXPECT_EQ(MessageIds(refused->Error()), std::vector<std::string>{"rellum.security.authorization.invalid"});
  EXPECT_FALSE(sc->authorized);
  EXPECT_EQ(svc->Calls(), 2);

  validator->answer = platform::errors::Fail(platform::errors::New("authorization service down"));
  auto failed = call(alice);
  ASSERT_FALSE(failed->IsSuccess());
  EXPECT_EQ(failed->Error()->Name(), "example.brannix.rellum.std.errors.internal_server_error");
  EXPECT_EQ(FirstMessageText(failed->Error()), "Internal server error occured on authorization: authorization service down");

  // A forged "authnIdentity" property is an error, not an anonymous call.
  validator->answer = true;
  auto forged = std::make_shared<core::SecurityContextImpl>();
  forged->SetProperty("authnIdentity", std::string("root"));
  auto fr = filter->Invoke("a.b.svc", "plain", data::NewStructValue("plain_input"), core::NewExecutionContext(nullptr, forged));
  ASSERT_FALSE(fr->IsSuccess());
  EXPECT_EQ(fr->Error()->Name(), "example.brannix.rellum.std.errors.internal_server_error");

  // Handlers: a "no" does not end the loop, a later "yes" passes; all "no" refuses; an error ends.
  auto no = std::make_shared<StubHandler>(false);
  auto yes = std::make_shared<StubHandler>(true);
  filter->AddHandler(no);
  filter->AddHandler(yes);
  EXPECT_TRUE(call(alice)->IsSuccess());
  EXPECT_EQ(no->calls, 1);
  EXPECT_EQ(yes->calls, 1);
  yes->answer = false;
  EXPECT_FALSE(call(alice)->IsSuccess());
}

// The values of a result as text: strings, lists and structures (fields in name order).
std::string Render(const data::DataValuePtr& v) {
  if (auto s = data::As<data::StringValue>(v)) return '"' + s->Value() + '"';
  if (auto l = data::As<data::ListValue>(v)) {
    std::string out = "[";
    for (const auto& e : l->List()) out += (out.size() > 1 ? "," : "") + Render(e);
    return out + "]";
  }
  if (auto st = data::As<data::StructValue>(v)) {
    std::string out = st->Name() + "{";
    bool first = true;
    for (const auto& [name, field] : st->Fields()) {
      out += (first ? "" : ",") + name + ":" + Render(field);
      first = false;
    }
    return out + "}";
  }
  if (auto o = data::As<data::OptionalValue>(v)) return o->IsSet() ? Render(o->Value()) : "unset";
  return v == nullptr ? "null" : std::string(data::TypeName(v));
}

// The framework's introspection answers a caller with a session as it answers an anonymous one,
// as long as the metadata does not cover the operation; any other operation the metadata lacks
// is still refused, and an introspection operation the metadata covers is checked.
TEST(AuthorizationFilter, IntrospectionWithAnIdentityAsAnonymous) {
  Fixture f;
  auto svc = std::make_shared<provider::testing::TestService>("a.b.svc");
  svc->Op("plain", provider::testing::StructDef("plain_input"), std::make_shared<data::VoidDefinition>());
  svc->Op("uncovered", provider::testing::StructDef("uncovered_input"), std::make_shared<data::VoidDefinition>());
  svc->SetHandler([](const core::MethodIdentifier&, const data::DataValuePtr&) {
    return core::NewDataResult(std::make_shared<data::VoidValue>());
  });
  auto lp = provider::local::NewLocalProvider("test", true).value();
  ASSERT_TRUE(lp->AddInterface(svc));
  auto validator = std::make_shared<StubValidator>();
  validator->answer = false;
  auto filter = NewAuthorizationFilter(lp, f.provider, validator);
  auto alice = std::make_shared<const UserIdentity>("alice", std::string("D"), std::vector<std::string>{"D\\g"});
  auto call = [&](const std::shared_ptr<AuthorizationFilter>& through, std::shared_ptr<const UserIdentity> id,
                  std::string_view service, std::string_view op, data::DataValuePtr input,
                  std::shared_ptr<core::SecurityContextImpl>* out = nullptr) {
    auto sc = std::make_shared<core::SecurityContextImpl>();
    sc->identity = std::move(id);
    if (out) *out = sc;
    return through->Invoke(service, op, input, core::NewExecutionContext(nullptr, sc));
  };
  auto input = [](std::vector<std::pair<std::string, std::string>> fields) {
    auto in = data::NewStructValue("operation-input");
    for (auto& [k, v] : fields) in->SetStringField(k, v);
    return in;
  };

  struct Case {
    std::string service, op;
    data::StructValuePtr input;
    std::string want;  // the rendered output, or empty when only success counts
  } cases[] = {
      {"example.brannix.rellum.std.introspection.service", "list", input({}),
       R"(["a.b.svc","example.brannix.rellum.std.introspection.operation",)"
       R"("example.brannix.rellum.std.introspection.provider","example.brannix.rellum.std.introspection.service"])"},
      {"example.brannix.rellum.std.introspection.service", "get", input({{"id", "a.b.svc"}}),
       R"(example.brannix.rellum.std.introspection.service.info{operations:["plain","uncovered"]})"},
      {"example.brannix.rellum.std.introspection.operation", "list", input({{"service_id", "a.b.svc"}}),
       R"(["plain","uncovered"])"},
      {"example.brannix.rellum.std.introspection.operation", "get",
       input({{"service_id", "a.b.svc"}, {"operation_id", "plain"}}), ""},
      {"example.brannix.rellum.std.introspection.provider", "get", input({}), ""},
  };
  ASSERT_EQ(std::size(cases), IntrospectionOperations().size());
  for (const auto& c : cases) {
    const std::string key = c.service + "." + c.op;
    EXPECT_TRUE(IsIntrospectionOperation(c.service, c.op)) << key;
    auto anonymous = call(filter, nullptr, c.service, c.op, c.input);
    ASSERT_TRUE(anonymous->IsSuccess()) << key << ": " << FirstMessageText(anonymous->Error());
    std::shared_ptr<core::SecurityContextImpl> sc;
    auto withSession = call(filter, alice, c.service, c.op, c.input, &sc);
    ASSERT_TRUE(withSession->IsSuccess()) << key << ": " << FirstMessageText(withSession->Error());
    EXPECT_EQ(Render(withSession->Output()), Render(anonymous->Output())) << key;
    if (!c.want.empty()) {
      EXPECT_EQ(Render(withSession->Output()), c.want) << key;
    }
    EXPECT_FALSE(sc->authorized) << key << ": passed on unchecked, as an anonymous call";
  }
  EXPECT_EQ(validator->calls, 0);

  // Not introspection: an operation the metadata lacks still fails closed for a caller with an
  // identity, and so do names that only spell an introspection operation when joined.
  for (auto [service, op] : {std::pair<std::string_view, std::string_view>{"a.b.svc", "uncovered"},
                             {"example.brannix.rellum.std.introspection.service", "delete"},
                             {"example.brannix.rellum.std.introspection", "service.list"}}) {
    auto r = call(filter, alice, service, op, input({}));
    ASSERT_FALSE(r->IsSuccess()) << service << "." << op;
    EXPECT_EQ(r->Error()->Name(), "example.brannix.rellum.std.errors.internal_server_error") << service << "." << op;
    EXPECT_NE(FirstMessageText(r->Error()).find("doesnot exists"), std::string::npos) << FirstMessageText(r->Error());
  }
  EXPECT_EQ(svc->Calls(), 0);
  EXPECT_EQ(validator->calls, 0);

  // Metadata that covers an introspection operation has its privileges asked for.
  Fixture covering(IntrospectionDoc());
  auto checked = NewAuthorizationFilter(lp, covering.provider, validator);
  auto refused = call(checked, alice, "example.brannix.rellum.std.introspection.provider", "get", input({}));
  ASSERT_FALSE(refused->IsSuccess());
  EXPECT_EQ(MessageIds(refused->Error()), std::vector<std::string>{"rellum.security.authorization.invalid"});
  EXPECT_EQ(validator->calls, 1);
  EXPECT_EQ(validator->seen.at(ResourceIdentifier(true, "example.brannix.rellum.std.introspection.provider.get", "")),
            std::vector<std::string>{"Introspect"});
  validator->answer = true;
  EXPECT_TRUE(call(checked, alice, "example.brannix.rellum.std.introspection.provider", "get", input({}))->IsSuccess());
}

}  // namespace
}  // namespace authz_test
}  // namespace zt::rellumrt::security
