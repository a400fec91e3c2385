// The authorization filter over a stub provider, and the privilege provider over metadata documents.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/errors/errors.h"
#include "rellumrt/core/method_result.h"
#include "rellumrt/provider/introspection/test_service.h"
#include "rellumrt/provider/local/local.h"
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

struct Fixture {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("authz-" + std::to_string(::getpid()));
  std::shared_ptr<PrivilegeProviderImpl> provider;
  Fixture() {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "m.json") << Doc();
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

}  // namespace
}  // namespace authz_test
}  // namespace zt::rellumrt::security
