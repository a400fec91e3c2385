#include "trelkit/guest/guest.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/soappeer/soappeer.h"
#include "trelkit/trel25/peer_test.h"
#include "trelkit/trel25/soap/client.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::guest {
namespace guest_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace peer = ::zt::test::soappeer;
namespace testpeer = ::zt::trelkit::trel25::testpeer;

const Context& Bg() {
  static const Context ctx = Context::Background();
  return ctx;
}

TEST(UseGuestTransferIPTest, OnlyLowerCaseFalseTurnsItOff) {
  struct Case {
    const char* value;
    bool want;
  } cases[] = {{nullptr, true}, {"", true},     {"false", false}, {"False", true}, {"FALSE", true},
               {"0", true},     {"true", true}, {"no", true},     {"false ", true}};
  for (const Case& tc : cases)
    EXPECT_EQ(ParseUseGuestTransferIP(tc.value), tc.want) << (tc.value ? tc.value : "unset");
}

xml::Value Password(std::string user, std::string password) {
  xml::Value a = xml::Value::Zero(tdesc::NamePasswordAuthentication);
  a.FieldByName("Username")->SetStr(std::move(user));
  a.FieldByName("Password")->SetStr(std::move(password));
  a.FieldByName("InteractiveSession")->SetBool(false);
  return a;
}

// The guest managers against the scripted SOAP peer (the simulator has no guest operations).
class GuestPeerTest : public testpeer::PeerFixture {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(typereg::InitTypeRegistry()); }

  // Connects to the peer as to a management server ("CorvelHub") or a single host.
  void Connect(std::string apiType = "CorvelHub") {
    StartPeer();
    std::string content = testpeer::ServiceContentXML({.api_type = apiType});
    content.replace(content.find("</returnval>"), 0,
                    "<guestOperationsManager type=\"GuestOperationsManager\">guestOperationsManager"
                    "</guestOperationsManager>");
    peer_->Expect(peer::Call("RetrieveServiceContent", peer::SoapReply(content)));
    c = test::Must(trel25::NewClient(Bg(), client_));
  }

  static peer::Step Retrieve(const std::string& contents) {
    return peer::Call("RetrieveProperties",
                      peer::SoapReply("<RetrievePropertiesResponse xmlns=\"urn:trel25\">" + contents +
                                      "</RetrievePropertiesResponse>"));
  }
  static std::string Prop(std::string_view name, std::string_view val) {
    return fmt::format("<propSet><name>{}</name>{}</propSet>", name, val);
  }
  // The VM's name and host (none when empty).
  static peer::Step VmAnswer(std::string_view host) {
    std::string props = Prop("name", "<val xsi:type=\"xsd:string\">web-01</val>");
    if (!host.empty())
      props +=
          Prop("runtime.host",
               fmt::format("<val type=\"HostSystem\" xsi:type=\"ManagedObjectReference\">{}</val>", host));
    return Retrieve("<returnval><obj type=\"VirtualMachine\">vm-42</obj>" + props + "</returnval>");
  }
  // A management virtual NIC with that address.
  static std::string Vnic(std::string_view key, std::string_view ip) {
    return fmt::format(
        "<candidateVnic><device>{0}</device><key>{0}</key><portgroup>Management Network</portgroup>"
        "<spec><ip><dhcp>false</dhcp><ipAddress>{1}</ipAddress></ip></spec></candidateVnic>",
        key, ip);
  }
  // The host's answer: management addresses (no configuration at all when withConfig is false).
  static peer::Step HostAnswer(const std::vector<std::string>& ips, std::string_view thumbprint,
                               bool withConfig = true) {
    std::string props =
        Prop("name", "<val xsi:type=\"xsd:string\">quarn-1</val>") +
        Prop("runtime.connectionState", "<val xsi:type=\"HostSystemConnectionState\">connected</val>") +
        Prop("summary.config.sslThumbprint",
             fmt::format("<val xsi:type=\"xsd:string\">{}</val>", thumbprint));
    if (withConfig) {
      std::string vnics, selected;
      for (size_t i = 0; i < ips.size(); ++i) {
        std::string key = fmt::format("hvk{}", i);
        vnics += Vnic(key, ips[i]);
        selected += "<selectedVnic>" + key + "</selectedVnic>";
      }
      props += Prop("config.virtualNicManagerInfo.netConfig",
                    "<val xsi:type=\"ArrayOfVirtualNicManagerNetConfig\"><VirtualNicManagerNetConfig>"
                    "<nicType>management</nicType><multiSelectAllowed>true</multiSelectAllowed>" +
                        vnics + selected + "</VirtualNicManagerNetConfig></val>");
    }
    return Retrieve("<returnval><obj type=\"HostSystem\">host-7</obj>" + props + "</returnval>");
  }
  FileManager Files() const { return FileManager({"GuestFileManager", "guestOperationsFileManager"}, vm, c); }

  std::string Body(size_t fromEnd = 0) const {
    std::vector<peer::Recorded> rs = peer_->Requests();
    return rs.size() > fromEnd ? rs[rs.size() - 1 - fromEnd].body : std::string();
  }

  trel25::ClientPtr c;
  MOR vm{"VirtualMachine", "vm-42"};
};

