#include "trelkit/simulator/vm_container.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/containerfake/containerfake.h"
#include "trelkit/object/virtual_machine.h"
#include "trelkit/simulator/vm_test.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {
namespace vm_container_test {
namespace {

using testing::containerfake::FakeRuntime;
using vmtest::VmTest;
namespace tdesc = vmtest::tdesc;

class VmContainerTest : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    ::setenv("CRVSIM_INSPECT_INTERVAL", "20ms", 1);
  }
  void TearDown() override {
    SetContainerRuntime(nullptr);
    ::unsetenv("CRVSIM_INSPECT_INTERVAL");
    VmTest::TearDown();
  }

  // A VM named name whose configuration names a container, made and powered on.
  MOR ContainerVM(const std::string& name, const std::string& run, bool guestinfo = true) {
    xml::Value spec = Spec(name, "[ds1]");
    auto option = [&](std::string key, std::string value) {
      xml::Value opt = xml::Value::Zero(tdesc::OptionValue);
      opt.FieldByName("Key")->SetStr(std::move(key));
      opt.FieldByName("Value")->SetElem(xml::Value::OfStr(xml::stringType, std::move(value)));
      AssignValue(spec.FieldByName("ExtraConfig")->AppendZero(), opt);
    };
    option("RUN.container", run);
    if (guestinfo) option("guestinfo.a.b", "v");
    types::TaskInfo made = CreateVM(spec);
    EXPECT_EQ(made.State, "success");
    MOR ref = MOR::ReadSlots(HeldOf(made.Result));
    EXPECT_TRUE(test::Must(object::NewVirtualMachine(client, ref).PowerOn(bg)).Wait(bg));
    return ref;
  }
  static std::string State(const MOR& ref) { return textAt(Mo(ref), {"Runtime", "PowerState"}); }
  platform::http::client::Response Send(const std::string& method, const std::string& target, const std::string& cookie,
                                        std::string body = "") {
    platform::http::client::Request r;
    r.method = method;
    r.url = Endpoint(target);
    r.body = std::move(body);
    if (!cookie.empty()) r.headers.Set("Cookie", "brannix_soap_session=" + cookie);
    return test::Must(http.Do(bg, r));
  }

  const zt::Context bg = zt::Context::Background();
};

TEST_F(VmContainerTest, WithoutARuntimeTheContainerIsIgnored) {
  MOR ref = ContainerVM("web", R"(["nginx"])");
  EXPECT_EQ(State(ref), "poweredOn");
  EXPECT_TRUE(Vm(ref).run.id.empty());
}

// The VM follows its container: creation from the configuration, state, addresses and tools,
// the engine commands of the power operations, and removal with the VM.
TEST_F(VmContainerTest, PowerOperationsDriveTheContainer) {
  auto fake = std::make_shared<FakeRuntime>();
  SetContainerRuntime(fake);
  MOR ref = ContainerVM("web (1)", R"(["nginx", "-g", "daemon off;"])");
  const std::string id = Vm(ref).run.id;
  ASSERT_FALSE(id.empty());
  std::optional<FakeRuntime::Container> c = fake->Get(id);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Spec.Name, "crvsim-web--1--" + Vm(ref).uidText());
  EXPECT_EQ(c->Spec.Args, (std::vector<std::string>{"nginx", "-g", "daemon off;"}));
  using Env = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(c->Spec.Env, (Env{{"HOLCFG_GUESTINFO_A_B", "v"}, {"HOLCFG_GUESTINFO", "true"}}));
  EXPECT_EQ(c->Spec.ProductUUID, productUUID(Vm(ref).uid));
  EXPECT_EQ(textAt(Mo(ref), {"Guest", "IpAddress"}), c->IP);
  EXPECT_EQ(textAt(Mo(ref), {"Guest", "ToolsRunningStatus"}), "guestToolsRunning");
  EXPECT_EQ(textAt(Mo(ref), {"Summary", "Guest", "IpAddress"}), c->IP);  // without guest NICs too

  object::VirtualMachine w = object::NewVirtualMachine(client, ref);
  test::MustOk(test::Must(w.Suspend(bg)).Wait(bg));
  EXPECT_TRUE(fake->Get(id)->Paused);
  EXPECT_EQ(textAt(Mo(ref), {"Guest", "ToolsStatus"}), "toolsNotRunning");
  test::MustOk(test::Must(w.PowerOn(bg)).Wait(bg));
  test::MustOk(test::Must(w.PowerOff(bg)).Wait(bg));
  EXPECT_FALSE(fake->Get(id)->Running);
  EXPECT_EQ(fake->Log(), (std::vector<std::string>{"create " + c->Spec.Name, "pause " + id, "unpause " + id, "stop " + id}));

  // A VM whose configuration names no container, or an empty list, gets none.
  MOR plain = ContainerVM("plain", "[]", false);
  EXPECT_TRUE(Vm(plain).run.id.empty());
  EXPECT_EQ(fake->Size(), 1u);

  test::MustOk(test::Must(w.Destroy(bg)).Wait(bg));
  EXPECT_EQ(fake->Size(), 0u);
}

TEST_F(VmContainerTest, AVanishedContainerDestroysItsVM) {
  auto fake = std::make_shared<FakeRuntime>();
  SetContainerRuntime(fake);
  MOR ref = ContainerVM("gone", "busybox", false);  // not a JSON list: one argument
  std::string id = Vm(ref).run.id;
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(fake->Get(id)->Spec.Args, std::vector<std::string>{"busybox"});
  EXPECT_TRUE(fake->Get(id)->Spec.Env.empty());
  fake->Vanish(id);
  EXPECT_TRUE(test::Eventually([&] { return !Map().Get(ref); }));
}