TEST_F(GuestPeerTest, TransferURLOnAManagementServer) {
  Connect();
  struct Case {
    std::string name, url;
    std::vector<std::string> ips;
    bool switchOn;
    std::string want;
  } cases[] = {
      {"one IPv4 address",
       "https://quarn-1.example:8443/guestFile?id=1",
       {"10.0.0.9"},
       true,
       "https://10.0.0.9:8443/guestFile?id=1"},
      {"one IPv6 address",
       "https://quarn-1.example:443/guestFile?id=1",
       {"fd00::9"},
       true,
       "https://[fd00::9]:443/guestFile?id=1"},
      {"two addresses",
       "https://quarn-1.example:443/guestFile?id=1",
       {"10.0.0.9", "10.0.0.10"},
       true,
       "https://quarn-1.example:443/guestFile?id=1"},
      {"switch off",
       "https://quarn-1.example:443/guestFile?id=1",
       {"10.0.0.9"},
       false,
       "https://quarn-1.example:443/guestFile?id=1"},
      {"no host", "/guestFile?id=1", {"10.0.0.9"}, true, "//10.0.0.9:/guestFile?id=1"},
  };
  for (const Case& tc : cases) {
    FileManager fm = Files();
    fm.UseTransferIP = tc.switchOn;
    peer_->Expect(VmAnswer("host-7"));
    peer_->Expect(HostAnswer(tc.ips, "AA:BB"));
    platform::url::URL got = test::Must(fm.TransferURL(Bg(), tc.url));
    EXPECT_EQ(platform::url::String(got), tc.want) << tc.name;
    EXPECT_NE(Body().find("<pathSet>config.virtualNicManagerInfo.netConfig</pathSet>"), std::string::npos)
        << tc.name;
    EXPECT_EQ(c->Client->Thumbprint(got.host), "AA:BB") << tc.name;

    // A second transfer for the same host name makes no server call and takes the cached host
    // (with the first URL's port).
    const size_t before = peer_->RequestCount();
    std::string again = tc.url;
    if (size_t at = again.find(":8443"); at != std::string::npos) again.replace(at, 5, ":9000");
    platform::url::URL cached = test::Must(fm.TransferURL(Bg(), again));
    EXPECT_EQ(cached.host, got.host) << tc.name;
    EXPECT_EQ(peer_->RequestCount(), before) << tc.name;
    // A copy shares the cache; a new manager starts empty.
    FileManager copy = fm;
    EXPECT_EQ(test::Must(copy.TransferURL(Bg(), tc.url)).host, got.host);
    EXPECT_EQ(peer_->RequestCount(), before) << tc.name;
  }

  // An address host is never rewritten, but its host's thumbprint is pinned; the net configuration
  // is not read.
  FileManager fm = Files();
  peer_->Expect(VmAnswer("host-7"));
  peer_->Expect(HostAnswer({"10.0.0.9"}, "CC:DD", false));
  EXPECT_EQ(platform::url::String(test::Must(fm.TransferURL(Bg(), "https://10.1.1.1:443/guestFile"))),
            "https://10.1.1.1:443/guestFile");
  EXPECT_EQ(Body().find("netConfig"), std::string::npos) << Body();
  EXPECT_EQ(c->Client->Thumbprint("10.1.1.1:443"), "CC:DD");
  // An empty thumbprint unpins it.
  FileManager fresh = Files();
  peer_->Expect(VmAnswer("host-7"));
  peer_->Expect(HostAnswer({}, "", false));
  (void)test::Must(fresh.TransferURL(Bg(), "https://10.1.1.1:443/guestFile"));
  EXPECT_EQ(c->Client->Thumbprint("10.1.1.1:443"), "");

  // A VM on no host: the URL as it is, nothing cached (the next call asks again).
  FileManager unplaced = Files();
  for (int i = 0; i < 2; ++i) {
    peer_->Expect(VmAnswer(""));
    EXPECT_EQ(platform::url::String(test::Must(unplaced.TransferURL(Bg(), "https://quarn-1.example/f"))),
              "https://quarn-1.example/f");
  }

  // A host that reports no configuration.
  FileManager broken = Files();
  peer_->Expect(VmAnswer("host-7"));
  peer_->Expect(HostAnswer({}, "AA", false));
  Result<platform::url::URL> failed = broken.TransferURL(Bg(), "https://quarn-1.example/f");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(
      failed.error().Message(),
      "guest TransferURL failed for vm \"web-01\" (VirtualMachine:vm-42): host \"quarn-1\" (HostSystem:host-7) "
      "config==nil, connectionState==connected");
  // Nothing was cached: a later call reads the server again.
  peer_->Expect(VmAnswer("host-7"));
  peer_->Expect(HostAnswer({"10.0.0.9"}, "AA"));
  EXPECT_EQ(test::Must(broken.TransferURL(Bg(), "https://quarn-1.example:443/f")).host, "10.0.0.9:443");
}