// "/guestFile/": only with a session, only for a container of one of the VMs, never an id that
// looks like an option.
TEST_F(VmContainerTest, GuestFiles) {
  auto fake = std::make_shared<FakeRuntime>();
  SetContainerRuntime(fake);
  MOR ref = ContainerVM("files", R"(["busybox"])", false);
  const std::string id = Vm(ref).run.id;
  const std::string cookie = LoginCookie();
  EXPECT_EQ(Send("PUT", "/guestFile/etc/motd?id=" + id, cookie, "hello").status, 200);
  EXPECT_EQ(fake->Get(id)->Files["/etc/motd"], "hello");
  auto got = Send("GET", "/guestFile/etc/motd?id=" + id, cookie);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "hello");
  EXPECT_EQ(got.headers.Get("Content-Length"), "5");
  struct Case {
    std::string method, target;
    bool session;
    int status;
  };
  const Case cases[] = {
      {"GET", "/guestFile/etc/motd?id=" + id, false, 401},
      {"POST", "/guestFile/etc/motd?id=" + id, true, 405},
      {"GET", "/guestFile/etc/motd?id=-f", true, 500},
      {"GET", "/guestFile/etc/motd?id=123456abcdef", true, 500},
      {"GET", "/guestFile/etc/none?id=" + id, true, 500},
      {"GET", "/guestFile/%2e%2e/etc/motd?id=" + id, true, 400},
      {"PUT", "/guestFile/etc%2fmotd?id=" + id, true, 400},
      {"PUT", "/guestFile/etc/motd%00?id=" + id, true, 400},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Send(c.method, c.target, c.session ? cookie : "").status, c.status) << c.method << " " << c.target;
  }
}

TEST(ContainerTexts, ProductIdentity) {
  std::array<uint8_t, 16> b{};
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(productUUID(b), "03020100-0504-0706-0809-0A0B0C0D0E0F");
  EXPECT_EQ(productSerial(b), "Brannix-00 01 02 03 04 05 06 07-08 09 0a 0b 0c 0d 0e 0f");
}

TEST(ContainerTexts, InspectionRecord) {
  auto s = test::Must(parseInspection(
      R"([{"State":{"Running":true,"Paused":true},"NetworkSettings":{"IPAddress":"1.1.1.1","MacAddress":"m0",)"
      R"("Networks":{"bridge":{"IPAddress":"172.17.0.2","MacAddress":"m1"}}}}])"));
  EXPECT_TRUE(s.Paused);
  EXPECT_EQ(s.IPAddress, "172.17.0.2");
  EXPECT_EQ(s.MacAddress, "m1");
  auto top = test::Must(parseInspection(R"([{"State":{"Running":true},"NetworkSettings":{"IPAddress":"1.1.1.1","Networks":{}}}])"));
  EXPECT_EQ(top.IPAddress, "1.1.1.1");
  EXPECT_FALSE(parseInspection("{}").has_value());
  auto tar = test::Must(tarFiles({{"a", "one"}, {"b", "two"}}));
  EXPECT_EQ(test::Must(untarFirst(tar)), "one");
  EXPECT_FALSE(untarFirst("").has_value());
}

// The real engine's tool: a fixed path, an argument vector without a shell, "--" before the
// image, an image that looks like an option refused, and only hexadecimal identifiers taken.
TEST(DockerRuntime, ArgumentVectors) {
  test::TempDir dir;
  const std::string tool = (dir.path() / "engine").string();
  const std::string log = (dir.path() / "calls").string();
  std::ofstream(tool) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\" >> '" << log
                      << "'; done\necho >> '" << log << "'\ncat > /dev/null\n"
                      << "case \"$1\" in run) [ \"$2\" = -d ] && echo ${ENGINE_ID:-0123abcd};; esac\nexit 0\n";
  ASSERT_EQ(::chmod(tool.c_str(), 0700), 0);
  DockerRuntime rt(tool, "busybox");
  ContainerSpec spec{.Name = "crvsim-x-1", .Env = {{"HOLCFG_A", "$(touch /tmp/no)"}}, .Args = {"nginx", "; rm -rf x"}, .ProductUUID = "U", .ProductSerial = "S"};
  EXPECT_EQ(test::Must(rt.Create(spec)), "0123abcd");
  std::stringstream calls;
  calls << std::ifstream(log).rdbuf();
  EXPECT_EQ(calls.str(),
            "run|--rm|-i|-v|crvsim-x-1:/crvsim-x-1|--|busybox|tar|-C|/crvsim-x-1|-xf|-|\n"
            "run|-d|--name|crvsim-x-1|--env|HOLCFG_A=$(touch /tmp/no)|-v|crvsim-x-1:/sys/class/dmi/id:ro|--|nginx|; rm -rf x|\n");

  ContainerSpec option = spec;
  option.Args = {"--privileged", "nginx"};
  auto refused = rt.Create(option);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().Message().find("looks like an option"), std::string::npos);

  ::setenv("ENGINE_ID", "not-hex", 1);
  EXPECT_FALSE(rt.Create(spec).has_value());
  ::unsetenv("ENGINE_ID");
}

}  // namespace
}  // namespace vm_container_test
}  // namespace zt::trelkit::simulator