TEST_F(GuestPeerTest, TransferURLOnAHostTakesTheEndpointForAWildcard) {
  Connect("HostAgent");
  FileManager fm = Files();
  platform::url::URL got = test::Must(fm.TransferURL(Bg(), "https://*:8443/guestFile?id=7"));
  EXPECT_EQ(got.host, c->Client->URL().host);
  EXPECT_EQ(got.path, "/guestFile");
  // Without a management server nothing is looked up or cached.
  EXPECT_EQ(test::Must(fm.TransferURL(Bg(), "https://quarn-1.example:443/f")).host, "quarn-1.example:443");
  EXPECT_EQ(test::Must(fm.TransferURL(Bg(), "/f")).host, "");
  EXPECT_EQ(peer_->RequestCount(), 1u);  // the service content only
  Result<platform::url::URL> bad = fm.TransferURL(Bg(), "https://[::1/x");
  EXPECT_FALSE(bad.has_value());
}

TEST_F(GuestPeerTest, ManagersAndTheirRequests) {
  Connect();
  OperationsManager ops = NewOperationsManager(c, vm);
  peer_->Expect(Retrieve("<returnval><obj type=\"GuestOperationsManager\">guestOperationsManager</obj>" +
                         Prop("processManager",
                              "<val type=\"GuestProcessManager\" xsi:type=\"ManagedObjectReference\">"
                              "guestOperationsProcessManager</val>") +
                         "</returnval>"));
  ProcessManager pm = test::Must(ops.ProcessManager(Bg()));
  EXPECT_EQ(pm.Reference(), (MOR{"GuestProcessManager", "guestOperationsProcessManager"}));
  EXPECT_NE(Body().find("<pathSet>processManager</pathSet>"), std::string::npos) << Body();
  // An answer without the manager is an error, not a crash.
  peer_->Expect(
      Retrieve("<returnval><obj type=\"GuestOperationsManager\">guestOperationsManager</obj></returnval>"));
  EXPECT_FALSE(ops.AuthManager(Bg()).has_value());

  const xml::Value auth = Password("root", "s3cret-pw");
  types::GuestProgramSpec spec;
  spec.ProgramPath = "/bin/sh";
  spec.Arguments = "-c true";
  peer_->Expect(
      peer::Call("StartProgramInGuest", peer::SoapReply("<StartProgramInGuestResponse xmlns=\"urn:trel25\">"
                                                        "<returnval>4242</returnval>"
                                                        "</StartProgramInGuestResponse>")));
  EXPECT_EQ(test::Must(pm.StartProgram(Bg(), auth, spec)), 4242);
  std::string body = Body();
  EXPECT_NE(body.find("<_this type=\"GuestProcessManager\">guestOperationsProcessManager</_this>"
                      "<vm type=\"VirtualMachine\">vm-42</vm><auth "),
            std::string::npos)
      << body;
  EXPECT_NE(body.find(":type=\"NamePasswordAuthentication\"><interactiveSession>false</interactiveSession>"
                      "<username>root</username><password>s3cret-pw</password></auth>"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find(":type=\"GuestProgramSpec\"><programPath>/bin/sh</programPath>"), std::string::npos)
      << body;

  // Every process when no pid is given; the records come back typed.
  peer_->Expect(peer::Call(
      "ListProcessesInGuest",
      peer::SoapReply("<ListProcessesInGuestResponse xmlns=\"urn:trel25\"><returnval><name>sh</name>"
                      "<pid>4242</pid><owner>root</owner><cmdLine>/bin/sh -c true</cmdLine>"
                      "<startTime>2024-03-05T14:07:09Z</startTime>"
                      "<endTime>2024-03-05T14:07:10Z</endTime><exitCode>3</exitCode>"
                      "</returnval></ListProcessesInGuestResponse>")));
  std::vector<types::GuestProcessInfo> procs = test::Must(pm.ListProcesses(Bg(), auth, {}));
  ASSERT_EQ(procs.size(), 1u);
  EXPECT_EQ(procs[0].Pid, 4242);
  EXPECT_EQ(procs[0].ExitCode, 3);
  EXPECT_EQ(Body().find("<pids>"), std::string::npos) << Body();
  const std::int64_t pids[] = {4242, 7};
  peer_->Expect(peer::Call("ListProcessesInGuest",
                           peer::SoapReply(testpeer::EmptyXML("ListProcessesInGuestResponse"))));
  EXPECT_TRUE(test::Must(pm.ListProcesses(Bg(), auth, pids)).empty());
  EXPECT_NE(Body().find("<pids>4242</pids><pids>7</pids>"), std::string::npos) << Body();

  // A refused login is the server's fault unchanged, and its text does not carry the password.
  AuthManager am({"GuestAuthManager", "guestOperationsAuthManager"}, vm, c);
  peer_->Expect(
      peer::Call("ValidateCredentialsInGuest",
                 peer::FaultReply({.string = "Failed to authenticate with the guest operating system",
                                   .detail = peer::FaultDetail("InvalidGuestLogin")})));
  Status refused = am.ValidateCredentials(Bg(), auth);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(refused.error(), tdesc::InvalidGuestLogin)) << refused.error().Message();
  EXPECT_EQ(refused.error().Message().find("s3cret-pw"), std::string::npos);
  // An authentication of another record kind is refused before anything is sent.
  EXPECT_FALSE(am.ValidateCredentials(Bg(), xml::Value::Zero(tdesc::GuestProgramSpec)).has_value());

  FileManager fm = Files();
  peer_->Expect(
      peer::Call("InitiateFileTransferToGuest",
                 peer::SoapReply("<InitiateFileTransferToGuestResponse xmlns=\"urn:trel25\"><returnval>"
                                 "https://*:443/guestFile?id=9</returnval>"
                                 "</InitiateFileTransferToGuestResponse>")));
  xml::Value attrs = xml::Value::Zero(tdesc::GuestPosixFileAttributes);
  attrs.FieldByName("Permissions")->SetInt(0644);
  EXPECT_EQ(test::Must(fm.InitiateFileTransferToGuest(Bg(), auth, "/tmp/a", attrs, 12, true)),
            "https://*:443/guestFile?id=9");
  EXPECT_NE(Body().find("<guestFilePath>/tmp/a</guestFilePath><fileAttributes "), std::string::npos)
      << Body();
  EXPECT_NE(Body().find(":type=\"GuestPosixFileAttributes\"><permissions>420</permissions></fileAttributes>"),
            std::string::npos)
      << Body();
  EXPECT_NE(Body().find("<fileSize>12</fileSize><overwrite>true</overwrite>"), std::string::npos) << Body();

  peer_->Expect(
      peer::Call("MoveFileInGuest", peer::SoapReply(testpeer::EmptyXML("MoveFileInGuestResponse"))));
  test::MustOk(fm.MoveFile(Bg(), auth, "/tmp/a", "/tmp/b", true));
  EXPECT_NE(
      Body().find(
          "<srcFilePath>/tmp/a</srcFilePath><dstFilePath>/tmp/b</dstFilePath><overwrite>true</overwrite>"),
      std::string::npos)
      << Body();
}

}  // namespace
}  // namespace guest_test
}  // namespace zt::trelkit::guest
